import { describe, expect, it } from 'vitest'
import type { Segment } from '../../lib/bridge'
import {
  currentParagraph,
  dragActive,
  groupParagraphs,
  highlightPieces,
  jumpTarget,
  keptOrder,
  matchParagraphs,
  paragraphAt,
  paragraphKey,
  paragraphName,
  samePlaces,
  speakerList,
  speakerName,
  stepMatch,
  summaryHeightAt,
  summaryHeightByKey,
  summaryHeightLimit,
  walkOptions,
  type Paragraph,
} from './model'

const seg = (startMs: number, endMs: number, speaker: string | null = 'speaker_00', text = 't'): Segment => ({
  startMs,
  endMs,
  text,
  speaker,
})
const spans = (paragraphs: Paragraph[]) => paragraphs.map((p) => [p.startMs, p.endMs])

describe('groupParagraphs', () => {
  it.each([
    ['a pause of exactly 1500 ms joins', [seg(0, 1000), seg(2500, 4000)], [[0, 4000]]],
    ['1501 ms opens a new one', [seg(0, 1000), seg(2501, 4000)], [[0, 1000], [2501, 4000]]],
    ['a span of exactly 15000 ms joins', [seg(0, 5000), seg(5000, 15000)], [[0, 15000]]],
    ['a span past 15000 ms opens a new one', [seg(0, 5000), seg(5000, 15001)], [[0, 5000], [5000, 15001]]],
    ['one long segment stands alone', [seg(0, 20000), seg(20000, 21000)], [[0, 20000], [20000, 21000]]],
    ['another speaker opens a new one', [seg(0, 1000), seg(1000, 2000, 'speaker_01')], [[0, 1000], [1000, 2000]]],
    ['two without speaker join', [seg(0, 1000, null), seg(1000, 2000, null)], [[0, 2000]]],
    ['none and a label do not', [seg(0, 1000, null), seg(1000, 2000)], [[0, 1000], [1000, 2000]]],
    ['the first pause counts from 0', [seg(1600, 2000)], [[1600, 2000]]],
    ['nothing gives nothing', [], []],
  ] as [string, Segment[], number[][]][])('%s', (_, segments, expected) => {
    expect(spans(groupParagraphs(segments))).toEqual(expected)
  })

  it('joins the texts with one blank and keeps the speaker', () => {
    const [p] = groupParagraphs([seg(0, 1000, 'Анна', 'Добрый'), seg(1000, 2000, 'Анна', 'день.')])
    expect(p).toEqual({ startMs: 0, endMs: 2000, text: 'Добрый день.', speaker: 'Анна', firstSegment: 0, segmentCount: 2 })
  })
})

const P = (startMs: number, endMs: number): Paragraph => ({
  startMs,
  endMs,
  text: '',
  speaker: null,
  firstSegment: 0,
  segmentCount: 1,
})
const PARAS = [P(1000, 3000), P(5000, 8000), P(10000, 12000)]

describe('currentParagraph', () => {
  it.each([
    [0, -1],
    [749, -1],
    [750, 0],
    [4000, 0],
    [4750, 1],
    [9000, 1],
    [60000, 2],
  ])('at %i ms: %i', (time, expected) => {
    expect(currentParagraph(PARAS, time)).toBe(expected)
  })
})

describe('the paragraphs in the list', () => {
  // A, B, C, D, E by turns of two speakers; B given A's speaker joins A, B and C.
  const turns = ['speaker_00', 'speaker_01', 'speaker_00', 'speaker_01', 'speaker_00']
  const five = groupParagraphs(turns.map((s, i) => seg(i * 1000, i * 1000 + 900, s)))
  const joined = groupParagraphs(turns.map((s, i) => seg(i * 1000, i * 1000 + 900, i === 1 ? 'speaker_00' : s)))
  const keys = (paragraphs: Paragraph[]) => paragraphs.map((_, i) => paragraphKey(paragraphs, i))

  it('keep their keys while those before them join', () => {
    expect(keys(five)).toEqual(['0:0', '1000:0', '2000:0', '3000:0', '4000:0'])
    expect(keys(joined)).toEqual(['0:0', '3000:0', '4000:0'])
  })

  it('tell apart paragraphs of one start', () => {
    expect(keys([P(0, 0), P(0, 10), P(0, 20), P(5, 9)])).toEqual(['0:0', '0:1', '0:2', '5:0'])
  })

  it.each([
    ["the joined paragraph holds B's start", joined, 1000, 0],
    ['D holds its own start', joined, 3000, 1],
    ['past the end: the last', joined, 99_000, 2],
    ['before the first: the first', [P(500, 900)], 0, 0],
    ['none in none', [], 0, -1],
  ] as [string, Paragraph[], number, number][])('%s', (_, paragraphs, time, expected) => {
    expect(paragraphAt(paragraphs, time)).toBe(expected)
  })

  const retold = groupParagraphs(turns.map((s, i) => seg(i * 1000, i * 1000 + 900, i === 2 ? null : s, 'x')))
  const moved = groupParagraphs(turns.map((s, i) => seg(i * 1000, i * 1000 + (i === 4 ? 950 : 900), s)))
  it.each([
    ['other texts and speakers stand at the same places', retold, true],
    ['a paragraph that joined its neighbours does not', joined, false],
    ['an end moved does not', moved, false],
    ['a paragraph more does not', [...five, P(9000, 9500)], false],
  ] as [string, Paragraph[], boolean][])('%s', (_, other, expected) => {
    expect(samePlaces(five, other)).toBe(expected)
  })

  it('are named by time stamp, speaker and text', () => {
    expect(paragraphName('0:05', 'Спикер 2', 'Добрый день.')).toBe('0:05, Спикер 2, Добрый день.')
    expect(paragraphName('1:00:05', null, 'Text.')).toBe('1:00:05, Text.')
  })
})

