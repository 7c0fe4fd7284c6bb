import { act } from 'react'
import { createRoot } from 'react-dom/client'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { en } from './en'
import {
  brandLanguages,
  chooseStartLang,
  dateLocale,
  languageWithinBrand,
  LANG_STORAGE_KEY,
  numberLocale,
  TRANSCRIPT_LANGUAGES,
} from './languages'
import { I18nProvider, useI18n, type I18n } from './provider'
import { ru } from './ru'
import { placeholders, translate, TEXTS } from './texts'
import { fileWord, fragmentWord, takesOneForm } from './words'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  localStorage.clear()
  vi.restoreAllMocks()
})

describe('the text table', () => {
  it('holds the same 432 keys in the same order in both languages', () => {
    expect(Object.keys(ru)).toHaveLength(432)
    expect(Object.keys(en)).toEqual(Object.keys(ru))
  })

  it('counts the keys of each family', () => {
    const families: Record<string, number> = {}
    for (const key of Object.keys(ru)) {
      const family = key.split('.')[0]
      families[family] = (families[family] ?? 0) + 1
    }
    expect(families).toEqual({
      queue: 31, skip: 7, status: 5, row: 19, action: 5, dialog: 1, models: 14, watch: 1, search: 23,
      calendar: 2, help: 1, faq: 1, about: 16, group: 2, note: 8, stage: 6, eta: 2, time: 3, audio: 5,
      size: 1, detail: 17, app: 1, disk: 1, storage: 12, update: 10, runtime: 7, model: 4, llm: 3, engine: 9, pack: 1,
      settings: 110, language: 17, summary: 10, support: 12, onboarding: 5, cpu: 3, speaker: 11, edit: 10, replace: 12,
      player: 9, export: 6, error: 9,
    })
  })

  it('uses the same placeholders in both languages, but for the one-left counter', () => {
    const ALLOWED = new Set(
      'current date dims error free h have indexed installed m minutes n name need path percent report root size skipped time total version word'.split(
        ' ',
      ),
    )
    const differ: string[] = []
    for (const key of Object.keys(ru) as (keyof typeof ru)[]) {
      const names = placeholders(ru[key])
      for (const name of [...names, ...placeholders(en[key])]) expect(ALLOWED, `${key}: {${name}}`).toContain(name)
      if (names.join() !== placeholders(en[key]).join()) differ.push(key)
    }
    expect(differ).toEqual(['queue.leftOne'])
  })

  it('holds plain texts, with no text empty and no Windows-only wording', () => {
    for (const lang of ['ru', 'en'] as const) {
      for (const [key, text] of Object.entries(TEXTS[lang])) {
        expect(text.trim(), `${lang} ${key}`).not.toBe('')
        expect(text, `${lang} ${key}`).not.toMatch(/<[a-z/]|Windows|DirectML/)
      }
    }
  })
})

describe('t', () => {
  it.each([
    ['no vars: the text as stored', 'queue.left', undefined, 'осталось {n} {word}', '{n} {word} left'],
    ['all vars', 'queue.left', { n: 3, word: 'files' }, 'осталось 3 files', '3 files left'],
    ['a var missing', 'queue.left', { n: 3 }, 'осталось 3 {word}', '3 {word} left'],
    ['a var null', 'queue.left', { n: 3, word: null }, 'осталось 3 {word}', '3 {word} left'],
    ['a var undefined', 'detail.findCount', { current: 2, total: undefined }, '2 из {total}', '2 of {total}'],
    ['empty vars', 'time.hour', {}, '{h} ч {m} мин', '{h}h {m}m'],
    ['zero and false are values', 'time.hour', { h: 0, m: false }, '0 ч false мин', '0h falsem'],
    ['a value with braces is not filled again', 'about.version', { version: '{version}' }, 'Версия {version}', 'Version {version}'],
    ['literal placeholders stay without vars', 'settings.templateHint', undefined, 'Доступны {date} и {name}', '{date} and {name} are available'],
    ['an unknown key: no text', 'queue.nope', { n: 1 }, '', ''],
    ['a run-time key without a text', 'skip.no_space', undefined, '', ''],
    ['a key of the object prototype', 'toString', undefined, '', ''],
  ] as const)('%s', (_name, key, vars, ruText, enText) => {
    expect(translate('ru', key as never, vars)).toBe(ruText)
    expect(translate('en', key as never, vars)).toBe(enText)
  })

  it('fills the support letter, line breaks included', () => {
    const letter = translate('en', 'support.body', { report: 'OS: Debian 12' })
    expect(letter.split('\n').slice(-2)).toEqual(['---', 'OS: Debian 12'])
    expect(letter.startsWith('Hello!\n\nPlease describe')).toBe(true)
  })
})

describe('word forms', () => {
  it.each([
    [1, 'файл', true, 'фрагмент'],
    [2, 'файла', false, 'фрагмента'],
    [4, 'файла', false, 'фрагмента'],
    [5, 'файлов', false, 'фрагментов'],
    [0, 'файлов', false, 'фрагментов'],
    [11, 'файлов', false, 'фрагментов'],
    [12, 'файлов', false, 'фрагментов'],
    [14, 'файлов', false, 'фрагментов'],
    [21, 'файл', true, 'фрагмент'],
    [22, 'файла', false, 'фрагмента'],
    [101, 'файл', true, 'фрагмент'],
    [111, 'файлов', false, 'фрагментов'],
    [112, 'файлов', false, 'фрагментов'],
    [122, 'файла', false, 'фрагмента'],
  ])('ru %i: %s', (n, file, one, fragment) => {
    expect(fileWord('ru', n)).toBe(file)
    expect(takesOneForm('ru', n)).toBe(one)
    expect(fragmentWord('ru', n)).toBe(fragment)
  })

  it.each([
    [0, 'files', false, 'fragments'],
    [1, 'file', true, 'fragment'],
    [2, 'files', false, 'fragments'],
    [21, 'files', false, 'fragments'],
  ])('en %i: %s', (n, file, one, fragment) => {
    expect(fileWord('en', n)).toBe(file)
    expect(takesOneForm('en', n)).toBe(one)
    expect(fragmentWord('en', n)).toBe(fragment)
  })

  it('builds the remaining-files counter', () => {
    const left = (lang: 'ru' | 'en', n: number) =>
      translate(lang, takesOneForm(lang, n) ? 'queue.leftOne' : 'queue.left', { n, word: fileWord(lang, n) })
    expect([left('ru', 21), left('ru', 3), left('ru', 11), left('en', 1), left('en', 3)]).toEqual([
      'остался 21 файл',
      'осталось 3 файла',
      'осталось 11 файлов',
      '1 file left',
      '3 files left',
    ])
  })
})

