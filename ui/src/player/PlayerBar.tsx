// The player bar docked at the bottom of the job detail screen: play/pause, clock, ±5 s, the waveform seek
// bar, speed and volume. It loads the job's recording and waveform as soon as it is shown, starts where
// the user stopped last time (or at the start position it is given) and saves the position back (its
// audio: barAudio.ts).
//
//   const player = useRef<PlayerBarHandle>(null)
//   <PlayerBar ref={player} jobId={id} durationMs={job.durationMs} startMs={hit} onTime={setMs} />
//   player.current?.jump(-5)
//
// The bar listens to no keys itself; the screen maps its keys to the operations of the handle.
import { FastForward, Pause, Play, Rewind } from 'lucide-react'
import type { Ref } from 'react'
import { useI18n } from '../i18n/provider'
import { cn } from '../lib/cn'
import { clockText } from '../lib/format'
import { useBarAudio, type PlayerBarHandle } from './barAudio'
import { SeekBar, SpeedAndVolume } from './PlayerControls'

export type { PlayerBarHandle } from './barAudio'

export interface PlayerBarProps {
  jobId: string
  durationMs: number | null
  // Where to start, in ms (a search hit); wins over the stored position.
  startMs?: number | null
  // Called with the position in ms whenever it changes.
  onTime?: (ms: number) => void
  onPlay?: () => void
  ref?: Ref<PlayerBarHandle>
}

export function PlayerBar({ jobId, durationMs, startMs = null, onTime, onPlay, ref }: PlayerBarProps) {
  const { t } = useI18n()
  const x = useBarAudio({ jobId, durationMs, startMs, onTime, onPlay }, ref)

  if (x.error) {
    return (
      <div id="player-bar" className="flex h-14 items-center border-t px-4 text-sm text-destructive">
        {t(x.error === 'missing' ? 'player.missing' : 'player.failed')}
      </div>
    )
  }

  const ready = x.src !== null
  const max = Math.max(x.duration, 1)
  const shown = x.duration > 0 ? Math.min(x.current, x.duration) : 1
  // Class names are joined, not merged: each button names its own size and colours once.
  const buttonBase = cn(
    'inline-flex shrink-0 items-center justify-center outline-none',
    'focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50',
  )
  const iconButton = cn(buttonBase, 'size-8 rounded-md hover:bg-muted')
  const playLabel = x.playing ? t('player.pause') : t('player.play')

  return (
    <div id="player-bar" className="flex h-14 shrink-0 items-center gap-2 border-t px-4">
      <audio
        ref={(element) => {
          // Kept after the bar goes away, so that its last position can still be saved.
          if (element) x.audio.current = element
        }}
        preload={x.wholeFile ? 'auto' : 'metadata'}
        src={x.src ?? undefined}
        {...x.events}
      />
      <button
        type="button"
        className={cn(buttonBase, 'size-9 rounded-full bg-emerald-600 text-white hover:bg-emerald-700')}
        disabled={!ready}
        title={playLabel}
        aria-label={playLabel}
        onClick={x.toggle}
      >
        {x.playing ? <Pause className="size-4" fill="currentColor" /> : <Play className="size-4" fill="currentColor" />}
      </button>
      <span data-clock className="w-28 shrink-0 text-center font-mono text-xs tabular-nums">
        {clockText(x.current)} / {clockText(x.duration)}
      </span>
      <button
        type="button"
        className={iconButton}
        disabled={!ready}
        title={t('player.back')}
        aria-label={t('player.back')}
        onClick={() => x.jump(-5)}
      >
        <Rewind className="size-4" />
      </button>
      <SeekBar waveform={x.waveform} max={max} shown={shown} ready={ready} onSeek={x.seek} />
      <button
        type="button"
        className={iconButton}
        disabled={!ready}
        title={t('player.forward')}
        aria-label={t('player.forward')}
        onClick={() => x.jump(5)}
      >
        <FastForward className="size-4" />
      </button>
      <SpeedAndVolume ready={ready} speed={x.speed} volume={x.volume} onSpeed={x.setSpeed} onVolume={x.setVolume} />
    </div>
  )
}
