// What the summary panel shows, worked out from its inputs: the action button's state, the bar's fill,
// the remaining-time text, the text of a failed request and the pieces of a stored summary.
import type { Lang, TextKey } from '../../../i18n/texts'
import { translate } from '../../../i18n/texts'
import { rejection, type Job, type Summary } from '../../../lib/bridge'
import { durationText, NO_RATES, remainingEstimate } from '../../../lib/format'

type LiveJob = Pick<Job, 'status' | 'stage' | 'progress' | 'stageStartedAt' | 'durationMs'>

// The job is being summarised right now, whoever started it.
export function isSummarising(job: LiveJob | undefined): boolean {
  return job?.status === 'running' && job.stage === 'summarize'
}

// The summary's share of a job's progress runs from 0.85 to 1.
export function summaryFraction(progress: number | null): number {
  const f = ((progress ?? 0) - 0.85) / 0.15
  return Math.min(1, Math.max(0, f))
}

// The bar's width as a whole percentage.
export function barPercent(progress: number | null): number {
  return Math.round(summaryFraction(progress) * 100)
}

// "~30 с" while an estimate exists, "Работаем…" otherwise.
export function etaText(lang: Lang, job: LiveJob, now: number): string {
  const left = remainingEstimate(job, now, NO_RATES, false)
  if (left === null) return `${translate(lang, 'eta.working')}…`
  return translate(lang, 'eta.remaining', { time: durationText(lang, left) })
}

export type ActionState = 'stop' | 'cancel' | 'generate' | 'regenerate'

export interface Action {
  state: ActionState
  label: TextKey
  disabled: boolean
}

// Stop while the job is summarised; cancel while this panel's request waits for its turn; otherwise a
// new summary, possible only for a finished job.
export function actionOf(summarising: boolean, inFlight: boolean, done: boolean, hasSummary: boolean): Action {
  if (summarising) return { state: 'stop', label: 'summary.stop', disabled: false }
  if (inFlight) return { state: 'cancel', label: 'status.queued', disabled: false }
  if (hasSummary) return { state: 'regenerate', label: 'summary.regenerate', disabled: !done }
  return { state: 'generate', label: 'summary.generate', disabled: !done }
}

// The red line after a failed request: none for a stopped or withdrawn one, our own text for the known
// codes, the back end's text as it came for anything else.
export function rejectionText(lang: Lang, error: string): string | null {
  if (rejection.isCanceled(error)) return null
  const key = rejection.summaryErrorKey(error)
  return key ? translate(lang, key) : error
}

// The summary text as paragraphs: split at runs of line breaks, trimmed, empty pieces dropped.
export function summaryParagraphs(text: string): string[] {
  return text
    .split(/(?:\r?\n|\r)+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0)
}

export interface SummaryView {
  headline: string | null
  paragraphs: string[]
  keyPoints: string[]
  people: string | null
  followUps: string[]
}

// The parts of a stored summary the content area shows; empty parts come out as null or empty lists.
export function summaryView(summary: Summary): SummaryView {
  const headline = (summary.headline ?? '').trim()
  const people = summary.people ?? []
  return {
    headline: headline ? summary.headline : null,
    paragraphs: summaryParagraphs(summary.summary ?? ''),
    keyPoints: summary.key_points ?? [],
    people: people.length > 0 ? people.join(', ') : null,
    followUps: summary.follow_ups ?? [],
  }
}
