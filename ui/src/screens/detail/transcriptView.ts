// Where the transcript's view stands: the list's start below what stands above it, the place a page loaded
// again comes back to, the scroller the screen brings paragraphs into view with, and the paragraph at the
// top of the view, told as it changes.
import type { Virtualizer } from '@tanstack/react-virtual'
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react'
import { paragraphAt, type Paragraph } from './model'

// Brings a paragraph into view: to the middle, or to the top.
export type Scroller = (index: number, align?: 'center' | 'start') => void

// The list starts below what stands above it: that element's height, kept as it changes.
export function useListStart(top: RefObject<HTMLDivElement | null>): number {
  const [margin, setMargin] = useState(0)
  useLayoutEffect(() => {
    const el = top.current
    if (!el) return
    const measure = () => setMargin(el.offsetHeight)
    measure()
    const observer = new ResizeObserver(measure)
    observer.observe(el)
    return () => observer.disconnect()
  }, [top])
  return margin
}

interface ViewInputs {
  scroll: RefObject<HTMLDivElement | null>
  virtualizer: Virtualizer<HTMLDivElement, Element>
  paragraphs: Paragraph[]
  margin: number
  restoreTopMs: number | null
  onScroller: (scroll: Scroller | null) => void
  onTop: (startMs: number | null) => void
}

export function useViewPlace({ scroll, virtualizer, paragraphs, margin, restoreTopMs, onScroller, onTop }: ViewInputs) {
  // The paragraph brought to the top of the view stays there while what stands above the list settles,
  // until the user moves the view or the screen brings a paragraph into view.
  const restoring = useRef(restoreTopMs)
  useLayoutEffect(() => {
    if (restoring.current !== null && paragraphs.length > 0) {
      virtualizer.scrollToIndex(paragraphAt(paragraphs, restoring.current), { align: 'start' })
    }
  }, [virtualizer, paragraphs, margin])

  useEffect(() => {
    onScroller((index, align = 'center') => {
      restoring.current = null
      virtualizer.scrollToIndex(index, { align })
    })
    return () => onScroller(null)
  }, [virtualizer, onScroller])

  // The paragraph at the top of the view, told as it changes.
  const toldTop = useRef<number | null | undefined>(undefined)
  return {
    // The user moves the view: it is no longer held at the restored place.
    keepView() {
      restoring.current = null
    },
    onScroll() {
      const el = scroll.current
      if (!el || paragraphs.length === 0) return
      const item = el.scrollTop > margin ? virtualizer.getVirtualItemForOffset(el.scrollTop) : undefined
      const topMs = item ? paragraphs[item.index].startMs : null
      if (topMs === toldTop.current) return
      toldTop.current = topMs
      onTop(topMs)
    },
  }
}
