// The pure rules of the job detail screen: paragraphs from segments, the paragraph playback is in, word
// hits to matched paragraphs, the highlighted pieces of a paragraph, the paragraph a result by meaning
// jumps to, the paragraphs' keys and spoken names, the speaker list with its colours and display names,
// the speaker selector's order and walk, and the summary separator's bounds and keys.
import type { Segment, WordHit } from '../../lib/bridge'

export interface Paragraph {
  startMs: number
  endMs: number
  text: string
  speaker: string | null
  // Its segments: the place of the first in the transcript's list, and how many.
  firstSegment: number
  segmentCount: number
}

// A pause longer than this, or a paragraph that would span longer than the next constant, starts anew.
export const PARAGRAPH_GAP_MS = 1500
export const PARAGRAPH_SPAN_MS = 15000

// Consecutive segments of one speaker join while the pause between them is at most 1500 ms and the
// paragraph spans at most 15000 ms. A missing speaker is a value of its own.
export function groupParagraphs(segments: readonly Segment[]): Paragraph[] {
  const paragraphs: Paragraph[] = []
  let current: Paragraph | null = null
  let previousEnd = 0
  segments.forEach((segment, index) => {
    const speaker = segment.speaker ?? null
    const opens =
      current === null ||
      segment.startMs - previousEnd > PARAGRAPH_GAP_MS ||
      segment.endMs - current.startMs > PARAGRAPH_SPAN_MS ||
      speaker !== current.speaker
    if (opens) {
      current = {
        startMs: segment.startMs,
        endMs: segment.endMs,
        text: segment.text,
        speaker,
        firstSegment: index,
        segmentCount: 1,
      }
      paragraphs.push(current)
    } else {
      current!.text += ' ' + segment.text
      current!.endMs = segment.endMs
      current!.segmentCount++
    }
    previousEnd = segment.endMs
  })
  return paragraphs
}

// Whether two lists hold paragraphs at the same places: the same times over the same segments, one for one
// (their texts and speakers may differ).
export function samePlaces(a: readonly Paragraph[], b: readonly Paragraph[]): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) {
    const x = a[i]
    const y = b[i]
    if (x.startMs !== y.startMs || x.endMs !== y.endMs || x.firstSegment !== y.firstSegment) return false
    if (x.segmentCount !== y.segmentCount) return false
  }
  return true
}

// A paragraph's key in the list: its start, counted among earlier paragraphs of the same start. It stays
// with the paragraph while the paragraphs around it join or part, so that what a row holds (a choice
// being sent, the focus) never passes to another paragraph that takes its place.
export function paragraphKey(paragraphs: readonly Paragraph[], index: number): string {
  const start = paragraphs[index].startMs
  let same = 0
  while (index - same > 0 && paragraphs[index - same - 1].startMs === start) same++
  return `${start}:${same}`
}

// The paragraph that holds the time `timeMs` now: the last one that starts at or before it, else the
// first; -1 when there is none.
export function paragraphAt(paragraphs: readonly Paragraph[], timeMs: number): number {
  if (paragraphs.length === 0) return -1
  let found = 0
  for (let i = 1; i < paragraphs.length && paragraphs[i].startMs <= timeMs; i++) found = i
  return found
}

// What a screen reader reads for a paragraph: its time stamp, its speaker's name when it has one, and its
// text.
export function paragraphName(stamp: string, speaker: string | null, text: string): string {
  return [stamp, speaker, text].filter((part) => part !== null && part !== '').join(', ')
}

// Playback counts as inside a paragraph from 250 ms before it starts.
export const FOLLOW_LEAD_MS = 250

// The last paragraph that starts at most 250 ms after `timeMs`, or -1 when the first starts later.
export function currentParagraph(paragraphs: readonly Paragraph[], timeMs: number): number {
  let found = -1
  for (let i = 0; i < paragraphs.length; i++) {
    if (paragraphs[i].startMs > timeMs + FOLLOW_LEAD_MS) break
    found = i
  }
  return found
}

export interface WordMatches {
  // Paragraph indices in order, each once.
  matched: number[]
  // The words to mark, per paragraph index, in the order they were first met.
  words: Map<number, string[]>
}

// One walk over the hits (in segment order) and the paragraphs: each hit belongs to the first paragraph
// that does not end before it starts; a hit after the last paragraph ends the walk.
export function matchParagraphs(paragraphs: readonly Paragraph[], hits: readonly WordHit[]): WordMatches {
  const matched: number[] = []
  const words = new Map<number, string[]>()
  let index = 0
  for (const hit of hits) {
    while (index < paragraphs.length && paragraphs[index].endMs < hit.startMs) index++
    if (index >= paragraphs.length) break
    if (matched[matched.length - 1] !== index) matched.push(index)
    const set = words.get(index) ?? []
    for (const word of hit.words) if (!set.includes(word)) set.push(word)
    words.set(index, set)
  }
  return { matched, words }
}

// Moves a match position by `step`, wrapping at both ends; with no match it stays.
export function stepMatch(position: number, step: number, count: number): number {
  if (count === 0) return position
  return (((position + step) % count) + count) % count
}

export interface Piece {
  text: string
  marked: boolean
}

