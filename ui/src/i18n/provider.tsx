// The text provider at the root of the page: the current interface language, `setLang` and `t`.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'
import type { BrandInfo } from '../lib/bridge'
import { chooseStartLang, languageWithinBrand, readStoredLang, storeLang } from './languages'
import { translate, type Lang, type RuntimeKey, type TextKey, type TextVars } from './texts'

export interface I18n {
  lang: Lang
  // Stores the language under `zaltrin.lang`, then switches every text of the page at once.
  setLang: (lang: Lang) => void
  t: (key: TextKey | RuntimeKey, vars?: TextVars) => string
}

const I18nContext = createContext<I18n | null>(null)

export interface I18nProviderProps {
  // The brand's default language found at start-up; null when `brand_info` failed.
  defaultLang: Lang | null
  children?: ReactNode
}

export function I18nProvider({ defaultLang, children }: I18nProviderProps) {
  const [lang, setCurrent] = useState<Lang>(() =>
    chooseStartLang({ stored: readStoredLang(), brandDefault: defaultLang, browserLanguage: navigator.language }),
  )
  const setLang = useCallback((next: Lang) => {
    storeLang(next)
    setCurrent(next)
  }, [])
  const t = useCallback((key: TextKey | RuntimeKey, vars?: TextVars) => translate(lang, key, vars), [lang])

  useEffect(() => {
    document.documentElement.lang = lang
  }, [lang])

  const value = useMemo(() => ({ lang, setLang, t }), [lang, setLang, t])
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>
}

export function useI18n(): I18n {
  const value = useContext(I18nContext)
  if (!value) throw new Error('I18nProvider is missing')
  return value
}

// Keeps the interface within the brand's languages: whenever the brand record or the language changes
// and the brand does not offer the current language, switches (and so stores) to one it offers.
export function useLanguageWithinBrand(brand: BrandInfo | undefined): void {
  const { lang, setLang } = useI18n()
  useEffect(() => {
    if (!brand) return
    const next = languageWithinBrand(lang, brand)
    if (next) setLang(next)
  }, [brand, lang, setLang])
}
