// What the model rows share: the download display on the right, the row's one button, the delete
// question, the downloads of a block (the last payload of each, shown from the press of Download on)
// and the running of a row's commands, whose refusals are not shown (they go to the console).
import { LoaderCircle, Trash2 } from 'lucide-react'
import { useRef, useState, type ReactNode } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n, type I18n } from '../../i18n/provider'
import { confirmDialog, type UnlistenFn } from '../../lib/bridge'
import { reportFailure, reportFailureAs } from '../../lib/failure'
import { useSubscription } from '../../lib/hooks'
import { cn } from '../../lib/cn'
import { isDownloadRunning } from '../../lib/reactions'
import { ErrorText } from '../settings/controls'
import type { AnyProgress, DownloadView } from './rules'

// The last payload of each download while the block is shown, by key (a model's id; "gigaam" for the
// GigaAM archive); `onEnd` gets every payload that ends a download (done, canceled, error).
//
// A download shows from the press of Download on: the downloader reports only once it has a connection,
// which can take many seconds, so until the download's own first payload a stand-in payload ("downloading",
// nothing received, total unknown) holds its place, with its Cancel button. A refused download command
// puts back what was shown before; a cancel taken before any payload came ends the stand-in.
export function useDownloads<P extends AnyProgress>(
  subscribe: (handler: (p: P) => void) => Promise<UnlistenFn>,
  keyOf: (p: P) => string,
  onEnd: (p: P) => void,
) {
  const [byKey, setByKey] = useState<Record<string, AnyProgress | undefined>>({})
  const standIns = useRef(new WeakSet<AnyProgress>())
  useSubscription(subscribe, (p: P) => {
    setByKey((all) => ({ ...all, [keyOf(p)]: p }))
    if (!isDownloadRunning(p.state, { extracting: true })) onEnd(p)
  })
  const replace = (key: string, from: AnyProgress, to: AnyProgress | undefined) =>
    setByKey((all) => (all[key] === from ? { ...all, [key]: to } : all))

  return {
    byKey,
    // Runs the download command `call` with its stand-in shown; a refusal is not shown.
    async start(key: string, call: string, command: () => Promise<unknown>): Promise<void> {
      const pressed: AnyProgress = { downloaded: 0, total: null, state: 'downloading', error: null }
      standIns.current.add(pressed)
      let before: AnyProgress | undefined
      setByKey((all) => {
        before = all[key]
        return { ...all, [key]: pressed }
      })
      try {
        await command()
      } catch (e) {
        reportFailure(call)(e)
        replace(key, pressed, before)
      }
    },
    // Runs the cancel command `call`; a refusal is not shown.
    async cancel(key: string, call: string, command: () => Promise<unknown>): Promise<void> {
      const shown = byKey[key]
      try {
        await command()
      } catch (e) {
        reportFailure(call)(e)
        return
      }
      if (shown && standIns.current.has(shown)) replace(key, shown, undefined)
    },
  }
}

export type Downloads = ReturnType<typeof useDownloads>

// A command of a row and its name.
export type Step = [call: string, run: () => Promise<unknown>]

// Runs the steps one after another, each whether or not an earlier one was refused; a refusal is not
// shown (the block stays as it was, and the lists read again show what the back end has). A step may be
// left out by being null.
export async function runSteps(steps: (Step | null)[]): Promise<void> {
  for (const step of steps) {
    if (!step) continue
    const [call, run] = step
    await run().catch(reportFailure(call))
  }
}

// The warning question before a model leaves the disk.
export function confirmDelete(t: I18n['t'], name: string): Promise<boolean> {
  return confirmDialog(t('models.deleteMessage', { name }), {
    title: t('dialog.deleteTitle'),
    kind: 'warning',
    okLabel: t('action.delete'),
    cancelLabel: t('action.cancel'),
  }).catch(reportFailureAs('dialog.confirm', false))
}

export interface DownloadSideProps {
  id: string
  view: DownloadView
  installed: boolean
  // Shown after "Downloaded · " for an installed model and after "≈ " for one that is not; null shows
  // no size for an installed model.
  installedMb: number | null
  hintMb: number
}

