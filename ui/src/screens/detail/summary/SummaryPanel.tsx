// The summary panel of the job detail screen: the stored summary, a request for a new one (an optional
// instruction, typed or copied from a preset), the progress of a running summary with its remaining
// time, and stopping or withdrawing it. The request itself belongs to the back end: leaving the screen
// does not end it, and a panel opened later follows it through the live job record. A summary made
// before the latest change to the transcript says so under the button that makes it again.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { ChevronDown, LoaderCircle, PencilLine } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { Button } from '../../../components/ui/button'
import { useI18n } from '../../../i18n/provider'
import type { Job, Summary } from '../../../lib/bridge'
import { cn } from '../../../lib/cn'
import { reportFailure } from '../../../lib/failure'
import { useActions, useNow } from '../../../lib/hooks'
import { queries, queryKeys } from '../../../lib/queries'
import { BUTTON_RING, FIELD_RING } from '../../../lib/rings'
import { actionOf, barPercent, etaText, isSummarising, rejectionText, summaryView } from './summary-model'

export interface SummaryPanelProps {
  jobId: string
  // The job's record as the queue list holds it, kept current by `job:updated`; absent when unlisted.
  job: Job | undefined
  // The content area's height in px chosen with the screen's separator; none means automatic.
  contentHeight?: number | null
}

