// The root of the page: the window frame. Header, one screen, status line; the About dialog over them.
// It owns what belongs to the whole window: the screen switch, the advanced mode, the copy indicator,
// the update check, the file drop and the subscriptions that keep the cache current.
import { useQuery, type UseQueryResult } from '@tanstack/react-query'
import { useCallback, useEffect, useMemo, useReducer, useState } from 'react'
import { advancedMode, countLogoClick } from './frame/advanced'
import { Header } from './frame/Header'
import { useKeptFocus } from './frame/keptFocus'
import {
  FrameContext,
  screenReducer,
  useFrame,
  type Frame,
  type ScreenState,
  type SettingsFocus,
  type SettingsTab,
} from './frame/navigation'
import { keepScreen, restoredScreen } from './frame/place'
import { StatusLine } from './frame/StatusLine'
import { UpdateContext, UpdateNotice, useFrameUpdate } from './frame/update'
import { useLanguageWithinBrand } from './i18n/provider'
import {
  announceListening,
  events,
  onFileDrop,
  type CopyProgress,
  type FileDropEvent,
  type QueueState,
  type Settings,
} from './lib/bridge'
import { useActions, useCacheEvents, useSubscription } from './lib/hooks'
import { queries } from './lib/queries'
import { AboutDialog } from './screens/about/AboutDialog'
import { DetailScreen } from './screens/detail/DetailScreen'
import { FaqScreen } from './screens/help/FaqScreen'
import { HelpScreen } from './screens/help/HelpScreen'
import { OnboardingScreen } from './screens/onboarding/OnboardingScreen'
import { useAddRoutine } from './screens/queue/addRoutine'
import { QueueScreen } from './screens/queue/QueueScreen'
import { SearchBox } from './screens/queue/search/SearchBox'
import { useSearchActive } from './screens/queue/search/SearchProvider'
import { SearchResults } from './screens/queue/search/SearchResults'
import { SettingsScreen } from './screens/settings/SettingsScreen'

export function App() {
  // A page loaded again after its web process ended opens where the user was.
  const [view, dispatch] = useReducer(screenReducer, undefined, restoredScreen)
  useEffect(() => keepScreen(view), [view])
  useKeptFocus()
  const [aboutOpen, setAboutOpen] = useState(false)
  const [helpMenuOpen, setHelpMenuOpen] = useState(false)
  const [advanced, setAdvanced] = useState(advancedMode)
  const [copy, setCopy] = useState<CopyProgress | null>(null)

  const queue = useQuery(queries.queue())
  const appInfo = useQuery(queries.appInfo())
  const runtime = useQuery(queries.runtime({ pollUntilReady: true }))
  const storage = useQuery(queries.storageSpace())
  const storageState = useQuery(queries.storageState())
  useQuery(queries.presets())
  const firstRun = useQuery(queries.firstRun())
  const llm = useQuery(queries.llm())
  const settings = useQuery(queries.settings())
  const brand = useQuery(queries.brand())

  useLanguageWithinBrand(brand.data)
  useCacheEvents()
  useSubscription(events.copyProgress, setCopy)
  useSubscription(events.copyDone, () => setCopy(null))
  const add = useAddRoutine()
  useSubscription(onFileDrop, (e: FileDropEvent) => {
    if (e.type === 'drop') void add(e.paths)
  })
  const update = useFrameUpdate()
  // Every subscription of the first render is made in the same pass of effects as this one, the
  // providers' around the frame included, and the held events can only arrive after that pass.
  useEffect(announceListening, [])

  const openSettings = useCallback(
    (tab: SettingsTab = 'processing', focus: SettingsFocus | null = null) => dispatch({ type: 'settings', tab, focus }),
    [],
  )
  const frame = useMemo<Frame>(
    () => ({
      screen: view.screen,
      advanced,
      openSettings,
      openJob: (id) => dispatch({ type: 'job', id, startMs: null }),
      openHit: (id, startMs) => dispatch({ type: 'job', id, startMs }),
      back: () => dispatch({ type: 'back' }),
      showHelp: () => dispatch({ type: 'help' }),
      showFaq: () => dispatch({ type: 'faq' }),
      openAbout: () => setAboutOpen(true),
    }),
    [view.screen, advanced, openSettings],
  )
  const updateNotice = useMemo(
    () => ({ ...update, advanced, queueBusy: queueBusy(queue.data) }),
    [update, advanced, queue.data],
  )

  const shown = shownScreen(view, firstRun.data === true, settings.data !== undefined)
  useQueuePaintedMark(shown === 'queue' && queue.data !== undefined)

  return (
    <FrameContext.Provider value={frame}>
      <UpdateContext.Provider value={updateNotice}>
        <div className="flex h-screen flex-col">
          <Header
            brand={brand.data}
            copy={copy}
            helpMenuOpen={helpMenuOpen}
            onHelpMenuOpenChange={setHelpMenuOpen}
            onLogoClick={() => {
              if (countLogoClick()) setAdvanced(true)
            }}
            onSettings={() => openSettings('processing')}
            onHelp={frame.showHelp}
            onFaq={frame.showFaq}
            onAbout={frame.openAbout}
          />
          <main id="screen" data-screen={shown} className="flex min-h-0 flex-1 flex-col">
            <ScreenArea shown={shown} view={view} queue={queue.data} settings={settings} />
          </main>
          <StatusLine
            appInfo={appInfo.data}
            settings={settings.data}
            runtime={runtime.data}
            llm={llm.data}
            storage={storage.data}
            storageState={storageState.data}
            openSettings={openSettings}
          />
        </div>
        {aboutOpen && (
          <AboutDialog
            appInfo={appInfo.data}
            runtime={runtime.data}
            llm={llm.data}
            settings={settings.data}
            brand={brand.data}
            advanced={advanced}
            onClose={() => setAboutOpen(false)}
          />
        )}
      </UpdateContext.Provider>
    </FrameContext.Provider>
  )
}

