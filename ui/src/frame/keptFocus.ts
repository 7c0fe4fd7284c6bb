// The keyboard focus of a page loaded again after its web process ended: where it was is kept as it
// moves (frame/place.ts), and the page that comes back gives it to the same element once that element
// has been drawn, with its ring when it had come there by the keys. The screen's own first focus (the
// chosen settings tab, say) gives way to it. A key or a click of the user's own before that ends the wait.
import { useEffect } from 'react'
import { findPlace, focusCameByKeys, openerPlace } from '../lib/focus'
import { keepFocus, restoredFocus, type FocusPlace } from './place'

// How long the page that came back may take to draw the element.
export const FOCUS_COMEBACK_MS = 10_000

function keepFocusOf(e: FocusEvent): void {
  const place = openerPlace(e.target instanceof Element ? e.target : null)
  keepFocus(place && { ...place, byKeys: focusCameByKeys() })
}

// Gives the focus back to the element at `kept` once it is drawn; the answer ends the wait.
function comeBack(kept: FocusPlace): () => void {
  const until = performance.now() + FOCUS_COMEBACK_MS
  let frame = 0
  const end = () => {
    cancelAnimationFrame(frame)
    document.removeEventListener('keydown', end, true)
    document.removeEventListener('pointerdown', end, true)
  }
  const attempt = () => {
    const el = findPlace(kept)
    // The view stays where the page put it (a job's transcript at its place); the ring shows as it showed
    // before (focusVisible: where a browser does not take the option, it goes by its own rule).
    el?.focus({ preventScroll: true, focusVisible: kept.byKeys } as FocusOptions)
    if (el !== null && document.activeElement === el) end()
    else if (performance.now() < until) frame = requestAnimationFrame(attempt)
    else end()
  }
  document.addEventListener('keydown', end, true)
  document.addEventListener('pointerdown', end, true)
  attempt()
  return end
}

export function useKeptFocus(): void {
  useEffect(() => {
    const kept = restoredFocus()
    const endComeBack = kept ? comeBack(kept) : null
    document.addEventListener('focusin', keepFocusOf)
    return () => {
      endComeBack?.()
      document.removeEventListener('focusin', keepFocusOf)
    }
  }, [])
}
