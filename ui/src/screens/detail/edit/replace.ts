// Literal find and replace in a segment's text, as the back end's replace_in_transcript does it: no
// pattern language, characters compared one by one, in either case when asked (each character's simple
// lower-case form), optionally only where the found text is not part of a longer word. The find bar's
// Replace changes the current match's paragraph this way; Replace all leaves it to the back end.
import type { Segment, SegmentEdit } from '../../../lib/bridge'

export interface LiteralMatch {
  matchCase: boolean
  wholeWords: boolean
}

// A letter, a number or a combining mark: part of a word.
const WORD_CHAR = /^[\p{Alphabetic}\p{N}\p{M}]$/u

export function isWordChar(c: string): boolean {
  return WORD_CHAR.test(c)
}

// The character's simple lower-case form: one character (İ gives i, not i and a dot).
function lower(c: string): string {
  const l = c.toLowerCase()
  return l.length === c.length ? l : Array.from(l)[0]
}

// The character ranges [from, to) of the matches, from the text's start, never overlapping.
function matchRanges(chars: string[], find: string[], how: LiteralMatch): [number, number][] {
  const m = find.length
  const found: [number, number][] = []
  if (m === 0) return found
  const fold = (c: string) => (how.matchCase ? c : lower(c))
  const pattern = find.map(fold)
  // next[q]: the longest proper prefix of pattern[0..q] that is also its suffix.
  const next = new Array<number>(m).fill(0)
  for (let q = 1, k = 0; q < m; q++) {
    while (k > 0 && pattern[q] !== pattern[k]) k = next[k - 1]
    if (pattern[q] === pattern[k]) k++
    next[q] = k
  }
  const wordStart = isWordChar(pattern[0])
  const wordEnd = isWordChar(pattern[m - 1])
  let q = 0
  for (let i = 0; i < chars.length; i++) {
    const c = fold(chars[i])
    while (q > 0 && pattern[q] !== c) q = next[q - 1]
    if (pattern[q] === c) q++
    if (q < m) continue
    const first = i + 1 - m
    const joinedBefore = how.wholeWords && wordStart && first > 0 && isWordChar(chars[first - 1])
    const joinedAfter = how.wholeWords && wordEnd && i + 1 < chars.length && isWordChar(chars[i + 1])
    if (joinedBefore || joinedAfter) {
      q = next[q - 1]
      continue
    }
    found.push([first, i + 1])
    q = 0
  }
  return found
}

// The text with every match of `find` replaced, and how many there were.
export function replaceLiteral(
  text: string,
  find: string,
  replacement: string,
  how: LiteralMatch,
): { text: string; count: number } {
  const chars = Array.from(text)
  const ranges = matchRanges(chars, Array.from(find), how)
  if (ranges.length === 0) return { text, count: 0 }
  let out = ''
  let copied = 0
  for (const [from, to] of ranges) {
    out += chars.slice(copied, from).join('') + replacement
    copied = to
  }
  return { text: out + chars.slice(copied).join(''), count: ranges.length }
}

// The edits that replace `find` in the segments [first, first + count) of the list, and how many
// replacements they make; a segment whose text would stay as it is needs no edit.
export function replaceInSegments(
  segments: readonly Segment[],
  first: number,
  count: number,
  find: string,
  replacement: string,
  how: LiteralMatch,
): { edits: SegmentEdit[]; count: number } {
  const edits: SegmentEdit[] = []
  let total = 0
  for (let index = first; index < first + count && index < segments.length; index++) {
    const from = segments[index].text
    const replaced = replaceLiteral(from, find, replacement, how)
    total += replaced.count
    if (replaced.text !== from) edits.push({ index, from, to: replaced.text })
  }
  return { edits, count: total }
}
