// The model blocks' pure rules: what a progress payload means for a row, the recommended card per
// recording language (GigaAM's two downloads summed into one), sizes in MB and GPU memory in GB, the
// names and notes of the rows and the texts of a pack import.
import { numberLocale } from '../../i18n/languages'
import type { Lang, TextKey } from '../../i18n/texts'
import {
  progressPercent,
  type GigaamInfo,
  type GigaamProgress,
  type PackImportResult,
  type PackProgress,
  type TranscribeModelEntry,
} from '../../lib/bridge'

// ---- one download -----------------------------------------------------------------------------------

// What a row shows of its last payload: a running download (with verifying and, for GigaAM, extracting
// as parts of it), a failure with its text, or nothing (no payload, or one that ended the download).
export interface DownloadView {
  downloading: boolean
  verifying: boolean
  extracting: boolean
  failed: string | null
  // Whole percent of the transfer, or null while the total is unknown.
  percent: number | null
}

export const IDLE: DownloadView = { downloading: false, verifying: false, extracting: false, failed: null, percent: null }

export type AnyProgress = Pick<GigaamProgress, 'downloaded' | 'total' | 'state' | 'error'>

export function downloadView(p: AnyProgress | null | undefined): DownloadView {
  if (!p) return IDLE
  const running = p.state === 'downloading' || p.state === 'verifying' || p.state === 'extracting'
  return {
    downloading: running,
    verifying: p.state === 'verifying',
    extracting: p.state === 'extracting',
    failed: p.state === 'error' ? (p.error ?? '') : null,
    percent: running ? progressPercent(p.downloaded, p.total) : null,
  }
}

// ---- the recommended card ---------------------------------------------------------------------------

export type CardId = 'gigaam' | 'parakeet-v2' | 'parakeet-v3'

const PARAKEET_V3_LANGUAGES = new Set([
  'de', 'fr', 'es', 'it', 'pt', 'nl', 'pl', 'bg', 'hr', 'cs', 'da', 'et', 'fi', 'el', 'hu', 'lv', 'lt', 'mt', 'ro',
  'sk', 'sl', 'sv',
])

// The card recommended for a recording language; none for the languages Whisper serves alone.
export function cardFor(language: string): CardId | null {
  if (language === 'ru') return 'gigaam'
  if (language === 'en') return 'parakeet-v2'
  return PARAKEET_V3_LANGUAGES.has(language) ? 'parakeet-v3' : null
}

export const CARD_TEXTS: Record<CardId, { title: TextKey; note: TextKey }> = {
  gigaam: { title: 'engine.gigaam', note: 'engine.gigaam.note' },
  'parakeet-v2': { title: 'engine.parakeetV2', note: 'engine.parakeetV2.note' },
  'parakeet-v3': { title: 'engine.parakeetV3', note: 'engine.parakeetV3.note' },
}

// The key of GigaAM's archive download among a block's downloads (its payloads carry no id).
export const GIGAAM = 'gigaam'

// The GGUF model GigaAM needs beside its archive when the GPU is used.
export const GIGAAM_CTC = 'gigaam-ctc'

export interface CardView {
  id: CardId
  installed: boolean
  // MB: of the files on disk when installed, else the catalogue's hint.
  sizeMb: number
  download: DownloadView
}

// Whole MB of a byte count.
export function bytesToMb(bytes: number): number {
  return Math.round(bytes / 1024 / 1024)
}

function rowSizeMb(row: { installed: boolean; sizeBytes: number; sizeHintMb: number }): number {
  return row.installed ? bytesToMb(row.sizeBytes) : row.sizeHintMb
}

export interface CardInputs {
  gpu: boolean
  gigaam: GigaamInfo
  rows: TranscribeModelEntry[]
  gigaamProgress: AnyProgress | null
  // The last `transcribe:progress` payload per model id.
  transcribeProgress: Record<string, AnyProgress | undefined>
}

const NO_ROW = { installed: false, sizeBytes: 0, sizeHintMb: 0 }

export function cardView(id: CardId, input: CardInputs): CardView {
  if (id !== 'gigaam') {
    const row = input.rows.find((r) => r.id === id) ?? { id, ...NO_ROW }
    return { id, installed: row.installed, sizeMb: rowSizeMb(row), download: downloadView(input.transcribeProgress[id]) }
  }
  const ctc = input.rows.find((r) => r.id === GIGAAM_CTC) ?? { id: GIGAAM_CTC, ...NO_ROW }
  return {
    id,
    installed: input.gigaam.installed && (!input.gpu || ctc.installed),
    sizeMb: rowSizeMb(input.gigaam) + rowSizeMb(ctc),
    download: gigaamDownload(input.gigaamProgress, input.transcribeProgress[GIGAAM_CTC] ?? null),
  }
}

// GigaAM's archive and its GGUF model as one download: running while either runs, one percent of the
// two last payloads' bytes summed over their totals summed (an unknown total counts 0).
export function gigaamDownload(archive: AnyProgress | null, ctc: AnyProgress | null): DownloadView {
  const a = downloadView(archive)
  const c = downloadView(ctc)
  if (!a.downloading && !c.downloading) return IDLE
  const done = (archive?.downloaded ?? 0) + (ctc?.downloaded ?? 0)
  const total = (archive?.total ?? 0) + (ctc?.total ?? 0)
  return {
    downloading: true,
    verifying: a.verifying || c.verifying,
    extracting: a.extracting,
    failed: null,
    percent: progressPercent(done, total),
  }
}

// The card is the chosen engine (for GigaAM also through its GGUF model's id).
export function cardChosen(id: CardId, engine: string): boolean {
  return engine === id || (id === 'gigaam' && engine === GIGAAM_CTC)
}

// ---- Whisper and summary rows -----------------------------------------------------------------------

export function whisperName(id: string): string {
  return id === 'turbo-q5' ? 'turbo q5' : id
}

export function whisperNote(id: string): TextKey {
  if (id === 'turbo-q5') return 'model.turboQ5.note'
  if (id === 'turbo') return 'model.turbo.note'
  if (id === 'large') return 'model.large.note'
  return 'model.base.note'
}

export function llmNote(id: string): TextKey {
  return id === 'qwen17b' ? 'llm.note17b' : 'llm.note7b'
}

// GPU memory in GB with one decimal, in the interface language's number format.
export function gbText(lang: Lang, mb: number): string {
  return new Intl.NumberFormat(numberLocale(lang), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(
    mb / 1024,
  )
}

// The GB figures of the line that warns a model needs more GPU memory than there is; none when the
// memory is unknown (no usable GPU) or enough.
export function gpuShortfall(lang: Lang, needMb: number, vramMb: number | null | undefined) {
  if (vramMb === null || vramMb === undefined || !(needMb > vramMb)) return null
  return { need: gbText(lang, needMb), have: gbText(lang, vramMb) }
}

// ---- the pack import --------------------------------------------------------------------------------

export function packPercent(p: Pick<PackProgress, 'done' | 'total'>): number {
  return p.total > 0 ? Math.round((p.done / p.total) * 100) : 0
}

// "Installed: 3, skipped: 1 · Unknown files: 2"; the unknown part only when there are any.
export function packResultText(t: (key: TextKey, vars?: Record<string, number>) => string, r: PackImportResult) {
  const done = t('models.packDone', { installed: r.installed, skipped: r.skipped })
  return r.unknown > 0 ? `${done} · ${t('models.packUnknown', { n: r.unknown })}` : done
}
