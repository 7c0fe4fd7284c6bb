// WebKit's GStreamer player now and then stops for good just after a start on a busy machine: the element
// says it plays and holds the recording's bytes ahead, yet its time stands still. A pause and play or a
// seek do not wake it; loading the source again does. While the element plays, a time that has not moved
// for STALL_TICKS checks with the bytes ahead in hand loads the source again and plays on from there.
// A source whose bytes have not come is a wait for them, not a stall, and is left alone.
import { useEffect, type RefObject } from 'react'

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

// Loads the source again and plays on from `at` once the length is known again; the answer cancels the
// play still to come. Loading does not fire a pause, so the owner still counts the element as playing.
function reloadAt(a: HTMLMediaElement, at: number): () => void {
  const resume = () => {
    a.currentTime = at
    a.play().catch(() => {
      // A play interrupted by the user's pause is no failure; an audio error shows through its event.
    })
  }
  a.addEventListener('loadedmetadata', resume, { once: true })
  a.load()
  return () => a.removeEventListener('loadedmetadata', resume)
}

export function useStallRecovery(audio: RefObject<HTMLMediaElement | null>, playing: boolean) {
  useEffect(() => {
    if (!playing) return
    let last = audio.current?.currentTime ?? 0
    let still = 0
    let patience = STALL_TICKS
    let cancelResume = () => {}
    const timer = setInterval(() => {
      const a = audio.current
      if (!a || a.paused || a.ended || a.seeking || Math.abs(a.currentTime - last) >= MOVED_SECONDS) {
        last = a?.currentTime ?? 0
        still = 0
        return
      }
      still += 1
      if (still < patience || !holdsBytesAhead(a)) return
      still = 0
      patience *= 2
      cancelResume = reloadAt(a, a.currentTime)
    }, STALL_CHECK_MS)
    // A player that stops playing or goes away does not start again by itself.
    return () => {
      clearInterval(timer)
      cancelResume()
    }
  }, [audio, playing])
}
