// The row player: a round play button inside a queue row that unfolds over the row into a waveform seek
// bar. It loads nothing until the user touches it; at most one row player plays at a time (its audio:
// rowAudio.ts).
import { Pause, Play } from 'lucide-react'
import { memo, useState } from 'react'
import { useI18n } from '../i18n/provider'
import { cn } from '../lib/cn'
import { clockText } from '../lib/format'
import { useRowAudio } from './rowAudio'
import { Waveform } from './waveform'

export interface RowPlayerProps {
  jobId: string
  durationMs: number | null
  name: string
  subtitle: string
  subtitleTitle: string
  subtitleError: boolean
  stamp: string
  onOpen: () => void
}

export const RowPlayer = memo(function RowPlayer({
  jobId,
  durationMs,
  name,
  subtitle,
  subtitleTitle,
  subtitleError,
  stamp,
  onOpen,
}: RowPlayerProps) {
  const { t } = useI18n()
  const x = useRowAudio(jobId, durationMs)
  const [unfolded, setUnfolded] = useState(false)

  const unfold = () => {
    setUnfolded(true)
    x.prepare()
  }

  const label = x.missing ? t('player.missing') : x.playing ? t('player.pause') : t('player.play')

  return (
    <div
      className="relative flex min-h-[38px] min-w-40 flex-1 basis-40 items-center"
      data-player={jobId}
      data-unfolded={unfolded}
      onPointerLeave={() => setUnfolded(false)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setUnfolded(false)
      }}
    >
      <audio ref={x.audio} preload="none" {...x.events} />
      <button
        type="button"
        onClick={(e) => {
          e.stopPropagation()
          onOpen()
        }}
        tabIndex={unfolded ? -1 : 0}
        aria-hidden={unfolded}
        className={cn(
          'ml-[46px] flex min-w-0 flex-1 flex-col rounded-md py-0.5 text-left leading-tight outline-none',
          'focus-visible:ring-[3px] focus-visible:ring-ring',
          unfolded && 'pointer-events-none invisible',
        )}
      >
        <span className="truncate text-sm font-medium" title={name}>
          {name}
        </span>
        <span
          className={cn('truncate text-xs', subtitleError ? 'text-destructive' : 'text-muted-foreground')}
          title={subtitleTitle}
        >
          {subtitle}
        </span>
        <span className="mt-0.5 truncate text-[11px] text-muted-foreground/80">{stamp}</span>
      </button>
      <RowSeek x={x} unfolded={unfolded} />
      <button
        type="button"
        className={cn(
          'absolute top-1/2 left-0 z-10 flex size-[38px] -translate-y-1/2 items-center justify-center rounded-full',
          'bg-emerald-600 text-white shadow-sm outline-none hover:bg-emerald-700',
          'focus-visible:ring-[3px] focus-visible:ring-emerald-300 disabled:bg-muted-foreground/30',
        )}
        disabled={x.missing}
        title={label}
        aria-label={label}
        data-playing={x.playing}
        onPointerEnter={unfold}
        onFocus={unfold}
        onClick={(e) => {
          e.stopPropagation()
          x.onPlayClick()
        }}
      >
        {x.playing ? <Pause className="size-4" fill="currentColor" /> : <Play className="ml-0.5 size-4" fill="currentColor" />}
      </button>
    </div>
  )
})

// The unfolded strip over the row: the waveform under the seek range, and the clock.
function RowSeek({ x, unfolded }: { x: ReturnType<typeof useRowAudio>; unfolded: boolean }) {
  const { t } = useI18n()
  const max = Math.max(x.duration, 1)
  return (
    <div
      className={cn(
        'absolute top-1/2 left-0 flex h-[38px] -translate-y-1/2 items-center overflow-hidden rounded-[19px] bg-emerald-50',
        'transition-[width,opacity] duration-200',
        unfolded ? 'w-full opacity-100' : 'pointer-events-none w-[38px] opacity-0',
      )}
      aria-hidden={!unfolded}
    >
      <div className="ml-[46px] flex min-w-0 flex-1 items-center gap-2 pr-3">
        <div className="relative h-5 min-w-0 flex-1">
          <Waveform values={x.waveform} opacity={0.5} />
          <input
            type="range"
            data-seek
            className="row-seek absolute inset-0 w-full"
            min={0}
            max={max}
            step={0.1}
            value={Math.min(x.current, max)}
            aria-label={t('player.seek')}
            tabIndex={unfolded ? 0 : -1}
            onPointerDown={x.onSeekPress}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') x.onSeekPress()
            }}
            onChange={(e) => x.onSeek(Number(e.currentTarget.value))}
          />
        </div>
        <span className="relative font-mono text-[11px] text-emerald-900 tabular-nums">
          <span className="invisible">{clockText(x.duration)}</span>
          <span className="absolute inset-0 text-right">{clockText(x.current)}</span>
        </span>
      </div>
    </div>
  )
}
