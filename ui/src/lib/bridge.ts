// Typed access to the desktop shell. The shell defines `window.__zaltrin` before any page script runs;
// everything the front end asks of the back end goes through the functions here: one wrapper per
// command (`commands`), one per event (`events`), and the shell's dialogs, asset URLs and file drops.
//
// A command resolves with its decoded JSON result (null for commands that return nothing) and rejects
// with the back end's error text as a plain string, handed on unchanged. The front end reads the text of
// a rejection only where `rejection` below says; no command is retried here (queries are, by the cache).

import { failureText, reportFailure } from './failure'
import type {
  Job,
  QueueState,
  ImportResult,
  ExportFormat,
  Settings,
  AppInfo,
  BrandInfo,
  StorageState,
  RecordingsFound,
  StorageSpace,
  RuntimeInfo,
  PresetList,
  Summary,
  SearchFilter,
  SearchResults,
  IndexStatus,
  WordHit,
  SenseHit,
  EmbeddingsStatus,
  EmbeddingModel,
  JobDetail,
  PartialTranscript,
  PartialSegments,
  LiteralHow,
  SegmentSpan,
  LiteralCount,
  SegmentEdit,
  WhisperModelEntry,
  TranscribeModelEntry,
  GigaamInfo,
  DiarizationModelsInfo,
  LlmInfo,
  PackImportResult,
  UpdateInfo,
  DownloadProgress,
  GigaamProgress,
  DiarizationProgress,
  CopyProgress,
  EmbeddingsDownloadProgress,
  PackProgress,
  UpdateProgress,
} from './records'

export type * from './records'

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }

export type UnlistenFn = () => void

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  multiple?: boolean
  directory?: boolean
  filters?: DialogFilter[]
  title?: string
}

export interface ConfirmOptions {
  title?: string
  kind?: 'warning' | 'info'
  okLabel?: string
  cancelLabel?: string
}

export interface MessageOptions {
  title?: string
  kind?: 'warning' | 'info' | 'error'
  okLabel?: string
}

export interface DropPosition {
  x: number
  y: number
}

export type FileDropEvent =
  | { type: 'enter'; paths: string[]; position: DropPosition }
  | { type: 'over'; position: DropPosition }
  // position null: files given to the program on its command line, which the shell hands over as a drop
  | { type: 'drop'; paths: string[]; position: DropPosition | null }
  | { type: 'leave' }

// What the shell's document-start script provides.
export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>
  // The page's lasting listeners are in place: the shell sends the events it held since the page loaded.
  ready(): void
  dialog: {
    open(options?: OpenDialogOptions): Promise<string | string[] | null>
    confirm(message: string, options?: ConfirmOptions): Promise<boolean>
    message(message: string, options?: MessageOptions): Promise<void>
  }
  assetUrl(path: string): string
  onFileDrop(handler: (event: FileDropEvent) => void): Promise<UnlistenFn>
}

declare global {
  interface Window {
    __zaltrin?: ShellBridge
  }
}

function shell(): ShellBridge {
  const bridge = window.__zaltrin
  if (!bridge) throw new Error('the desktop shell is not available')
  return bridge
}

// Calls a back-end command with its argument object (an empty one for commands without arguments).
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return shell()
      .invoke(cmd, args)
      .then(
        (value) => (value === undefined ? null : value) as T,
        (reason) => Promise.reject(failureText(reason)),
      )
  } catch (e) {
    return Promise.reject(failureText(e))
  }
}

// Subscribes to a back-end event; the unsubscribe function arrives asynchronously.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  try {
    return shell().listen(event, handler as (payload: unknown) => void)
  } catch (e) {
    return Promise.reject(failureText(e))
  }
}

// Tells the shell that the root's subscriptions are in place. Until then the shell holds every event
// (also those of the start, before the page existed) and then sends them in order, so none is lost.
// Without the shell there is nothing to tell.
export function announceListening(): void {
  window.__zaltrin?.ready()
}

// The open dialog: null when cancelled, else one path or (with `multiple`) a list. `pathList` treats
// both alike.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shell().dialog.open(options)
}

export function pathList(answer: string | string[] | null): string[] {
  if (answer === null) return []
  return Array.isArray(answer) ? answer : [answer]
}

// The native confirmation dialog: true exactly when its OK button was pressed.
export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return shell().dialog.confirm(message, options)
}

