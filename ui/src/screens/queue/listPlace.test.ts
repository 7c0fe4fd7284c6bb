import { describe, expect, it } from 'vitest'
import type { VirtualItem } from '@tanstack/react-virtual'
import { listPlace, restoredOffset } from './listPlace'

const item = (index: number, key: string, start: number, size: number): VirtualItem => ({
  index,
  key,
  start,
  size,
  end: start + size,
  lane: 0,
})
// A header (34 px) and three rows (a measured 120, then estimates of 84).
const MEASURED = [item(0, 'h-1', 0, 34), item(1, 'a', 34, 120), item(2, 'b', 154, 84), item(3, 'c', 238, 84)]
const estimate = (i: number) => (i === 0 ? 34 : 84)

describe('the list place', () => {
  it('is anchored on the item at the top of the view', () => {
    expect(listPlace(200, MEASURED)).toMatchObject({ key: 'b', delta: 46, offset: 200 })
    expect(listPlace(0, MEASURED)).toMatchObject({ key: 'h-1', delta: 0 })
    expect(listPlace(0, [])).toBe(null)
  })

  it('comes back over the same items', () => {
    const place = listPlace(200, MEASURED)!
    expect(restoredOffset(place, ['h-1', 'a', 'b', 'c'], estimate)).toBe(200)
  })

  it('follows its anchor when items came or went above it', () => {
    const place = listPlace(200, MEASURED)!
    // A new job above: its row is estimated.
    expect(restoredOffset(place, ['h-1', 'new', 'a', 'b', 'c'], estimate)).toBe(284)
    // The first job gone.
    expect(restoredOffset(place, ['h-1', 'b', 'c'], estimate)).toBe(80)
  })

  it('keeps the offset when its anchor is gone', () => {
    const place = listPlace(200, MEASURED)!
    expect(restoredOffset(place, ['h-1', 'a', 'c'], estimate)).toBe(200)
  })
})
