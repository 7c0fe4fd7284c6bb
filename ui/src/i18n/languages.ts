// The interface language: where it is kept, how the page chooses it at start-up, and the locales the
// screens format with. Also the list of transcript languages, which is independent of it.
import type { BrandInfo } from '../lib/bridge'
import { reportFailure, reportFailureAs } from '../lib/failure'
import { isLang, type Lang } from './texts'

export const LANG_STORAGE_KEY = 'zaltrin.lang'

// Offered for the `language` setting, in this order; each shown with the text `language.<code>`.
export const TRANSCRIPT_LANGUAGES = [
  'auto',
  'ru',
  'en',
  'de',
  'fr',
  'es',
  'it',
  'pt',
  'kk',
  'tr',
  'pl',
  'nl',
  'zh',
  'ja',
  'ko',
] as const
export type TranscriptLanguage = (typeof TRANSCRIPT_LANGUAGES)[number]

// Numbers are formatted with the language code, dates with a region.
export function numberLocale(lang: Lang): string {
  return lang
}

export function dateLocale(lang: Lang): string {
  return lang === 'ru' ? 'ru-RU' : 'en-US'
}

export function readStoredLang(): string | null {
  try {
    return window.localStorage.getItem(LANG_STORAGE_KEY)
  } catch (e) {
    return reportFailureAs('reading the language', null)(e)
  }
}

export function storeLang(lang: Lang): void {
  try {
    window.localStorage.setItem(LANG_STORAGE_KEY, lang)
  } catch (e) {
    // A page without storage still switches; the choice is simply not kept.
    reportFailure('storing the language')(e)
  }
}

// The default the brand gives: English for an English brand, else Russian; none when `brand_info` failed.
export function brandDefaultLang(brand: Pick<BrandInfo, 'language'> | null): Lang | null {
  if (!brand) return null
  return brand.language === 'en' ? 'en' : 'ru'
}

export interface StartLangInputs {
  stored: string | null
  brandDefault: Lang | null
  browserLanguage: string | null | undefined
}

// The stored choice when it is a language of the interface, else the brand's default, else the web
// view's language.
export function chooseStartLang({ stored, brandDefault, browserLanguage }: StartLangInputs): Lang {
  if (isLang(stored)) return stored
  if (brandDefault) return brandDefault
  return (browserLanguage ?? '').toLowerCase().startsWith('ru') ? 'ru' : 'en'
}

// The interface languages a brand offers, in its order.
export function brandLanguages(brand: Pick<BrandInfo, 'languages'> | null | undefined): Lang[] {
  const offered: Lang[] = []
  for (const code of brand?.languages ?? []) {
    const lower = String(code).toLowerCase()
    if (isLang(lower) && !offered.includes(lower)) offered.push(lower)
  }
  return offered
}

// The language to switch to so that the interface stays within the brand's languages, or null when the
// current one may stay (it is offered, or the brand names none).
export function languageWithinBrand(current: Lang, brand: Pick<BrandInfo, 'language' | 'languages'>): Lang | null {
  const offered = brandLanguages(brand)
  if (offered.length === 0 || offered.includes(current)) return null
  return isLang(brand.language) && offered.includes(brand.language) ? brand.language : offered[0]
}
