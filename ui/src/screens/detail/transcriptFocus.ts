// The transcript's virtual list and where the keys and the focus are in it: the paragraph the keys are on
// (drawn wherever it lies while the focus is in the list), the list's one Tab stop, and the paragraph that
// takes the focus when the job is read again without the row that held it, or after an undo or a text
// saved or left (Transcript.tsx says the rules).
import { useVirtualizer } from '@tanstack/react-virtual'
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type RefObject } from 'react'
import { focusIsLost } from '../../lib/focus'
import { drawnWith, useFocusItem } from '../../lib/listFocus'
import type { TranscriptEdits } from './edits'
import { paragraphAt, paragraphKey, type Paragraph } from './model'

export const ROW_ESTIMATE_PX = 64
export const OVERSCAN = 10

interface ListInputs {
  scroll: RefObject<HTMLDivElement | null>
  paragraphs: Paragraph[]
  // Where the list starts, below what stands above it.
  margin: number
  edits: TranscriptEdits
}

export function useTranscriptList({ scroll, paragraphs, margin, edits }: ListInputs) {
  // The paragraph the keys are on; drawn wherever it lies while the focus is in the list.
  const [active, setActive] = useState(0)
  const [holding, setHolding] = useState(false)
  const virtualizer = useVirtualizer({
    count: paragraphs.length,
    getScrollElement: () => scroll.current,
    estimateSize: () => ROW_ESTIMATE_PX,
    getItemKey: useCallback((index: number) => paragraphKey(paragraphs, index), [paragraphs]),
    overscan: OVERSCAN,
    scrollMargin: margin,
    rangeExtractor: drawnWith(holding ? active : null),
  })
  // Where the focus is in the list: the element, the start of its paragraph, and whether it is the
  // paragraph's selector.
  const focusAt = useRef<{ el: HTMLElement | null; startMs: number; onSelector: boolean } | null>(null)
  const focusParagraph = useFocusItem(
    setActive,
    useCallback(
      (index: number) => {
        const row = scroll.current?.querySelector<HTMLElement>(`[data-paragraph="${index}"]`) ?? null
        return (focusAt.current?.onSelector ? row?.querySelector('select') : null) ?? row
      },
      [scroll],
    ),
  )

  // The job read again without the row that held the focus: the paragraph that holds its start now takes it.
  useLayoutEffect(() => {
    const at = focusAt.current
    if (at === null || at.el?.isConnected || !focusIsLost()) return
    const index = paragraphAt(paragraphs, at.startMs)
    if (index >= 0) focusParagraph(index)
  }, [paragraphs, focusParagraph])

  // An undo took a paragraph's speaker back: its selector takes the focus, the paragraph drawn wherever
  // it lies (the undo button stands above the list, where the view went to reach it). A paragraph's text
  // saved, left or taken back: the paragraph that holds its start takes it.
  const { refocus, refocused } = edits
  useLayoutEffect(() => {
    if (refocus?.kind !== 'paragraph' && refocus?.kind !== 'text') return
    const onSelector = refocus.kind === 'paragraph'
    const index = onSelector
      ? paragraphs.findIndex((p) => p.startMs === refocus.startMs)
      : paragraphAt(paragraphs, refocus.startMs)
    if (index < 0) return
    refocused()
    focusAt.current = { el: null, startMs: paragraphs[index].startMs, onSelector }
    setHolding(true)
    focusParagraph(index)
  }, [refocus, refocused, paragraphs, focusParagraph])

  // Fewer paragraphs after a reload: the keys stay within them.
  const last = paragraphs.length - 1
  useEffect(() => {
    if (active > last) setActive(Math.max(0, last))
  }, [active, last])

  // The Tab stop: the paragraph last reached while it is drawn, else the first in view.
  const items = virtualizer.getVirtualItems()
  const drawn = items.some((v) => v.index === active)
  const stop = drawn || virtualizer.range === null ? active : virtualizer.range.startIndex

  return {
    virtualizer,
    items,
    stop,
    // The keys move the focus to a paragraph.
    focusTo(index: number) {
      focusAt.current = { el: null, startMs: paragraphs[index].startMs, onSelector: false }
      focusParagraph(index)
    },
    onFocus(e: FocusEvent<HTMLOListElement>) {
      const target = e.target as HTMLElement
      const index = target.closest<HTMLElement>('[data-paragraph]')?.dataset.paragraph
      if (index !== undefined) {
        setActive(Number(index))
        const startMs = paragraphs[Number(index)].startMs
        focusAt.current = { el: target, startMs, onSelector: target.tagName === 'SELECT' }
      }
      setHolding(true)
    },
    onBlur(e: FocusEvent<HTMLOListElement>) {
      // The focus went to another control; a focus lost with the window or with its element is not this.
      if (e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) setHolding(false)
      // An element still in the page lost the focus: it went elsewhere, not with the element.
      if ((e.target as Node).isConnected) focusAt.current = null
    },
  }
}
