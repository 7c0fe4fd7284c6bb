// The row's actions, right-aligned: Stop while running, Again for a done job (after asking, and saying so
// when the transcript holds the user's corrections, which processing again replaces), Start otherwise;
// the note button; the remove button.
//
// Start, Again and Stop turn into another button once they act, which is off meanwhile (Start and Again
// while the queue is busy, Stop while stopping): the focus they hold goes to the row's card rather than
// falling to the page.
import { Pencil, RotateCw, X } from 'lucide-react'
import { useRef, type RefObject } from 'react'
import { useI18n } from '../../i18n/provider'
import { confirmDialog, type Job } from '../../lib/bridge'
import { cn } from '../../lib/cn'

export interface RowActionsProps {
  job: Job
  name: string
  stopping: boolean
  // Start and Again: off while the queue is busy or no model is ready.
  startDisabled: boolean
  modelReady: boolean
  noteIconClass: string
  noteButtonRef: RefObject<HTMLButtonElement | null>
  onStart: () => void
  onStop: () => void
  onNote: () => void
  onRemove: (shift: boolean) => void
}

export function RowActions(props: RowActionsProps) {
  const { job, name, stopping, startDisabled, modelReady, noteIconClass, noteButtonRef } = props
  const { onStart, onStop, onNote, onRemove } = props
  const { t } = useI18n()
  const running = job.status === 'running'
  const startTitle = modelReady ? undefined : t('queue.noModel')
  const action = useRef<HTMLButtonElement>(null)
  const handOverFocus = () => {
    const button = action.current
    if (button && document.activeElement === button) button.closest<HTMLElement>('[data-card]')?.focus()
  }
  const start = () => {
    handOverFocus()
    onStart()
  }
  const rerun = async () => {
    const message = typeof job.editedAt === 'number' ? t('row.rerunEdited') : t('row.rerunMessage', { name })
    const ok = await confirmDialog(message, {
      title: t('row.rerunTitle'),
      kind: 'warning',
      okLabel: t('row.rerunOk'),
      cancelLabel: t('row.rerunCancel'),
    })
    if (ok) start()
  }
  return (
    <div className="ml-auto flex min-w-48 shrink-0 items-center justify-end gap-1">
      {running ? (
        <button
          type="button"
          ref={action}
          data-action="stop"
          disabled={stopping}
          onClick={() => {
            handOverFocus()
            onStop()
          }}
          className="h-7 rounded-md bg-red-600 px-2.5 text-xs font-medium text-white outline-none hover:bg-red-700 focus-visible:ring-[3px] focus-visible:ring-red-300 disabled:opacity-60"
        >
          {stopping ? t('action.stopping') : t('row.stop')}
        </button>
      ) : job.status === 'done' ? (
        <button
          type="button"
          ref={action}
          data-action="rerun"
          disabled={startDisabled}
          title={startTitle}
          onClick={() => void rerun()}
          className="inline-flex h-7 items-center gap-1 rounded-md bg-emerald-600 px-2.5 text-xs font-medium text-white outline-none hover:bg-emerald-700 focus-visible:ring-[3px] focus-visible:ring-emerald-300 disabled:opacity-50"
        >
          <RotateCw className="size-3.5" aria-hidden />
          {t('row.rerun')}
        </button>
      ) : (
        <button
          type="button"
          ref={action}
          data-action="start"
          disabled={startDisabled}
          title={startTitle}
          onClick={start}
          className="h-7 rounded-md border border-emerald-600 px-2.5 text-xs font-medium text-emerald-700 outline-none hover:bg-emerald-50 focus-visible:ring-[3px] focus-visible:ring-emerald-300 disabled:opacity-50"
        >
          {t('row.start')}
        </button>
      )}
      <button
        ref={noteButtonRef}
        type="button"
        data-action="note"
        title={t('row.note')}
        aria-label={t('row.note')}
        onClick={onNote}
        className={cn(
          'inline-flex size-7 items-center justify-center rounded-md outline-none hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring',
          noteIconClass,
        )}
      >
        <Pencil className="size-3.5" />
      </button>
      <button
        type="button"
        data-action="remove"
        title={t('row.removeHint')}
        aria-label={t('row.removeHint')}
        disabled={running}
        onClick={(e) => onRemove(e.shiftKey)}
        className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground outline-none hover:bg-muted hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring disabled:opacity-40"
      >
        <X className="size-4" />
      </button>
    </div>
  )
}
