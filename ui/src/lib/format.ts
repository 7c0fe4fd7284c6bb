// The formatting routines shared by the queue rows, the players and the job detail screen: time stamps,
// durations, numbers, the audio facts line, the error-code text key, file names, the short date-time
// and the remaining-time estimate of a running job.
import { dateLocale, numberLocale } from '../i18n/languages'
import { translate, type Lang, type TextKey } from '../i18n/texts'
import type { Job } from './bridge'

// h:mm:ss from one hour on (hours unpadded), m:ss below (minutes unpadded); whole seconds, cut down.
// A value that is not a finite number, or below 0, counts as 0.
export function timeStamp(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0
  const hours = Math.floor(total / 3600)
  const minutes = Math.floor((total % 3600) / 60)
  const seconds = String(total % 60).padStart(2, '0')
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}` : `${minutes}:${seconds}`
}

// The players' clock: a position in seconds as a time stamp.
export function clockText(seconds: number): string {
  return timeStamp(Number.isFinite(seconds) ? seconds * 1000 : 0)
}

// Halves upward.
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5)
}

// "45 с" / "45s" below a minute, "12 мин" / "12 min" below an hour, "1 ч 5 мин" / "1h 5m" from there.
export function durationText(lang: Lang, ms: number): string {
  const s = roundHalfUp(ms / 1000)
  if (s < 60) return translate(lang, 'time.sec', { n: s })
  const m = roundHalfUp(s / 60)
  if (m < 60) return translate(lang, 'time.min', { n: m })
  return translate(lang, 'time.hour', { h: Math.floor(m / 60), m: m % 60 })
}

const numberFormats = new Map<string, Intl.NumberFormat>()

// The interface language's number format with at most `digits` fraction digits: 44,1 in Russian.
export function formatNumber(lang: Lang, value: number, digits: number): string {
  const key = `${lang}/${digits}`
  let format = numberFormats.get(key)
  if (!format) {
    format = new Intl.NumberFormat(numberLocale(lang), { maximumFractionDigits: digits })
    numberFormats.set(key, format)
  }
  return format.format(value)
}

type AudioFacts = Pick<Job, 'sampleRate' | 'bitsPerSample' | 'channels' | 'durationMs' | 'sizeBytes'>

const present = (value: number | null | undefined): value is number =>
  value !== null && value !== undefined && value !== 0

// Sample rate, bits, channels and length when known, and always the size last:
// ["44,1 кГц", "16 бит", "стерео", "3:00", "10 МБ"]. The caller joins them with " · ".
export function audioFacts(lang: Lang, job: AudioFacts): string[] {
  const facts: string[] = []
  if (present(job.sampleRate)) facts.push(translate(lang, 'audio.khz', { n: formatNumber(lang, job.sampleRate / 1000, 1) }))
  if (present(job.bitsPerSample)) facts.push(translate(lang, 'audio.bits', { n: job.bitsPerSample }))
  if (present(job.channels)) {
    if (job.channels === 1) facts.push(translate(lang, 'audio.mono'))
    else if (job.channels === 2) facts.push(translate(lang, 'audio.stereo'))
    else facts.push(translate(lang, 'audio.channels', { n: job.channels }))
  }
  if (present(job.durationMs)) facts.push(timeStamp(job.durationMs))
  facts.push(translate(lang, 'size.mb', { n: formatNumber(lang, (job.sizeBytes ?? 0) / 1024 / 1024, 1) }))
  return facts
}

const JOB_ERROR_CODES = ['model_missing', 'audio_failed', 'file_missing', 'disk_full', 'asr_failed', 'internal']

// The text key of a job's error code; codes without a text of their own read as an internal error.
export function errorKey(code: string): TextKey {
  return (JOB_ERROR_CODES.includes(code) ? `error.${code}` : 'error.internal') as TextKey
}

// The name a job shows: its recording's own file name where the copy in the storage folder bears another
// form of it (a name the folder's file system refused), else the file name of its path.
export function jobName(job: Pick<Job, 'sourcePath' | 'sourceName'>): string {
  return job.sourceName ?? fileName(job.sourcePath)
}

// The text after the last slash, as the file system splits a path (a backslash is part of a name); the
// whole text when it has none.
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1)
}

const dateTimeFormats = new Map<Lang, Intl.DateTimeFormat>()

// Numeric day, short month, two-digit hour and minute: "3 мар., 09:00" / "Mar 3, 09:00 AM".
export function shortDateTime(lang: Lang, ms: number): string {
  let format = dateTimeFormats.get(lang)
  if (!format) {
    format = new Intl.DateTimeFormat(dateLocale(lang), {
      day: 'numeric',
      month: 'short',
      hour: '2-digit',
      minute: '2-digit',
    })
    dateTimeFormats.set(lang, format)
  }
  return format.format(new Date(ms))
}

// ---- the remaining-time estimate ----------------------------------------------------------------------

// The real-time factors measured on earlier jobs (processing time per unit of audio time), or null.
export interface EstimateInputs {
  parallel: boolean
  asrRtfPar: number | null
  asrRtfSeq: number | null
  diarizeRtfPar: number | null
  diarizeRtfSeq: number | null
}

export const NO_RATES: EstimateInputs = {
  parallel: false,
  asrRtfPar: null,
  asrRtfSeq: null,
  diarizeRtfPar: null,
  diarizeRtfSeq: null,
}

type EstimatedJob = Pick<Job, 'status' | 'stage' | 'stageStartedAt' | 'progress' | 'durationMs'>

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

// What is left of `durationMs` of audio at rate k after `elapsedMs`, or null without a usable rate or
// once the rate says the work should be over.
export function rateEstimate(durationMs: number, elapsedMs: number, k: number | null): number | null {
  if (k === null || k === undefined || !(k > 0) || !(durationMs > 0)) return null
  const left = durationMs * k - elapsedMs
  return left > 0 ? left : null
}

// Time still needed by the rest of a stage of which the fraction f is done after e ms, or null.
function byFraction(e: number, f: number, floor: number): number | null {
  if (f <= floor) return null
  const left = (e * (1 - f)) / f
  return Number.isFinite(left) && left > 0 ? left : null
}

// The remaining time of a running job in ms, or null when nothing sensible can be said. `parallel` is
// whether diarization runs beside recognition for this job; the detail screen passes false and no rates.
export function remainingEstimate(
  job: EstimatedJob,
  now: number,
  inputs: EstimateInputs,
  parallel: boolean,
): number | null {
  if (job.status !== 'running' || job.stageStartedAt === null || job.stageStartedAt === undefined) return null
  const e = now - job.stageStartedAt
  const progress = job.progress ?? 0
  switch (job.stage) {
    case 'decode':
      return null
    case 'diarize': {
      if (!job.durationMs) return null
      const k = parallel ? inputs.diarizeRtfPar : inputs.diarizeRtfSeq
      const f = clamp((progress - 0.7) / 0.15, 0, 1)
      if (f <= 0.02) return rateEstimate(job.durationMs, e, k)
      if (f >= 0.98) return 500
      let x = (e * (1 - f)) / f
      if (!(Number.isFinite(x) && x > 500)) x = 500
      if (k === null || k === 0) return x
      const byRate = rateEstimate(job.durationMs, e, k)
      return byRate === null ? null : Math.min(x, byRate)
    }
    case 'summarize':
      return byFraction(e, clamp((progress - 0.85) / 0.15, 0, 1), 0.03)
    default:
      if (progress > 0) return byFraction(e, Math.min(progress / 0.7, 1), 0.03)
  }
  const duration = job.durationMs ?? 0
  const asr = rateEstimate(duration, e, parallel ? inputs.asrRtfPar : inputs.asrRtfSeq)
  if (!parallel) return asr
  const diarize = rateEstimate(duration, e, inputs.diarizeRtfPar)
  return diarize === null ? null : Math.max(asr ?? 0, diarize)
}