describe('languages', () => {
  it.each([
    ['nothing stored, English brand, Russian web view', null, 'en', 'ru-RU', 'en'],
    ['nothing stored, Russian brand, English web view', null, 'ru', 'en-US', 'ru'],
    ['stored ru outranks the brand', 'ru', 'en', 'en-US', 'ru'],
    ['stored en outranks the brand', 'en', 'ru', 'ru-RU', 'en'],
    ['stored de is ignored', 'de', 'en', 'ru-RU', 'en'],
    ['stored RU in capitals is ignored', 'RU', null, 'en-US', 'en'],
    ['no brand: a Russian web view', null, null, 'RU-ru', 'ru'],
    ['no brand: any other web view', null, null, 'de-DE', 'en'],
    ['no brand, no web view language', null, null, '', 'en'],
  ] as const)('%s', (_name, stored, brandDefault, browserLanguage, expected) => {
    expect(chooseStartLang({ stored, brandDefault, browserLanguage })).toBe(expected)
  })

  it.each([
    ['offered', 'ru', { language: 'ru', languages: ['ru', 'en'] }, null],
    ['the brand names none', 'ru', { language: 'ru', languages: [] }, null],
    ['only English offered', 'ru', { language: 'en', languages: ['en'] }, 'en'],
    ['not offered: the brand language when listed', 'en', { language: 'ru', languages: ['ru'] }, 'ru'],
    ['not offered: else the first listed', 'ru', { language: 'ru', languages: ['en', 'de'] }, 'en'],
    ['only languages the interface lacks', 'ru', { language: 'ru', languages: ['de'] }, null],
  ] as const)('stays within the brand: %s', (_name, current, brand, expected) => {
    expect(languageWithinBrand(current, brand as never)).toBe(expected)
  })

  it('offers the switch only for two interface languages', () => {
    expect(brandLanguages({ languages: ['ru', 'en'] })).toEqual(['ru', 'en'])
    expect(brandLanguages({ languages: ['en', 'EN', 'de'] })).toEqual(['en'])
    expect(brandLanguages(undefined)).toEqual([])
  })

  it('formats with the language code and a region for dates; lists the transcript languages', () => {
    expect([numberLocale('ru'), numberLocale('en'), dateLocale('ru'), dateLocale('en')]).toEqual([
      'ru',
      'en',
      'ru-RU',
      'en-US',
    ])
    expect(new Intl.NumberFormat(numberLocale('ru'), { maximumFractionDigits: 1 }).format(44.1)).toBe('44,1')
    expect(TRANSCRIPT_LANGUAGES.join(' ')).toBe('auto ru en de fr es it pt kk tr pl nl zh ja ko')
    for (const code of TRANSCRIPT_LANGUAGES) expect(translate('en', `language.${code}`)).not.toBe('')
    expect(translate('ru', 'language.auto')).toBe('Смешанная речь')
  })
})

describe('I18nProvider', () => {
  function render(node: React.ReactNode) {
    const container = document.createElement('div')
    const root = createRoot(container)
    act(() => root.render(node))
    return { container, unmount: () => act(() => root.unmount()) }
  }

  it('offers lang, setLang and t; setLang stores the choice and switches every text at once', () => {
    let i18n!: I18n
    function Probe() {
      i18n = useI18n()
      return (
        <p>
          {i18n.t('queue.empty')}|{i18n.t('queue.addFiles')}
        </p>
      )
    }
    const { container, unmount } = render(
      <I18nProvider defaultLang="ru">
        <Probe />
      </I18nProvider>,
    )
    expect(i18n.lang).toBe('ru')
    expect(container.textContent).toBe('Перетащите файлы сюда|Добавить файлы')
    expect(document.documentElement.lang).toBe('ru')
    act(() => i18n.setLang('en'))
    expect(container.textContent).toBe('Drop files here|Add files')
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBe('en')
    expect(document.documentElement.lang).toBe('en')
    unmount()
  })

  it('starts from the stored choice, else the default, else the web view', () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('ru-RU')
    const startLang = (stored: string | null, defaultLang: 'ru' | 'en' | null) => {
      localStorage.clear()
      if (stored) localStorage.setItem(LANG_STORAGE_KEY, stored)
      let lang = ''
      function Probe() {
        lang = useI18n().lang
        return null
      }
      render(
        <I18nProvider defaultLang={defaultLang}>
          <Probe />
        </I18nProvider>,
      ).unmount()
      return lang
    }
    expect([startLang('en', 'ru'), startLang(null, 'en'), startLang('de', null), startLang(null, null)]).toEqual([
      'en',
      'en',
      'ru',
      'ru',
    ])
  })

  it('fails outside the provider', () => {
    function Orphan() {
      useI18n()
      return null
    }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(() => render(<Orphan />)).toThrow('I18nProvider is missing')
  })
})
