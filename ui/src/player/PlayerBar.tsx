// The player bar docked at the bottom of the job detail screen: play/pause, clock, ±5 s, the waveform seek
// bar, speed and volume. It loads the job's recording and waveform as soon as it is shown, starts where
// the user stopped last time (or at the start position it is given) and saves the position back.
//
//   const player = useRef<PlayerBarHandle>(null)
//   <PlayerBar ref={player} jobId={id} durationMs={job.durationMs} startMs={hit} onTime={setMs} />
//   player.current?.jump(-5)
//
// The bar listens to no keys itself; the screen maps its keys to the operations of the handle.
import { FastForward, Pause, Play, Rewind } from 'lucide-react'
import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react'
import { useI18n } from '../i18n/provider'
import { assetUrl, rejection } from '../lib/bridge'
import { cn } from '../lib/cn'
import { failureText, reportFailure } from '../lib/failure'
import { clockText } from '../lib/format'
import { useActions } from '../lib/hooks'
import { readsWholeFile } from './preload'
import { useStallRecovery } from './stall'
import { SAVE_EVERY_MS } from './RowPlayer'
import { SeekBar, SpeedAndVolume } from './PlayerControls'

export interface PlayerBarHandle {
  seek: (ms: number) => void
  play: () => void
  // Plays when paused, pauses otherwise.
  toggle: () => void
  // Moves by a signed number of seconds.
  jump: (seconds: number) => void
}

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

const RESTORE_MARGIN_MS = 2000

type LoadError = 'missing' | 'failed' | null

const clampTo = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

