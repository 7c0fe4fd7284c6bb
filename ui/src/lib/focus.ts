// Focus that goes back to the control that opened a screen once the screen closes (the job detail
// screen, the settings screen, help and FAQ), and whether the focus has fallen to the page.
import { useEffect, useState } from 'react'

// Where a focusable element sits, so that it can be found again once it has been drawn anew (a queue row
// or archive search hit when the queue comes back, any element of a page loaded again): a row, hit or
// transcript paragraph is found again by its key and the element by its place among the focusable
// elements there, the container's own included; any other element by its id, or by its place among the
// focusable elements of the nearest element around it that has one.
export interface OpenerPlace {
  container: string
  index: number
}

const CONTAINERS = ['[data-hit]', '[data-row]', '[data-paragraph]']
const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]'
// How long the queue may take to draw the opener again.
const RETURN_WAIT_MS = 2000

// The focusable elements of a container in document order, the container itself first when it is one.
function focusables(box: Element): Element[] {
  const inside = Array.from(box.querySelectorAll(FOCUSABLE))
  return box.matches(FOCUSABLE) ? [box, ...inside] : inside
}

// Whether no element holds the focus: it fell to the page when the element holding it left the page.
export function focusIsLost(): boolean {
  const active = document.activeElement
  return active === null || active === document.body
}

// Whether the element holding the focus got it by the keyboard (it shows its ring).
export function focusCameByKeys(): boolean {
  const active = document.activeElement
  if (!active || active === document.body) return false
  try {
    return active.matches(':focus-visible')
  } catch {
    return false
  }
}

export function openerPlace(el: Element | null): OpenerPlace | null {
  if (!el || el === document.body) return null
  for (const selector of CONTAINERS) {
    const box = el.closest(selector)
    if (!box) continue
    const attribute = selector.slice(1, -1)
    const group = box.closest('[data-hit-group]')
    const prefix = group ? `[data-hit-group="${CSS.escape(group.getAttribute('data-hit-group') ?? '')}"] ` : ''
    const container = `${prefix}[${attribute}="${CSS.escape(box.getAttribute(attribute) ?? '')}"]`
    return { container, index: focusables(box).indexOf(el) }
  }
  const box = el.closest('[id]')
  if (!box) return null
  const index = box === el ? 0 : focusables(box).indexOf(el)
  return index < 0 ? null : { container: `#${CSS.escape(box.id)}`, index }
}

export function findPlace(place: OpenerPlace): HTMLElement | null {
  const box = document.querySelector(place.container)
  const el = box ? focusables(box)[place.index] : undefined
  return el instanceof HTMLElement ? el : null
}

// Remembers the control that had the focus when the screen opened (a row's file name, a search hit, the
// settings button) and gives it the focus again when the screen closes, as soon as the screen shown
// next has drawn it, unless the focus has gone elsewhere by then. The opener is read while the screen is
// first drawn, before the screen it replaces leaves the page.
export function useFocusReturn(): void {
  const [place] = useState(() => openerPlace(document.activeElement))
  useEffect(() => {
    if (!place) return
    return () => {
      const until = performance.now() + RETURN_WAIT_MS
      const attempt = () => {
        const active = document.activeElement
        if (active !== null && active !== document.body) return
        const el = findPlace(place)
        if (el) el.focus()
        else if (performance.now() < until) requestAnimationFrame(attempt)
      }
      requestAnimationFrame(attempt)
    }
  }, [place])
}