// The right side of a row: the bar and its text while downloading, else the size.
export function DownloadSide({ id, view, installed, installedMb, hintMb }: DownloadSideProps) {
  const { t } = useI18n()
  if (view.downloading) {
    const text = view.extracting
      ? t('pack.extracting')
      : view.verifying
        ? t('models.verifying')
        : view.percent === null
          ? t('models.downloading')
          : `${view.percent}%`
    return (
      <div id={`${id}-progress`} data-state={view.extracting ? 'extracting' : view.verifying ? 'verifying' : 'downloading'} className="flex w-36 flex-col items-end gap-1">
        <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
          {view.extracting ? (
            <div className="bar-indeterminate h-full bg-sky-500" />
          ) : (
            <div
              id={`${id}-bar`}
              className="h-full rounded-full bg-sky-500 transition-[width]"
              style={{ width: `${view.percent ?? 0}%` }}
            />
          )}
        </div>
        <span className="text-xs text-muted-foreground tabular-nums">{text}</span>
      </div>
    )
  }
  const text = installed
    ? installedMb === null
      ? t('models.installed')
      : `${t('models.installed')} · ${t('size.mb', { n: installedMb })}`
    : `≈ ${t('size.mb', { n: hintMb })}`
  return (
    <span id={`${id}-size`} className={cn('text-xs whitespace-nowrap tabular-nums', installed ? 'text-emerald-700' : 'text-muted-foreground')}>
      {text}
    </span>
  )
}

export interface RowButtonProps {
  id: string
  view: DownloadView
  installed: boolean
  onDownload: () => void
  onCancel: () => void
  onDelete: () => void
}

// Cancel while downloading (locked while verifying), a bin for an installed model, else Download.
export function RowButton({ id, view, installed, onDownload, onCancel, onDelete }: RowButtonProps) {
  const { t } = useI18n()
  if (view.downloading) {
    return (
      <Button id={`${id}-cancel`} variant="outline" size="sm" disabled={view.verifying} onClick={onCancel}>
        {t('models.cancel')}
      </Button>
    )
  }
  if (installed) {
    return (
      <Button
        id={`${id}-delete`}
        variant="ghost"
        size="icon-sm"
        title={t('row.remove')}
        aria-label={t('row.remove')}
        onClick={onDelete}
      >
        <Trash2 aria-hidden />
      </Button>
    )
  }
  return (
    <Button id={`${id}-download`} variant="outline" size="sm" onClick={onDownload}>
      {t('models.download')}
    </Button>
  )
}

// A model row's frame: the radio button, the text, the download side and the button.
export function RowFrame({
  id,
  tone,
  radio,
  body,
  side,
  button,
}: {
  id: string
  tone: 'plain' | 'chosen' | 'missing'
  radio: ReactNode
  body: ReactNode
  side: ReactNode
  button: ReactNode
}) {
  return (
    <li
      id={id}
      data-tone={tone}
      className={cn(
        'rounded-lg border p-3',
        tone === 'chosen' && 'border-emerald-500 bg-emerald-50',
        tone === 'missing' && 'border-red-500',
        tone === 'plain' && 'border-border',
      )}
    >
      <div className="flex items-start gap-3">
        <div className="pt-0.5">{radio}</div>
        <div className="min-w-0 flex-1 space-y-0.5">{body}</div>
        <div className="flex shrink-0 items-center gap-3">
          {side}
          {button}
        </div>
      </div>
    </li>
  )
}

// The note line: the download failure in red (its text also as tooltip), else the model's note. Rows pass
// no failure for a model on disk: a pack or a later download may have brought it since.
export function NoteLine({ id, failed, note }: { id: string; failed: string | null; note: string }) {
  const { t } = useI18n()
  if (failed !== null) {
    return (
      <p id={`${id}-failed`} title={failed} className="text-xs text-red-600 select-text">
        {`${t('models.failed')}: ${failed}`}
      </p>
    )
  }
  return <p className="text-xs text-muted-foreground">{note}</p>
}

// A list not answered yet: a spinner; once the cache gives up, the back end's text.
export function LoadState({ id, error }: { id?: string; error: unknown }) {
  if (error) return <ErrorText id={id} text={String(error)} />
  return (
    <div role="status" aria-busy className="py-1 text-muted-foreground">
      <LoaderCircle aria-hidden className="size-4 animate-spin" />
    </div>
  )
}
