// The player bar's controls past its buttons: where the recording stands over its waveform, and how fast and
// how loud it plays.
import { Volume2 } from 'lucide-react'
import { useI18n } from '../i18n/provider'
import { cn } from '../lib/cn'
import { FIELD_RING } from '../lib/rings'
import { Waveform } from './waveform'

const SPEEDS = [1, 1.25, 1.5, 2] as const

export interface SeekBarProps {
  waveform: number[]
  // The range's end and value, in seconds.
  max: number
  shown: number
  ready: boolean
  onSeek: (ms: number) => void
}

export function SeekBar({ waveform, max, shown, ready, onSeek }: SeekBarProps) {
  const { t } = useI18n()
  return (
    <div className="relative h-6 min-w-0 flex-1">
      <Waveform values={waveform} opacity={0.45} />
      <input
        type="range"
        data-seek
        className="detail-seek absolute inset-0 w-full"
        min={0}
        max={max}
        step={0.1}
        value={shown}
        disabled={!ready}
        aria-label={t('player.seek')}
        onChange={(e) => onSeek(Number(e.currentTarget.value) * 1000)}
      />
    </div>
  )
}

export interface SpeedAndVolumeProps {
  ready: boolean
  speed: number
  volume: number
  onSpeed: (speed: number) => void
  onVolume: (volume: number) => void
}

export function SpeedAndVolume({ ready, speed, volume, onSpeed, onVolume }: SpeedAndVolumeProps) {
  const { t } = useI18n()
  return (
    <>
      <select
        className={cn('h-8 rounded-md border bg-background px-1 text-xs disabled:opacity-50', FIELD_RING)}
        disabled={!ready}
        title={t('player.speed')}
        aria-label={t('player.speed')}
        value={speed}
        onChange={(e) => onSpeed(Number(e.currentTarget.value))}
      >
        {SPEEDS.map((s) => (
          <option key={s} value={s}>
            {s}×
          </option>
        ))}
      </select>
      <Volume2 className="size-4 shrink-0 text-muted-foreground" aria-hidden />
      <input
        type="range"
        className="w-20 accent-emerald-600"
        min={0}
        max={1}
        step={0.05}
        value={volume}
        disabled={!ready}
        aria-label={t('player.volume')}
        onChange={(e) => onVolume(Number(e.currentTarget.value))}
      />
    </>
  )
}
