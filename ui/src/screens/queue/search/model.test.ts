import { describe, expect, it } from 'vitest'
import type { SearchHit } from '../../../lib/bridge'
import {
  downloadPercent,
  groupDate,
  groupHits,
  groupLength,
  highlightParts,
  highlightPieces,
  hitSpeaker,
  hitTime,
  searchFilter,
} from './model'

// The marked parts only, in order.
const marked = (snippet: string, query: string) =>
  highlightParts(snippet, highlightPieces(query))
    .filter((p) => p.marked)
    .map((p) => p.text)

describe('highlighting', () => {
  it.each([
    ['blanks and double quotes split; the comma stays', 'план, "бюджет" 2025', ['план,', 'бюджет', '2025']],
    ['runs of blanks and quotes, tabs', '  "а б"\t""  мир  ', ['мир']],
    ['pieces under two characters are dropped', 'a b я', []],
    ['two characters count, surrogate pairs as one', 'пл 👍', ['пл']],
  ])('pieces: %s', (_, query, expected) => {
    expect(highlightPieces(query)).toEqual(expected)
  })

  it.each([
    ['the pieces of a mixed query', 'план, "бюджет" 2025', 'План, бюджет и 2025 год; план на бюджет', ['План,', 'бюджет', '2025', 'бюджет']],
    ['case-insensitive, inside longer words', 'план', 'ПЛАНИРОВАНИЕ и распланировали', ['ПЛАН', 'план']],
    ['pattern specials are literal', 'a.b (x+y)', 'aab a.b (x+y) x+y', ['a.b', '(x+y)']],
    ['brackets, backslash and slash', '[a] c\\d e/f', '[a] a c\\d cd e/f', ['[a]', 'c\\d', 'e/f']],
    ['no pieces: nothing marked', 'а б', 'а б в', []],
    ['the first piece of the query wins where both start', 'пл план', 'план', ['пл']],
  ])('%s', (_, query, snippet, expected) => {
    expect(marked(snippet, query)).toEqual(expected)
  })

  it('keeps every character of the snippet, markup included, as text', () => {
    const snippet = '<b>план</b> & "бюджет"'
    const parts = highlightParts(snippet, highlightPieces('план бюджет'))
    expect(parts.map((p) => p.text).join('')).toBe(snippet)
    expect(parts).toEqual([
      { text: '<b>', marked: false },
      { text: 'план', marked: true },
      { text: '</b> & "', marked: false },
      { text: 'бюджет', marked: true },
      { text: '"', marked: false },
    ])
    expect(highlightParts('', ['пл'])).toEqual([])
    expect(highlightParts('текст', [])).toEqual([{ text: 'текст', marked: false }])
  })
})

const hit = (jobId: string, startMs: number, fields: Partial<SearchHit> = {}): SearchHit => ({
  jobId,
  jobTitle: `title-${jobId}`,
  sourcePath: `/a/${jobId}.wav`,
  recordedAt: null,
  createdAt: 0,
  durationMs: null,
  startMs,
  endMs: startMs + 1000,
  speaker: null,
  snippet: '',
  score: 0,
  ...fields,
})

describe('groups', () => {
  it('orders groups by their first hit and keeps the hits in arrival order', () => {
    const hits = ['A', 'B', 'A', 'A', 'B', 'A', 'A'].map((id, i) => hit(id, i * 1000))
    const groups = groupHits(hits)
    expect(groups.map((g) => [g.jobId, g.hits.map((h) => h.startMs)])).toEqual([
      ['A', [0, 2000, 3000, 5000, 6000]],
      ['B', [1000, 4000]],
    ])
    expect(groups[0].first).toBe(hits[0])
    expect(groupHits([])).toEqual([])
  })

  it.each([
    [0, '1 мин', '1 min'],
    [59_999, '1 мин', '1 min'],
    [119_999, '1 мин', '1 min'],
    [45 * 60_000 + 59_000, '45 мин', '45 min'],
    [3_599_999, '59 мин', '59 min'],
    [3_600_000, '1 ч 0 мин', '1 h 0 min'],
    [2 * 3_600_000 + 5 * 60_000 + 59_999, '2 ч 5 мин', '2 h 5 min'],
  ])('length of %i ms', (ms, ru, en) => {
    expect([groupLength('ru', ms), groupLength('en', ms)]).toEqual([ru, en])
  })

  it('dates the group by the recording date, else the date added', () => {
    const added = new Date(2026, 2, 5, 12).getTime()
    const recorded = new Date(2025, 10, 30, 12).getTime()
    expect(groupDate('en', { recordedAt: null, createdAt: added })).toBe('Mar 5, 2026')
    expect(groupDate('en', { recordedAt: recorded, createdAt: added })).toBe('Nov 30, 2025')
    expect(groupDate('ru', { recordedAt: null, createdAt: added })).toMatch(/^5 мар\.? 2026/)
  })
})

describe('one hit', () => {
  it.each([
    [0, '00:00'],
    [999, '00:00'],
    [65_000, '01:05'],
    [59 * 60_000 + 59_999, '59:59'],
    [3_600_000, '1:00:00'],
    [10 * 3_600_000 + 4 * 60_000 + 7_000, '10:04:07'],
    [-5, '00:00'],
  ])('time of %i ms', (ms, expected) => {
    expect(hitTime(ms)).toBe(expected)
  })

  it.each([
    ['speaker_00', 'Спикер 1'],
    ['speaker_0', 'Спикер 1'],
    ['speaker_11', 'Спикер 12'],
    ['speaker_', 'Спикер'],
    ['speaker_x', 'Спикер'],
    ['speaker_1a', 'Спикер'],
    ['Анна', 'Анна'],
    ['Speaker_01', 'Speaker_01'],
    [null, null],
  ])('speaker %s', (label, expected) => {
    expect(hitSpeaker(label, 'Спикер')).toBe(expected)
  })
})

describe('filter and download', () => {
  it('sends all eight keys', () => {
    expect(searchFilter({ from: null, to: null }, false)).toEqual({
      from: null,
      to: null,
      speaker: null,
      folder: null,
      language: null,
      status: null,
      noteColor: null,
      showAll: false,
    })
    expect(searchFilter({ from: 1, to: 86_400_000 }, true)).toMatchObject({ from: 1, to: 86_400_000, showAll: true })
  })

  const progress = (downloaded: number, total: number | null) => ({
    model: 'e5-small',
    file: 'model.onnx',
    downloaded,
    total,
    state: 'downloading' as const,
    error: null,
  })
  it.each([
    [progress(0, 100), 0],
    [progress(333, 1000), 33],
    [progress(335, 1000), 34],
    [progress(1000, 1000), 100],
    [progress(50, 0), null],
    [progress(50, null), null],
    [null, null],
  ])('percent of %o', (p, expected) => {
    expect(downloadPercent(p)).toBe(expected)
  })
})