export function messageDialog(message: string, options: MessageOptions = {}): Promise<void> {
  return shell().dialog.message(message, options)
}

// The URL under which the web view can load a local file once the back end let it into the asset scope.
export function assetUrl(path: string): string {
  return shell().assetUrl(path)
}

export function onFileDrop(handler: (event: FileDropEvent) => void): Promise<UnlistenFn> {
  try {
    return shell().onFileDrop(handler)
  } catch (e) {
    return Promise.reject(failureText(e))
  }
}

// Ties an asynchronously arriving unsubscribe function to an owner that may go away first: the returned
// function unsubscribes at once when the function is there, or as soon as it arrives otherwise.
export function ownSubscription(pending: Promise<UnlistenFn>): UnlistenFn {
  let disposed = false
  let unlisten: UnlistenFn | null = null
  pending.then(
    (fn) => {
      if (disposed) fn()
      else unlisten = fn
    },
    reportFailure('listen'),
  )
  return () => {
    if (disposed) return
    disposed = true
    if (unlisten) {
      const fn = unlisten
      unlisten = null
      fn()
    }
  }
}

// ---- one wrapper per command ------------------------------------------------------------------------
// Arguments go out under exactly these keys; a command without arguments sends {}.

export const commands = {
  // the queue
  listJobs: () => invoke<QueueState>('list_jobs'),
  addPaths: (paths: string[]) => invoke<ImportResult>('add_paths', { paths }),
  startQueue: () => invoke<null>('start_queue'),
  stopQueue: () => invoke<null>('stop_queue'),
  startJob: (id: string) => invoke<null>('start_job', { id }),
  startJobs: (ids: string[]) => invoke<null>('start_jobs', { ids }),
  stopCurrent: () => invoke<null>('stop_current'),
  removeJob: (id: string, deleteFile = false) => invoke<null>('remove_job', { id, deleteFile }),
  cancelCopy: () => invoke<null>('cancel_copy'),

  // settings and the application
  getSettings: () => invoke<Settings>('get_settings'),
  updateSettings: (settings: Settings) => invoke<null>('update_settings', { settings }),
  firstRunNeeded: () => invoke<boolean>('first_run_needed'),
  completeOnboarding: () => invoke<null>('complete_onboarding'),
  appInfo: () => invoke<AppInfo>('app_info'),
  brandInfo: () => invoke<BrandInfo>('brand_info'),
  diagnostics: () => invoke<string>('diagnostics'),
  copyText: (text: string) => invoke<null>('copy_text', { text }),
  storageSpace: () => invoke<StorageSpace | null>('storage_space'),
  storageState: () => invoke<StorageState | null>('storage_state'),
  // The recordings in the storage folder that no job names.
  storageOrphans: () => invoke<string[]>('storage_orphans'),
  openOutputDir: () => invoke<null>('open_output_dir'),
  openStorageDir: () => invoke<null>('open_storage_dir'),
  // Null unless the folder holds the archive's mark at a new path, whose jobs then follow it.
  confirmStorageDir: () => invoke<RecordingsFound | null>('confirm_storage_dir'),
  findRecordings: (folder: string) => invoke<RecordingsFound>('find_recordings', { folder }),
  openFolder: (path: string) => invoke<null>('open_folder', { path }),
  openFile: (path: string) => invoke<null>('open_file', { path }),
  openUrl: (url: string) => invoke<null>('open_url', { url }),
  openNotices: () => invoke<null>('open_notices'),
  foldersAvailable: (paths: string[]) => invoke<boolean[]>('folders_available', { paths }),
  folderAudioFiles: (path: string, recursive = false) => invoke<string[]>('folder_audio_files', { path, recursive }),
  clearWatchedFiles: () => invoke<null>('clear_watched_files'),
  runtimeInfo: () => invoke<RuntimeInfo>('runtime_info'),

  // summaries and presets
  listPresets: () => invoke<PresetList>('list_presets'),
  createPreset: (name: string, instruction: string) => invoke<unknown>('create_preset', { name, instruction }),
  deletePreset: (id: string) => invoke<null>('delete_preset', { id }),
  setDefaultPreset: (id: string) => invoke<null>('set_default_preset', { id }),
  restoreDefaultPresets: () => invoke<unknown>('restore_default_presets'),
  setJobPreset: (id: string, presetId: string | null) => invoke<null>('set_job_preset', { id, presetId }),
  summarizeJob: (id: string, instruction: string) => invoke<unknown>('summarize_job', { id, instruction }),
  jobSummary: (id: string) => invoke<Summary | null>('job_summary', { id }),
  cancelPendingSummary: (id: string) => invoke<null>('cancel_pending_summary', { id }),

  // search
  searchArchive: (query: string, filter: SearchFilter) => invoke<SearchResults>('search_archive', { query, filter }),
  searchSemantic: (query: string, filter: SearchFilter) =>
    invoke<SearchResults>('search_semantic', { query, filter }),
  searchStatus: () => invoke<IndexStatus>('search_status'),
  searchInJob: (id: string, query: string) => invoke<WordHit[]>('search_in_job', { id, query }),
  searchInJobSemantic: (id: string, query: string) => invoke<SenseHit[]>('search_in_job_semantic', { id, query }),
  embeddingsStatus: () => invoke<EmbeddingsStatus>('embeddings_status'),
  embeddingModels: () => invoke<EmbeddingModel[]>('embedding_models'),
  downloadEmbeddings: (model: string) => invoke<null>('download_embeddings', { model }),
  cancelEmbeddingsDownload: (model: string) => invoke<null>('cancel_embeddings_download', { model }),
  deleteEmbeddings: (model: string) => invoke<null>('delete_embeddings', { model }),
  reindexEmbeddings: () => invoke<null>('reindex_embeddings'),

  // the job detail screen and the players
  jobDetail: (id: string) => invoke<JobDetail>('job_detail', { id }),
  partialTranscript: (id: string) => invoke<PartialTranscript>('partial_transcript', { id }),
  renameSpeaker: (id: string, from: string, to: string) => invoke<null>('rename_speaker', { id, from, to }),
  mergeSpeakers: (id: string, from: string, into: string) => invoke<null>('merge_speakers', { id, from, into }),
  assignSpeaker: (id: string, startMs: number, endMs: number, speaker: string | null) =>
    invoke<null>('assign_speaker', { id, startMs, endMs, speaker }),
  undoSpeakerChange: (id: string) => invoke<boolean>('undo_speaker_change', { id }),
  editSegments: (id: string, edits: SegmentEdit[]) => invoke<null>('edit_segments', { id, edits }),
  // Every segment, or those of the span (a paragraph's).
  replaceInTranscript: (id: string, find: string, replace: string, how: LiteralHow, span?: SegmentSpan) =>
    invoke<number>('replace_in_transcript', { id, find, replace, ...how, ...span }),
  countInTranscript: (id: string, find: string, how: LiteralHow) =>
    invoke<LiteralCount[]>('count_in_transcript', { id, find, ...how }),
  setJobSpeakerCount: (id: string, count: number | null) => invoke<null>('set_job_speaker_count', { id, count }),
  setJobNote: (id: string, note: string | null, color: string | null) =>
    invoke<null>('set_job_note', { id, note, color }),
  audioSource: (id: string) => invoke<string>('audio_source', { id }),
  playbackPosition: (id: string) => invoke<number>('playback_position', { id }),
  savePlaybackPosition: (id: string, positionMs: number) =>
    invoke<null>('save_playback_position', { id, positionMs }),
  jobWaveform: (id: string) => invoke<number[] | null>('job_waveform', { id }),
  exportJob: (id: string, format: ExportFormat, lang: string, includeSummary: boolean) =>
    invoke<string>('export_job', { id, format, lang, includeSummary }),

  // models
  listModels: () => invoke<WhisperModelEntry[]>('list_models'),
  selectedModel: () => invoke<string>('selected_model'),
  selectModel: (id: string) => invoke<null>('select_model', { id }),
  downloadModel: (id: string) => invoke<null>('download_model', { id }),
  cancelModelDownload: (id: string) => invoke<null>('cancel_model_download', { id }),
  deleteModel: (id: string) => invoke<null>('delete_model', { id }),
  listTranscribeModels: () => invoke<TranscribeModelEntry[]>('list_transcribe_models'),
  downloadTranscribeModel: (id: string) => invoke<null>('download_transcribe_model', { id }),
  cancelTranscribeDownload: (id: string) => invoke<null>('cancel_transcribe_download', { id }),
  deleteTranscribeModel: (id: string) => invoke<null>('delete_transcribe_model', { id }),
  gigaamInfo: () => invoke<GigaamInfo>('gigaam_info'),
  downloadGigaam: () => invoke<null>('download_gigaam'),
  cancelGigaamDownload: () => invoke<null>('cancel_gigaam_download'),
  deleteGigaam: () => invoke<null>('delete_gigaam'),
  diarizationModelsInfo: () => invoke<DiarizationModelsInfo>('diarization_models_info'),
  downloadDiarizationModels: () => invoke<null>('download_diarization_models'),
  cancelDiarizationDownload: () => invoke<null>('cancel_diarization_download'),
  deleteDiarizationModels: () => invoke<null>('delete_diarization_models'),
  llmInfo: () => invoke<LlmInfo>('llm_info'),
  downloadLlm: (id: string) => invoke<null>('download_llm', { id }),
  cancelLlmDownload: (id: string) => invoke<null>('cancel_llm_download', { id }),
  deleteLlm: (id: string) => invoke<null>('delete_llm', { id }),
  importModelPack: (dir: string) => invoke<PackImportResult>('import_model_pack', { dir }),

  // updates
  checkUpdate: () => invoke<UpdateInfo | null>('check_update'),
  installUpdate: () => invoke<null>('install_update'),
}

