// The card's long press: a primary-button press outside the card's controls starts a 500 ms timer; moving
// more than 6 px either way, releasing, leaving the card, a cancelled pointer or the row going away stop
// it. When it runs out the long-press mark is set and `onLongPress` runs; the click that follows the
// release is then swallowed (`takeMark`).
import { useCallback, useEffect, useRef, type PointerEvent } from 'react'
import { useLatest } from '../../lib/hooks'

export const LONG_PRESS_MS = 500
const LONG_PRESS_SLOP_PX = 6
// A press on these starts no long press, and a click on them does not reach the card.
export const CONTROLS = 'button, select, input, textarea, a, [role="button"], [data-note-strip]'

export function isOnControl(target: EventTarget): boolean {
  return (target as Element).closest(CONTROLS) !== null
}

export interface LongPress {
  handlers: {
    onPointerDown: (e: PointerEvent<HTMLElement>) => void
    onPointerMove: (e: PointerEvent<HTMLElement>) => void
    onPointerUp: () => void
    onPointerLeave: () => void
    onPointerCancel: () => void
  }
  // True once after a long press: the click it leaves behind does nothing else.
  takeMark: () => boolean
}

export function useLongPress(enabled: boolean, onLongPress: () => void): LongPress {
  const press = useRef<{ timer: ReturnType<typeof setTimeout>; x: number; y: number } | null>(null)
  const mark = useRef(false)
  const latest = useLatest(onLongPress)

  const stop = useCallback(() => {
    if (press.current) clearTimeout(press.current.timer)
    press.current = null
  }, [])
  useEffect(() => stop, [stop])

  const onPointerDown = useCallback(
    (e: PointerEvent<HTMLElement>) => {
      if (e.button !== 0 || !enabled || isOnControl(e.target)) return
      stop()
      const timer = setTimeout(() => {
        press.current = null
        mark.current = true
        latest.current()
      }, LONG_PRESS_MS)
      press.current = { timer, x: e.clientX, y: e.clientY }
    },
    [enabled, stop, latest],
  )
  const onPointerMove = useCallback(
    (e: PointerEvent<HTMLElement>) => {
      const p = press.current
      if (p && (Math.abs(e.clientX - p.x) > LONG_PRESS_SLOP_PX || Math.abs(e.clientY - p.y) > LONG_PRESS_SLOP_PX)) {
        stop()
      }
    },
    [stop],
  )
  const takeMark = useCallback(() => {
    const was = mark.current
    mark.current = false
    return was
  }, [])

  return {
    handlers: { onPointerDown, onPointerMove, onPointerUp: stop, onPointerLeave: stop, onPointerCancel: stop },
    takeMark,
  }
}
