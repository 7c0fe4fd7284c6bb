// The settings screen: a tab bar and the chosen tab, in a centred column. There is no save button:
// every change goes to the back end at once through the one saving routine (editor.tsx). Opened with a
// focus, it opens that section and scrolls its element into view with a short flash. Back gives the
// focus to the control that opened it; an opener that went with the screen it was on (the queue's
// no-model notice) leaves the focus to the chosen tab.
//
// The tab bar is one Tab stop, the chosen tab: the left and right arrows move to the tab beside it (round
// at both ends), Home and End to the first and the last, and the tab reached is chosen at once, since
// every tab draws without waiting.
import { useQuery } from '@tanstack/react-query'
import { useEffect, useState, type KeyboardEvent } from 'react'
import { BackHeader } from '../../components/BackHeader'
import { ringTarget } from '../../components/menu'
import type { SettingsFocus, SettingsTab } from '../../frame/navigation'
import { keepSettingsTab } from '../../frame/place'
import { useI18n } from '../../i18n/provider'
import type { TextKey } from '../../i18n/texts'
import { cn } from '../../lib/cn'
import { useFocusReturn } from '../../lib/focus'
import { queries } from '../../lib/queries'
import { BUTTON_RING } from '../../lib/rings'
import { AdvancedTab } from './AdvancedTab'
import { AppTab } from './AppTab'
import { ErrorText } from './controls'
import { SettingsEditorProvider, useSettingsEditor } from './editor'
import { FoldersTab } from './FoldersTab'
import { OutputTab } from './OutputTab'
import { ProcessingTab, type ProcessingSection } from './ProcessingTab'
import { SearchTab } from './SearchTab'

export interface SettingsScreenProps {
  tab: SettingsTab
  focus: SettingsFocus | null
  // Shows the `advanced` tab.
  advanced: boolean
  onBack: () => void
}

const TABS: { id: SettingsTab; label: TextKey }[] = [
  { id: 'folders', label: 'settings.folders' },
  { id: 'processing', label: 'settings.processing' },
  { id: 'search', label: 'settings.searchTab' },
  { id: 'output', label: 'settings.output' },
  { id: 'app', label: 'settings.app' },
  { id: 'advanced', label: 'settings.advanced' },
]

// The section a focus opens.
const FOCUS_SECTION: Record<SettingsFocus, ProcessingSection | null> = {
  language: 'recognition',
  model: 'recognition',
  speakers: 'speakers',
  parallel: 'speakers',
  summary: 'summary',
  performance: null,
  storage: null,
}

export const FLASH_MS = 1600
export const LOOKUP_EVERY_MS = 60
export const LOOKUP_RETRIES = 10

export function SettingsScreen({ tab, focus, advanced, onBack }: SettingsScreenProps) {
  const { t } = useI18n()
  const settings = useQuery(queries.settings())
  useFocusReturn()
  return (
    <div
      id="settings-screen"
      data-tab={tab}
      data-focus={focus ?? ''}
      data-advanced={advanced}
      className="flex min-h-0 flex-1 flex-col"
    >
      <BackHeader onBack={onBack} title={t('settings.title')} />
      {settings.data && (
        <SettingsEditorProvider loaded={settings.data}>
          <SettingsBody tab={tab} focus={focus} advanced={advanced} />
        </SettingsEditorProvider>
      )}
    </div>
  )
}

function SettingsBody({ tab: initialTab, focus, advanced }: Omit<SettingsScreenProps, 'onBack'>) {
  const { t } = useI18n()
  const { error } = useSettingsEditor()
  const tabs = TABS.filter((x) => x.id !== 'advanced' || advanced)
  const startTab = tabs.some((x) => x.id === initialTab) ? initialTab : 'processing'
  const [tab, setTabState] = useState<SettingsTab>(startTab)
  // A page loaded again comes back on the tab chosen last.
  const setTab = (to: SettingsTab) => {
    setTabState(to)
    keepSettingsTab(to)
  }
  const [sections, setSections] = useState<Record<ProcessingSection, boolean>>(() => {
    const opened = focus ? FOCUS_SECTION[focus] : null
    return { recognition: opened === 'recognition', speakers: opened === 'speakers', summary: opened === 'summary' }
  })
  useFocusFlash(focus)
  // Opened with the focus on no control (its opener went with the screen it was on): the chosen tab takes it.
  useEffect(() => {
    const active = document.activeElement
    if (active === null || active === document.body) tabElement(startTab)?.focus({ preventScroll: true })
  }, [startTab])

  const onTabKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const to = ringTarget(e.key, tabs.findIndex((x) => x.id === tab), tabs.length, 'across')
    if (to === null || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return
    e.preventDefault()
    setTab(tabs[to].id)
    tabElement(tabs[to].id)?.focus()
  }

  return (
    <div id="settings-scroll" className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto w-full max-w-[48rem] space-y-4 px-4 pb-8">
        <div
          role="tablist"
          aria-label={t('settings.title')}
          onKeyDown={onTabKey}
          className="flex flex-wrap gap-1 border-b border-border"
        >
          {tabs.map((x) => (
            <button
              key={x.id}
              id={`settings-tab-${x.id}`}
              type="button"
              role="tab"
              aria-selected={tab === x.id}
              aria-controls="settings-tab-panel"
              tabIndex={tab === x.id ? 0 : -1}
              onClick={() => setTab(x.id)}
              className={cn(
                '-mb-px border-b-2 px-3 py-2 text-sm',
                BUTTON_RING,
                tab === x.id
                  ? 'border-primary font-medium text-foreground'
                  : 'border-transparent text-muted-foreground hover:text-foreground',
              )}
            >
              {t(x.label)}
            </button>
          ))}
        </div>
        <ErrorText id="settings-save-error" text={error} />
        <div id="settings-tab-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`} data-tab={tab}>
          {tab === 'folders' && <FoldersTab />}
          {tab === 'processing' && (
            <ProcessingTab
              open={sections}
              onToggle={(s) => setSections((all) => ({ ...all, [s]: !all[s] }))}
            />
          )}
          {tab === 'search' && <SearchTab />}
          {tab === 'output' && <OutputTab />}
          {tab === 'app' && <AppTab />}
          {tab === 'advanced' && advanced && <AdvancedTab />}
        </div>
      </div>
    </div>
  )
}

const tabElement = (id: SettingsTab) => document.getElementById(`settings-tab-${id}`)

// Looks for the element "settings-<focus>" (now and every 60 ms, at most 10 more times); when found it
// is scrolled to the middle of the view and flashed for 1.6 s. Leaving the screen stops the lookup.
function useFocusFlash(focus: SettingsFocus | null) {
  useEffect(() => {
    if (!focus) return
    let tries = 0
    let lookup = 0
    let unflash = 0
    const find = () => {
      const element = document.getElementById(`settings-${focus}`)
      if (element) {
        element.scrollIntoView({ behavior: 'smooth', block: 'center' })
        element.classList.add('settings-flash')
        unflash = window.setTimeout(() => element.classList.remove('settings-flash'), FLASH_MS)
        return
      }
      if (tries++ < LOOKUP_RETRIES) lookup = window.setTimeout(find, LOOKUP_EVERY_MS)
    }
    find()
    return () => {
      clearTimeout(lookup)
      clearTimeout(unflash)
    }
  }, [focus])
}
