// The row player's audio: what it loads once touched (the stored position, the waveform, the source), how
// it starts (one row player plays at a time) and where it saves its position. The row player draws it.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react'
import { assetUrl } from '../lib/bridge'
import { reportFailure } from '../lib/failure'
import { useActions } from '../lib/hooks'
import { RESTORE_MARGIN_MS, useSaveWhilePlaying } from './position'
import { readsWholeFile } from './preload'
import { useStallRecovery } from './stall'

// The row player audio that plays at the moment, shared by every row player of the page.
const shared: { playing: HTMLAudioElement | null } = { playing: null }

export function useRowAudio(jobId: string, durationMs: number | null) {
  const actions = useActions()
  const audio = useRef<HTMLAudioElement>(null)
  const [missing, setMissing] = useState(false)
  const [playing, setPlaying] = useState(false)
  const [current, setCurrent] = useState(0)
  const [duration, setDuration] = useState((durationMs ?? 0) / 1000)
  const pendingSeek = useRef<number | null>(null)
  const playWhenReady = useRef(false)
  const loading = useRef(false)
  const source = useRef<string | null>(null)
  const fallbackSeconds = (durationMs ?? 0) / 1000
  const { stored, fetchStored } = useStoredPosition(jobId, audio, fallbackSeconds)
  const { waveform, fetchWaveform } = useRowWaveform(jobId)

  const save = useCallback(() => {
    const a = audio.current
    if (!a || !source.current) return
    actions.savePlaybackPosition(jobId, Math.floor(a.currentTime * 1000)).catch(reportFailure('save_playback_position'))
  }, [actions, jobId])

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

  const startWhenReady = () => {
    if (playWhenReady.current) {
      playWhenReady.current = false
      start()
    }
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
    startWhenReady()
  }

  // A play refused after the stall watch loaded the source again, as the element's own error shows.
  const onPlayRefused = useCallback(() => {
    setMissing(true)
    setPlaying(false)
  }, [])
  useStallRecovery(audio, playing, onPlayRefused)

  useSaveWhilePlaying(playing, save)
  const holdsSource = useCallback(() => source.current !== null, [])
  useSaveOnLeaving(jobId, audio, holdsSource)

  return {
    audio,
    missing,
    playing,
    current,
    duration,
    waveform,
    // Touched: the stored position and the waveform are asked for, once.
    prepare() {
      fetchStored()
      fetchWaveform()
    },
    onPlayClick() {
      fetchStored()
      const a = audio.current
      if (a && !a.paused) a.pause()
      else playFromHere()
    },
    onSeekPress() {
      const a = audio.current
      if (!a || a.paused) {
        fetchStored()
        playFromHere()
      }
    },
    onSeek(seconds: number) {
      pendingSeek.current = seconds
      const a = audio.current
      if (a && source.current) a.currentTime = seconds
      setCurrent(seconds)
      actions.savePlaybackPosition(jobId, Math.floor(seconds * 1000)).catch(reportFailure('save_playback_position'))
    },
    // The audio element's events.
    events: {
      onLoadedMetadata: onMetadata,
      onCanPlay: startWhenReady,
      onTimeUpdate: (e: { currentTarget: HTMLAudioElement }) => setCurrent(e.currentTarget.currentTime),
      onPlay: () => setPlaying(true),
      onPause: () => {
        setPlaying(false)
        save()
      },
      onEnded: () => setPlaying(false),
      onError: () => {
        // An element without a source reports nothing worth showing.
        if (!source.current) return
        setMissing(true)
        setPlaying(false)
      },
    },
  }
}

// A row player that goes away (scrolled out, another screen) saves where it was and lets go of the shared
// reference.
function useSaveOnLeaving(jobId: string, audio: RefObject<HTMLAudioElement | null>, holdsSource: () => boolean) {
  const actions = useActions()
  useEffect(() => {
    const a = audio.current
    return () => {
      if (!a) return
      if (holdsSource()) {
        actions
          .savePlaybackPosition(jobId, Math.floor(a.currentTime * 1000))
          .catch(reportFailure('save_playback_position'))
        a.pause()
      }
      if (shared.playing === a) shared.playing = null
    }
  }, [actions, jobId, audio, holdsSource])
}

// The stored position, once per row player; restored at once when the audio already knows its length.
function useStoredPosition(jobId: string, audio: RefObject<HTMLAudioElement | null>, fallbackSeconds: number) {
  const actions = useActions()
  const stored = useRef({ ms: 0, fetched: false, fetching: false })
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
  }, [actions, jobId, audio, fallbackSeconds])
  return { stored, fetchStored }
}

// The waveform, asked for once it is first shown.
function useRowWaveform(jobId: string) {
  const actions = useActions()
  const [waveform, setWaveform] = useState<number[] | null>(null)
  const fetching = useRef(false)
  const fetchWaveform = useCallback(() => {
    if (waveform || fetching.current) return
    fetching.current = true
    actions.jobWaveform(jobId).then(
      (values) => {
        fetching.current = false
        if (Array.isArray(values) && values.length > 0) setWaveform(values)
      },
      (reason: unknown) => {
        fetching.current = false
        reportFailure('job_waveform')(reason)
      },
    )
  }, [actions, jobId, waveform])
  return { waveform, fetchWaveform }
}
