import { useQuery } from '@tanstack/react-query'
import { FolderOpen } from 'lucide-react'
import logo from './assets/logo.png'
import { LanguageSwitch } from './components/LanguageSwitch'
import { useI18n, useLanguageWithinBrand } from './i18n/provider'
import { useCacheEvents } from './lib/hooks'
import { queries } from './lib/queries'

export function App() {
  const { t } = useI18n()
  const brand = useQuery(queries.brand())
  useCacheEvents()
  useLanguageWithinBrand(brand.data)

  return (
    <div className="flex h-screen flex-col">
      <header className="flex h-12 items-center gap-3 border-b px-4">
        <img src={logo} alt="Zaltrin" className="h-7" draggable={false} />
        <div className="ml-auto flex items-center gap-1">
          <LanguageSwitch brand={brand.data} />
        </div>
      </header>
      <main className="flex flex-1 flex-col items-center justify-center gap-4 p-6">
        <h1 id="product" className="text-2xl font-semibold tracking-tight">
          Zaltrin
        </h1>
        <div id="welcome" className="flex flex-col items-center gap-1 text-center text-muted-foreground">
          <FolderOpen className="mb-2 size-12 opacity-30" aria-hidden />
          <p className="text-sm font-medium text-foreground">{t('queue.empty')}</p>
          <p className="text-xs">{t('queue.emptyHint')}</p>
        </div>
        <section className="w-full max-w-lg rounded-lg border p-4 text-sm">
          {brand.isSuccess && (
            <pre id="brand" className="font-mono text-xs whitespace-pre-wrap select-text">
              {JSON.stringify(brand.data, null, 2)}
            </pre>
          )}
          {brand.isError && (
            <p id="brand-error" className="text-red-600 select-text">
              {String(brand.error)}
            </p>
          )}
          {brand.isPending && <p className="text-muted-foreground">…</p>}
        </section>
      </main>
    </div>
  )
}
