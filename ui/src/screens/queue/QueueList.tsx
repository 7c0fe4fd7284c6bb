// The virtual list of the queue: day headers and rows inside the screen's scrolling area. Only the items
// in view and six on each side exist; each is measured once drawn (rows grow with a note) and placed at
// its measured offset.
//
// The list comes back where it was when another screen took its place (listPlace.ts). The row that holds
// the focus stays drawn wherever the list is scrolled. On a row card the arrows, PageUp, PageDown, Home
// and End move the focus from row to row, the view following it; a row that goes while it holds the
// focus (removed) hands the focus to the row now in its place, or the one before.
//
// A screen reader finds a list named `queue.list`, each drawn row a list item with its place among all the
// rows of the list and their number (the day headers are headings between them, not items).
import { useVirtualizer } from '@tanstack/react-virtual'
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from 'react'
import { useI18n } from '../../i18n/provider'
import type { Preset } from '../../lib/bridge'
import type { EstimateInputs } from '../../lib/format'
import { drawnWith, keyTarget, pageHeight, useFocusItem } from '../../lib/listFocus'
import { dayLabel, type ListItem } from './days'
import { listPlace, restoredOffset, type ListPlace } from './listPlace'
import { QueueRow, type RowCallbacks } from './QueueRow'

export const HEADER_HEIGHT_PX = 34
export const ROW_HEIGHT_PX = 84
export const OVERSCAN = 6

export interface RowInputs {
  busy: boolean
  presets: Preset[]
  summaryInstalled: boolean
  diarization: boolean
  backend: string | null
  estimate: EstimateInputs
  canStart: boolean
  selectionMode: boolean
  callbacks: RowCallbacks
}

const DayHeader = memo(function DayHeader({ day }: { day: number }) {
  const { t, lang } = useI18n()
  const label = dayLabel(lang, day, Date.now())
  const text = 'word' in label ? t(label.word === 'today' ? 'group.today' : 'group.yesterday') : label.date
  return (
    <h3 className="px-1 pt-3 pb-1.5 text-xs font-medium text-muted-foreground first-letter:uppercase" data-day-header={day}>
      {text}
    </h3>
  )
})

const estimateFor = (items: ListItem[]) => (i: number) => (items[i]?.kind === 'header' ? HEADER_HEIGHT_PX : ROW_HEIGHT_PX)

// The card of the item at `index`, once drawn.
function cardAt(index: number): HTMLElement | null {
  return document.querySelector<HTMLElement>(`#queue-list > li[data-index="${index}"] [data-card]`)
}

// Gives the focus to the first row card in view in the scrolling area: where the focus goes when a control
// that held it goes away above the list (the selection bar).
export function focusFirstRowInView(): void {
  const area = document.querySelector('#queue-scroll')?.getBoundingClientRect()
  if (!area) return
  const cards = document.querySelectorAll<HTMLElement>('#queue-list [data-card]')
  const first = Array.from(cards).find((card) => {
    const box = card.getBoundingClientRect()
    return box.bottom > area.top && box.top < area.bottom
  })
  first?.focus()
}

// The row at `index` or the first after it, else the last row before it.
function nearestRow(items: ListItem[], index: number): number | null {
  for (let i = Math.max(0, index); i < items.length; i++) if (items[i].kind === 'row') return i
  for (let i = Math.min(index, items.length) - 1; i >= 0; i--) if (items[i].kind === 'row') return i
  return null
}

