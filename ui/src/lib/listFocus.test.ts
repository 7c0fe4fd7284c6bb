import { describe, expect, it } from 'vitest'
import { drawnWith, keyTarget, type Span } from './listFocus'

// Items of the given heights, one under the other.
function laid(...heights: number[]): Span[] {
  let start = 0
  return heights.map((h) => {
    const span = { start, end: start + h }
    start += h
    return span
  })
}

describe('keyTarget', () => {
  // Ten rows of 50 px; a page is 160 px.
  const rows = laid(...Array(10).fill(50))
  it.each([
    ['ArrowDown', 3, 4],
    ['ArrowUp', 3, 2],
    ['ArrowDown at the end', 9, null],
    ['ArrowUp at the start', 0, null],
    ['Home', 5, 0],
    ['End', 5, 9],
    ['Home on the first', 0, null],
    ['End on the last', 9, null],
    // The farthest row that starts within a page: 150 + 160 = 310, so row 6 (300).
    ['PageDown', 3, 6],
    ['PageUp', 6, 3],
    ['PageDown near the end', 8, 9],
    ['PageUp near the start', 1, 0],
    ['PageDown on the last', 9, null],
    ['Tab', 3, null],
  ] as [string, number, number | null][])('%s', (name, from, expected) => {
    expect(keyTarget(name.split(' ')[0], from, rows, 160)).toBe(expected)
  })

  it('moves at least one item when the next is taller than a page', () => {
    const tall = laid(50, 400, 400, 50)
    expect(keyTarget('PageDown', 0, tall, 160)).toBe(1)
    expect(keyTarget('PageDown', 1, tall, 160)).toBe(2)
    expect(keyTarget('PageUp', 3, tall, 160)).toBe(2)
  })

  it('passes over the items that are not stops', () => {
    // Day headers at 0 and 4.
    const items = laid(30, 80, 80, 80, 30, 80, 80)
    const isRow = (i: number) => i !== 0 && i !== 4
    expect(keyTarget('ArrowDown', 3, items, 200, isRow)).toBe(5)
    expect(keyTarget('ArrowUp', 5, items, 200, isRow)).toBe(3)
    expect(keyTarget('Home', 5, items, 200, isRow)).toBe(1)
    expect(keyTarget('ArrowUp', 1, items, 200, isRow)).toBe(null)
    expect(keyTarget('End', 1, items, 200, isRow)).toBe(6)
    // 30 + 200 = 230: rows 2 (110) and 3 (190) start within a page of row 1.
    expect(keyTarget('PageDown', 1, items, 200, isRow)).toBe(3)
    // 190 + 200 = 390: the header at 270 is passed over, rows 5 (300) and 6 (380) are within the page.
    expect(keyTarget('PageDown', 3, items, 200, isRow)).toBe(6)
    expect(keyTarget('PageUp', 6, items, 200, isRow)).toBe(3)
  })
})

describe('drawnWith', () => {
  const range = { startIndex: 10, endIndex: 14, overscan: 2, count: 100 }
  it('adds the kept item wherever it lies', () => {
    expect(drawnWith(null)(range)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 16])
    expect(drawnWith(12)(range)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 16])
    expect(drawnWith(50)(range)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 16, 50])
    expect(drawnWith(2)(range)).toEqual([2, 8, 9, 10, 11, 12, 13, 14, 15, 16])
    expect(drawnWith(100)(range)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 16])
  })
})
