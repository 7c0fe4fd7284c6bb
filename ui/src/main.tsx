import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { QueryClientProvider } from '@tanstack/react-query'
import './index.css'
import { App } from './App'
import { installInputRules } from './frame/inputRules'
import { brandDefaultLang } from './i18n/languages'
import { I18nProvider } from './i18n/provider'
import { commands, type BrandInfo } from './lib/bridge'
import { reportFailure } from './lib/failure'
import { createQueryClient, queryKeys } from './lib/queries'
import { QueueProvider } from './screens/queue/QueueProvider'
import { SearchProvider } from './screens/queue/search/SearchProvider'

// Start of the page: the query cache; the input rules (no context menu, no browser shortcuts, no
// Ctrl+wheel zoom); then the brand record (its language is the default interface language; without it
// there is none); then the text provider around the cache around the queue's state (with the archive search's) around the root.
async function start() {
  const queryClient = createQueryClient()
  installInputRules(document)
  let brand: BrandInfo | null = null
  try {
    brand = await commands.brandInfo()
    queryClient.setQueryData(queryKeys.brand, brand)
  } catch (e) {
    // The frame asks again through the cache; the page starts without a default language.
    reportFailure('brand_info')(e)
  }
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <I18nProvider defaultLang={brandDefaultLang(brand)}>
        <QueryClientProvider client={queryClient}>
          <QueueProvider>
            <SearchProvider>
              <App />
            </SearchProvider>
          </QueueProvider>
        </QueryClientProvider>
      </I18nProvider>
    </StrictMode>,
  )
}

void start()