export function PlayerBar({ jobId, durationMs, startMs = null, onTime, onPlay, ref }: PlayerBarProps) {
  const { t } = useI18n()
  const actions = useActions()
  const audio = useRef<HTMLAudioElement>(null)
  const [src, setSrc] = useState<string | null>(null)
  const [wholeFile, setWholeFile] = useState(false)
  const [error, setError] = useState<LoadError>(null)
  const [playing, setPlaying] = useState(false)
  const [current, setCurrent] = useState(0)
  const [duration, setDuration] = useState((durationMs ?? 0) / 1000)
  const [speed, setSpeed] = useState<number>(1)
  const [volume, setVolume] = useState(1)
  const [waveform, setWaveform] = useState<number[]>([])
  const stored = useRef(0)
  const currentRef = useRef(0)
  const durationRef = useRef(duration)
  // What the latest props ask for, read by the audio's events.
  const latest = useRef({ jobId, durationMs, startMs, onTime, onPlay, speed, volume })
  latest.current = { jobId, durationMs, startMs, onTime, onPlay, speed, volume }
  // The job the loaded source belongs to.
  const loadedFor = useRef<string | null>(null)

  const report = useCallback((seconds: number) => {
    currentRef.current = seconds
    setCurrent(seconds)
    latest.current.onTime?.(Math.floor(seconds * 1000))
  }, [])

  const saveFor = useCallback((id: string | null) => {
    const a = audio.current
    if (!a || !id) return
    actions.savePlaybackPosition(id, Math.floor(a.currentTime * 1000)).catch(reportFailure('save_playback_position'))
  }, [actions])

  // A new job: the waveform and the source start afresh; answers for a job no longer shown are dropped.
  useEffect(() => {
    let current = true
    setWaveform([])
    setSrc(null)
    setError(null)
    setPlaying(false)
    currentRef.current = 0
    setCurrent(0)
    const fallback = (latest.current.durationMs ?? 0) / 1000
    durationRef.current = fallback
    setDuration(fallback)
    actions.jobWaveform(jobId).then((values) => {
      if (current && Array.isArray(values)) setWaveform(values)
    }, reportFailure('job_waveform'))
    ;(async () => {
      try {
        const path = await actions.audioSource(jobId)
        if (!current) return
        const position = await actions.playbackPosition(jobId)
        if (!current) return
        stored.current = typeof position === 'number' && Number.isFinite(position) ? position : 0
        loadedFor.current = jobId
        setWholeFile(readsWholeFile(path))
        setSrc(assetUrl(path))
      } catch (e) {
        if (current) setError(rejection.isFileMissing(failureText(e)) ? 'missing' : 'failed')
      }
    })()
    return () => {
      current = false
      // The job it played keeps its position.
      if (loadedFor.current === jobId) saveFor(jobId)
      loadedFor.current = null
    }
  }, [actions, jobId, saveFor])

  const seek = useCallback(
    (ms: number) => {
      const a = audio.current
      if (!a) return
      const limit = durationRef.current || (Number.isFinite(a.duration) ? a.duration : 0) || 0
      const seconds = clampTo(ms / 1000, 0, limit)
      a.currentTime = seconds
      report(seconds)
    },
    [report],
  )

  const play = useCallback(() => {
    // A start interrupted by a pause is no failure; an audio error shows through the element's error event.
    audio.current?.play().catch(reportFailure('play'))
  }, [])

  useImperativeHandle(
    ref,
    () => ({
      seek,
      play,
      toggle: () => {
        const a = audio.current
        if (!a) return
        if (a.paused) play()
        else a.pause()
      },
      jump: (seconds: number) => seek((currentRef.current + seconds) * 1000),
    }),
    [seek, play],
  )

  const onMetadata = () => {
    const a = audio.current
    if (!a) return
    const own = Number.isFinite(a.duration) ? a.duration : null
    const length = own ?? (latest.current.durationMs ?? 0) / 1000
    durationRef.current = length
    setDuration(length)
    const start = latest.current.startMs
    if (start === null || start === undefined) {
      const ms = stored.current
      if (ms > RESTORE_MARGIN_MS && ms < length * 1000 - RESTORE_MARGIN_MS) {
        a.currentTime = ms / 1000
        report(ms / 1000)
      }
    } else {
      const seconds = own ? clampTo(start / 1000, 0, own) : start / 1000
      a.currentTime = seconds
      report(seconds)
    }
    a.playbackRate = latest.current.speed
    a.volume = latest.current.volume
  }

  // A play refused after the stall watch loaded the source again, as the element's own error shows.
  const onPlayRefused = useCallback(() => setError('failed'), [])
  useStallRecovery(audio, playing, onPlayRefused)

  // Every 5 s while playing.
  useEffect(() => {
    if (!playing) return
    const timer = setInterval(() => saveFor(loadedFor.current), SAVE_EVERY_MS)
    return () => clearInterval(timer)
  }, [playing, saveFor])

  if (error) {
    return (
      <div id="player-bar" className="flex h-14 items-center border-t px-4 text-sm text-destructive">
        {t(error === 'missing' ? 'player.missing' : 'player.failed')}
      </div>
    )
  }

  const ready = src !== null
  const max = Math.max(duration, 1)
  const shown = duration > 0 ? Math.min(current, duration) : 1
  // Class names are joined, not merged: each button names its own size and colours once.
  const buttonBase = cn(
    'inline-flex shrink-0 items-center justify-center outline-none',
    'focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50',
  )
  const iconButton = cn(buttonBase, 'size-8 rounded-md hover:bg-muted')
  const playLabel = playing ? t('player.pause') : t('player.play')

  return (
    <div id="player-bar" className="flex h-14 shrink-0 items-center gap-2 border-t px-4">
      <audio
        ref={(element) => {
          // Kept after the bar goes away, so that its last position can still be saved.
          if (element) audio.current = element
        }}
        preload={wholeFile ? 'auto' : 'metadata'}
        src={src ?? undefined}
        onLoadedMetadata={onMetadata}
        onTimeUpdate={(e) => report(e.currentTarget.currentTime)}
        onPlay={() => {
          setPlaying(true)
          latest.current.onPlay?.()
        }}
        onPause={() => {
          setPlaying(false)
          saveFor(loadedFor.current)
        }}
        onEnded={() => setPlaying(false)}
        onError={() => {
          if (src) setError('failed')
        }}
      />
      <button
        type="button"
        className={cn(buttonBase, 'size-9 rounded-full bg-emerald-600 text-white hover:bg-emerald-700')}
        disabled={!ready}
        title={playLabel}
        aria-label={playLabel}
        onClick={() => {
          const a = audio.current
          if (a && !a.paused) a.pause()
          else play()
        }}
      >
        {playing ? <Pause className="size-4" fill="currentColor" /> : <Play className="size-4" fill="currentColor" />}
      </button>
      <span data-clock className="w-28 shrink-0 text-center font-mono text-xs tabular-nums">
        {clockText(current)} / {clockText(duration)}
      </span>
      <button
        type="button"
        className={iconButton}
        disabled={!ready}
        title={t('player.back')}
        aria-label={t('player.back')}
        onClick={() => seek((currentRef.current - 5) * 1000)}
      >
        <Rewind className="size-4" />
      </button>
      <SeekBar waveform={waveform} max={max} shown={shown} ready={ready} onSeek={seek} />
      <button
        type="button"
        className={iconButton}
        disabled={!ready}
        title={t('player.forward')}
        aria-label={t('player.forward')}
        onClick={() => seek((currentRef.current + 5) * 1000)}
      >
        <FastForward className="size-4" />
      </button>
      <SpeedAndVolume
        ready={ready}
        speed={speed}
        volume={volume}
        onSpeed={(value) => {
          setSpeed(value)
          if (audio.current) audio.current.playbackRate = value
        }}
        onVolume={(value) => {
          setVolume(value)
          if (audio.current) audio.current.volume = value
        }}
      />
    </div>
  )
}
