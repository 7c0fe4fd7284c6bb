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
import { useVirtualizer } from '@tanstack/react-virtual'
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { focusIsLost } from '../../lib/focus'
import { timeStamp } from '../../lib/format'
import { drawnWith, keyTarget, pageHeight, useFocusItem } from '../../lib/listFocus'
import { BUTTON_RING } from '../../lib/rings'
import type { TranscriptEdits } from './edits'
import { EditButton, ParagraphEditor, type ParagraphEditorState } from './edit/ParagraphEditor'
import { highlightPieces, paragraphAt, paragraphKey, paragraphName, speakerName, type Paragraph } from './model'
import { SpeakerSelect } from './SpeakerSelect'

export const ROW_ESTIMATE_PX = 64
export const OVERSCAN = 10

export interface TranscriptProps {
  // The id of the element that names the list.
  labelledBy: string
  above: ReactNode
  paragraphs: Paragraph[]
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

// Brings a paragraph into view: to the middle, or to the top.
export type Scroller = (index: number, align?: 'center' | 'start') => void

export function Transcript({
  labelledBy,
  above,
  paragraphs,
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
    useCallback((index: number) => {
      const row = scroll.current?.querySelector<HTMLElement>(`[data-paragraph="${index}"]`) ?? null
      return (focusAt.current?.onSelector ? row?.querySelector('select') : null) ?? row
    }, []),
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

  const restoring = useRef(restoreTopMs)
  const keepView = () => {
    restoring.current = null
  }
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
  const onScroll = () => {
    const el = scroll.current
    if (!el || paragraphs.length === 0) return
    const item = el.scrollTop > margin ? virtualizer.getVirtualItemForOffset(el.scrollTop) : undefined
    const topMs = item ? paragraphs[item.index].startMs : null
    if (topMs === toldTop.current) return
    toldTop.current = topMs
    onTop(topMs)
  }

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
    keepView()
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
    focusAt.current = { el: null, startMs: paragraphs[to].startMs, onSelector: false }
    focusParagraph(to)
  }

  return (
    <div
      id="transcript"
      ref={scroll}
      // At least a few lines, however short the screen: what stands above gives way first.
      className="min-h-20 flex-1 overflow-auto px-4 pb-4 select-text"
      onWheel={() => {
        keepView()
        onBrowse()
      }}
      onPointerDown={keepView}
      onScroll={onScroll}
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
        onFocus={(e) => {
          const target = e.target as HTMLElement
          const index = target.closest<HTMLElement>('[data-paragraph]')?.dataset.paragraph
          if (index !== undefined) {
            setActive(Number(index))
            const startMs = paragraphs[Number(index)].startMs
            focusAt.current = { el: target, startMs, onSelector: target.tagName === 'SELECT' }
          }
          setHolding(true)
        }}
        onBlur={(e) => {
          // The focus went to another control; a focus lost with the window or with its element is not this.
          if (e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) setHolding(false)
          // An element still in the page lost the focus: it went elsewhere, not with the element.
          if ((e.target as Node).isConnected) focusAt.current = null
        }}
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

interface RowProps {
  p: Paragraph
  index: number
  // How many paragraphs the list holds, drawn or not.
  count: number
  current: boolean
  ringed: boolean
  words: string[] | null
  speakers: string[]
  edits: TranscriptEdits
  editor: ParagraphEditorState
  onSeek: (ms: number) => void
  // The list's one Tab stop: this paragraph, its selector and its Edit button are reached with Tab.
  tabStop: boolean
  onClick: () => void
}

function ParagraphRow(props: RowProps) {
  const { p, index, count, current, ringed, words, speakers, edits, editor, onSeek, tabStop, onClick } = props
  const { t } = useI18n()
  const stamp = timeStamp(p.startMs)
  const speaker = p.speaker === null ? null : speakerName(p.speaker, (n) => t('speaker.label', { n }))
  const editing = editor.isOpen(p)
  return (
    <div
      data-paragraph={index}
      role="listitem"
      aria-posinset={index + 1}
      aria-setsize={count}
      aria-label={paragraphName(stamp, speaker, p.text)}
      aria-current={current || undefined}
      tabIndex={tabStop ? 0 : -1}
      data-current={current || undefined}
      data-ringed={ringed || undefined}
      onClick={() => {
        // Selecting text to copy it is not a click on the paragraph.
        if (editing || (window.getSelection()?.toString() ?? '') !== '') return
        onClick()
      }}
      className={cn(
        'group flex cursor-pointer scroll-my-1 gap-3 rounded-md px-2 py-1.5 hover:bg-muted/50',
        editing && 'cursor-auto',
        current && 'bg-emerald-50 hover:bg-emerald-50',
        ringed && 'ring-2 ring-emerald-500',
        BUTTON_RING,
      )}
    >
      <span className="w-14 shrink-0 pt-0.5 font-mono text-xs text-muted-foreground tabular-nums">{stamp}</span>
      <div className="min-w-0 flex-1">
        {p.speaker !== null && (
          <div className="mb-0.5">
            <SpeakerSelect paragraph={p} speakers={speakers} edits={edits} tabStop={tabStop} />
          </div>
        )}
        {editing ? (
          <ParagraphEditor editor={editor} onSeek={onSeek} />
        ) : (
          <ParagraphText text={p.text} words={words} onDoubleClick={() => editor.openParagraph(p)} />
        )}
      </div>
      {!editing && <EditButton p={p} tabStop={tabStop} onOpen={() => editor.openParagraph(p)} />}
    </div>
  )
}

// A paragraph's text, its find words marked.
function ParagraphText({ text, words, onDoubleClick }: { text: string; words: string[] | null; onDoubleClick: () => void }) {
  return (
    <p className="text-sm leading-relaxed break-words whitespace-pre-wrap" onDoubleClick={onDoubleClick}>
      {words && words.length > 0
        ? highlightPieces(text, words).map((piece, i) =>
            piece.marked ? (
              <mark key={i} className="rounded-sm bg-amber-200 text-inherit">
                {piece.text}
              </mark>
            ) : (
              piece.text
            ),
          )
        : text}
    </p>
  )
}
