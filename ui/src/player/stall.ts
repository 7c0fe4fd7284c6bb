// WebKit's GStreamer player now and then stops for good just after a start on a busy machine: the element
// says it plays and holds the recording's bytes ahead, yet its time stands still and nothing more arrives.
// A pause and play or a seek do not wake it; loading the source again does. While the element plays, a time
// that has not moved for STALL_TICKS checks, with the bytes ahead in hand and none arriving, loads the
// source again and plays on from there.
// A source still arriving is a wait, not a stall, whatever the element holds ahead (a share or a card that
// reads slower than the recording plays: loading it again would only start its download over). It arrives
// while the element reports progress, or waits for data with its network loading; a source whose bytes
// ahead have not come is a wait for them too.
import { useEffect, type RefObject } from 'react'
import { useLatest } from '../lib/hooks'

export const STALL_CHECK_MS = 1000
// Checks without progress before the first reload; each reload of one play doubles the wait, so a machine
// too busy to start within it is not reloaded over and over.
export const STALL_TICKS = 5
// Less movement than this between two checks is no progress.
const MOVED_SECONDS = 0.2
// The bytes ahead that a stalled element holds.
const AHEAD_SECONDS = 1

function holdsBytesAhead(a: HTMLMediaElement): boolean {
  const at = a.currentTime
  const need = Number.isFinite(a.duration) ? Math.min(at + AHEAD_SECONDS, a.duration) : at + AHEAD_SECONDS
  for (let i = 0; i < a.buffered.length; i++) {
    if (a.buffered.start(i) <= at && a.buffered.end(i) >= need) return true
  }
  return false
}

// The element waits for data that its network is still fetching.
function waitsForData(a: HTMLMediaElement): boolean {
  return a.readyState < HTMLMediaElement.HAVE_FUTURE_DATA && a.networkState === HTMLMediaElement.NETWORK_LOADING
}

// A play refused for another reason than an interruption (a pause, a new load): the owner shows it as it
// shows a refused start of its own.
export type PlayRefused = (reason: unknown) => void

function interrupted(reason: unknown): boolean {
  return reason instanceof DOMException && reason.name === 'AbortError'
}

// Loads the source again and plays on from `at` once the length is known again; the answer cancels the
// play still to come. Loading does not fire a pause, so the owner still counts the element as playing.
function reloadAt(a: HTMLMediaElement, at: number, refused: { readonly current: PlayRefused }): () => void {
  const resume = () => {
    a.currentTime = at
    a.play().catch((reason: unknown) => {
      if (!interrupted(reason)) refused.current(reason)
    })
  }
  a.addEventListener('loadedmetadata', resume, { once: true })
  a.load()
  return () => a.removeEventListener('loadedmetadata', resume)
}

export function useStallRecovery(audio: RefObject<HTMLMediaElement | null>, playing: boolean, onRefused: PlayRefused) {
  const refused = useLatest(onRefused)
  useEffect(() => {
    const element = audio.current
    if (!playing || !element) return
    let last = element.currentTime
    let still = 0
    let patience = STALL_TICKS
    let arrived = false
    let cancelResume = () => {}
    const onProgress = () => {
      arrived = true
    }
    element.addEventListener('progress', onProgress)
    const timer = setInterval(() => {
      const a = element
      const moved = Math.abs(a.currentTime - last) >= MOVED_SECONDS
      const waiting = arrived || waitsForData(a)
      arrived = false
      if (a.paused || a.ended || a.seeking || moved || waiting) {
        last = a.currentTime
        still = 0
        return
      }
      still += 1
      if (still < patience || !holdsBytesAhead(a)) return
      still = 0
      patience *= 2
      cancelResume = reloadAt(a, a.currentTime, refused)
    }, STALL_CHECK_MS)
    // A player that stops playing or goes away does not start again by itself.
    return () => {
      clearInterval(timer)
      element.removeEventListener('progress', onProgress)
      cancelResume()
    }
  }, [audio, playing, refused])
}