export function QueueList({
  items,
  selected,
  inputs,
  scrollRef,
  place,
  onRunningScroller,
}: {
  items: ListItem[]
  selected: ReadonlySet<string>
  inputs: RowInputs
  scrollRef: RefObject<HTMLDivElement | null>
  // Where the list was when it last left the page; written as it leaves.
  place: { current: ListPlace | null }
  onRunningScroller: (scroll: (() => void) | null) => void
}) {
  const { t } = useI18n()
  const [start] = useState(() => {
    const saved = place.current
    if (!saved) return null
    const offset = restoredOffset(saved, items.map((item) => item.key), estimateFor(items))
    return { offset, measurements: saved.measurements }
  })
  // The key of the item that holds the focus (or is about to): drawn wherever it lies.
  const [kept, setKept] = useState<string | null>(null)
  const indexOfKey = useMemo(() => new Map(items.map((item, i) => [item.key, i])), [items])
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: estimateFor(items),
    overscan: OVERSCAN,
    getItemKey: (i) => items[i]?.key ?? i,
    initialOffset: start?.offset ?? 0,
    initialMeasurementsCache: start?.measurements ?? [],
    rangeExtractor: drawnWith(kept === null ? null : (indexOfKey.get(kept) ?? null)),
  })

  // The place is read from the scrolling area itself as the list leaves, before the page drops it: the
  // virtualizer learns of a scroll only from its event, which may not have come yet (a row that took
  // the focus just before Enter opened its job scrolled the area). The area is the list's parent.
  const list = useRef<HTMLUListElement>(null)
  useLayoutEffect(() => {
    const area = list.current?.parentElement
    return () => {
      place.current = listPlace(area?.scrollTop ?? virtualizer.scrollOffset ?? 0, virtualizer.measurementsCache)
    }
  }, [virtualizer, place])

  const keep = useCallback((index: number) => setKept(items[index]?.key ?? null), [items])
  const focusRow = useFocusItem(keep, cardAt)
  const isRow = (i: number) => items[i]?.kind === 'row'

  // The key of the item that last held the focus; when it is gone from the items with the focus, the row
  // now at its place takes the focus.
  const lastFocus = useRef<string | null>(null)
  const previousItems = useRef(items)
  useEffect(() => {
    const before = previousItems.current
    previousItems.current = items
    const key = lastFocus.current
    if (key === null || indexOfKey.has(key)) return
    lastFocus.current = null
    if (document.activeElement && document.activeElement !== document.body) return
    const to = nearestRow(items, before.findIndex((item) => item.key === key))
    if (to !== null) focusRow(to)
  }, [items, indexOfKey, focusRow])

  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    const el = e.target as HTMLElement
    if (!el.matches('[data-card]') || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return
    const index = Number(el.closest<HTMLElement>('li[data-index]')?.dataset.index)
    const to = keyTarget(e.key, index, virtualizer.measurementsCache, pageHeight(virtualizer), isRow)
    if (to === null) return
    e.preventDefault()
    focusRow(to)
  }

  // Each row's place among the rows (from 1; 0 for a header), and their number.
  const { places, rows } = useMemo(() => {
    let n = 0
    return { places: items.map((item) => (item.kind === 'row' ? ++n : 0)), rows: n }
  }, [items])

  // The remaining counter's click: the first running job in the middle of the area.
  useEffect(() => {
    onRunningScroller(() => {
      const index = items.findIndex((item) => item.kind === 'row' && item.job.status === 'running')
      if (index >= 0) virtualizer.scrollToIndex(index, { align: 'center' })
    })
    return () => onRunningScroller(null)
  }, [items, virtualizer, onRunningScroller])

  return (
    <ul
      ref={list}
      id="queue-list"
      className="relative w-full"
      style={{ height: virtualizer.getTotalSize() }}
      // Explicit: WebKit exposes a list without list markers as a plain group.
      role="list"
      aria-label={t('queue.list')}
      data-count={rows}
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        const li = (e.target as HTMLElement).closest<HTMLElement>('#queue-list > li')
        if (!li?.dataset.key) return
        setKept(li.dataset.key)
        lastFocus.current = li.dataset.key
      }}
      onBlur={(e) => {
        // The focus went to another control; a focus lost with its element (a row removed) is not this.
        const next = e.relatedTarget
        if (next instanceof Node && !e.currentTarget.contains(next)) {
          setKept(null)
          lastFocus.current = null
        }
      }}
    >
      {virtualizer.getVirtualItems().map((v) => {
        const item = items[v.index]
        return (
          <li
            key={v.key}
            data-index={v.index}
            data-key={item.key}
            role={item.kind === 'row' ? 'listitem' : 'none'}
            aria-posinset={item.kind === 'row' ? places[v.index] : undefined}
            aria-setsize={item.kind === 'row' ? rows : undefined}
            ref={virtualizer.measureElement}
            className="absolute top-0 left-0 w-full"
            style={{ transform: `translateY(${v.start}px)` }}
          >
            {item.kind === 'header' ? (
              <DayHeader day={item.day} />
            ) : (
              <div className="pb-2">
                <QueueRow job={item.job} selected={selected.has(item.job.id)} {...inputs} />
              </div>
            )}
          </li>
        )
      })}
    </ul>
  )
}
