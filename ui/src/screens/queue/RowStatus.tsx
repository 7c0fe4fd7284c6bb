// The row's status column: while running the elapsed time, a spinner, the stage label with its backend
// tag, the phase dots and the estimate line; otherwise the status pill.
import { Clock, LoaderCircle } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useI18n } from '../../i18n/provider'
import type { Job } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { durationText, remainingEstimate, timeStamp, type EstimateInputs } from '../../lib/format'
import { backendTag, elapsedMs, stageKey, type Tone } from './row-model'
import { LiveLine } from './LiveLine'

// One, two or three dots, cycling every 400 ms.
function CyclingDots() {
  const [n, setN] = useState(1)
  useEffect(() => {
    const timer = setInterval(() => setN((v) => (v % 3) + 1), 400)
    return () => clearInterval(timer)
  }, [])
  return <span data-dots={n}>{'.'.repeat(n)}</span>
}

const DOT_PALE: Record<Tone, string> = { emerald: 'bg-emerald-100', sky: 'bg-sky-100', violet: 'bg-violet-100' }
const DOT_SOLID: Record<Tone, string> = { emerald: 'bg-emerald-500', sky: 'bg-sky-500', violet: 'bg-violet-500' }

// Four squares that light up one after another; emerald and sky by turns while both stages run at once.
function PhaseDots({ tone, alternate }: { tone: Tone; alternate: boolean }) {
  return (
    <span className="ml-1.5 inline-flex shrink-0 gap-0.5 align-middle" aria-hidden>
      {[0, 1, 2, 3].map((i) => {
        const dotTone: Tone = alternate && i % 2 === 1 ? 'sky' : tone
        return (
          <span key={i} className={cn('relative size-1.5 rounded-[1px]', DOT_PALE[dotTone])}>
            <span
              className={cn('phase-dot absolute inset-0 rounded-[1px]', DOT_SOLID[dotTone])}
              style={{ animationDelay: `${i * 0.4}s` }}
            />
          </span>
        )
      })}
    </span>
  )
}

const PILL: Record<string, string> = {
  done: 'bg-emerald-100 text-emerald-800',
  queued: 'bg-amber-100 text-amber-800',
  canceled: 'bg-muted text-muted-foreground',
}

export function RunningStatus({
  job,
  now,
  backend,
  estimate,
  parallel,
  tone,
}: {
  job: Job
  now: number
  backend: string | null
  estimate: EstimateInputs
  parallel: boolean
  tone: Tone
}) {
  const { t, lang } = useI18n()
  const label = t(stageKey(job, parallel))
  const tag = backend ? backendTag(backend) : null
  const elapsed = elapsedMs(job, now)
  const left = remainingEstimate(job, now, estimate, parallel)
  return (
    <div className="flex w-[300px] min-w-[200px] shrink-0 flex-col gap-0.5 text-xs" data-status-column>
      <div className="flex min-w-0 items-start gap-1.5">
        {elapsed !== null && <span className="shrink-0 font-mono tabular-nums">{timeStamp(elapsed)}</span>}
        <LoaderCircle className="mt-px size-3.5 shrink-0 animate-spin text-muted-foreground" aria-hidden />
        {/* The label wraps (two lines at most) rather than cutting off its tag, which stays whole with the
            dots on its line. */}
        <span className="line-clamp-2 min-w-0 break-words" title={tag ? `${label} (${tag})` : label} data-stage>
          {label}{' '}
          <span className="whitespace-nowrap">
            {tag && (
              <span data-stage-tag className={tag === 'CPU' ? 'text-amber-600' : 'text-emerald-600'}>
                ({tag})
              </span>
            )}
            <PhaseDots tone={tone} alternate={parallel && tone === 'emerald'} />
          </span>
        </span>
      </div>
      <div className="flex items-center gap-1 text-muted-foreground" data-estimate>
        {left !== null ? (
          <>
            <Clock className="size-3" aria-hidden />
            {t('eta.remaining', { time: durationText(lang, left) })}
          </>
        ) : (
          <span>
            {t(job.stage === null ? 'stage.prepare' : 'eta.working')}
            <CyclingDots />
          </span>
        )}
      </div>
      <LiveLine jobId={job.id} />
    </div>
  )
}

export function StatusPill({ job }: { job: Job }) {
  const { t } = useI18n()
  return (
    <div className="flex w-[120px] shrink-0 items-center" data-status-column>
      <span
        className={cn(
          'inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium',
          PILL[job.status] ?? 'bg-red-100 text-red-800',
        )}
      >
        {t(`status.${job.status}`)}
        {job.status === 'done' && job.startedAt !== null && job.finishedAt !== null && (
          <span className="font-normal opacity-80">{timeStamp(job.finishedAt - job.startedAt)}</span>
        )}
      </span>
    </div>
  )
}
