// The transcript area of the job detail screen: what stands above the paragraphs (errors, the empty
// states, the speakers block) and the paragraphs as a virtual list. Only the rows in view and ten on each
// side exist; each is measured once drawn; scrolling to a row centres it.
import { useVirtualizer } from '@tanstack/react-virtual'
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { cn } from '../../lib/cn'
import { timeStamp } from '../../lib/format'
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
  onWheel: () => void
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
  onWheel,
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

  const virtualizer = useVirtualizer({
    count: paragraphs.length,
    getScrollElement: () => scroll.current,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: OVERSCAN,
    scrollMargin: margin,
  })

  useEffect(() => {
    onScroller((index) => virtualizer.scrollToIndex(index, { align: 'center' }))
    return () => onScroller(null)
  }, [virtualizer, onScroller])

  return (
    <div
      id="transcript"
      ref={scroll}
      className="min-h-0 flex-1 overflow-auto px-4 pb-4 select-text"
      onWheel={onWheel}
    >
      <div ref={top} className="pt-1">
        {above}
      </div>
      <ol className="relative w-full" style={{ height: virtualizer.getTotalSize() }} data-count={paragraphs.length}>
        {virtualizer.getVirtualItems().map((v) => {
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
  onClick: () => void
}

function ParagraphRow({ p, index, current, ringed, words, speakers, edits, onClick }: RowProps) {
  return (
    <div
      data-paragraph={index}
      data-current={current || undefined}
      data-ringed={ringed || undefined}
      onClick={() => {
        // Selecting text to copy it is not a click on the paragraph.
        if ((window.getSelection()?.toString() ?? '') !== '') return
        onClick()
      }}
      className={cn(
        'flex cursor-pointer gap-3 rounded-md px-2 py-1.5 hover:bg-muted/50',
        current && 'bg-emerald-50 hover:bg-emerald-50',
        ringed && 'ring-2 ring-emerald-500',
      )}
    >
      <span className="w-14 shrink-0 pt-0.5 font-mono text-xs text-muted-foreground tabular-nums">
        {timeStamp(p.startMs)}
      </span>
      <div className="min-w-0 flex-1">
        {p.speaker !== null && (
          <div className="mb-0.5">
            <SpeakerSelect paragraph={p} speakers={speakers} edits={edits} />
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
