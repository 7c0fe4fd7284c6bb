// A page with the summary panel alone, for its screen tests: the job named by `?job=` with its live
// record from the cached queue (kept current by the page's cache events, as in the window), and the
// content height from `?height=` when given. Not part of the program's build.
import { QueryClientProvider, useQuery } from '@tanstack/react-query'
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import '../../../../index.css'
import { I18nProvider } from '../../../../i18n/provider'
import { useCacheEvents } from '../../../../lib/hooks'
import { createQueryClient, queries } from '../../../../lib/queries'
import { SummaryPanel } from '../SummaryPanel'

const params = new URLSearchParams(location.search)
const jobId = params.get('job') ?? ''
const height = params.get('height')

function Mount() {
  useCacheEvents()
  const queue = useQuery(queries.queue())
  const job = queue.data?.jobs.find((j) => j.id === jobId)
  return (
    <div className="flex h-screen flex-col">
      <SummaryPanel jobId={jobId} job={job} contentHeight={height === null ? null : Number(height)} />
      <div className="flex-1" />
    </div>
  )
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <I18nProvider defaultLang={null}>
      <QueryClientProvider client={createQueryClient()}>
        <Mount />
      </QueryClientProvider>
    </I18nProvider>
  </StrictMode>,
)
