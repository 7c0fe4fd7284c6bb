// Focus on the job detail screen: the way back to the control that opened the screen once it closes.
import { useEffect, useState } from 'react'

// Where an opener sits: the queue row or the archive search hit it belongs to, and its place among the
// focusable elements there. Rows and hits are drawn anew when the queue comes back, so the element
// itself cannot be kept.
interface OpenerPlace {
  container: string
  index: number
}

const CONTAINERS = ['[data-hit]', '[data-row]']
const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]'
// How long the queue may take to draw the opener again.
const RETURN_WAIT_MS = 2000

export function openerPlace(el: Element | null): OpenerPlace | null {
  for (const selector of CONTAINERS) {
    const box = el?.closest(selector)
    if (!box || !el) continue
    const attribute = selector.slice(1, -1)
    const group = box.closest('[data-hit-group]')
    const prefix = group ? `[data-hit-group="${CSS.escape(group.getAttribute('data-hit-group') ?? '')}"] ` : ''
    const container = `${prefix}[${attribute}="${CSS.escape(box.getAttribute(attribute) ?? '')}"]`
    return { container, index: Array.from(box.querySelectorAll(FOCUSABLE)).indexOf(el) }
  }
  return null
}

function find(place: OpenerPlace): HTMLElement | null {
  const box = document.querySelector(place.container)
  const el = box?.querySelectorAll(FOCUSABLE)[place.index]
  return el instanceof HTMLElement ? el : null
}

// Remembers the control that had the focus when the screen opened (a row's file name or a search hit)
// and gives it the focus again when the screen closes, as soon as the queue has drawn it, unless the
// focus has gone elsewhere by then. The opener is read while the screen is first drawn, before the
// queue leaves the page.
export function useFocusReturn(): void {
  const [place] = useState(() => openerPlace(document.activeElement))
  useEffect(() => {
    if (!place) return
    return () => {
      const until = performance.now() + RETURN_WAIT_MS
      const attempt = () => {
        const active = document.activeElement
        if (active !== null && active !== document.body) return
        const el = find(place)
        if (el) el.focus()
        else if (performance.now() < until) requestAnimationFrame(attempt)
      }
      requestAnimationFrame(attempt)
    }
  }, [place])
}
