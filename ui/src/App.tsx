import { useQuery } from '@tanstack/react-query'
import { RefreshCw } from 'lucide-react'
import logo from './assets/logo.png'
import { commands } from './lib/bridge'
import { Button } from './components/ui/button'

export function App() {
  const brand = useQuery({ queryKey: ['brand'], queryFn: commands.brandInfo, staleTime: Infinity, retry: false })

  return (
    <div className="flex h-screen flex-col">
      <header className="flex h-12 items-center border-b px-4">
        <img src={logo} alt="Zaltrin" className="h-7" draggable={false} />
      </header>
      <main className="flex flex-1 flex-col items-center justify-center gap-4 p-6">
        <h1 id="product" className="text-2xl font-semibold tracking-tight">
          Zaltrin
        </h1>
        <section className="w-full max-w-lg rounded-lg border p-4 text-sm">
          <div className="mb-2 flex items-center justify-between">
            <span className="font-medium">brand_info</span>
            <Button variant="outline" size="sm" onClick={() => brand.refetch()}>
              <RefreshCw />
              {brand.isFetching ? '…' : 'refresh'}
            </Button>
          </div>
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
