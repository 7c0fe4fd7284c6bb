// The transcript area of the job detail screen: what stands above the paragraphs (errors, the empty
// states, the speakers block) and the paragraphs as a virtual list. Only the rows in view and ten on each
// side exist; each is measured once drawn; scrolling to a row centres it.
//
// Keys: the list is one Tab stop (the paragraph last reached, or the first in view); the arrows, PageUp,
// PageDown, Home and End move the focus from paragraph to paragraph and the view follows it; Enter plays
// from the focused paragraph as a click does. A paragraph's speaker selector is reached with Tab from it.
import { useVirtualizer } from '@tanstack/react-virtual'
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react'
import { cn } from '../../lib/cn'
import { timeStamp } from '../../lib/format'
import { drawnWith, keyTarget, pageHeight, useFocusItem } from '../../lib/listFocus'
import { BUTTON_RING } from '../../lib/rings'
import { highlightPieces, type Paragraph } from './model'
import { SpeakerSelect, type SpeakerEdits } from './Speakers'

export const ROW_ESTIMATE_PX = 64
export const OVERSCAN = 10

export interface TranscriptProps {
  above: ReactNode
  paragraphs: Paragraph[]
  speakers: string[]
  edits: SpeakerEdits
  // The paragraph playback is in, the one with the ring, and the words to mark per paragraph.
  current: number
  ringed: number
  marked: Map<number, string[]> | null
  onParagraph: (p: Paragraph) => void
  // The user moves through the transcript: the wheel over it, or the keys from paragraph to paragraph.
  onBrowse: () => void
  // Receives the function that centres a paragraph.
  onScroller: (scroll: ((index: number) => void) | null) => void
}

export function Transcript({
  above,
  paragraphs,
  speakers,
  edits,
  current,
  ringed,
  marked,
  onParagraph,
  onBrowse,
  onScroller,
}: TranscriptProps) {
  const scroll = useRef<HTMLDivElement>(null)
  const top = useRef<HTMLDivElement>(null)
  const [margin, setMargin] = useState(0)

  // The list starts below what stands above it.
  useLayoutEffect(() => {
    const el = top.current
    if (!el) return
    const measure = () => setMargin(el.offsetHeight)
    measure()
    const observer = new ResizeObserver(measure)
    observer.observe(el)
    return () => observer.disconnect()
  }, [])

  // The paragraph the keys are on; drawn wherever it lies while the focus is in the list.
  const [active, setActive] = useState(0)
  const [holding, setHolding] = useState(false)
  const virtualizer = useVirtualizer({
    count: paragraphs.length,
    getScrollElement: () => scroll.current,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: OVERSCAN,
    scrollMargin: margin,
    rangeExtractor: drawnWith(holding ? active : null),
  })
  const focusParagraph = useFocusItem(
    setActive,
    useCallback((index: number) => scroll.current?.querySelector<HTMLElement>(`[data-paragraph="${index}"]`) ?? null, []),
  )

  useEffect(() => {
    onScroller((index) => virtualizer.scrollToIndex(index, { align: 'center' }))
    return () => onScroller(null)
  }, [virtualizer, onScroller])

  // Fewer paragraphs after a reload: the keys stay within them.
  const last = paragraphs.length - 1
  useEffect(() => {
    if (active > last) setActive(Math.max(0, last))
  }, [active, last])

  // The Tab stop: the paragraph last reached while it is drawn, else the first in view.
  const items = virtualizer.getVirtualItems()
  const drawn = items.some((v) => v.index === active)
  const stop = drawn || virtualizer.range === null ? active : virtualizer.range.startIndex

  const onKeyDown = (e: KeyboardEvent<HTMLOListElement>) => {
    const el = e.target as HTMLElement
    if (!el.matches('[data-paragraph]') || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return
    const index = Number(el.dataset.paragraph)
    if (e.key === 'Enter') {
      e.preventDefault()
      onParagraph(paragraphs[index])
      return
    }
    const to = keyTarget(e.key, index, virtualizer.measurementsCache, pageHeight(virtualizer))
    if (to === null) return
    e.preventDefault()
    onBrowse()
    focusParagraph(to)
  }

  return (
    <div
      id="transcript"
      ref={scroll}
      className="min-h-0 flex-1 overflow-auto px-4 pb-4 select-text"
      onWheel={onBrowse}
    >
      <div ref={top} className="pt-1">
        {above}
      </div>
      <ol
        className="relative w-full"
        style={{ height: virtualizer.getTotalSize() }}
        data-count={paragraphs.length}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          const index = (e.target as HTMLElement).closest<HTMLElement>('[data-paragraph]')?.dataset.paragraph
          if (index !== undefined) setActive(Number(index))
          setHolding(true)
        }}
        onBlur={(e) => {
          // The focus went to another control; a focus lost with the window or with its element is not this.
          if (e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) setHolding(false)
        }}
      >
        {items.map((v) => {
          const p = paragraphs[v.index]
          return (
            <li
              key={v.key}
              data-index={v.index}
              ref={virtualizer.measureElement}
              className="absolute top-0 left-0 w-full pb-1"
              style={{ transform: `translateY(${v.start - margin}px)` }}
            >
              <ParagraphRow
                p={p}
                index={v.index}
                current={v.index === current}
                ringed={v.index === ringed}
                words={marked?.get(v.index) ?? null}
                speakers={speakers}
                edits={edits}
                tabStop={v.index === stop}
                onClick={() => onParagraph(p)}
              />
            </li>
          )
        })}
      </ol>
    </div>
  )
}

interface RowProps {
  p: Paragraph
  index: number
  current: boolean
  ringed: boolean
  words: string[] | null
  speakers: string[]
  edits: SpeakerEdits
  // The list's one Tab stop: this paragraph and its selector are reached with Tab.
  tabStop: boolean
  onClick: () => void
}

function ParagraphRow({ p, index, current, ringed, words, speakers, edits, tabStop, onClick }: RowProps) {
  return (
    <div
      data-paragraph={index}
      tabIndex={tabStop ? 0 : -1}
      data-current={current || undefined}
      data-ringed={ringed || undefined}
      onClick={() => {
        // Selecting text to copy it is not a click on the paragraph.
        if ((window.getSelection()?.toString() ?? '') !== '') return
        onClick()
      }}
      className={cn(
        'flex cursor-pointer scroll-my-1 gap-3 rounded-md px-2 py-1.5 hover:bg-muted/50',
        current && 'bg-emerald-50 hover:bg-emerald-50',
        ringed && 'ring-2 ring-emerald-500',
        BUTTON_RING,
      )}
    >
      <span className="w-14 shrink-0 pt-0.5 font-mono text-xs text-muted-foreground tabular-nums">
        {timeStamp(p.startMs)}
      </span>
      <div className="min-w-0 flex-1">
        {p.speaker !== null && (
          <div className="mb-0.5">
            <SpeakerSelect paragraph={p} speakers={speakers} edits={edits} tabStop={tabStop} />
          </div>
        )}
        <p className="text-sm leading-relaxed break-words whitespace-pre-wrap">
          {words && words.length > 0
            ? highlightPieces(p.text, words).map((piece, i) =>
                piece.marked ? (
                  <mark key={i} className="rounded-sm bg-amber-200 text-inherit">
                    {piece.text}
                  </mark>
                ) : (
                  piece.text
                ),
              )
            : p.text}
        </p>
      </div>
    </div>
  )
}
