// The records the back end sends: command results and event payloads, as the front end reads them.

// ---- records the front end reads --------------------------------------------------------------------

export type JobStatus = 'queued' | 'running' | 'done' | 'failed' | 'canceled'
export type JobStage = 'decode' | 'transcribe' | 'diarize' | 'summarize'
export type NoteColor = 'amber' | 'emerald' | 'sky' | 'violet' | 'rose' | 'slate'

export interface Job {
  id: string
  sourcePath: string
  sizeBytes: number
  status: JobStatus
  progress: number | null
  errorCode: string | null
  errorMessage: string | null
  startedAt: number | null
  durationMs: number | null
  sampleRate: number | null
  channels: number | null
  bitsPerSample: number | null
  createdAt: number
  stage: JobStage | null
  stageStartedAt: number | null
  presetId: string | null
  speakerCount: number | null
  note: string | null
  noteColor: string | null
  recordedAt: number | null
  hasTranscript: boolean
  finishedAt: number | null
  // The recording's own file name where its copy bears another form of it; null when it is its path's.
  sourceName: string | null
  // When the user last changed the transcript (its text or its speakers); null while it is as recognised.
  editedAt: number | null
}

export interface QueueState {
  jobs: Job[]
  state: 'running' | 'idle'
}

export interface SkippedFile {
  name: string
  reason: string
}

export interface ImportResult {
  added: number
  skipped: SkippedFile[]
}

export interface WatchFolder {
  path: string
  recursive: boolean
  copyToWork: boolean
  deleteSource: boolean
}

export type CpuLoad = 'quiet' | 'normal' | 'max'
export type ExportFormat = 'md' | 'txt' | 'json' | 'docx' | 'srt' | 'vtt'

export interface Settings {
  language: string
  summaryLanguage: string
  outputDir: string
  filenameTemplate: string
  diarization: boolean
  diarizationSpeakers: number | null
  gpu: boolean
  parallelDiarization: boolean
  cpuLoad: CpuLoad
  gigaamMode: string
  engine: string
  summarize: boolean
  summaryOnCpu: boolean
  diarizationOnCpu: boolean
  keepTemp: boolean
  exportSummary: boolean
  autoExportFormats: ExportFormat[]
  watchEnabled: boolean
  watchInterval: number
  watchAutoStart: boolean
  watchFolders: WatchFolder[]
  storageDir: string
  copyManual: boolean
  closeToTray: boolean
  autostart: boolean
  llmModel: string
  semanticIndex: boolean
  embeddingModel: string
  onboarded: boolean
}

export interface AppInfo {
  version: string
  dataDir: string
}

export interface BrandInfo {
  code: string
  name: string
  support: string
  site: string
  developerSite: string
  language: 'ru' | 'en'
  languages: string[]
}

// What the window says of the storage folder: copies go into it; it is not there (its drive away); or the
// folder at its path lacks its mark, so recordings wait until it is chosen again. Null without one set.
export type StorageState = 'ready' | 'missing' | 'unrecognized' | 'away' | 'other_mark' | 'unreadable' | 'waiting'

// What became of the jobs whose recordings were looked for in a folder: how many were found there (and now
// point at it), how many were not.
export interface RecordingsFound {
  folder: string
  found: number
  missing: number
}

export interface StorageSpace {
  root: string
  freeMb: number
  totalMb: number
}

export interface RuntimeInfo {
  model: string | null
  backend: string | null
  vramMb: number | null
  modelReady: boolean
  asrRtfPar: number | null
  asrRtfSeq: number | null
  diarizeRtfPar: number | null
  diarizeRtfSeq: number | null
}

export interface Preset {
  id: string
  name: string
  instruction: string
}

export interface PresetList {
  presets: Preset[]
  defaultId: string | null
}

export interface Summary {
  headline: string
  summary: string
  key_points: string[]
  people: string[]
  follow_ups: string[]
}

export interface SearchFilter {
  from: number | null
  to: number | null
  speaker: string | null
  folder: string | null
  language: string | null
  status: string | null
  noteColor: string | null
  showAll: boolean
}

