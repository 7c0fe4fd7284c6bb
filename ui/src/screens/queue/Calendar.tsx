// The calendar panel under the list bar: one month, weeks from Monday, days with jobs marked and
// pickable, the chosen range drawn in green. It opens and closes with a 200 ms height and opacity change.
import { ChevronLeft, ChevronRight } from 'lucide-react'
import type { RefObject } from 'react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { dayStart, monthGrid, monthStart, monthTitle, weekdayNames, type DayRange } from './days'

export interface CalendarProps {
  open: boolean
  panelRef: RefObject<HTMLDivElement | null>
  now: number
  monthOffset: number
  onMonthOffset: (offset: number) => void
  counts: Map<number, number>
  range: DayRange | null
  onPick: (day: number) => void
  // Clears the range and closes the panel.
  onReset: () => void
}

export function Calendar({ open, panelRef, now, monthOffset, onMonthOffset, counts, range, onPick, onReset }: CalendarProps) {
  const { t, lang } = useI18n()
  const month = monthStart(now, monthOffset)
  const today = dayStart(now)
  const navButton =
    'inline-flex size-7 items-center justify-center rounded-md outline-none hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring'

  return (
    <div
      className={cn(
        'grid transition-[grid-template-rows,opacity] duration-200',
        open ? 'grid-rows-[1fr] opacity-100' : 'grid-rows-[0fr] opacity-0',
      )}
      inert={!open}
      data-open={open}
      // Where the bars above the list scroll (a short window), the panel comes into view once it has opened.
      onTransitionEnd={(e) => {
        if (open && e.target === e.currentTarget) panelRef.current?.scrollIntoView({ block: 'nearest' })
      }}
    >
      <div className="overflow-hidden">
        <div
          ref={panelRef}
          id="queue-calendar"
          className="mt-2 w-72 rounded-lg border bg-card p-3 shadow-sm"
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault()
              e.stopPropagation()
              onReset()
            }
          }}
        >
          <div className="mb-2 flex items-center gap-1">
            <button
              type="button"
              className={navButton}
              aria-label={monthTitle(lang, monthStart(now, monthOffset - 1))}
              title={monthTitle(lang, monthStart(now, monthOffset - 1))}
              onClick={() => onMonthOffset(monthOffset - 1)}
              data-month="previous"
            >
              <ChevronLeft className="size-4" />
            </button>
            <span className="flex-1 text-center text-sm font-medium first-letter:uppercase" data-month-title>
              {monthTitle(lang, month)}
            </span>
            <button
              type="button"
              className={navButton}
              aria-label={monthTitle(lang, monthStart(now, monthOffset + 1))}
              title={monthTitle(lang, monthStart(now, monthOffset + 1))}
              onClick={() => onMonthOffset(monthOffset + 1)}
              data-month="next"
            >
              <ChevronRight className="size-4" />
            </button>
            {range && (
              <button
                type="button"
                className="ml-1 rounded-sm text-xs text-emerald-700 underline-offset-2 outline-none hover:underline focus-visible:ring-[3px] focus-visible:ring-ring"
                onClick={onReset}
              >
                {t('calendar.reset')}
              </button>
            )}
          </div>
          <div className="grid grid-cols-7 gap-0.5 text-center text-[11px] text-muted-foreground">
            {weekdayNames(lang).map((name) => (
              <span key={name} className="py-1">
                {name}
              </span>
            ))}
          </div>
          <div className="grid grid-cols-7 gap-0.5" role="grid">
            {monthGrid(month).map((day, i) => {
              if (day === null) return <span key={`empty-${i}`} />
              const count = counts.get(day) ?? 0
              const end = range !== null && (day === range.from || day === range.to)
              const between = range !== null && day > range.from && day < range.to
              return (
                <button
                  key={day}
                  type="button"
                  data-day={new Date(day).getDate()}
                  disabled={count === 0}
                  title={count > 0 ? t('calendar.count', { n: count }) : undefined}
                  aria-pressed={end || between}
                  onClick={() => onPick(day)}
                  className={cn(
                    'relative flex h-8 flex-col items-center justify-center rounded-md text-xs outline-none',
                    'focus-visible:ring-[3px] focus-visible:ring-ring disabled:opacity-30',
                    end
                      ? 'bg-emerald-600 font-medium text-white'
                      : between
                        ? 'bg-emerald-100 text-emerald-900'
                        : count > 0 && 'hover:bg-muted',
                    !end && day === today && 'ring-1 ring-emerald-500',
                  )}
                >
                  {new Date(day).getDate()}
                  {count > 0 && !end && <span className="absolute bottom-1 size-1 rounded-full bg-emerald-500" />}
                </button>
              )
            })}
          </div>
        </div>
      </div>
    </div>
  )
}
