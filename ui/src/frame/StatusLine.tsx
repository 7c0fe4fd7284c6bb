// The status line at the foot of the window: the version, the processing setup (recording language,
// processor, model, speakers, parallel diarization, summary), a warning while the storage folder takes no
// copies, and the free space of the storage disk. The setup items and the warning open the settings at
// their section.
import { FileText, HardDrive, Info, TriangleAlert, Users } from 'lucide-react'
import { Fragment, type ReactNode } from 'react'
import { useI18n } from '../i18n/provider'
import type { AppInfo, LlmInfo, RuntimeInfo, Settings, StorageSpace, StorageState } from '../lib/bridge'
import { cn } from '../lib/cn'
import type { SettingsFocus, SettingsTab } from './navigation'
import { freeSpaceTone, modelDisplayName, sizeText, storageWarning, summarySizeLabel } from './statusText'

export interface StatusLineProps {
  appInfo: AppInfo | undefined
  settings: Settings | undefined
  runtime: RuntimeInfo | undefined
  llm: LlmInfo | undefined
  storage: StorageSpace | null | undefined
  storageState: StorageState | null | undefined
  openSettings: (tab: SettingsTab, focus: SettingsFocus) => void
}

const FADED = 'opacity-30'
const TONES = { red: 'text-red-600', amber: 'text-amber-600', muted: 'text-muted-foreground' }

export function StatusLine({ appInfo, settings, runtime, llm, storage, storageState, openSettings }: StatusLineProps) {
  const { t, lang } = useI18n()
  const version = appInfo?.version ?? '…'
  const items: ReactNode[] = [
    <span
      key="version"
      id="status-version"
      className="inline-flex items-center gap-1"
      title={t('app.version', { version })}
    >
      <Info className="size-3" aria-hidden />
      {version}
    </span>,
  ]
  const item = (id: string, tab: SettingsTab, focus: SettingsFocus, content: ReactNode, title?: string) => (
    <button
      key={id}
      id={id}
      type="button"
      title={title}
      onClick={() => openSettings(tab, focus)}
      className="inline-flex items-center gap-1 rounded-sm outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
    >
      {content}
    </button>
  )

  if (settings) {
    items.push(
      item(
        'status-language',
        'processing',
        'language',
        settings.language === 'auto' ? t('runtime.languageAuto') : settings.language.toUpperCase(),
      ),
    )
  }
  if (runtime) {
    items.push(item('status-backend', 'app', 'performance', runtime.backend === 'CPU' ? 'CPU' : 'GPU'))
    items.push(item('status-model', 'processing', 'model', runtime.model ? modelDisplayName(runtime.model) : ''))
  }
  if (settings) {
    const on = settings.diarization
    items.push(
      item(
        'status-speakers',
        'processing',
        'speakers',
        <>
          <span className={cn('inline-flex items-center gap-1', !on && FADED)}>
            <Users className="size-3" aria-hidden />
            {on ? (settings.diarizationSpeakers ?? t('speaker.auto')) : t('speaker.offShort')}
          </span>
          {on && settings.diarizationOnCpu && <span className="text-red-600">(cpu)</span>}
        </>,
        t(on ? 'runtime.diarizationOn' : 'runtime.diarizationOff'),
      ),
    )
    if (on) {
      items.push(
        item(
          'status-parallel',
          'processing',
          'parallel',
          <span className={cn('font-mono', !settings.parallelDiarization && FADED)}>||</span>,
          t(settings.parallelDiarization ? 'runtime.parallelOn' : 'runtime.parallelOff'),
        ),
      )
    }
    const selected = llm?.models.find((m) => m.id === llm.selected)
    const active = settings.summarize && Boolean(selected?.installed)
    items.push(
      item(
        'status-summary',
        'processing',
        'summary',
        <>
          <span className={cn('inline-flex items-center gap-1', !active && FADED)}>
            <FileText className="size-3" aria-hidden />
            {summarySizeLabel(llm?.selected)}
          </span>
          {active && settings.summaryOnCpu && <span className="text-red-600">(cpu)</span>}
        </>,
        t(settings.summarize ? 'runtime.summaryOn' : 'runtime.summaryOff'),
      ),
    )
  }

  return (
    <footer
      id="status-line"
      // A narrow window (twice the text size) wraps the items onto a second line, under the screen.
      className="flex min-h-7 shrink-0 flex-wrap items-center gap-x-2 border-t px-4 py-0.5 text-xs text-muted-foreground"
    >
      {items.map((node, i) => (
        <Fragment key={i}>
          {i > 0 && <span aria-hidden>·</span>}
          {node}
        </Fragment>
      ))}
      <span className="ml-auto" />
      {storageState && storageWarning(storageState) && (
        <StorageWarning state={storageState} onOpen={() => openSettings('folders', 'storage')} />
      )}
      {storage && (
        <span
          id="status-free"
          className={cn('inline-flex items-center gap-1', TONES[freeSpaceTone(storage.freeMb)])}
          title={t('disk.storageHint', {
            root: storage.root,
            free: sizeText(storage.freeMb, lang),
            total: sizeText(storage.totalMb, lang),
          })}
        >
          <HardDrive className="size-3" aria-hidden />
          {sizeText(storage.freeMb, lang)}
        </span>
      )}
    </footer>
  )
}

// The storage folder takes no copies: its name and the way out, which the settings' storage box shows too.
function StorageWarning({ state, onOpen }: { state: StorageState; onOpen: () => void }) {
  const { t } = useI18n()
  const warning = storageWarning(state)
  if (!warning) return null
  return (
    <button
      id="status-storage-warning"
      type="button"
      title={t(warning.hint)}
      onClick={onOpen}
      className="inline-flex items-center gap-1 rounded-sm font-medium text-amber-700 outline-none hover:text-amber-900 focus-visible:ring-2 focus-visible:ring-ring"
    >
      <TriangleAlert className="size-3" aria-hidden />
      {t(warning.label)}
    </button>
  )
}