export interface SearchHit {
  jobId: string
  jobTitle: string
  sourcePath: string
  recordedAt: number | null
  createdAt: number
  durationMs: number | null
  startMs: number
  endMs: number
  speaker: string | null
  snippet: string
  score: number
}

export interface SearchResults {
  total: number
  hits: SearchHit[]
  indexed: number
  totalJobs: number
  indexing: boolean
}

export interface IndexStatus {
  indexed: number
  total: number
  indexing: boolean
}

export interface WordHit {
  startMs: number
  endMs: number
  words: string[]
}

export interface SenseHit {
  startMs: number
  endMs: number
  text: string
  score: number
}

export interface EmbeddingsStatus {
  installed: boolean
  downloading: boolean
  indexedJobs: number
  totalJobs: number
  indexing: boolean
  model: string
}

export interface EmbeddingModel {
  id: string
  title: string
  sizeMb: number
  dims: number
  installed: boolean
  indexedJobs: number
  totalJobs: number
}

export interface Segment {
  startMs: number
  endMs: number
  text: string
  speaker: string | null
}

export interface JobDetail {
  job: Job
  segments: Segment[]
  // The stored summary was made from the transcript before the user's latest change to it.
  summaryBeforeEdit: boolean
}

// The text a running recognition has printed so far: not the transcript (neither searched nor exported).
export interface PartialTranscript {
  segments: Segment[]
  // Where the recognition stands: the end of the last segment printed.
  reachedMs: number
}

// New text of a running recognition: keep the first `keep` segments shown, then append `segments`.
export interface PartialSegments {
  jobId: string
  keep: number
  segments: Segment[]
  reachedMs: number
}

// How the literal find of a replace matches.
export interface LiteralHow {
  matchCase: boolean
  wholeWords: boolean
}

// The segments [first, first + count) of the stored list.
export interface SegmentSpan {
  first: number
  count: number
}

// A segment (by its place in the stored list) where a replace would replace, and how many times.
export interface LiteralCount {
  index: number
  count: number
}

// The text of the segment at `index` (its place in the stored list) goes from `from` to `to`.
export interface SegmentEdit {
  index: number
  from: string
  to: string
}

export interface WhisperModelEntry {
  id: string
  sizeHintMb: number
  sizeBytes: number
  installed: boolean
  gpuMb: number
}

export interface TranscribeModelEntry {
  id: string
  sizeHintMb: number
  sizeBytes: number
  installed: boolean
}

export interface GigaamInfo {
  installed: boolean
  sizeBytes: number
  sizeHintMb: number
}

// The two models of speaker detection (models/diarization of the data folder).
export interface DiarizationModelsInfo {
  installed: boolean
  sizeBytes: number
  sizeHintMb: number
}

export interface LlmModelEntry {
  id: string
  name: string
  sizeHintMb: number
  installed: boolean
  gpuMb: number
}

export interface LlmInfo {
  models: LlmModelEntry[]
  selected: string
  gpu: boolean
}

export interface PackImportResult {
  installed: number
  skipped: number
  unknown: number
}

export interface UpdateInfo {
  version: string
  currentVersion: string
  notes: string | null
}

// ---- event payloads ---------------------------------------------------------------------------------

export type DownloadState = 'downloading' | 'verifying' | 'done' | 'canceled' | 'error'

export interface DownloadProgress {
  id: string
  downloaded: number
  total: number | null
  state: DownloadState
  error: string | null
}

export interface GigaamProgress {
  downloaded: number
  total: number | null
  state: DownloadState | 'extracting'
  error: string | null
}

// One of the two speaker-detection models ("segmentation" first, then "embedding"): one download.
export interface DiarizationProgress {
  file: 'segmentation' | 'embedding'
  downloaded: number
  total: number | null
  state: DownloadState | 'extracting'
  error: string | null
}

export interface CopyProgress {
  name: string
  done: number
  total: number
}

export interface EmbeddingsDownloadProgress {
  model: string
  file: string
  downloaded: number
  total: number | null
  state: DownloadState
  error: string | null
}

export interface PackProgress {
  name: string
  done: number
  total: number
  state: 'skipped' | 'copying' | 'done'
  error: string | null
}

export interface UpdateProgress {
  downloaded: number
  total: number | null
}