export const QUEUE_PAINTED_MARK = 'zaltrin:queue-painted'

// Marks on the page's performance timeline the first frame that shows the queue with its jobs (the
// start-up benchmark reads it).
function useQueuePaintedMark(ready: boolean) {
  useEffect(() => {
    if (!ready || performance.getEntriesByName(QUEUE_PAINTED_MARK).length > 0) return
    // The callback of the frame after the next one runs once the next frame has been painted.
    let second = 0
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => performance.mark(QUEUE_PAINTED_MARK))
    })
    return () => {
      cancelAnimationFrame(first)
      cancelAnimationFrame(second)
    }
  }, [ready])
}

function queueBusy(queue: QueueState | undefined): boolean {
  return Boolean(queue && (queue.state === 'running' || queue.jobs.some((j) => j.status === 'running')))
}

type ShownScreen = 'onboarding' | 'help' | 'faq' | 'waiting' | 'settings' | 'detail' | 'queue'

// The screen the area shows, decided in this order.
function shownScreen(view: ScreenState, firstRun: boolean, settingsArrived: boolean): ShownScreen {
  if (firstRun && view.screen === 'queue') return 'onboarding'
  if (view.screen === 'help' || view.screen === 'faq') return view.screen
  if (!settingsArrived) return 'waiting'
  if (view.screen === 'settings') return 'settings'
  if (view.screen === 'detail' && view.detailJobId !== null) return 'detail'
  return 'queue'
}

interface ScreenAreaProps {
  shown: ShownScreen
  view: ScreenState
  queue: QueueState | undefined
  settings: UseQueryResult<Settings>
}

function ScreenArea({ shown, view, queue, settings }: ScreenAreaProps) {
  const frame = useFrame()
  const actions = useActions()
  const searchActive = useSearchActive()
  switch (shown) {
    case 'onboarding':
      return <OnboardingScreen onDone={actions.finishOnboarding} />
    case 'help':
      return <HelpScreen key={view.readingVisit} onBack={frame.back} />
    case 'faq':
      return <FaqScreen key={view.readingVisit} onBack={frame.back} />
    case 'waiting':
      // The screen stays empty until the settings arrive; once the cache gives up, their error shows.
      return settings.isError ? (
        <p id="settings-error" className="p-6 text-sm text-red-600 select-text">
          {String(settings.error)}
        </p>
      ) : null
    case 'settings':
      return (
        <SettingsScreen
          key={view.settingsVisit}
          tab={view.settingsTab}
          focus={view.settingsFocus}
          advanced={frame.advanced}
          onBack={frame.back}
        />
      )
    case 'detail':
      return (
        <DetailScreen
          key={view.detailJobId!}
          jobId={view.detailJobId!}
          job={queue?.jobs.find((j) => j.id === view.detailJobId)}
          exportSummary={settings.data?.exportSummary ?? true}
          startMs={view.detailStartMs}
          onBack={frame.back}
        />
      )
    case 'queue':
      return (
        <QueueScreen
          onOpenJob={frame.openJob}
          onChooseModel={() => frame.openSettings('processing', 'model')}
          updateNotice={<UpdateNotice />}
          searchBox={<SearchBox />}
          searchResults={searchActive ? <SearchResults onOpenHit={frame.openHit} /> : null}
        />
      )
  }
}
