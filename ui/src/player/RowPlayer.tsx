// The row player: a round play button inside a queue row that unfolds over the row into a waveform seek
// bar. It loads nothing until the user touches it; at most one row player plays at a time.
import { Pause, Play } from 'lucide-react'
import { memo, useCallback, useEffect, useRef, useState } from 'react'
import { useI18n } from '../i18n/provider'
import { assetUrl } from '../lib/bridge'
import { cn } from '../lib/cn'
import { reportFailure } from '../lib/failure'
import { clockText } from '../lib/format'
import { useActions } from '../lib/hooks'
import { readsWholeFile } from './preload'
import { useStallRecovery } from './stall'
import { Waveform } from './waveform'

// The row player audio that plays at the moment, shared by every row player of the page.
const shared: { playing: HTMLAudioElement | null } = { playing: null }

// Positions are saved this often while playing.
export const SAVE_EVERY_MS = 5000
// A stored position this close to either end is not restored.
const RESTORE_MARGIN_MS = 2000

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
  const actions = useActions()
  const audio = useRef<HTMLAudioElement>(null)
  const [missing, setMissing] = useState(false)
  const [playing, setPlaying] = useState(false)
  const [unfolded, setUnfolded] = useState(false)
  const [current, setCurrent] = useState(0)
  const [duration, setDuration] = useState((durationMs ?? 0) / 1000)
  const [waveform, setWaveform] = useState<number[] | null>(null)
  const stored = useRef({ ms: 0, fetched: false, fetching: false })
  const pendingSeek = useRef<number | null>(null)
  const playWhenReady = useRef(false)
  const loading = useRef(false)
  const waveformFetching = useRef(false)
  const source = useRef<string | null>(null)
  const fallbackSeconds = (durationMs ?? 0) / 1000

  const save = useCallback(() => {
    const a = audio.current
    if (!a || !source.current) return
    actions.savePlaybackPosition(jobId, Math.floor(a.currentTime * 1000)).catch(reportFailure('save_playback_position'))
  }, [actions, jobId])

  // The stored position, once per row player; restored at once when the audio already knows its length.
  const fetchStored = useCallback(() => {
    const s = stored.current
    if (s.fetched || s.fetching) return
    s.fetching = true
    actions.playbackPosition(jobId).then(
      (ms) => {
        s.fetching = false
        s.fetched = true
        s.ms = typeof ms === 'number' && Number.isFinite(ms) ? ms : 0
        const a = audio.current
        if (!a || a.readyState < HTMLMediaElement.HAVE_METADATA) return
        const lengthMs = (Number.isFinite(a.duration) ? a.duration : fallbackSeconds) * 1000
        if (s.ms > RESTORE_MARGIN_MS && s.ms < lengthMs - RESTORE_MARGIN_MS) a.currentTime = s.ms / 1000
      },
      (reason: unknown) => {
        s.fetching = false
        reportFailure('playback_position')(reason)
      },
    )
  }, [actions, jobId, fallbackSeconds])

  const fetchWaveform = useCallback(() => {
    if (waveform || waveformFetching.current) return
    waveformFetching.current = true
    actions.jobWaveform(jobId).then(
      (values) => {
        waveformFetching.current = false
        if (Array.isArray(values) && values.length > 0) setWaveform(values)
      },
      (reason: unknown) => {
        waveformFetching.current = false
        reportFailure('job_waveform')(reason)
      },
    )
  }, [actions, jobId, waveform])

  const unfold = () => {
    setUnfolded(true)
    fetchStored()
    fetchWaveform()
  }

  // Pauses whichever other row player plays (it saves its position on pausing), then plays this one.
  const start = useCallback(() => {
    const a = audio.current
    if (!a) return
    if (shared.playing && shared.playing !== a && !shared.playing.paused) shared.playing.pause()
    shared.playing = a
    a.play().catch((e: unknown) => {
      // A start interrupted by a pause is no refusal.
      if (!(e instanceof DOMException && e.name === 'AbortError')) setMissing(true)
    })
  }, [])

  const load = useCallback(() => {
    if (source.current || loading.current) return
    loading.current = true
    actions.audioSource(jobId).then(
      (path) => {
        loading.current = false
        const a = audio.current
        if (!a) return
        source.current = assetUrl(path)
        // Nothing was read before the touch; from now on an Ogg recording is read whole.
        if (readsWholeFile(path)) a.preload = 'auto'
        a.src = source.current
        a.load()
      },
      (reason: unknown) => {
        loading.current = false
        reportFailure('audio_source', () => setMissing(true))(reason)
      },
    )
  }, [actions, jobId])

  // Starts at once when the source is held, else loads it and starts when it is ready.
  const playFromHere = () => {
    playWhenReady.current = true
    if (source.current) {
      playWhenReady.current = false
      start()
    } else {
      load()
    }
  }

  const onPlayClick = () => {
    fetchStored()
    const a = audio.current
    if (a && !a.paused) a.pause()
    else playFromHere()
  }

  const onMetadata = () => {
    const a = audio.current
    if (!a) return
    const length = Number.isFinite(a.duration) ? a.duration : fallbackSeconds
    setDuration(length)
    const s = stored.current
    const target = pendingSeek.current ?? (s.ms > RESTORE_MARGIN_MS ? s.ms / 1000 : null)
    if (target !== null && target > 0 && target < length - 1) a.currentTime = target
    pendingSeek.current = null
    if (playWhenReady.current) {
      playWhenReady.current = false
      start()
    }
  }

  const onCanPlay = () => {
    if (playWhenReady.current) {
      playWhenReady.current = false
      start()
    }
  }

  const onSeekPress = () => {
    const a = audio.current
    if (!a || a.paused) {
      fetchStored()
      playFromHere()
    }
  }

  const onSeek = (seconds: number) => {
    pendingSeek.current = seconds
    const a = audio.current
    if (a && source.current) a.currentTime = seconds
    setCurrent(seconds)
    actions.savePlaybackPosition(jobId, Math.floor(seconds * 1000)).catch(reportFailure('save_playback_position'))
  }

  // A play refused after the stall watch loaded the source again, as the element's own error shows.
  const onPlayRefused = useCallback(() => {
    setMissing(true)
    setPlaying(false)
  }, [])
  useStallRecovery(audio, playing, onPlayRefused)

  // Every 5 s while playing.
  useEffect(() => {
    if (!playing) return
    const timer = setInterval(save, SAVE_EVERY_MS)
    return () => clearInterval(timer)
  }, [playing, save])

  // A row player that goes away (scrolled out, another screen) saves where it was and lets go of the
  // shared reference.
  useEffect(() => {
    const a = audio.current
    return () => {
      if (!a) return
      if (source.current) {
        actions
          .savePlaybackPosition(jobId, Math.floor(a.currentTime * 1000))
          .catch(reportFailure('save_playback_position'))
        a.pause()
      }
      if (shared.playing === a) shared.playing = null
    }
  }, [actions, jobId])

  const label = missing ? t('player.missing') : playing ? t('player.pause') : t('player.play')
  const max = Math.max(duration, 1)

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
      <audio
        ref={audio}
        preload="none"
        onLoadedMetadata={onMetadata}
        onCanPlay={onCanPlay}
        onTimeUpdate={(e) => setCurrent(e.currentTarget.currentTime)}
        onPlay={() => setPlaying(true)}
        onPause={() => {
          setPlaying(false)
          save()
        }}
        onEnded={() => setPlaying(false)}
        onError={() => {
          // An element without a source reports nothing worth showing.
          if (!source.current) return
          setMissing(true)
          setPlaying(false)
        }}
      />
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
            <Waveform values={waveform} opacity={0.5} />
            <input
              type="range"
              data-seek
              className="row-seek absolute inset-0 w-full"
              min={0}
              max={max}
              step={0.1}
              value={Math.min(current, max)}
              aria-label={t('player.seek')}
              tabIndex={unfolded ? 0 : -1}
              onPointerDown={onSeekPress}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') onSeekPress()
              }}
              onChange={(e) => onSeek(Number(e.currentTarget.value))}
            />
          </div>
          <span className="relative font-mono text-[11px] text-emerald-900 tabular-nums">
            <span className="invisible">{clockText(duration)}</span>
            <span className="absolute inset-0 text-right">{clockText(current)}</span>
          </span>
        </div>
      </div>
      <button
        type="button"
        className={cn(
          'absolute top-1/2 left-0 z-10 flex size-[38px] -translate-y-1/2 items-center justify-center rounded-full',
          'bg-emerald-600 text-white shadow-sm outline-none hover:bg-emerald-700',
          'focus-visible:ring-[3px] focus-visible:ring-emerald-300 disabled:bg-muted-foreground/30',
        )}
        disabled={missing}
        title={label}
        aria-label={label}
        data-playing={playing}
        onPointerEnter={unfold}
        onFocus={unfold}
        onClick={(e) => {
          e.stopPropagation()
          onPlayClick()
        }}
      >
        {playing ? <Pause className="size-4" fill="currentColor" /> : <Play className="ml-0.5 size-4" fill="currentColor" />}
      </button>
    </div>
  )
})
