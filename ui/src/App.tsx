import { useQuery } from '@tanstack/react-query'
import { useState } from 'react'
import logo from './assets/logo.png'
import { LanguageSwitch } from './components/LanguageSwitch'
import { useLanguageWithinBrand } from './i18n/provider'
import { onFileDrop, type FileDropEvent } from './lib/bridge'
import { useCacheEvents, useSubscription } from './lib/hooks'
import { queries } from './lib/queries'
import { useAddRoutine } from './screens/queue/addRoutine'
import { QueueHeaderState } from './screens/queue/QueueHeaderState'
import { QueueScreen } from './screens/queue/QueueScreen'

// Until the window frame with its screen switch is in place, the page shows the header and the queue; the
// job a row opens is only marked on the screen area.
const nothing = () => {}

export function App() {
  const brand = useQuery(queries.brand())
  useQuery(queries.runtime({ pollUntilReady: true }))
  useCacheEvents()
  useLanguageWithinBrand(brand.data)
  const [openedJob, setOpenedJob] = useState<string | null>(null)
  const add = useAddRoutine()
  useSubscription(onFileDrop, (e: FileDropEvent) => {
    if (e.type === 'drop') void add(e.paths)
  })

  return (
    <div className="flex h-screen flex-col">
      <header className="flex h-12 shrink-0 items-center gap-3 border-b px-4">
        <img src={logo} alt="Zaltrin" className="h-7" draggable={false} />
        <QueueHeaderState />
        <div className="ml-auto flex items-center gap-1">
          <LanguageSwitch brand={brand.data} />
        </div>
      </header>
      <main className="flex min-h-0 flex-1 flex-col" data-opened-job={openedJob ?? undefined}>
        <QueueScreen onOpenJob={setOpenedJob} onOpenSettings={nothing} />
      </main>
    </div>
  )
}
