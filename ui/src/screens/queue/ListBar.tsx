// The list bar with the calendar panel under it: the sort toggle, the grouping switch, the calendar
// toggle with the chosen range's chip, and the archive search box on the right. A press outside the open
// panel (and outside its toggle) closes it. The panel follows its toggle in the page's order, so that Tab
// from the open toggle goes into the panel and on from there to the range chip and the search box; the
// bar's grid draws it on a row of its own under them.
import { ArrowDownWideNarrow, ArrowUpNarrowWide, CalendarDays, X } from 'lucide-react'
import { useEffect, useRef, type ReactNode } from 'react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { Calendar } from './Calendar'
import { pickDay, rangeLabel } from './days'
import { useQueueUi } from './QueueProvider'
import { iconButton } from './styles'

export function ListBar({ counts, searchBox }: { counts: Map<number, number>; searchBox?: ReactNode }) {
  const { t, lang } = useI18n()
  const ui = useQueueUi()
  const { groupBy, newestFirst, range, calendarOpen, setCalendarOpen, setRange } = ui
  const panel = useRef<HTMLDivElement>(null)
  const toggle = useRef<HTMLButtonElement>(null)
  const chip = useRef<HTMLSpanElement>(null)

  useEffect(() => {
    if (!calendarOpen) return
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node
      if (panel.current?.contains(target) || toggle.current?.contains(target)) return
      setCalendarOpen(false)
    }
    document.addEventListener('pointerdown', onDown)
    return () => document.removeEventListener('pointerdown', onDown)
  }, [calendarOpen, setCalendarOpen])

  // Clears the range and closes the panel. The focus, when it was in the panel or on the range chip,
  // which both go, returns to the toggle that opened the panel.
  const reset = () => {
    const at = document.activeElement
    if (panel.current?.contains(at) || chip.current?.contains(at)) toggle.current?.focus()
    setRange(null)
    setCalendarOpen(false)
  }
  const now = Date.now()
  const lit = calendarOpen || range !== null
  const sortTitle = t(newestFirst ? 'queue.sortNewest' : 'queue.sortOldest')

  return (
    <div className="grid grid-cols-[auto_auto_auto_auto_minmax(0,1fr)] items-center gap-x-2 px-4 pb-2" id="list-bar">
      <button
        type="button"
        id="queue-sort"
        className={iconButton}
        title={sortTitle}
        aria-label={sortTitle}
        onClick={ui.toggleSort}
      >
        {newestFirst ? <ArrowDownWideNarrow className="size-4" /> : <ArrowUpNarrowWide className="size-4" />}
      </button>
      <div className="inline-flex rounded-md border p-0.5" role="group" id="queue-grouping">
        {(['recorded', 'added'] as const).map((mode) => (
          <button
            key={mode}
            type="button"
            aria-pressed={groupBy === mode}
            data-group={mode}
            onClick={() => ui.setGroupBy(mode)}
            className={cn(
              'h-6 rounded-sm px-2 text-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring',
              groupBy === mode ? 'bg-muted font-medium text-foreground' : 'text-muted-foreground hover:text-foreground',
            )}
          >
            {t(mode === 'recorded' ? 'queue.group.recorded' : 'queue.group.added')}
          </button>
        ))}
      </div>
      <button
        ref={toggle}
        type="button"
        id="calendar-toggle"
        className={cn(iconButton, lit && 'bg-emerald-100 text-emerald-700 hover:bg-emerald-200')}
        title={t('queue.calendar')}
        aria-label={t('queue.calendar')}
        aria-expanded={calendarOpen}
        aria-controls="queue-calendar"
        onClick={() => setCalendarOpen(!calendarOpen)}
      >
        <CalendarDays className="size-4" fill={lit ? 'currentColor' : 'none'} fillOpacity={0.15} />
      </button>
      <div className="col-span-full row-start-2 max-sm:row-start-3">
        <Calendar
          open={calendarOpen}
          panelRef={panel}
          now={now}
          monthOffset={ui.monthOffset}
          onMonthOffset={ui.setMonthOffset}
          counts={counts}
          range={range}
          onPick={(day) => setRange(pickDay(range, day))}
          onReset={reset}
        />
      </div>
      {range && (
        <span
          ref={chip}
          id="range-chip"
          className="col-start-4 row-start-1 inline-flex h-7 items-center gap-1 rounded-full border border-emerald-200 bg-emerald-50 pr-1 pl-2.5 text-xs text-emerald-900"
        >
          <span data-range-label>{rangeLabel(lang, range, now)}</span>
          <button
            type="button"
            className="inline-flex size-5 items-center justify-center rounded-full outline-none hover:bg-emerald-100 focus-visible:ring-2 focus-visible:ring-ring"
            title={t('calendar.reset')}
            aria-label={t('calendar.reset')}
            onClick={reset}
          >
            <X className="size-3" />
          </button>
        </span>
      )}
      {/* A narrow window (twice the text size) gives the search box a row of its own. */}
      <div className="col-start-5 row-start-1 flex min-w-0 items-center justify-end max-sm:col-span-full max-sm:col-start-1 max-sm:row-start-2 max-sm:mt-2">
        {searchBox}
      </div>
    </div>
  )
}

// The files the last add skipped, one line each, with a Hide link.
export function SkippedNotice() {
  const { t } = useI18n()
  const { skipped, hideSkipped } = useQueueUi()
  if (skipped.length === 0) return null
  return (
    <div id="skipped" className="mx-4 mb-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-900">
      <ul className="space-y-0.5">
        {skipped.map((file, i) => (
          <li key={i} className="break-all select-text">
            {file.name} — {t(`skip.${file.reason}`)}
          </li>
        ))}
      </ul>
      <button
        type="button"
        className="mt-1 rounded-sm underline underline-offset-2 outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
        onClick={hideSkipped}
      >
        {t('skip.hide')}
      </button>
    </div>
  )
}
