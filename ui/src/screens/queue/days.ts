// Days of the queue list: the date a job is grouped by, local day starts, the list items grouped by day,
// the day and range labels, picking days in the calendar and the calendar's month grid.
import { dateLocale } from '../../i18n/languages'
import type { Lang } from '../../i18n/texts'
import type { Job } from '../../lib/bridge'

export type GroupBy = 'recorded' | 'added'

// A range of local day starts, from <= to.
export interface DayRange {
  from: number
  to: number
}

// The last millisecond of a day, added to a range's `to` for the archive search.
export const DAY_END_MS = 86_399_999

export function jobDate(job: Pick<Job, 'recordedAt' | 'createdAt'>, groupBy: GroupBy): number {
  if (groupBy === 'added') return job.createdAt
  return job.recordedAt ?? job.createdAt
}

// Local midnight of the day that holds `ms`.
export function dayStart(ms: number): number {
  const d = new Date(ms)
  d.setHours(0, 0, 0, 0)
  return d.getTime()
}

// The local day start `days` days from the day of `day` (daylight saving changes included).
export function shiftDays(day: number, days: number): number {
  const d = new Date(day)
  d.setDate(d.getDate() + days)
  d.setHours(0, 0, 0, 0)
  return d.getTime()
}

export type ListItem = { kind: 'header'; key: string; day: number } | { kind: 'row'; key: string; job: Job }

export function inRange(day: number, range: DayRange | null): boolean {
  return range === null || (day >= range.from && day <= range.to)
}

// The job day of each job object, per grouping mode. A job's record is replaced whole when it changes
// (the cache keeps an unchanged job's object across snapshots), so each object's day is reckoned once:
// a new snapshot of a large archive does not work out ten thousand local midnights again.
const recordedDays = new WeakMap<Job, number>()
const addedDays = new WeakMap<Job, number>()

// The local day start of the job's date in the grouping mode.
export function jobDay(job: Job, groupBy: GroupBy): number {
  const days = groupBy === 'added' ? addedDays : recordedDays
  let day = days.get(job)
  if (day === undefined) {
    day = dayStart(jobDate(job, groupBy))
    days.set(job, day)
  }
  return day
}

interface Dated {
  job: Job
  index: number
  date: number
  day: number
}

// For each day group in display order one header ("h-" and the day) followed by its jobs. Newest first
// orders the groups and the jobs within them by date descending, oldest first ascending. Jobs of equal
// date keep their snapshot order.
export function listItems(jobs: Job[], groupBy: GroupBy, newestFirst: boolean, range: DayRange | null): ListItem[] {
  const dated: Dated[] = []
  for (let index = 0; index < jobs.length; index++) {
    const job = jobs[index]
    const day = jobDay(job, groupBy)
    if (inRange(day, range)) dated.push({ job, index, date: jobDate(job, groupBy), day })
  }
  const sign = newestFirst ? -1 : 1
  dated.sort((a, b) => sign * (a.day - b.day) || sign * (a.date - b.date) || a.index - b.index)
  const items: ListItem[] = []
  let current: number | null = null
  for (const entry of dated) {
    if (entry.day !== current) {
      current = entry.day
      items.push({ kind: 'header', key: `h-${entry.day}`, day: entry.day })
    }
    items.push({ kind: 'row', key: entry.job.id, job: entry.job })
  }
  return items
}

// For every day, how many jobs (all of them, whatever the range) fall on it.
export function dayCounts(jobs: Job[], groupBy: GroupBy): Map<number, number> {
  const counts = new Map<number, number>()
  for (const job of jobs) {
    const day = jobDay(job, groupBy)
    counts.set(day, (counts.get(day) ?? 0) + 1)
  }
  return counts
}

const formats = new Map<string, Intl.DateTimeFormat>()

function format(lang: Lang, options: Intl.DateTimeFormatOptions, ms: number): string {
  const key = lang + JSON.stringify(options)
  let f = formats.get(key)
  if (!f) {
    f = new Intl.DateTimeFormat(dateLocale(lang), options)
    formats.set(key, f)
  }
  return f.format(new Date(ms))
}

const yearOf = (ms: number) => new Date(ms).getFullYear()

// Numeric day and long month, with the year only when it is not the current one.
function dayAndMonth(lang: Lang, day: number, now: number): string {
  const withYear = yearOf(day) !== yearOf(now)
  return format(lang, { day: 'numeric', month: 'long', ...(withYear ? { year: 'numeric' } : {}) }, day)
}

export type DayWord = 'today' | 'yesterday'

// Today, yesterday, or the date.
export function dayLabel(lang: Lang, day: number, now: number): { word: DayWord } | { date: string } {
  const today = dayStart(now)
  if (day === today) return { word: 'today' }
  if (day === shiftDays(today, -1)) return { word: 'yesterday' }
  return { date: dayAndMonth(lang, day, now) }
}

// One day: "5 марта"; days of one month: "3–5 марта"; else "28 февр. — 3 мар.", the years on both ends
// when either is not the current one.
export function rangeLabel(lang: Lang, range: DayRange, now: number): string {
  const { from, to } = range
  if (from === to) return dayAndMonth(lang, from, now)
  const a = new Date(from)
  const b = new Date(to)
  if (a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()) {
    const tail = format(lang, { day: 'numeric', month: 'long' }, to)
    const year = b.getFullYear() !== yearOf(now) ? ` ${b.getFullYear()}` : ''
    return `${a.getDate()}–${tail}${year}`
  }
  const withYear = a.getFullYear() !== yearOf(now) || b.getFullYear() !== yearOf(now)
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short', ...(withYear ? { year: 'numeric' } : {}) }
  return `${format(lang, options, from)} — ${format(lang, options, to)}`
}

// Picking day d: no range gives d..d; the same one-day range clears it; another one-day range spans
// both days; a range of several days starts again on d.
export function pickDay(range: DayRange | null, d: number): DayRange | null {
  if (range === null) return { from: d, to: d }
  if (range.from === range.to) {
    if (range.from === d) return null
    return { from: Math.min(range.from, d), to: Math.max(range.from, d) }
  }
  return { from: d, to: d }
}

// The first day of the month `offset` months from the month of `now`.
export function monthStart(now: number, offset: number): number {
  const d = new Date(now)
  return new Date(d.getFullYear(), d.getMonth() + offset, 1).getTime()
}

export function monthTitle(lang: Lang, month: number): string {
  return format(lang, { month: 'long', year: 'numeric' }, month)
}

// Short weekday names from Monday to Sunday.
export function weekdayNames(lang: Lang): string[] {
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => format(lang, { weekday: 'short' }, new Date(2024, 0, 1 + i).getTime()))
}

// The month's days as local day starts in weeks that start on Monday; null fills the cells before the
// first day and after the last.
export function monthGrid(month: number): (number | null)[] {
  const first = new Date(month)
  const year = first.getFullYear()
  const m = first.getMonth()
  const days = new Date(year, m + 1, 0).getDate()
  const lead = (first.getDay() + 6) % 7
  const cells: (number | null)[] = Array(lead).fill(null)
  for (let d = 1; d <= days; d++) cells.push(new Date(year, m, d).getTime())
  while (cells.length % 7 !== 0) cells.push(null)
  return cells
}
