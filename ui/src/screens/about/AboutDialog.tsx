// The About dialog: the version with an update check of its own, the current models and folders (with a
// copy of them), the diagnostics report, the support and developer links, and the support letter.
import { Copy, Folder, X } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { Modal } from '../../components/Modal'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import {
  events,
  progressPercent,
  rejection,
  type AppInfo,
  type BrandInfo,
  type LlmInfo,
  type RuntimeInfo,
  type Settings,
  type UpdateInfo,
  type UpdateProgress,
} from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { reportFailure } from '../../lib/failure'
import { useActions, useSubscription } from '../../lib/hooks'
import {
  PRODUCT_NAME,
  detailsLines,
  developerSiteText,
  summaryModel,
  supportMailUrl,
  type DetailsRow,
} from './aboutText'
import { SupportDialog } from './SupportDialog'
import { COPIED_MS, useTimer } from './timer'

export const CHECK_PAUSE_MS = 60_000

export interface AboutDialogProps {
  appInfo: AppInfo | undefined
  runtime: RuntimeInfo | undefined
  llm: LlmInfo | undefined
  settings: Settings | undefined
  brand: BrandInfo | undefined
  advanced: boolean
  onClose: () => void
}

export function AboutDialog({ appInfo, runtime, llm, settings, brand, advanced, onClose }: AboutDialogProps) {
  const { t } = useI18n()
  const [supportOpen, setSupportOpen] = useState(false)
  const [copied, setCopied] = useState(false)
  const [report, setReport] = useState<string | null>(null)
  const [collecting, setCollecting] = useState(false)
  const copiedTimer = useTimer()
  const actions = useActions()
  const openUrl = (url: string) => actions.openUrl(url).catch(reportFailure('open_url'))

  const summary = summaryModel(llm)
  const summaryText = summary
    ? summary.name + (summary.installed ? '' : ` (${t('about.notInstalled')})`) + (summary.gpu ? ' · GPU' : '')
    : t('about.none')
  const rows: (DetailsRow & { path?: boolean })[] = [
    { label: t('about.recognition'), value: runtime?.model || t('about.none') },
    { label: t('about.summary'), value: summaryText },
    { label: t('about.data'), value: appInfo?.dataDir || null, path: true },
    { label: t('about.results'), value: settings?.outputDir || null, path: true },
    { label: t('about.storage'), value: settings?.storageDir || null, path: true },
  ]
  const details = detailsLines(appInfo?.version ?? null, rows)

  const copy = (text: string) => {
    // A failed copy shows nothing.
    actions.copyText(text).then(() => setCopied(true), reportFailure('copy_text'))
    // The feedback goes 1500 ms after the attempt.
    copiedTimer(() => setCopied(false), COPIED_MS)
  }
  const collect = () => {
    setCollecting(true)
    actions
      .diagnostics()
      .then(
        (text) => setReport(text),
        reportFailure('diagnostics', () => setReport(t('about.diagnosticsFailed'))),
      )
      .finally(() => setCollecting(false))
  }

  const support = brand?.support ?? ''
  const site = brand?.developerSite ?? ''
  return (
    <>
      <Modal
        id="about-dialog"
        label={t('about.title')}
        onClose={onClose}
        escapeCloses={!supportOpen}
        className={cn('gap-4 p-5 text-sm', report === null ? 'w-[520px]' : 'w-[640px]')}
      >
        <div className="flex items-start gap-3">
          <div className="min-w-0 flex-1">
            <h2 className="text-lg font-semibold">{PRODUCT_NAME}</h2>
            <p id="about-version" className="text-muted-foreground">
              {t('about.version', { version: appInfo?.version ?? '—' })}
            </p>
            <UpdateRow advanced={advanced} />
          </div>
          <IconButton id="about-close" label={t('about.close')} onClick={onClose}>
            <X />
          </IconButton>
        </div>

        <div id="about-details" className="relative rounded-md border p-3 pr-10 text-xs">
          <IconButton
            id="about-copy-details"
            label={t('about.copy')}
            className="absolute top-1.5 right-1.5"
            onClick={() => copy(details)}
          >
            <Copy />
          </IconButton>
          <dl className="grid grid-cols-[auto_1fr] items-center gap-x-3 gap-y-1.5">
            {rows.map((row) => (
              <DetailRow key={row.label} row={row} openLabel={t('detail.openFolder')} />
            ))}
          </dl>
        </div>

        {report !== null && (
          <pre
            id="about-report"
            className="max-h-56 overflow-y-auto rounded-md border p-2 font-mono text-[10px] break-words whitespace-pre-wrap select-text"
          >
            {report}
          </pre>
        )}

        {(support || site) && (
          <div className="flex flex-col gap-1 text-xs">
            {support && (
              <p id="about-support">
                {`${t('about.support')}: `}
                <LinkButton onClick={() => openUrl(supportMailUrl(support))}>{support}</LinkButton>
              </p>
            )}
            {site && (
              <p id="about-site">
                {`${t('about.developerSite')}: `}
                <LinkButton onClick={() => openUrl(site)}>{developerSiteText(site)}</LinkButton>
              </p>
            )}
          </div>
        )}

        <div className="flex items-center gap-2">
          <span id="about-copied" className="text-xs text-emerald-600">
            {copied ? t('about.copied') : ''}
          </span>
          <div className="ml-auto flex items-center gap-2">
            {support && (
              <Button id="about-write" variant="outline" size="sm" onClick={() => setSupportOpen(true)}>
                {t('support.write')}
              </Button>
            )}
            {report === null ? (
              <Button
                id="about-diagnostics"
                variant="outline"
                size="sm"
                disabled={collecting}
                focusableWhenDisabled
                onClick={collect}
              >
                {t('about.diagnostics')}
              </Button>
            ) : (
              <Button id="about-copy-all" variant="outline" size="sm" onClick={() => copy(`${details}\n\n${report}`)}>
                {t('about.copy')}
              </Button>
            )}
          </div>
        </div>
      </Modal>
      {supportOpen && <SupportDialog address={support} onClose={() => setSupportOpen(false)} />}
    </>
  )
}

