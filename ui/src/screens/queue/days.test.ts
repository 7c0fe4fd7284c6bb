import { describe, expect, it } from 'vitest'
import type { Job } from '../../lib/bridge'
import {
  dayCounts,
  dayLabel,
  dayStart,
  jobDate,
  listItems,
  monthGrid,
  monthStart,
  monthTitle,
  pickDay,
  rangeLabel,
  weekdayNames,
  type DayRange,
} from './days'

const day = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime()
const at = (y: number, m: number, d: number, h: number) => new Date(y, m - 1, d, h).getTime()
const NOW = at(2026, 3, 5, 10)

function job(id: string, createdAt: number, recordedAt: number | null = null): Job {
  return { id, createdAt, recordedAt } as Job
}

describe('grouping', () => {
  it('groups by the recording date, else the date added; in added mode always by the date added', () => {
    const recorded = job('a', at(2026, 3, 5, 9), at(2026, 2, 1, 8))
    const unrecorded = job('b', at(2026, 3, 4, 9))
    expect(jobDate(recorded, 'recorded')).toBe(at(2026, 2, 1, 8))
    expect(jobDate(unrecorded, 'recorded')).toBe(at(2026, 3, 4, 9))
    expect(jobDate(recorded, 'added')).toBe(at(2026, 3, 5, 9))
    expect(dayStart(at(2026, 3, 5, 23))).toBe(day(2026, 3, 5))
  })

  const jobs = [
    job('old', at(2026, 3, 3, 9)),
    job('morning', at(2026, 3, 5, 8)),
    job('evening', at(2026, 3, 5, 20)),
    job('recorded-earlier', at(2026, 3, 5, 9), at(2026, 3, 4, 12)),
  ]
  const keys = (items: ReturnType<typeof listItems>) => items.map((i) => i.key)

  it.each([
    ['recorded, newest first', 'recorded', true, null, ['h-5', 'evening', 'morning', 'h-4', 'recorded-earlier', 'h-3', 'old']],
    ['recorded, oldest first', 'recorded', false, null, ['h-3', 'old', 'h-4', 'recorded-earlier', 'h-5', 'morning', 'evening']],
    ['added, newest first', 'added', true, null, ['h-5', 'evening', 'recorded-earlier', 'morning', 'h-3', 'old']],
    ['a range of one day', 'recorded', true, { from: day(2026, 3, 4), to: day(2026, 3, 4) }, ['h-4', 'recorded-earlier']],
    ['a range hiding everything', 'recorded', true, { from: day(2026, 1, 1), to: day(2026, 1, 2) }, []],
  ] as const)('%s', (_, groupBy, newestFirst, range, expected) => {
    const items = listItems(jobs, groupBy, newestFirst, range as DayRange | null)
    const named = keys(items).map((k) => (k.startsWith('h-') ? `h-${new Date(Number(k.slice(2))).getDate()}` : k))
    expect(named).toEqual(expected)
  })

  it('counts every job on its day, whatever the range', () => {
    const counts = dayCounts(jobs, 'recorded')
    expect(counts.get(day(2026, 3, 5))).toBe(2)
    expect(counts.get(day(2026, 3, 4))).toBe(1)
    expect(dayCounts(jobs, 'added').get(day(2026, 3, 5))).toBe(3)
  })
})

describe('day labels', () => {
  it.each([
    ['ru', day(2026, 3, 5), { word: 'today' }],
    ['ru', day(2026, 3, 4), { word: 'yesterday' }],
    ['ru', day(2026, 3, 3), { date: '3 марта' }],
    ['en', day(2026, 3, 3), { date: 'March 3' }],
    ['ru', day(2025, 12, 31), { date: '31 декабря 2025 г.' }],
    ['en', day(2025, 12, 31), { date: 'December 31, 2025' }],
  ] as const)('%s %s', (lang, d, label) => expect(dayLabel(lang, d, NOW)).toEqual(label))

  it('finds yesterday across the turn of a month and a year', () => {
    expect(dayLabel('en', day(2025, 12, 31), at(2026, 1, 1, 0))).toEqual({ word: 'yesterday' })
    expect(dayLabel('en', day(2026, 2, 28), at(2026, 3, 1, 12))).toEqual({ word: 'yesterday' })
  })
})

describe('range labels', () => {
  it.each([
    ['ru', [2026, 3, 5], [2026, 3, 5], '5 марта'],
    ['en', [2026, 3, 5], [2026, 3, 5], 'March 5'],
    ['ru', [2025, 3, 5], [2025, 3, 5], '5 марта 2025 г.'],
    ['ru', [2026, 3, 3], [2026, 3, 5], '3–5 марта'],
    ['en', [2026, 3, 3], [2026, 3, 5], '3–March 5'],
    ['ru', [2025, 3, 3], [2025, 3, 5], '3–5 марта 2025'],
    ['ru', [2026, 2, 27], [2026, 3, 2], '27 февр. — 2 мар.'],
    ['en', [2026, 2, 27], [2026, 3, 2], 'Feb 27 — Mar 2'],
    ['en', [2025, 12, 30], [2026, 1, 2], 'Dec 30, 2025 — Jan 2, 2026'],
  ] as const)('%s %o to %o', (lang, from, to, label) => {
    expect(rangeLabel(lang, { from: day(from[0], from[1], from[2]), to: day(to[0], to[1], to[2]) }, NOW)).toBe(label)
  })
})

describe('calendar', () => {
  const d = (n: number) => day(2026, 3, n)
  it.each([
    ['no range: one day', null, 5, { from: d(5), to: d(5) }],
    ['the same day again clears it', { from: d(5), to: d(5) }, 5, null],
    ['10 then 3 gives 3 to 10', { from: d(10), to: d(10) }, 3, { from: d(3), to: d(10) }],
    ['3 then 10 gives 3 to 10', { from: d(3), to: d(10) }, 10, { from: d(10), to: d(10) }],
    ['a third day starts again', { from: d(3), to: d(10) }, 7, { from: d(7), to: d(7) }],
  ] as const)('%s', (_, range, picked, next) => {
    expect(pickDay(range as DayRange | null, d(picked))).toEqual(next)
  })

  it('lays out a month in weeks from Monday', () => {
    // March 2026 begins on a Sunday: six empty cells before it, 31 days, five cells after.
    const cells = monthGrid(monthStart(NOW, 0))
    expect(cells).toHaveLength(42)
    expect(cells.slice(0, 7)).toEqual([null, null, null, null, null, null, d(1)])
    expect(cells[36]).toBe(d(31))
    expect(cells.slice(37).every((c) => c === null)).toBe(true)
    // June 2026 begins on a Monday and ends on a Tuesday.
    const june = monthGrid(monthStart(NOW, 3))
    expect(june[0]).toBe(day(2026, 6, 1))
    expect(june).toHaveLength(35)
  })

  it('moves by months across years', () => {
    expect(monthStart(NOW, -3)).toBe(day(2025, 12, 1))
    expect(monthStart(NOW, 10)).toBe(day(2027, 1, 1))
    expect(monthTitle('en', monthStart(NOW, 0))).toBe('March 2026')
    expect(monthTitle('ru', monthStart(NOW, 0))).toBe('март 2026 г.')
  })

  it('names the weekdays from Monday', () => {
    expect(weekdayNames('en')).toEqual(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'])
    expect(weekdayNames('ru')).toEqual(['пн', 'вт', 'ср', 'чт', 'пт', 'сб', 'вс'])
  })
})