// ---- one wrapper per event --------------------------------------------------------------------------
// Each subscribes and yields, asynchronously, its unsubscribe function. Handlers of events without a
// payload receive nothing.

type Handler<T> = (payload: T) => void
type Signal = () => void

function signal(event: string) {
  return (handler: Signal) => listen(event, () => handler())
}

function payload<T>(event: string) {
  return (handler: Handler<T>) => listen<T>(event, handler)
}

export const events = {
  queueChanged: signal('queue:changed'),
  jobUpdated: payload<Job>('job:updated'),
  transcriptPartial: payload<PartialSegments>('transcript:partial'),
  runtimeChanged: signal('runtime:changed'),
  settingsChanged: signal('settings:changed'),
  copyProgress: payload<CopyProgress>('copy:progress'),
  copyDone: signal('copy:done'),
  embeddingsDownload: payload<EmbeddingsDownloadProgress>('embeddings:download'),
  embeddingsChanged: signal('embeddings:changed'),
  modelProgress: payload<DownloadProgress>('model:progress'),
  transcribeProgress: payload<DownloadProgress>('transcribe:progress'),
  llmProgress: payload<DownloadProgress>('llm:progress'),
  gigaamProgress: payload<GigaamProgress>('gigaam:progress'),
  diarizationProgress: payload<DiarizationProgress>('diarization:progress'),
  packProgress: payload<PackProgress>('pack:progress'),
  updateProgress: payload<UpdateProgress>('update:progress'),
}