function escapePattern(word: string): string {
  return word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

// The text cut into plain and marked pieces: every occurrence of any of the words, case-insensitive and
// literal; at one place the words are tried in their order.
export function highlightPieces(text: string, words: readonly string[]): Piece[] {
  const usable = words.filter((w) => w.length > 0)
  if (usable.length === 0) return [{ text, marked: false }]
  const pattern = new RegExp(usable.map(escapePattern).join('|'), 'giu')
  const pieces: Piece[] = []
  let at = 0
  for (const match of text.matchAll(pattern)) {
    const start = match.index ?? 0
    if (match[0].length === 0) continue
    if (start > at) pieces.push({ text: text.slice(at, start), marked: false })
    pieces.push({ text: match[0], marked: true })
    at = start + match[0].length
  }
  if (at < text.length || pieces.length === 0) pieces.push({ text: text.slice(at), marked: false })
  return pieces
}

// The paragraph a result by meaning at `timeMs` goes to: the one that holds the time, else the first that
// starts at or after it; -1 when there is none.
export function jumpTarget(paragraphs: readonly Paragraph[], timeMs: number): number {
  const holding = paragraphs.findIndex((p) => p.startMs <= timeMs && p.endMs >= timeMs)
  if (holding >= 0) return holding
  return paragraphs.findIndex((p) => p.startMs >= timeMs)
}

// ---- speakers -------------------------------------------------------------------------------------------

// The distinct non-empty labels in order of first appearance.
export function speakerList(segments: readonly Segment[]): string[] {
  const seen = new Set<string>()
  for (const s of segments) if (s.speaker) seen.add(s.speaker)
  return Array.from(seen)
}

// The number n of a label "speaker_<n>", or null for a name the user gave.
export function speakerNumber(label: string): number | null {
  if (!label.startsWith('speaker_')) return null
  const rest = label.slice('speaker_'.length)
  if (rest.trim() === '') return null
  const n = Number(rest)
  return Number.isFinite(n) ? n : null
}

// "Спикер 8" for speaker_07 (through `numbered`), a name unchanged.
export function speakerName(label: string, numbered: (n: number) => string): string {
  const n = speakerNumber(label)
  return n === null ? label : numbered(n + 1)
}

export interface SpeakerLook {
  // The chip's and the selector's border and background.
  box: string
  // The floating copy's ring while it is dragged.
  solid: string
}

// Whole class names, so that the style sheet generator finds them; chosen by position modulo 6.
export const SPEAKER_LOOKS: readonly SpeakerLook[] = [
  { box: 'border-sky-300 bg-sky-50', solid: 'bg-sky-100' },
  { box: 'border-indigo-300 bg-indigo-50', solid: 'bg-indigo-100' },
  { box: 'border-violet-300 bg-violet-50', solid: 'bg-violet-100' },
  { box: 'border-amber-300 bg-amber-50', solid: 'bg-amber-100' },
  { box: 'border-rose-300 bg-rose-50', solid: 'bg-rose-100' },
  { box: 'border-slate-300 bg-slate-50', solid: 'bg-slate-100' },
]

export function speakerLook(speakers: readonly string[], label: string): SpeakerLook {
  const index = speakers.indexOf(label)
  return SPEAKER_LOOKS[(index < 0 ? 0 : index) % SPEAKER_LOOKS.length]
}

// The speakers in the order held since a selector took the focus: those still there in that order, then
// any that came since, in their own order. Without a held order, the speakers as they are.
export function keptOrder(held: readonly string[] | null, speakers: readonly string[]): string[] {
  if (held === null) return [...speakers]
  const kept = held.filter((s) => speakers.includes(s))
  return [...kept, ...speakers.filter((s) => !kept.includes(s))]
}

// The option a key walks to from `from` in a closed selector: the next or previous one (stopping at the
// ends), the first for Home and PageUp, the last for End and PageDown.
export function walkOptions(options: readonly string[], from: string, key: string): string {
  const at = options.indexOf(from)
  const last = options.length - 1
  switch (key) {
    case 'ArrowDown':
      return options[Math.min(last, at + 1)]
    case 'ArrowUp':
      return options[Math.max(0, at - 1)]
    case 'Home':
    case 'PageUp':
      return options[0]
    case 'End':
    case 'PageDown':
      return options[last]
    default:
      return from
  }
}

// A drag becomes active this far (straight line) from the press point.
export const DRAG_THRESHOLD_PX = 4
// The floating copy's flight to the target, and the merge call after the release.
export const DROP_FLIGHT_MS = 160
export const MERGE_DELAY_MS = 180

export function dragActive(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX
}

// ---- the summary separator --------------------------------------------------------------------------------

export const SUMMARY_MIN_PX = 80
export const SUMMARY_DEFAULT_PX = 180

// The largest height the separator allows, from the height at the press, the window's height and the
// separator's top.
export function summaryHeightLimit(h0: number, windowHeight: number, separatorTop: number): number {
  return Math.max(SUMMARY_MIN_PX, Math.min(0.55 * windowHeight, h0 + (windowHeight - separatorTop - 170)))
}

export function summaryHeightAt(h0: number, dy: number, limit: number): number {
  return Math.min(limit, Math.max(SUMMARY_MIN_PX, h0 + dy))
}

// How far an arrow key moves the separator.
export const SUMMARY_KEY_STEP_PX = 10

// The height a key on the focused separator sets, from the height `h0` it has and the largest allowed
// (`limit`): the arrows move it by a step, Home and End to its two bounds; null for other keys.
export function summaryHeightByKey(key: string, h0: number, limit: number): number | null {
  switch (key) {
    case 'ArrowUp':
      return summaryHeightAt(h0, -SUMMARY_KEY_STEP_PX, limit)
    case 'ArrowDown':
      return summaryHeightAt(h0, SUMMARY_KEY_STEP_PX, limit)
    case 'Home':
      return SUMMARY_MIN_PX
    case 'End':
      return limit
    default:
      return null
  }
}

// ---- find -----------------------------------------------------------------------------------------------

export type FindMode = 'words' | 'sense'

export const FIND_DEBOUNCE_MS = 200
