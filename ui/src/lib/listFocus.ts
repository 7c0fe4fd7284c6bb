// The keyboard in the virtual lists (the queue, the transcript): the keys that move the focus from item to
// item, and the item that holds the focus kept drawn, so that scrolling never takes the focused element out
// of the page (the focus would fall to the page body).
import { defaultRangeExtractor, type Range, type Virtualizer } from '@tanstack/react-virtual'
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react'

export interface Span {
  start: number
  end: number
}

// Where `key` moves the focus from item `from` of a list laid out top to bottom (`spans`, in px), among
// the items `isStop` accepts (day headers are passed over): the next or previous stop for the arrows,
// the first or last for Home and End, and for PageDown and PageUp the farthest stop that starts within
// a page (`page` px) of `from`, at least the next one. Null for other keys and where there is nowhere to
// go.
export function keyTarget(
  key: string,
  from: number,
  spans: readonly Span[],
  page: number,
  isStop: (index: number) => boolean = () => true,
): number | null {
  const step = (i: number, by: 1 | -1): number | null => {
    for (let j = i + by; j >= 0 && j < spans.length; j += by) if (isStop(j)) return j
    return null
  }
  const moved = (to: number | null) => (to === null || to === from ? null : to)
  switch (key) {
    case 'ArrowDown':
      return step(from, 1)
    case 'ArrowUp':
      return step(from, -1)
    case 'Home':
      return moved(step(-1, 1))
    case 'End':
      return moved(step(spans.length, -1))
    case 'PageDown': {
      const edge = spans[from].start + page
      let to = step(from, 1)
      for (let j = to; j !== null && spans[j].start <= edge; j = step(j, 1)) to = j
      return to
    }
    case 'PageUp': {
      const edge = spans[from].start - page
      let to = step(from, -1)
      for (let j = to; j !== null && spans[j].start >= edge; j = step(j, -1)) to = j
      return to
    }
    default:
      return null
  }
}

// The items a virtual list draws: those in view with the overscan, and the one given (the item that holds
// the focus, or is about to), wherever it lies.
export function drawnWith(kept: number | null): (range: Range) => number[] {
  return (range) => {
    const indexes = defaultRangeExtractor(range)
    if (kept === null || kept < 0 || kept >= range.count || indexes.includes(kept)) return indexes
    return [...indexes, kept].sort((a, b) => a - b)
  }
}

// Gives the focus to an item of a virtual list: `keep` makes the list draw it wherever it lies, `target`
// (its focusable element once drawn) takes the focus, and the list scrolls the least that shows it whole.
// Items drawn for the first time are measured after that and may move it down or up the list: while it
// keeps the focus the view follows it, until the wheel or the pointer moves the view.
export function useFocusItem(
  keep: (index: number) => void,
  target: (index: number) => HTMLElement | null,
): (index: number) => void {
  const pending = useRef<number | null>(null)
  const followed = useRef<{ el: HTMLElement; at: number } | null>(null)
  const latestTarget = useRef(target)
  latestTarget.current = target

  useEffect(() => {
    const stop = () => {
      followed.current = null
    }
    window.addEventListener('wheel', stop, { capture: true, passive: true })
    window.addEventListener('pointerdown', stop, { capture: true })
    return () => {
      window.removeEventListener('wheel', stop, { capture: true })
      window.removeEventListener('pointerdown', stop, { capture: true })
    }
  }, [])

  const show = useCallback((el: HTMLElement) => {
    el.focus({ preventScroll: true })
    el.scrollIntoView({ block: 'nearest' })
    followed.current = { el, at: placeInList(el) }
  }, [])

  useLayoutEffect(() => {
    if (pending.current !== null) {
      const el = latestTarget.current(pending.current)
      if (el) {
        pending.current = null
        show(el)
      }
    }
    const f = followed.current
    if (!f) return
    if (f.el !== document.activeElement) {
      followed.current = null
    } else if (placeInList(f.el) !== f.at) {
      show(f.el)
    }
  })

  return useCallback(
    (index: number) => {
      keep(index)
      const el = latestTarget.current(index)
      if (el) show(el)
      else pending.current = index
    },
    [keep, show],
  )
}

// Where an item's element lies from the top of its list (not of the view).
function placeInList(el: HTMLElement): number {
  const item = el.closest('li')
  const list = item?.parentElement
  return item && list ? item.getBoundingClientRect().top - list.getBoundingClientRect().top : 0
}

// The height of a page: the scrolling area's own.
export function pageHeight(virtualizer: Virtualizer<HTMLDivElement, Element>): number {
  return virtualizer.scrollRect?.height ?? virtualizer.scrollElement?.clientHeight ?? 0
}
