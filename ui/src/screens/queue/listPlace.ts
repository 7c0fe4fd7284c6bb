// Where the queue list was scrolled when it left the page (another screen took its place), so that it comes
// back at the same place: the item at the top of the view, how far the view started below that item's top,
// and the heights measured so far. Anchored on an item rather than on a pixel offset, so that jobs added
// or removed meanwhile do not shift the view.
import type { VirtualItem } from '@tanstack/react-virtual'

export interface ListPlace {
  key: string
  delta: number
  offset: number
  measurements: VirtualItem[]
}

// What the list saves as it leaves: its scroll offset and its measurements (each item's start and size).
export function listPlace(offset: number, measurements: ArrayLike<VirtualItem>): ListPlace | null {
  const items = Array.from(measurements)
  let at = -1
  for (const item of items) {
    if (item.start > offset) break
    at++
  }
  if (at < 0) return null
  return { key: String(items[at].key), delta: offset - items[at].start, offset, measurements: items }
}

// The offset that shows the saved place again over the list's current items: the anchor's start, worked out
// from the saved heights (by key; an item not measured then takes its estimate), plus the delta. Without
// the anchor, the saved offset.
export function restoredOffset(place: ListPlace, keys: readonly string[], estimate: (index: number) => number): number {
  const sizes = new Map(place.measurements.map((m) => [String(m.key), m.size]))
  let start = 0
  for (let i = 0; i < keys.length; i++) {
    if (keys[i] === place.key) return start + place.delta
    start += sizes.get(keys[i]) ?? estimate(i)
  }
  return place.offset
}
