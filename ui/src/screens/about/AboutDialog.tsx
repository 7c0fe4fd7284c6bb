// The About dialog: the version with an update check of its own (UpdateRow.tsx), the current models and
// folders (with a copy of them), the diagnostics report, the support and developer links, and the support
// letter.
import { Copy, Folder, X } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { Modal } from '../../components/Modal'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import type { AppInfo, BrandInfo, LlmInfo, RuntimeInfo, Settings } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { reportFailure } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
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
import { UpdateRow } from './UpdateRow'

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