describe('matchParagraphs', () => {
  const hit = (startMs: number, words: string[]) => ({ startMs, endMs: startMs + 100, words })

  it('three hits in two paragraphs give two matches with their words', () => {
    const hits = [hit(1000, ['бюджет']), hit(2000, ['бюджета']), hit(9000, ['Бюджет'])]
    const m = matchParagraphs(PARAS, hits)
    expect(m.matched).toEqual([0, 2])
    expect(m.words.get(0)).toEqual(['бюджет', 'бюджета'])
    expect(m.words.get(2)).toEqual(['Бюджет'])
  })

  it('a hit after the last paragraph ends the walk', () => {
    expect(matchParagraphs(PARAS, [hit(13000, ['x']), hit(1000, ['y'])]).matched).toEqual([])
  })

  it('walks the match position around both ends', () => {
    expect([stepMatch(0, 1, 2), stepMatch(1, 1, 2), stepMatch(0, -1, 2), stepMatch(0, 1, 0)]).toEqual([1, 0, 1, 0])
  })
})

describe('highlightPieces', () => {
  const marked = (text: string, words: string[]) =>
    highlightPieces(text, words).map((p) => (p.marked ? `[${p.text}]` : p.text)).join('')

  it.each([
    ['Бюджет и бюджета', ['бюджет'], '[Бюджет] и [бюджет]а'],
    ['бюджета', ['бюджет', 'бюджета'], '[бюджет]а'],
    ['бюджета', ['бюджета', 'бюджет'], '[бюджета]'],
    ['a.b aXb', ['a.b'], '[a.b] aXb'],
    ['(1+2)', ['(1+2)'], '[(1+2)]'],
    ['nothing here', ['word'], 'nothing here'],
    ['text', [], 'text'],
  ])('%s with %j', (text, words, expected) => {
    expect(marked(text, words)).toBe(expected)
  })
})

describe('jumpTarget', () => {
  it.each([
    ['inside a paragraph', 6000, 1],
    ['at its start', 5000, 1],
    ['at its end', 8000, 1],
    ['between two: the next', 9000, 2],
    ['before the first', 0, 0],
    ['after the last: none', 13000, -1],
  ])('%s', (_, time, expected) => {
    expect(jumpTarget(PARAS, time)).toBe(expected)
  })
})

describe('speakers', () => {
  const numbered = (n: number) => `Спикер ${n}`

  it.each([
    ['speaker_00', 'Спикер 1'],
    ['speaker_07', 'Спикер 8'],
    ['speaker_12', 'Спикер 13'],
    ['Анна', 'Анна'],
    ['speaker_', 'speaker_'],
    ['speaker_x', 'speaker_x'],
  ])('%s shows as %s', (label, shown) => {
    expect(speakerName(label, numbered)).toBe(shown)
  })

  it('lists the labels by first appearance, without empty ones', () => {
    const segments = [seg(0, 1, 'speaker_01'), seg(1, 2, null), seg(2, 3, 'speaker_00'), seg(3, 4, 'speaker_01')]
    expect(speakerList(segments)).toEqual(['speaker_01', 'speaker_00'])
  })

  it.each([
    [3, 0, false],
    [2, 3, false],
    [4, 0, true],
    [3, 3, true],
  ])('a move of %i, %i px activates a drag: %s', (dx, dy, active) => {
    expect(dragActive(dx, dy)).toBe(active)
  })
})

describe('summary separator', () => {
  it.each([
    // h0, window, separator top, limit
    [180, 1000, 400, 550],
    [180, 1000, 900, 110],
    [50, 400, 390, 80],
  ])('h0 %i, window %i, top %i: at most %i', (h0, win, top, limit) => {
    expect(summaryHeightLimit(h0, win, top)).toBeCloseTo(limit)
  })

  it('keeps the height between 80 px and the limit', () => {
    expect([summaryHeightAt(180, -500, 300), summaryHeightAt(180, 60, 300), summaryHeightAt(180, 500, 300)]).toEqual([
      80, 240, 300,
    ])
  })
})

describe('the separator by keys', () => {
  it.each([
    ['ArrowDown', 180, 300, 190],
    ['ArrowDown', 295, 300, 300],
    ['ArrowUp', 180, 300, 170],
    ['ArrowUp', 85, 300, 80],
    ['ArrowUp', 0, 300, 80],
    ['Home', 180, 300, 80],
    ['End', 180, 300, 300],
    ['Enter', 180, 300, null],
  ])('%s from %i px, at most %i: %s', (key, h0, limit, expected) => {
    expect(summaryHeightByKey(key, h0, limit)).toBe(expected)
  })
})

describe('the speaker selector', () => {
  it('keeps the order it held while the speakers reorder', () => {
    expect(keptOrder(null, ['b', 'a'])).toEqual(['b', 'a'])
    expect(keptOrder(['a', 'b', 'c'], ['b', 'c', 'a'])).toEqual(['a', 'b', 'c'])
    // A speaker gone drops out; a new one comes last.
    expect(keptOrder(['a', 'b', 'c'], ['c', 'speaker_03', 'a'])).toEqual(['a', 'c', 'speaker_03'])
  })

  it.each([
    ['ArrowDown', 'a', 'b'],
    ['ArrowDown', '__new', '__new'],
    ['ArrowUp', 'b', 'a'],
    ['ArrowUp', 'a', 'a'],
    ['Home', 'c', 'a'],
    ['PageUp', 'c', 'a'],
    ['End', 'a', '__new'],
    ['PageDown', 'a', '__new'],
  ])('%s from %s walks to %s', (key, from, to) => {
    expect(walkOptions(['a', 'b', 'c', '__new'], from, key)).toBe(to)
  })
})
