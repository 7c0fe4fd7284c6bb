// The text of a running recognition, shown in place of the transcript until the job has one: the
// segments as the engine prints them, following the end like a terminal while the view is at the end (a
// scroll up stops that, a scroll back to the end takes it up again), with where the recognition stands
// and a note that the text is not final. A segment's time plays the recording from there.
import { useQuery } from '@tanstack/react-query'
import { useVirtualizer } from '@tanstack/react-virtual'
import { useEffect, useRef } from 'react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { timeStamp } from '../../lib/format'
import { queries } from '../../lib/queries'
import { BUTTON_RING } from '../../lib/rings'

// How close to the end (px) the view counts as at the end.
const END_SLACK_PX = 24

export function LiveText({ jobId, onPlay }: { jobId: string; onPlay: (ms: number) => void }) {
  const { t } = useI18n()
  const partial = useQuery(queries.partial(jobId))
  const segments = partial.data?.segments ?? []
  const reached = partial.data?.reachedMs ?? 0
  const scroller = useRef<HTMLDivElement>(null)
  const atEnd = useRef(true)
  const virtualizer = useVirtualizer({
    count: segments.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 28,
    overscan: 10,
  })

  // While the view follows the end, rows measured above it do not move it: that move would come before the
  // list's new height and read as a scroll up.
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = (item, _delta, instance) =>
    !atEnd.current && item.end <= (instance.scrollOffset ?? 0)

  // Straight to the end, not through the list's own scroll to an item: that one goes on correcting itself
  // for a few frames, and would take back a scroll up made meanwhile.
  useEffect(() => {
    const el = scroller.current
    if (el && atEnd.current && segments.length > 0) el.scrollTop = el.scrollHeight
  }, [segments.length])

  // Only a move up leaves the end: the list's own corrections as rows are measured never move the view up.
  const lastTop = useRef(0)
  const onScroll = () => {
    const el = scroller.current
    if (!el) return
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= END_SLACK_PX) atEnd.current = true
    else if (el.scrollTop < lastTop.current) atEnd.current = false
    lastTop.current = el.scrollTop
  }

  return (
    <section id="live-text" aria-labelledby="live-text-note" className="flex min-h-0 flex-1 flex-col">
      <p id="live-text-note" className="mx-4 mb-1 flex flex-wrap gap-x-3 text-xs text-amber-700">
        <span>{t('detail.liveNotFinal')}</span>
        <span id="live-text-reached" className="font-mono tabular-nums">
          {t('detail.liveReached', { time: timeStamp(reached) })}
        </span>
      </p>
      {segments.length === 0 && (
        <p id="live-text-waiting" className="py-6 text-center text-sm text-muted-foreground">
          {t('detail.liveWaiting')}
        </p>
      )}
      <div
        ref={scroller}
        id="live-text-list"
        role="log"
        tabIndex={0}
        aria-labelledby="live-text-note"
        onScroll={onScroll}
        className={cn('min-h-0 flex-1 overflow-y-auto px-4', BUTTON_RING)}
      >
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const segment = segments[item.index]
            const time = timeStamp(segment.startMs)
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="absolute top-0 left-0 flex w-full gap-3 py-0.5 text-sm"
                style={{ transform: `translateY(${item.start}px)` }}
                data-live-segment
              >
                <button
                  type="button"
                  className={cn('shrink-0 rounded font-mono text-xs text-muted-foreground tabular-nums', BUTTON_RING)}
                  title={t('detail.livePlay', { time })}
                  onClick={() => onPlay(segment.startMs)}
                >
                  {time}
                </button>
                <span className="min-w-0 break-words select-text">{segment.text}</span>
              </div>
            )
          })}
        </div>
      </div>
    </section>
  )
}
