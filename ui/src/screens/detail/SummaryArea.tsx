// The detail screen's summary panel and the separator under it that sizes it.
import {
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent,
} from 'react'
import { useI18n } from '../../i18n/provider'
import type { Job } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { BUTTON_RING } from '../../lib/rings'
import { SUMMARY_DEFAULT_PX, SUMMARY_MIN_PX, summaryHeightAt, summaryHeightByKey, summaryHeightLimit } from './model'
import { SummaryPanel } from './summary/SummaryPanel'

// The summary panel and the separator under it. The height the separator sets goes to the panel's content
// area (the element marked `data-summary-content`) as `contentHeight`; none leaves the panel its own height.
// While the panel shows its content the separator is a Tab stop: the up and down arrows move it by a step,
// Home and End to its bounds, Enter gives the automatic height back as a double click does; it tells a
// screen reader the content's height and the bounds. While the panel is collapsed there is no height to
// set by keys, and the separator is no Tab stop.
export function SummaryArea({ jobId, job }: { jobId: string; job: Job | undefined }) {
  const { t } = useI18n()
  const [height, setHeight] = useState<number | null>(null)
  const [reading, setReading] = useState({ shown: true, now: SUMMARY_DEFAULT_PX, max: SUMMARY_DEFAULT_PX })
  const slot = useRef<HTMLDivElement>(null)
  const separator = useRef<HTMLDivElement>(null)

  // Whether the panel shows its content, the content's height now (the default while it shows none) and
  // the largest the separator allows from there.
  const bounds = useCallback(() => {
    const content = slot.current?.querySelector<HTMLElement>('[data-summary-content]')
    const h0 = content ? content.getBoundingClientRect().height : SUMMARY_DEFAULT_PX
    const top = separator.current?.getBoundingClientRect().top ?? 0
    return { shown: Boolean(content), h0, limit: summaryHeightLimit(h0, window.innerHeight, top) }
  }, [])

  useLayoutEffect(() => {
    const measure = () => {
      const { shown, h0, limit } = bounds()
      const max = Math.round(limit)
      const now = Math.min(max, Math.max(SUMMARY_MIN_PX, Math.round(h0)))
      setReading((r) => (r.shown === shown && r.now === now && r.max === max ? r : { shown, now, max }))
    }
    measure()
    const observer = new ResizeObserver(measure)
    if (slot.current) observer.observe(slot.current)
    window.addEventListener('resize', measure)
    return () => {
      observer.disconnect()
      window.removeEventListener('resize', measure)
    }
  }, [bounds])

  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return
    e.preventDefault()
    const { h0, limit } = bounds()
    const y0 = e.clientY
    const move = (ev: globalThis.MouseEvent) => setHeight(Math.round(summaryHeightAt(h0, ev.clientY - y0, limit)))
    const up = () => {
      window.removeEventListener('mousemove', move)
      window.removeEventListener('mouseup', up)
    }
    window.addEventListener('mousemove', move)
    window.addEventListener('mouseup', up)
  }

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return
    const { shown, h0, limit } = bounds()
    if (!shown) return
    if (e.key === 'Enter') {
      e.preventDefault()
      setHeight(null)
      return
    }
    const next = summaryHeightByKey(e.key, h0, limit)
    if (next === null) return
    e.preventDefault()
    setHeight(Math.round(next))
  }

  return (
    <>
      <div ref={slot} data-summary-slot data-summary-height={height ?? undefined} className="shrink-0">
        <SummaryPanel jobId={jobId} job={job} contentHeight={height} />
      </div>
      <div
        ref={separator}
        id="summary-resize"
        role="separator"
        tabIndex={reading.shown ? 0 : undefined}
        aria-orientation="horizontal"
        aria-controls="summary-panel"
        aria-valuemin={reading.shown ? SUMMARY_MIN_PX : undefined}
        aria-valuemax={reading.shown ? reading.max : undefined}
        aria-valuenow={reading.shown ? reading.now : undefined}
        title={t('detail.resize')}
        onMouseDown={onMouseDown}
        onDoubleClick={() => setHeight(null)}
        onKeyDown={onKeyDown}
        className={cn('group flex h-2 shrink-0 cursor-row-resize items-center rounded-sm px-4', BUTTON_RING)}
      >
        <div className="h-px w-full bg-border group-hover:h-0.5 group-hover:bg-emerald-400 group-focus-visible:h-0.5 group-focus-visible:bg-emerald-400" />
      </div>
    </>
  )
}