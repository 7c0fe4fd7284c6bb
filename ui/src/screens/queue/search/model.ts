// What the archive search shows, worked out from its answers: the filter it sends, the highlighted pieces
// of a snippet, the hit groups, the group header's date and length, a hit's time and speaker, and the
// model download's percentage.
import { dateLocale } from '../../../i18n/languages'
import type { Lang } from '../../../i18n/texts'
import type { EmbeddingsDownloadProgress, SearchFilter, SearchHit } from '../../../lib/bridge'

// Every search sends all eight keys; only the date range and `showAll` ever carry a value.
export function searchFilter(range: { from: number | null; to: number | null }, showAll: boolean): SearchFilter {
  return {
    from: range.from,
    to: range.to,
    speaker: null,
    folder: null,
    language: null,
    status: null,
    noteColor: null,
    showAll,
  }
}

// ---- highlighting -----------------------------------------------------------------------------------

const MIN_PIECE_CHARS = 2
const PATTERN_SPECIALS = /[\\^$.*+?()[\]{}|/]/g

// The query's pieces: split at runs of blanks and double quotes, each trimmed, those under two
// characters dropped; in the order they stand in the query.
export function highlightPieces(query: string): string[] {
  return query
    .split(/[\s"]+/u)
    .map((piece) => piece.trim())
    .filter((piece) => Array.from(piece).length >= MIN_PIECE_CHARS)
}

export interface SnippetPart {
  text: string
  marked: boolean
}

// The snippet cut into plain and marked parts: every occurrence of any piece, whatever its letter case
// and also inside longer words. The pieces are matched as written (no pattern meaning). The parts are
// text, never markup.
export function highlightParts(snippet: string, pieces: readonly string[]): SnippetPart[] {
  if (pieces.length === 0 || snippet === '') return snippet === '' ? [] : [{ text: snippet, marked: false }]
  const pattern = new RegExp(pieces.map((p) => p.replace(PATTERN_SPECIALS, '\\$&')).join('|'), 'giu')
  const parts: SnippetPart[] = []
  let at = 0
  for (const match of snippet.matchAll(pattern)) {
    const start = match.index
    if (start > at) parts.push({ text: snippet.slice(at, start), marked: false })
    parts.push({ text: match[0], marked: true })
    at = start + match[0].length
  }
  if (at < snippet.length) parts.push({ text: snippet.slice(at), marked: false })
  return parts
}

// ---- groups -----------------------------------------------------------------------------------------

export interface HitGroup {
  jobId: string
  // The group's first hit: its title, dates and length head the card.
  first: SearchHit
  hits: SearchHit[]
}

// One group per job, in the order of each job's first hit; inside a group the hits keep their order.
export function groupHits(hits: readonly SearchHit[]): HitGroup[] {
  const groups = new Map<string, HitGroup>()
  for (const hit of hits) {
    const group = groups.get(hit.jobId)
    if (group) group.hits.push(hit)
    else groups.set(hit.jobId, { jobId: hit.jobId, first: hit, hits: [hit] })
  }
  return Array.from(groups.values())
}

const dateFormats = new Map<Lang, Intl.DateTimeFormat>()

// The recording's date (the date added when it has none): "5 мар. 2026 г." / "Mar 5, 2026".
export function groupDate(lang: Lang, hit: Pick<SearchHit, 'recordedAt' | 'createdAt'>): string {
  let format = dateFormats.get(lang)
  if (!format) {
    format = new Intl.DateTimeFormat(dateLocale(lang), { day: 'numeric', month: 'short', year: 'numeric' })
    dateFormats.set(lang, format)
  }
  return format.format(hit.recordedAt ?? hit.createdAt)
}

const LENGTH_WORDS: Record<Lang, { hours: string; minutes: string }> = {
  ru: { hours: 'ч', minutes: 'мин' },
  en: { hours: 'h', minutes: 'min' },
}

// "1 ч 5 мин" / "1 h 5 min" from an hour on, else the minutes, at least 1: "12 мин" / "12 min". Hours and
// minutes are cut down, not rounded.
export function groupLength(lang: Lang, durationMs: number): string {
  const words = LENGTH_WORDS[lang]
  const totalMinutes = Math.floor(Math.max(0, durationMs) / 60_000)
  const hours = Math.floor(totalMinutes / 60)
  const minutes = totalMinutes % 60
  if (hours > 0) return `${hours} ${words.hours} ${minutes} ${words.minutes}`
  return `${Math.max(1, minutes)} ${words.minutes}`
}

// ---- one hit ----------------------------------------------------------------------------------------

const pad2 = (n: number) => String(n).padStart(2, '0')

// The hit's start in whole seconds: "04:07", from an hour on "1:04:07".
export function hitTime(startMs: number): string {
  const total = Number.isFinite(startMs) && startMs > 0 ? Math.floor(startMs / 1000) : 0
  const hours = Math.floor(total / 3600)
  const rest = `${pad2(Math.floor((total % 3600) / 60))}:${pad2(total % 60)}`
  return hours > 0 ? `${hours}:${rest}` : rest
}

const NUMBERED = 'speaker_'

// "speaker_" with a number n reads as the speaker word and n + 1; "speaker_" with anything else as the
// speaker word alone; a name the user gave stays as it is; no label shows nothing.
export function hitSpeaker(label: string | null, speakerWord: string): string | null {
  if (label === null || label === '') return null
  if (!label.startsWith(NUMBERED)) return label
  const rest = label.slice(NUMBERED.length)
  return /^\d+$/.test(rest) ? `${speakerWord} ${Number(rest) + 1}` : speakerWord
}

// ---- the model download -----------------------------------------------------------------------------

// The percentage of the latest progress, or null when its size is unknown (no total, or a total of 0).
export function downloadPercent(progress: EmbeddingsDownloadProgress | null): number | null {
  if (!progress || !progress.total || progress.total <= 0) return null
  return Math.round((progress.downloaded / progress.total) * 100)
}
