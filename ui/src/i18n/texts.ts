// The text table and its lookup. Every visible text of the interface comes from here by key, in the
// current interface language, with no fallback to the other language.
import { en } from './en'
import { ru, type TextKey } from './ru'

export type { TextKey }

// The interface languages.
export type Lang = 'ru' | 'en'
export const LANGS: readonly Lang[] = ['ru', 'en']

export const TEXTS: Record<Lang, Record<TextKey, string>> = { ru, en }

// Keys built at run time from a value (a job status, a skip reason, ...). A value without a text gives
// no text.
export type RuntimeKey =
  | `status.${string}`
  | `skip.${string}`
  | `cpu.${string}`
  | `language.${string}`
  | `note.color.${string}`
  | `settings.semanticNote.${string}`

export type TextVars = Record<string, string | number | boolean | null | undefined>

const PLACEHOLDER = /\{(\w+)\}/g

export function isLang(value: unknown): value is Lang {
  return value === 'ru' || value === 'en'
}

// The text of `key` in `lang`, or '' when the table has no such key. With `vars`, each {name} is replaced
// by the value of `name` as text; a placeholder whose value is absent or null stays as written. Without
// `vars` the text comes back as stored, placeholders included.
export function translate(lang: Lang, key: TextKey | RuntimeKey, vars?: TextVars): string {
  const table = TEXTS[lang]
  const text = Object.hasOwn(table, key) ? table[key as TextKey] : ''
  if (!vars) return text
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(vars, name) ? vars[name] : undefined
    return value === undefined || value === null ? whole : String(value)
  })
}

// The placeholder names of a text, in order of appearance.
export function placeholders(text: string): string[] {
  return Array.from(text.matchAll(PLACEHOLDER), (m) => m[1])
}