export function SummaryPanel({ jobId, job, contentHeight = null }: SummaryPanelProps) {
  const { t, lang } = useI18n()
  const client = useQueryClient()
  const act = useActions()
  const summary = useQuery(queries.summary(jobId))
  const presets = useQuery(queries.presets())
  // Shared with the screen: whether the job is done comes from its detail record.
  const detail = useQuery(queries.job(jobId))

  const [collapsed, setCollapsed] = useState(false)
  const [preset, setPreset] = useState('')
  const [instruction, setInstruction] = useState('')
  const [inFlight, setInFlight] = useState(false)
  const [error, setError] = useState<string | null>(null)

  const summarising = isSummarising(job)
  const now = useNow(summarising)
  useSummaryReloadAfterRun(summarising, () => void client.invalidateQueries({ queryKey: queryKeys.summary(jobId) }))

  // A detail that can no longer be read (the job was removed meanwhile) is not done.
  const done = !detail.isError && detail.data?.job.status === 'done'
  const beforeEdit = !detail.isError && detail.data?.summaryBeforeEdit === true && Boolean(summary.data)
  const action = actionOf(summarising, inFlight, done, Boolean(summary.data))
  const inputsLocked = job?.stage === 'summarize'

  const request = async () => {
    setInFlight(true)
    setError(null)
    setCollapsed(false)
    try {
      await act.summarizeJob(jobId, instruction)
    } catch (e) {
      setError(rejectionText(lang, String(e)))
    } finally {
      setInFlight(false)
    }
  }

  const onAction = () => {
    // A failed stop or withdrawal shows nothing: the button keeps its state until the request answers.
    if (action.state === 'stop') act.stopCurrent().catch(reportFailure('stop_current'))
    else if (action.state === 'cancel') act.cancelPendingSummary(jobId).catch(reportFailure('cancel_pending_summary'))
    else void request()
  }

  const choosePreset = (id: string) => {
    setPreset(id)
    const chosen = presets.data?.presets.find((p) => p.id === id)
    if (chosen) setInstruction(chosen.instruction)
  }

  const stopping = action.state === 'stop' || action.state === 'cancel'
  return (
    <section id="summary-panel" data-action={action.state} className="flex min-h-0 flex-col px-4 py-2">
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-expanded={!collapsed}
          aria-controls="summary-body"
          onClick={() => setCollapsed((c) => !c)}
          className="flex items-center gap-1.5 rounded-md px-1 py-0.5 text-sm font-semibold outline-none hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring"
        >
          <ChevronDown aria-hidden className={cn('size-4 transition-transform', collapsed && '-rotate-90')} />
          {t('summary.title')}
        </button>
        {summarising && job && (
          <div className="ml-auto flex items-center gap-2" data-summary-progress>
            <div className="h-1.5 w-32 overflow-hidden rounded-full bg-violet-100" aria-hidden>
              <div
                data-bar
                className="h-full rounded-full bg-violet-500 transition-[width] duration-700"
                style={{ width: `${barPercent(job.progress)}%` }}
              />
            </div>
            <span data-eta className="text-xs text-muted-foreground tabular-nums">
              {etaText(lang, job, now)}
            </span>
          </div>
        )}
      </div>
      {!collapsed && (
        <div id="summary-body" className="mt-2 flex min-h-0 flex-col gap-2">
          <div className="flex items-center gap-2">
            <select
              aria-label={t('summary.preset')}
              value={preset}
              disabled={inputsLocked}
              onChange={(e) => choosePreset(e.target.value)}
              className={cn(controlClass, 'max-w-48')}
            >
              <option value="">{t('summary.preset')}</option>
              {(presets.data?.presets ?? []).map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
            <input
              type="text"
              value={instruction}
              placeholder={t('summary.instruction')}
              aria-label={t('summary.instruction')}
              disabled={inputsLocked}
              onChange={(e) => setInstruction(e.target.value)}
              className={cn(controlClass, 'min-w-0 flex-1')}
            />
            <Button
              size="sm"
              variant={stopping ? 'outline' : 'default'}
              data-summary-action={action.state}
              disabled={action.disabled}
              onClick={onAction}
              className={cn(stopping && 'border-red-400 text-red-600 hover:bg-red-50')}
            >
              {t(action.label)}
            </Button>
          </div>
          {beforeEdit && (
            <p data-summary-edited className="flex items-center gap-1.5 text-xs text-amber-700">
              <PencilLine aria-hidden className="size-3.5 shrink-0" />
              {t('summary.edited')}
            </p>
          )}
          {error && (
            <p role="alert" data-summary-error className="text-sm text-red-600">
              {error}
            </p>
          )}
          {/* A Tab stop while it shows a summary, so that the keys scroll it to its end. */}
          <div
            data-summary-content
            role={summary.data ? 'region' : undefined}
            aria-label={summary.data ? t('summary.title') : undefined}
            tabIndex={summary.data ? 0 : undefined}
            className={cn('min-h-0 overflow-y-auto rounded-sm', BUTTON_RING)}
            style={contentHeight === null ? { maxHeight: '26vh' } : { height: contentHeight }}
          >
            {summary.isPending ? (
              <LoaderCircle aria-hidden className="size-4 animate-spin text-muted-foreground" />
            ) : summary.isError ? (
              <p className="text-sm text-red-600">{String(summary.error)}</p>
            ) : summary.data ? (
              <SummaryContent summary={summary.data} />
            ) : null}
          </div>
        </div>
      )}
    </section>
  )
}

const controlClass = cn('h-7 rounded-md border bg-background px-2 text-sm disabled:opacity-50', FIELD_RING)

function SummaryContent({ summary }: { summary: Summary }) {
  const { t } = useI18n()
  const view = summaryView(summary)
  return (
    <div className="space-y-2 text-sm select-text">
      {view.headline && <p className="font-semibold">{view.headline}</p>}
      {view.paragraphs.map((p, i) => (
        <p key={i}>{p}</p>
      ))}
      {view.keyPoints.length > 0 && <BulletList title={t('summary.keyPoints')} items={view.keyPoints} />}
      {view.people && (
        <p data-summary-people>
          {t('summary.people')}: {view.people}
        </p>
      )}
      {view.followUps.length > 0 && <BulletList title={t('summary.followUps')} items={view.followUps} />}
    </div>
  )
}

function BulletList({ title, items }: { title: string; items: string[] }) {
  return (
    <div>
      <h4 className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">{title}</h4>
      <ul className="mt-1 list-disc space-y-0.5 pl-5">
        {items.map((item, i) => (
          <li key={i}>{item}</li>
        ))}
      </ul>
    </div>
  )
}

// Reads the stored summary again when a running summary ends, so that one the worker stored shows.
function useSummaryReloadAfterRun(summarising: boolean, reload: () => void) {
  const was = useRef(summarising)
  useEffect(() => {
    if (was.current && !summarising) reload()
    was.current = summarising
  })
}
