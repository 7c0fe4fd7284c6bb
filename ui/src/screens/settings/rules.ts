// The settings screen's pure rules: the two folder comparisons of the Watching tab, the check interval's
// labels, the auto-save format ticks, the speaker-count choices and the search tab's figures.
import { TRANSCRIPT_LANGUAGES } from '../../i18n/languages'
import type { TextKey } from '../../i18n/texts'
import type { ExportFormat, Settings } from '../../lib/bridge'

// ---- folders ----------------------------------------------------------------------------------------
// Both rules keep letter case (the file system tells Rec and rec apart) and take only '/' as a separator
// (a backslash is a character of a name), exactly as the back end's `is_inside_folder` does, so the two
// sides refuse the same folders.

function withoutTrailingSeparators(path: string): string {
  return path.replace(/\/+$/, '')
}

// The same folder: trailing separators dropped.
export function isSameFolder(a: string, b: string): boolean {
  return withoutTrailingSeparators(a) === withoutTrailingSeparators(b)
}

// Whether `inner` is `outer` or lies under it (/rec/store under /rec; /records not). An empty (or blank)
// outer folder contains nothing; the root folder contains every absolute path.
export function isInsideFolder(inner: string, outer: string): boolean {
  if (outer.trim() === '') return false
  const o = withoutTrailingSeparators(outer)
  const i = withoutTrailingSeparators(inner)
  return i === o || i.startsWith(o + '/')
}

// ---- the check interval -----------------------------------------------------------------------------

export const WATCH_INTERVALS_S = [5, 10, 30, 60, 300, 900, 1800] as const

// Seconds below a minute as seconds, from a minute on as whole minutes.
export function intervalLabel(seconds: number): { key: TextKey; n: number } {
  return seconds < 60 ? { key: 'time.sec', n: seconds } : { key: 'time.min', n: seconds / 60 }
}

// ---- auto-save formats ------------------------------------------------------------------------------

// Ticking appends at the end (the list keeps the order of ticking); unticking removes.
export function toggleFormat(list: readonly ExportFormat[], format: ExportFormat, on: boolean): ExportFormat[] {
  const rest = list.filter((f) => f !== format)
  return on ? [...rest, format] : rest
}

// ---- speakers ---------------------------------------------------------------------------------------

export const MAX_LISTED_SPEAKERS = 6

// The counts offered after "automatic": 1 to 6, and the stored number when it is above 6.
export function speakerChoices(stored: number | null): number[] {
  const choices = Array.from({ length: MAX_LISTED_SPEAKERS }, (_, i) => i + 1)
  if (stored !== null && stored > MAX_LISTED_SPEAKERS) choices.push(stored)
  return choices
}

// ---- summary languages ------------------------------------------------------------------------------

// The summary's language choices are the transcript's.
export const SUMMARY_LANGUAGES = TRANSCRIPT_LANGUAGES

// ---- the search tab ---------------------------------------------------------------------------------

// A download's percent of the current file, 0 while its size is unknown.
export function downloadPercent(downloaded: number, total: number | null): number {
  if (total === null || !Number.isFinite(total) || total <= 0) return 0
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)))
}

// The index bar's width in percent: the indexed share, at least a 4 % sliver while indexing.
export function indexBarPercent(indexed: number, total: number, indexing: boolean): number {
  const share = total > 0 ? Math.round((indexed / total) * 100) : 0
  return Math.max(share, indexing ? 4 : 0)
}

// ---- saving -----------------------------------------------------------------------------------------

// A change handed to the saving routine: some fields, or a function of the record it applies to.
export type SettingsChange = Partial<Settings> | ((settings: Settings) => Partial<Settings>)

export function applyChange(settings: Settings, change: SettingsChange): Settings {
  return { ...settings, ...(typeof change === 'function' ? change(settings) : change) }
}