// The dialog's own update check: a pause of 60 s after a check that found nothing, an install with its
// progress; all of it ends when the dialog closes.
function UpdateRow({ advanced }: { advanced: boolean }) {
  const { t } = useI18n()
  const [checking, setChecking] = useState(false)
  const [installing, setInstalling] = useState(false)
  const [paused, setPaused] = useState(false)
  const [done, setDone] = useState(false)
  const [update, setUpdate] = useState<UpdateInfo | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [progress, setProgress] = useState<UpdateProgress | null>(null)
  const pauseTimer = useTimer()
  const actions = useActions()
  useSubscription(events.updateProgress, setProgress)

  // A rejected check or install: the error, and in normal mode no held update and the check done.
  const failed = (text: string) => {
    setError(text)
    if (!advanced) {
      setUpdate(null)
      setDone(true)
    }
  }
  const check = () => {
    setChecking(true)
    setError(null)
    actions
      .checkUpdate()
      .then(
        (answer) => {
          setUpdate(answer)
          setDone(true)
          if (answer === null) {
            setPaused(true)
            pauseTimer(() => setPaused(false), CHECK_PAUSE_MS)
          }
        },
        reportFailure('check_update', failed),
      )
      .finally(() => setChecking(false))
  }
  const install = () => {
    setInstalling(true)
    setError(null)
    actions
      .installUpdate()
      .catch(reportFailure('install_update', failed))
      .finally(() => setInstalling(false))
  }

  const percent = progress ? progressPercent(progress.downloaded, progress.total) : null
  // A refusal while the queue runs reads as "after the current task", an installation of the system's
  // package manager says where it is updated; other errors show as they are in the advanced mode and as
  // "latest version" otherwise.
  let status: ReactNode = null
  if (error !== null && rejection.isSystemPackage(error)) {
    status = <span id="about-update-status">{t('update.systemPackage')}</span>
  } else if (error !== null) {
    const busy = rejection.isBusy(error)
    status =
      busy || advanced ? (
        <span id="about-update-status" className="text-red-600 select-text">
          {busy ? t('update.afterQueue') : error}
        </span>
      ) : (
        <span id="about-update-status">{t('update.none')}</span>
      )
  } else if (done && update === null) {
    status = <span id="about-update-status">{t('update.none')}</span>
  }

  return (
    <div className="mt-2 flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
      <Button
        id="about-check"
        variant="outline"
        size="xs"
        disabled={checking || installing || paused}
        focusableWhenDisabled
        onClick={check}
      >
        {checking ? t('update.checking') : t('update.check')}
      </Button>
      {update && (
        <>
          <span id="about-update-available" className="text-foreground">
            {t('update.available', { version: update.version })}
          </span>
          <Button id="about-install" size="xs" disabled={installing} onClick={install}>
            {installing ? t('update.installing') : t('update.install')}
          </Button>
        </>
      )}
      {status}
      {percent !== null && <span className="tabular-nums">{`${percent}%`}</span>}
    </div>
  )
}

function DetailRow({ row, openLabel }: { row: DetailsRow & { path?: boolean }; openLabel: string }) {
  const actions = useActions()
  return (
    <>
      <dt className="text-muted-foreground">{row.label}</dt>
      <dd className="flex min-w-0 items-center gap-1">
        {row.path && row.value && (
          <IconButton
            label={openLabel}
            size="xs"
            onClick={() => actions.openFolder(row.value!).catch(reportFailure('open_folder'))}
          >
            <Folder />
          </IconButton>
        )}
        <span className={cn('min-w-0 select-text', row.path && 'font-mono break-all')}>{row.value || '—'}</span>
      </dd>
    </>
  )
}

function IconButton(props: {
  id?: string
  label: string
  size?: 'xs' | 'sm'
  className?: string
  onClick: () => void
  children: ReactNode
}) {
  return (
    <Button
      id={props.id}
      variant="ghost"
      size={props.size === 'xs' ? 'icon-xs' : 'icon-sm'}
      title={props.label}
      aria-label={props.label}
      className={props.className}
      onClick={props.onClick}
    >
      {props.children}
    </Button>
  )
}

function LinkButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="rounded-sm text-sky-700 underline underline-offset-2 outline-none hover:text-sky-900 focus-visible:ring-2 focus-visible:ring-ring"
      onClick={onClick}
    >
      {children}
    </button>
  )
}
