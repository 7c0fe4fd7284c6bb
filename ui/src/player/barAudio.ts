// The player bar's audio: loads the job's recording and waveform as soon as the bar is shown, starts where
// the user stopped last time (or at the start position it is given), saves the position back, and holds
// the operations of the bar's handle. PlayerBar.tsx draws it.
import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref, type RefObject } from 'react'
import { assetUrl, rejection } from '../lib/bridge'
import { failureText, reportFailure } from '../lib/failure'
import { useActions } from '../lib/hooks'
import { clampTo, startSeconds, useSaveWhilePlaying } from './position'
import { readsWholeFile } from './preload'
import { useStallRecovery } from './stall'

export interface PlayerBarHandle {
  seek: (ms: number) => void
  play: () => void
  // Plays when paused, pauses otherwise.
  toggle: () => void
  // Moves by a signed number of seconds.
  jump: (seconds: number) => void
}

export interface BarAudioInputs {
  jobId: string
  durationMs: number | null
  startMs: number | null
  onTime?: (ms: number) => void
  onPlay?: () => void
}

type LoadError = 'missing' | 'failed' | null

export function useBarAudio({ jobId, durationMs, startMs, onTime, onPlay }: BarAudioInputs, ref?: Ref<PlayerBarHandle>) {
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
  const waveform = useBarWaveform(jobId)
  useEffect(() => {
    let current = true
    setSrc(null)
    setError(null)
    setPlaying(false)
    currentRef.current = 0
    setCurrent(0)
    const fallback = (latest.current.durationMs ?? 0) / 1000
    durationRef.current = fallback
    setDuration(fallback)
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

  const { seek, play, toggle, jump } = useBarHandle(audio, currentRef, durationRef, report, ref)

  const onMetadata = () => {
    const a = audio.current
    if (!a) return
    const own = Number.isFinite(a.duration) ? a.duration : null
    const length = own ?? (latest.current.durationMs ?? 0) / 1000
    durationRef.current = length
    setDuration(length)
    const seconds = startSeconds(latest.current.startMs, stored.current, own, length)
    if (seconds !== null) {
      a.currentTime = seconds
      report(seconds)
    }
    a.playbackRate = latest.current.speed
    a.volume = latest.current.volume
  }

  // A play refused after the stall watch loaded the source again, as the element's own error shows.
  const onPlayRefused = useCallback(() => setError('failed'), [])
  useStallRecovery(audio, playing, onPlayRefused)

  const saveLoaded = useCallback(() => saveFor(loadedFor.current), [saveFor])
  useSaveWhilePlaying(playing, saveLoaded)

  return {
    seek,
    play,
    toggle,
    jump,
    audio,
    src,
    wholeFile,
    error,
    playing,
    current,
    duration,
    speed,
    volume,
    waveform,
    setSpeed(value: number) {
      setSpeed(value)
      if (audio.current) audio.current.playbackRate = value
    },
    setVolume(value: number) {
      setVolume(value)
      if (audio.current) audio.current.volume = value
    },
    // The audio element's events.
    events: {
      onLoadedMetadata: onMetadata,
      onTimeUpdate: (e: { currentTarget: HTMLAudioElement }) => report(e.currentTarget.currentTime),
      onPlay: () => {
        setPlaying(true)
        latest.current.onPlay?.()
      },
      onPause: () => {
        setPlaying(false)
        saveFor(loadedFor.current)
      },
      onEnded: () => setPlaying(false),
      onError: () => {
        if (src) setError('failed')
      },
    },
  }
}

// The operations of the bar's handle.
function useBarHandle(
  audio: RefObject<HTMLAudioElement | null>,
  currentRef: RefObject<number>,
  durationRef: RefObject<number>,
  report: (seconds: number) => void,
  ref: Ref<PlayerBarHandle> | undefined,
) {
  const seek = useCallback(
    (ms: number) => {
      const a = audio.current
      if (!a) return
      const limit = durationRef.current || (Number.isFinite(a.duration) ? a.duration : 0) || 0
      const seconds = clampTo(ms / 1000, 0, limit)
      a.currentTime = seconds
      report(seconds)
    },
    [audio, durationRef, report],
  )

  const play = useCallback(() => {
    // A start interrupted by a pause is no failure; an audio error shows through the element's error event.
    audio.current?.play().catch(reportFailure('play'))
  }, [audio])

  const toggle = useCallback(() => {
    const a = audio.current
    if (!a) return
    if (a.paused) play()
    else a.pause()
  }, [audio, play])

  const jump = useCallback((seconds: number) => seek((currentRef.current + seconds) * 1000), [currentRef, seek])

  useImperativeHandle(ref, () => ({ seek, play, toggle, jump }), [seek, play, toggle, jump])

  return { seek, play, toggle, jump }
}

// The job's waveform, empty until it arrives (and while a new job's is read).
function useBarWaveform(jobId: string): number[] {
  const actions = useActions()
  const [waveform, setWaveform] = useState<number[]>([])
  useEffect(() => {
    let current = true
    setWaveform([])
    actions.jobWaveform(jobId).then((values) => {
      if (current && Array.isArray(values)) setWaveform(values)
    }, reportFailure('job_waveform'))
    return () => {
      current = false
    }
  }, [actions, jobId])
  return waveform
}
