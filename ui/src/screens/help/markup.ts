// The inline markup of the help texts. A text is cut into pieces at its tokens; everything else is plain
// text. A token never spans another: the first token to start wins and its content is taken as it is.
//
//   **bold**   _italics_   `code`   {{icon:name}} or {{icon:name-amber}} / {{icon:name-red}}
//   «label» or “label”: a button label of the help's list is drawn as that button; any other quoted
//   text stays plain text with its quotes.
//
// It runs on the help and FAQ data of the bundle only, never on text from the back end.
import type { Lang } from '../../i18n/texts'

export const HELP_ICONS = [
  'pencil',
  'x',
  'play',
  'help',
  'calendar',
  'sort',
  'grip',
  'refresh',
  'undo',
  'save',
  'select',
  'trash',
  'disk',
] as const
export type HelpIcon = (typeof HELP_ICONS)[number]
export type IconTone = 'muted' | 'amber' | 'red'

export interface LabelStyle {
  // Drawn as coloured words instead of a bordered chip.
  plain?: boolean
  // Red words, or a red-tinted chip.
  danger?: boolean
  // A picture in front of the label.
  icon?: HelpIcon
}

// The button labels the help knows, per language.
export const HELP_LABELS: Record<Lang, Record<string, LabelStyle>> = {
  ru: {
    'Добавить файлы': {},
    'Добавить папку': {},
    'Запустить очередь': { plain: true },
    'Остановить очередь': { plain: true, danger: true },
    Запустить: {},
    Стоп: { danger: true },
    Перезапустить: { icon: 'refresh' },
    Повторить: {},
    'Отменить изменение': { icon: 'undo' },
    Сохранить: { icon: 'save' },
    Сбросить: {},
    Выход: {},
  },
  en: {
    'Add files': {},
    'Add folder': {},
    'Start queue': { plain: true },
    'Stop queue': { plain: true, danger: true },
    Start: {},
    Stop: { danger: true },
    Restart: { icon: 'refresh' },
    Retry: {},
    'Undo change': { icon: 'undo' },
    Save: { icon: 'save' },
    Reset: {},
    Quit: {},
  },
}

export type HelpToken =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'italic'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'icon'; name: HelpIcon; tone: IconTone }
  | { kind: 'button'; label: string; style: LabelStyle }

const TOKEN = /\*\*([^*]+)\*\*|_([^_]+)_|`([^`]+)`|\{\{icon:([a-z-]+)\}\}|«([^«»]+)»|“([^“”]+)”/g
const ITALIC = /_([^_]+)_/g

// The help markup of `text`, with the button labels of `lang`.
export function tokenize(text: string, lang: Lang): HelpToken[] {
  return cut(text, TOKEN, (m) => {
    const [raw, bold, italic, code, icon, guillemets, curly] = m
    if (bold !== undefined) return { kind: 'bold', text: bold }
    if (italic !== undefined) return { kind: 'italic', text: italic }
    if (code !== undefined) return { kind: 'code', text: code }
    if (icon !== undefined) return iconToken(icon) ?? { kind: 'text', text: raw }
    const label = guillemets ?? curly
    return Object.hasOwn(HELP_LABELS[lang], label)
      ? { kind: 'button', label, style: HELP_LABELS[lang][label] }
      : { kind: 'text', text: raw }
  })
}

// The FAQ answers know only the italics.
export function tokenizeItalics(text: string): HelpToken[] {
  return cut(text, ITALIC, (m) => ({ kind: 'italic', text: m[1] }))
}

function iconToken(word: string): HelpToken | null {
  const tone: IconTone = word.endsWith('-amber') ? 'amber' : word.endsWith('-red') ? 'red' : 'muted'
  const name = tone === 'muted' ? word : word.slice(0, word.lastIndexOf('-'))
  return (HELP_ICONS as readonly string[]).includes(name) ? { kind: 'icon', name: name as HelpIcon, tone } : null
}

// Cuts `text` at the matches of `pattern`; neighbouring plain pieces are joined.
function cut(text: string, pattern: RegExp, token: (m: RegExpExecArray) => HelpToken): HelpToken[] {
  const out: HelpToken[] = []
  const push = (t: HelpToken) => {
    const last = out[out.length - 1]
    if (t.kind === 'text' && last?.kind === 'text') last.text += t.text
    else if (t.kind !== 'text' || t.text !== '') out.push(t)
  }
  let at = 0
  for (const m of text.matchAll(new RegExp(pattern.source, 'g'))) {
    push({ kind: 'text', text: text.slice(at, m.index) })
    push(token(m as RegExpExecArray))
    at = m.index + m[0].length
  }
  push({ kind: 'text', text: text.slice(at) })
  return out
}
