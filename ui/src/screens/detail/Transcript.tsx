// The transcript area of the job detail screen: what stands above the paragraphs (errors, the empty
// states, the speakers block) and the paragraphs as a virtual list. Only the rows in view and ten on each
// side exist; each is measured once drawn; scrolling to a row centres it.
//
// Keys: the list is one Tab stop (the paragraph last reached, or the first in view); the arrows, PageUp,
// PageDown, Home and End move the focus from paragraph to paragraph and the view follows it; Enter opens
// the focused paragraph's text for editing (edit/ParagraphEditor.tsx), as its Edit button and a double
// click on its text do, and Shift+Enter plays from it as a click does. A paragraph's speaker selector and
// Edit button are reached with Tab from it. After its text was saved or left, or an undo took it back,
// the paragraph that holds its start takes the focus.
// A row is kept by its paragraph's key, not its place. When the job is read again and the row holding the
// focus is gone (its paragraph joined the one above), the paragraph that now holds its start takes the
// focus, on its selector when the selector had it. After an undo of a paragraph's speaker, the paragraph
// (found by its start) takes the focus on its selector, drawn and brought into view wherever it lies.
//
// A screen reader finds a list named by the file name, each drawn paragraph with its place among all of
// them, its name (time stamp, speaker, text) and, for the one playback is in, the current mark.
//
// Its parts: a paragraph's row (ParagraphRow.tsx), the list with its keys and focus (transcriptFocus.ts),
// the view's place (transcriptView.ts).
import { useRef, type KeyboardEvent, type ReactNode } from 'react'
import { keyTarget, pageHeight } from '../../lib/listFocus'
import type { TranscriptEdits } from './edits'
import type { ParagraphEditorState } from './edit/ParagraphEditor'
import type { Paragraph } from './model'
import { ParagraphRow } from './ParagraphRow'
import { useTranscriptList } from './transcriptFocus'
import { useListStart, useViewPlace, type Scroller } from './transcriptView'

export type { Scroller } from './transcriptView'

export interface TranscriptProps {
  // The id of the element that names the list.
  labelledBy: string
  above: ReactNode
  paragraphs: Paragraph[]
  // The same paragraphs as placed (paragraphs.ts): the list's keys, sizes and places follow these.
  placed: Paragraph[]
  speakers: string[]
  edits: TranscriptEdits
  // The paragraph open for editing, and where a field's time seeks the player.
  editor: ParagraphEditorState
  onSeek: (ms: number) => void
  // The paragraph playback is in, the one with the ring, and the words to mark per paragraph.
  current: number
  ringed: number
  marked: Map<number, string[]> | null
  onParagraph: (p: Paragraph) => void
  // The user moves through the transcript: the wheel over it, or the keys from paragraph to paragraph.
  onBrowse: () => void
  // Receives the function that brings a paragraph into view.
  onScroller: (scroll: Scroller | null) => void
  // The start of the paragraph to bring to the top of the view once the paragraphs are there (a page
  // loaded again coming back to its place): it stays there while what stands above the list settles,
  // until the user moves the view or the screen brings a paragraph into view.
  restoreTopMs: number | null
  // Told the start of the paragraph at the top of the view as it changes; none while the view stands at
  // the transcript's start.
  onTop: (startMs: number | null) => void
}

export function Transcript({
  labelledBy,
  above,
  paragraphs,
  placed,
  speakers,
  edits,
  editor,
  onSeek,
  current,
  ringed,
  marked,
  onParagraph,
  onBrowse,
  onScroller,
  restoreTopMs,
  onTop,
}: TranscriptProps) {
  const scroll = useRef<HTMLDivElement>(null)
  const top = useRef<HTMLDivElement>(null)
  const margin = useListStart(top)
  const list = useTranscriptList({ scroll, paragraphs: placed, margin, edits })
  const { virtualizer, items, stop } = list
  const view = useViewPlace({ scroll, virtualizer, paragraphs: placed, margin, restoreTopMs, onScroller, onTop })

  const onKeyDown = (e: KeyboardEvent<HTMLOListElement>) => {
    view.keepView()
    const el = e.target as HTMLElement
    if (!el.matches('[data-paragraph]')) return
    const index = Number(el.dataset.paragraph)
    if (e.key === 'Enter' && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault()
      if (e.shiftKey) onParagraph(paragraphs[index])
      else editor.openParagraph(paragraphs[index])
      return
    }
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return
    const to = keyTarget(e.key, index, virtualizer.measurementsCache, pageHeight(virtualizer))
    if (to === null) return
    e.preventDefault()
    onBrowse()
    list.focusTo(to)
  }

  return (
    <div
      id="transcript"
      ref={scroll}
      // At least a few lines, however short the screen: what stands above gives way first.
      className="min-h-20 flex-1 overflow-auto px-4 pb-4 select-text"
      onWheel={() => {
        view.keepView()
        onBrowse()
      }}
      onPointerDown={view.keepView}
      onScroll={view.onScroll}
    >
      {/* Its own formatting context: the margin of what stands last in it counts in its height, which is
          where the list starts. */}
      <div ref={top} className="flow-root pt-1">
        {above}
      </div>
      <ol
        className="relative w-full"
        style={{ height: virtualizer.getTotalSize() }}
        // Explicit: WebKit exposes a list without list markers as a plain group.
        role="list"
        aria-labelledby={labelledBy}
        data-count={paragraphs.length}
        onKeyDown={onKeyDown}
        onFocus={list.onFocus}
        onBlur={list.onBlur}
      >
        {items.map((v) => {
          const p = paragraphs[v.index]
          return (
            <li
              key={v.key}
              role="none"
              data-index={v.index}
              ref={virtualizer.measureElement}
              className="absolute top-0 left-0 w-full pb-1"
              // The row open for editing is placed without a transform, which would keep its Save and
              // Cancel from holding at the bottom of the view (position: sticky).
              style={editor.isOpen(p) ? { top: v.start - margin } : { transform: `translateY(${v.start - margin}px)` }}
            >
              <ParagraphRow
                p={p}
                index={v.index}
                count={paragraphs.length}
                current={v.index === current}
                ringed={v.index === ringed}
                words={marked?.get(v.index) ?? null}
                speakers={speakers}
                edits={edits}
                editor={editor}
                onSeek={onSeek}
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
