// How both players keep a recording's place: saved this often while playing, and a stored place this close
// to either end is not restored.
import { useEffect } from 'react'

export const SAVE_EVERY_MS = 5000
export const RESTORE_MARGIN_MS = 2000

// Saves every SAVE_EVERY_MS while playing.
export function useSaveWhilePlaying(playing: boolean, save: () => void): void {
  useEffect(() => {
    if (!playing) return
    const timer = setInterval(save, SAVE_EVERY_MS)
    return () => clearInterval(timer)
  }, [playing, save])
}

// Where a player starts once the recording's length is known (seconds; `own` is the recording's own length,
// when it tells one), or null to stay at the start: the start position asked for, within the recording's
// own length, else the stored position unless it is too close to either end.
export function startSeconds(startMs: number | null | undefined, storedMs: number, own: number | null, length: number) {
  if (startMs === null || startMs === undefined) {
    return storedMs > RESTORE_MARGIN_MS && storedMs < length * 1000 - RESTORE_MARGIN_MS ? storedMs / 1000 : null
  }
  return own ? clampTo(startMs / 1000, 0, own) : startMs / 1000
}

export const clampTo = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
