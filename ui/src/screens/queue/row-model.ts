// What a queue row derives from its job and inputs on every redraw: whether diarization and the summary
// apply, the tone of the running stage, the stage label, the progress bands and their layout, the chips'
// labels and the elapsed time.
import type { TextKey } from '../../i18n/texts'
import type { Job, Preset } from '../../lib/bridge'

type Translate = (key: TextKey, vars?: Record<string, string | number>) => string

export type Tone = 'emerald' | 'sky' | 'violet'
// The parallel band is one emerald-to-sky gradient.
export type BandTone = Tone | 'gradient'

// A stretch of the job's progress range drawn in one tone.
export interface Band {
  tone: BandTone
  start: number
  end: number
}

// Diarization runs for this job: it is on and the job does not turn it off (a count of 0).
export function diarizationApplies(diarization: boolean, job: Pick<Job, 'speakerCount'>): boolean {
  return diarization && job.speakerCount !== 0
}

export function summaryWillRun(job: Pick<Job, 'presetId'>, summaryInstalled: boolean): boolean {
  return job.presetId !== null && job.presetId !== undefined && summaryInstalled
}

export function toneOf(job: Pick<Job, 'stage'>, parallel: boolean): Tone {
  if (job.stage === 'summarize') return 'violet'
  if (job.stage === 'diarize' && !parallel) return 'sky'
  return 'emerald'
}

export function progressBands(
  job: Pick<Job, 'status'>,
  { parallel, diarizes, summarizes }: { parallel: boolean; diarizes: boolean; summarizes: boolean },
): Band[] {
  if (job.status === 'done') return [{ tone: 'emerald', start: 0, end: 1 }]
  const bands: Band[] = parallel
    ? [{ tone: 'gradient', start: 0, end: 0.85 }]
    : [{ tone: 'emerald', start: 0, end: 0.7 }, ...(diarizes ? [{ tone: 'sky' as const, start: 0.7, end: 0.85 }] : [])]
  if (summarizes) bands.push({ tone: 'violet', start: 0.85, end: 1 })
  return bands
}

export interface BandLayout extends Band {
  // Share of the bar's width, 0..1, and where it begins.
  left: number
  width: number
  // Share of the band that is filled, 0..1.
  fill: number
  active: boolean
}

// While running, the active band (the first in the job's tone, else the first) takes 90 % and the others
// share the rest; otherwise every band gets an equal share. A single band takes the whole bar.
export function layoutBands(bands: Band[], progress: number, running: boolean, tone: Tone): BandLayout[] {
  const found = bands.findIndex((b) => b.tone === tone)
  const activeIndex = running ? Math.max(0, found) : -1
  const widths = bands.map((_, i) => {
    if (bands.length === 1) return 1
    if (!running) return 1 / bands.length
    return i === activeIndex ? 0.9 : 0.1 / (bands.length - 1)
  })
  let left = 0
  return bands.map((band, i) => {
    const span = band.end - band.start
    const fill = span > 0 ? Math.min(1, Math.max(0, (progress - band.start) / span)) : 0
    const laid = { ...band, left, width: widths[i], fill, active: i === activeIndex }
    left += widths[i]
    return laid
  })
}

export function stageKey(job: Pick<Job, 'stage'>, parallel: boolean): TextKey {
  switch (job.stage) {
    case null:
    case undefined:
      return 'stage.prepare'
    case 'decode':
      return 'stage.decode'
    case 'summarize':
      return 'stage.summarize'
    default:
      if (parallel) return 'stage.transcribe_diarize'
      return job.stage === 'diarize' ? 'stage.diarize' : 'stage.transcribe'
  }
}

// The backend tag after the stage label: CPU, GPU+CPU, or GPU for any other accelerated backend.
export function backendTag(backend: string): 'CPU' | 'GPU+CPU' | 'GPU' {
  if (backend === 'CPU' || backend === 'GPU+CPU') return backend
  return 'GPU'
}

export function speakerLabel(t: Translate, speakerCount: number | null): string {
  if (speakerCount === null || speakerCount === undefined) return t('speaker.inherit')
  if (speakerCount === 0) return t('speaker.off')
  return String(speakerCount)
}

export function presetName(t: Translate, presets: Preset[], presetId: string | null): string {
  const preset = presetId === null ? undefined : presets.find((p) => p.id === presetId)
  return preset ? preset.name : t('row.presetOff')
}

// At most five characters, else the first five and "…".
export function shortPresetName(name: string): string {
  const chars = Array.from(name)
  return chars.length <= 5 ? name : chars.slice(0, 5).join('') + '…'
}

// Counted from the start of the summary stage in that stage, else from the job's start; never below 0.
export function elapsedMs(job: Pick<Job, 'stage' | 'stageStartedAt' | 'startedAt'>, now: number): number | null {
  const from = job.stage === 'summarize' && job.stageStartedAt !== null ? job.stageStartedAt : job.startedAt
  if (from === null || from === undefined) return null
  return Math.max(0, now - from)
}

// The speaker counts the speaker list offers: off, auto, 1..6, and the job's own count above 6.
export function speakerChoices(speakerCount: number | null): number[] {
  const counts = [1, 2, 3, 4, 5, 6]
  if (speakerCount !== null && speakerCount > 6) counts.push(speakerCount)
  return counts
}
