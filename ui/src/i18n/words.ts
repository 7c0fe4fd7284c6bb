// Words that follow a count, and the test that picks the "one left" text of the queue counter.
import type { Lang } from './texts'

export type RussianForm = 'one' | 'few' | 'many'

// one: 1, 21, 101 ...; few: 2-4, 22-24 ...; many: 0, 5-20, 25-30, 111-114 ...
export function russianForm(count: number): RussianForm {
  const n = Math.abs(Math.trunc(count))
  const last = n % 10
  const lastTwo = n % 100
  if (last === 1 && lastTwo !== 11) return 'one'
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return 'few'
  return 'many'
}

function countWord(lang: Lang, count: number, en: [string, string], ru: Record<RussianForm, string>): string {
  if (lang === 'en') return count === 1 ? en[0] : en[1]
  return ru[russianForm(count)]
}

// The `word` of `queue.left`.
export function fileWord(lang: Lang, count: number): string {
  return countWord(lang, count, ['file', 'files'], { one: 'файл', few: 'файла', many: 'файлов' })
}

// The `word` of `detail.senseCount`.
export function fragmentWord(lang: Lang, count: number): string {
  return countWord(lang, count, ['fragment', 'fragments'], {
    one: 'фрагмент',
    few: 'фрагмента',
    many: 'фрагментов',
  })
}

// The `word` of `settings.storageFound`.
export function recordingWord(lang: Lang, count: number): string {
  return countWord(lang, count, ['recording', 'recordings'], { one: 'запись', few: 'записи', many: 'записей' })
}

// Whether a count takes `queue.leftOne` rather than `queue.left`: English 1; Russian a count that ends in
// 1 but not in 11.
export function takesOneForm(lang: Lang, count: number): boolean {
  return lang === 'en' ? count === 1 : russianForm(count) === 'one'
}