// ---- the only rejections the front end reads --------------------------------------------------------

export type SummaryErrorKey = 'error.summaryModel' | 'error.summaryEngine' | 'error.summaryOutput'

export const rejection = {
  // `install_update` refused because the queue is running.
  isBusy: (text: string) => text === 'busy',
  // `check_update` or `install_update` on an installation that the system's package manager updates.
  isSystemPackage: (text: string) => text === 'system_package',
  // `summarize_job` was stopped or cancelled: nothing is shown.
  isCanceled: (text: string) => text.includes('canceled'),
  // `edit_segments` found a segment changed since the screen read it.
  isTranscriptChanged: (text: string) => text === 'The transcript changed; open it again',
  // `audio_source` found no file: the player shows its missing state.
  isFileMissing: (text: string) => text.includes('file_missing'),
  // `summarize_job`'s error codes that have a text of their own; any other text is shown unchanged.
  summaryErrorKey: (text: string): SummaryErrorKey | null =>
    text === 'model_missing'
      ? 'error.summaryModel'
      : text === 'engine_missing'
        ? 'error.summaryEngine'
        : text === 'bad_output'
          ? 'error.summaryOutput'
          : null,
}

// The percentage of a transfer, min(100, round(done / total x 100)), or null while the total is unknown
// (null, 0 or not a number): a progress display never shows "NaN%" or "Infinity%".
export function progressPercent(done: number, total: number | null | undefined): number | null {
  if (total === null || total === undefined || !Number.isFinite(total) || total <= 0) return null
  if (!Number.isFinite(done)) return null
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)))
}
