// The virtual list of the queue: day headers and rows inside the screen's scrolling area. Only the items
// in view and six on each side exist; each is measured once drawn (rows grow with a note) and placed at
// its measured offset.
import { useVirtualizer } from '@tanstack/react-virtual'
import { memo, useEffect, useMemo, type RefObject } from 'react'
import { useI18n } from '../../i18n/provider'
import type { Preset } from '../../lib/bridge'
import type { EstimateInputs } from '../../lib/format'
import { dayLabel, type ListItem } from './days'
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

export function QueueList({
  items,
  selected,
  inputs,
  scrollRef,
  onRunningScroller,
}: {
  items: ListItem[]
  selected: ReadonlySet<string>
  inputs: RowInputs
  scrollRef: RefObject<HTMLDivElement | null>
  onRunningScroller: (scroll: (() => void) | null) => void
}) {
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => (items[i]?.kind === 'header' ? HEADER_HEIGHT_PX : ROW_HEIGHT_PX),
    overscan: OVERSCAN,
    getItemKey: (i) => items[i]?.key ?? i,
  })

  const rows = useMemo(() => items.reduce((n, item) => n + (item.kind === 'row' ? 1 : 0), 0), [items])

  // The remaining counter's click: the first running job in the middle of the area.
  useEffect(() => {
    onRunningScroller(() => {
      const index = items.findIndex((item) => item.kind === 'row' && item.job.status === 'running')
      if (index >= 0) virtualizer.scrollToIndex(index, { align: 'center' })
    })
    return () => onRunningScroller(null)
  }, [items, virtualizer, onRunningScroller])

  return (
    <ul id="queue-list" className="relative w-full" style={{ height: virtualizer.getTotalSize() }} data-count={rows}>
      {virtualizer.getVirtualItems().map((v) => {
        const item = items[v.index]
        return (
          <li
            key={v.key}
            data-index={v.index}
            data-key={item.key}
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
