// The query cache: one client for the page, the keys under which command results are cached with their
// options, how events patch or refresh the cache, and which actions refresh which keys afterwards.
import { QueryClient, queryOptions, type QueryKey } from '@tanstack/react-query'
import {
  commands,
  type DownloadProgress,
  type EmbeddingsStatus,
  type ExportFormat,
  type DiarizationProgress,
  type GigaamProgress,
  type Job,
  type JobDetail,
  type PartialSegments,
  type PartialTranscript,
  type QueueState,
  type SearchFilter,
  type SearchResults,
  type LiteralHow,
  type SegmentEdit,
  type SegmentSpan,
  type Settings,
} from './bridge'
import { reportFailure } from './failure'

export const RETRIES = 3
// 1 s, 2 s, 4 s, ... doubling, at most 30 s.
export function retryDelayMs(failureCount: number): number {
  return Math.min(1000 * 2 ** failureCount, 30_000)
}

// The page's one cache. A result is stale at once and fetched again whenever a screen that needs it is
// shown and whenever the window becomes visible again; a failed fetch is tried 4 times in all; a result
// no screen uses is dropped after 5 minutes. The back end is local, so fetches never wait for a network.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 0,
        gcTime: 5 * 60_000,
        retry: RETRIES,
        retryDelay: retryDelayMs,
        refetchOnWindowFocus: true,
        networkMode: 'always',
      },
      mutations: { retry: false, networkMode: 'always' },
    },
  })
}

// A search query counts once it has this many characters (after trimming).
export const MIN_QUERY_CHARS = 2

export function isSearchQuery(query: string): boolean {
  return Array.from(query.trim()).length >= MIN_QUERY_CHARS
}

export type SearchMode = 'words' | 'sense'

// ---- keys -------------------------------------------------------------------------------------------

export const queryKeys = {
  queue: ['queue'] as const,
  appInfo: ['appInfo'] as const,
  runtime: ['runtime'] as const,
  storageSpace: ['storageSpace'] as const,
  storageState: ['storageState'] as const,
  storageOrphans: ['storageOrphans'] as const,
  presets: ['presets'] as const,
  firstRun: ['firstRun'] as const,
  llm: ['llm'] as const,
  settings: ['settings'] as const,
  brand: ['brand'] as const,
  embeddings: ['embeddings'] as const,
  embeddingModels: ['embeddingModels'] as const,
  // Every archive search, whatever its mode, query and filter.
  searches: ['search'] as const,
  search: (mode: SearchMode, query: string, filter: SearchFilter) => ['search', mode, query, filter] as const,
  searchStatus: ['searchStatus'] as const,
  job: (id: string) => ['job', id] as const,
  partial: (id: string) => ['partial', id] as const,
  summary: (id: string) => ['summary', id] as const,
  find: (id: string, query: string) => ['find', id, query] as const,
  findSense: (id: string, query: string) => ['findSense', id, query] as const,
  // Read again with the finds after every change to the transcript.
  toReplace: (id: string, find: string, how: LiteralHow) => ['find', id, 'replace', find, how] as const,
  // Every find in one job, whatever its query.
  finds: (id: string) => ['find', id] as const,
  findsSense: (id: string) => ['findSense', id] as const,
  models: ['models'] as const,
  selectedModel: ['selectedModel'] as const,
  gigaam: ['gigaam'] as const,
  diarizationModels: ['diarizationModels'] as const,
  transcribe: ['transcribe'] as const,
  foldersAvailable: (paths: string[]) => ['foldersAvailable', paths.join('|')] as const,
}

// ---- options: spread into useQuery, e.g. useQuery(queries.queue()) ------------------------------------

export const queries = {
  queue: () => queryOptions({ queryKey: queryKeys.queue, queryFn: commands.listJobs, structuralSharing: shareQueue }),
  appInfo: () => queryOptions({ queryKey: queryKeys.appInfo, queryFn: commands.appInfo }),
  // The frame's copy polls every 4 s while no recognition model is ready.
  runtime: ({ pollUntilReady = false }: { pollUntilReady?: boolean } = {}) =>
    queryOptions({
      queryKey: queryKeys.runtime,
      queryFn: commands.runtimeInfo,
      refetchInterval: pollUntilReady ? (q) => (q.state.data?.modelReady === false ? 4000 : false) : undefined,
    }),
  storageSpace: () =>
    queryOptions({ queryKey: queryKeys.storageSpace, queryFn: commands.storageSpace, refetchInterval: 60_000 }),
  // Polled, so that a warning goes soon after its drive is back.
  storageState: () =>
    queryOptions({ queryKey: queryKeys.storageState, queryFn: commands.storageState, refetchInterval: 15_000 }),
  storageOrphans: () => queryOptions({ queryKey: queryKeys.storageOrphans, queryFn: commands.storageOrphans }),
  presets: () => queryOptions({ queryKey: queryKeys.presets, queryFn: commands.listPresets }),
  firstRun: () => queryOptions({ queryKey: queryKeys.firstRun, queryFn: commands.firstRunNeeded }),
  llm: () => queryOptions({ queryKey: queryKeys.llm, queryFn: commands.llmInfo }),
  settings: () => queryOptions({ queryKey: queryKeys.settings, queryFn: commands.getSettings }),
  brand: () => queryOptions({ queryKey: queryKeys.brand, queryFn: commands.brandInfo, staleTime: Infinity }),
  // Polls every 2 s while a download or an indexing pass runs. The archive search enables it only while
  // a query is typed.
  embeddings: ({ enabled = true }: { enabled?: boolean } = {}) =>
    queryOptions({
      queryKey: queryKeys.embeddings,
      queryFn: commands.embeddingsStatus,
      enabled,
      refetchInterval: (q) => (embeddingsBusy(q.state.data) ? 2000 : false),
    }),
  embeddingModels: () =>
    queryOptions({ queryKey: queryKeys.embeddingModels, queryFn: commands.embeddingModels, staleTime: 5000 }),
  // Words mode, or meaning mode once the embedding model is installed; polls every 2 s while the answer
  // says the index is being built.
  search: (mode: SearchMode, query: string, filter: SearchFilter, { modelInstalled }: { modelInstalled: boolean }) =>
    queryOptions({
      queryKey: queryKeys.search(mode, query, filter),
      queryFn: () =>
        mode === 'sense' ? commands.searchSemantic(query, filter) : commands.searchArchive(query, filter),
      enabled: isSearchQuery(query) && (mode === 'words' || modelInstalled),
      refetchInterval: (q) => ((q.state.data as SearchResults | undefined)?.indexing ? 2000 : false),
    }),
  searchStatus: ({ enabled }: { enabled: boolean }) =>
    queryOptions({
      queryKey: queryKeys.searchStatus,
      queryFn: commands.searchStatus,
      enabled,
      refetchInterval: (q) => (q.state.data?.indexing ? 1500 : false),
    }),
  job: (id: string) =>
    queryOptions({ queryKey: queryKeys.job(id), queryFn: () => commands.jobDetail(id), structuralSharing: shareJobDetail }),
  // Kept up to date by `transcript:partial` (reactions.transcriptPartial), not by polling.
  partial: (id: string) =>
    queryOptions({ queryKey: queryKeys.partial(id), queryFn: () => commands.partialTranscript(id), staleTime: Infinity }),
  summary: (id: string) => queryOptions({ queryKey: queryKeys.summary(id), queryFn: () => commands.jobSummary(id) }),
  // Words mode only; the caller passes enabled = (find mode is words).
  find: (id: string, query: string, { enabled = true }: { enabled?: boolean } = {}) =>
    queryOptions({
      queryKey: queryKeys.find(id, query),
      queryFn: () => commands.searchInJob(id, query),
      enabled: enabled && isSearchQuery(query),
    }),
  // Where a replace of the text would replace, while the replace field is open.
  toReplace: (id: string, find: string, how: LiteralHow, { enabled }: { enabled: boolean }) =>
    queryOptions({
      queryKey: queryKeys.toReplace(id, find, how),
      queryFn: () => commands.countInTranscript(id, find, how),
      enabled: enabled && find !== '',
    }),
  // Meaning mode with the model ready; a failure is not tried again.
  findSense: (id: string, query: string, { enabled }: { enabled: boolean }) =>
    queryOptions({
      queryKey: queryKeys.findSense(id, query),
      queryFn: () => commands.searchInJobSemantic(id, query),
      enabled: enabled && isSearchQuery(query),
      retry: false,
    }),
  models: () => queryOptions({ queryKey: queryKeys.models, queryFn: commands.listModels }),
  selectedModel: () => queryOptions({ queryKey: queryKeys.selectedModel, queryFn: commands.selectedModel }),
  gigaam: () => queryOptions({ queryKey: queryKeys.gigaam, queryFn: commands.gigaamInfo }),
  diarizationModels: () =>
    queryOptions({ queryKey: queryKeys.diarizationModels, queryFn: commands.diarizationModelsInfo }),
  transcribe: () => queryOptions({ queryKey: queryKeys.transcribe, queryFn: commands.listTranscribeModels }),
  // Only while at least one folder is watched; fresh for 30 s.
  foldersAvailable: (paths: string[]) =>
    queryOptions({
      queryKey: queryKeys.foldersAvailable(paths),
      queryFn: () => commands.foldersAvailable(paths),
      enabled: paths.length > 0,
      staleTime: 30_000,
    }),
}

// A new queue snapshot keeps the objects of the old one wherever nothing changed: each job whose fields
// all equal those of the old job with its id is the old object (so its row is not drawn again), the jobs
// list is the old one when no job changed, and the snapshot is the old one when its state did not change
// either. Jobs are flat records, compared field by field; the cache's own deep comparison
// would copy every job of a large archive on every snapshot.
export function shareQueue(previous: unknown, next: unknown): unknown {
  if (!isQueueState(previous) || !isQueueState(next)) return next
  const before = previous.jobs
  const jobs = next.jobs.slice()
  let unchanged = before.length === jobs.length
  let byId: Map<string, Job> | null = null
  for (let i = 0; i < jobs.length; i++) {
    const job = jobs[i]
    let old: Job | undefined = before[i]
    if (old === undefined || old.id !== job.id) {
      unchanged = false
      byId ??= new Map(before.map((j) => [j.id, j]))
      old = byId.get(job.id)
    }
    if (old !== undefined && sameFields(old, job)) jobs[i] = old
    else unchanged = false
  }
  if (unchanged && previous.state === next.state) return previous
  return { ...next, jobs: unchanged ? before : jobs }
}

// A job read again keeps the objects of the old reading wherever nothing changed: its record when the
// record's fields are the same, its segments' list when every segment's are (so that its paragraphs are
// not made again), and the reading itself when nothing changed. Records and segments are flat, compared
// field by field: the cache's own deep comparison copied every segment of a long transcript after each
// change, in the task that read the answer, and held up the page's frames.
export function shareJobDetail(previous: unknown, next: unknown): unknown {
  if (!isJobDetail(previous) || !isJobDetail(next)) return next
  const job = sameFields(previous.job, next.job) ? previous.job : next.job
  const segments = sameList(previous.segments, next.segments) ? previous.segments : next.segments
  const shared = { ...next, job, segments }
  return sameFields(previous, shared) ? previous : shared
}

function isJobDetail(value: unknown): value is JobDetail {
  if (typeof value !== 'object' || value === null) return false
  const detail = value as JobDetail
  return typeof detail.job === 'object' && detail.job !== null && Array.isArray(detail.segments)
}

// Lists of the same length whose items have the same fields.
function sameList(a: readonly object[], b: readonly object[]): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (!sameFields(a[i], b[i])) return false
  return true
}

function isQueueState(value: unknown): value is QueueState {
  return typeof value === 'object' && value !== null && Array.isArray((value as QueueState).jobs)
}

// The same keys with the same values, compared with ===.
function sameFields(a: object, b: object): boolean {
  const x = a as Record<string, unknown>
  const y = b as Record<string, unknown>
  for (const key in y) if (x[key] !== y[key] || !(key in x)) return false
  for (const key in x) if (!(key in y)) return false
  return true
}

function embeddingsBusy(status: EmbeddingsStatus | undefined): boolean {
  return Boolean(status && (status.downloading || status.indexing))
}

// ---- events and the cache ---------------------------------------------------------------------------

// Marks the keys stale; those a screen shows are fetched again at once.
function refresh(client: QueryClient, ...keys: QueryKey[]): void {
  for (const queryKey of keys) void client.invalidateQueries({ queryKey })
}

// The queue's answer is large for a big archive. A refresh asked for while a fetch of it runs does not
// throw that fetch away (its answer would still cross the bridge and be parsed for nothing): the queue is
// read once more when it has answered, so a change made meanwhile is never missed.
const queueAgain = new WeakSet<QueryClient>()

function refreshQueue(client: QueryClient): void {
  if (client.isFetching({ queryKey: queryKeys.queue, exact: true }) === 0) {
    refresh(client, queryKeys.queue)
    return
  }
  if (queueAgain.has(client)) return
  queueAgain.add(client)
  void client.invalidateQueries({ queryKey: queryKeys.queue }, { cancelRefetch: false }).finally(() => {
    queueAgain.delete(client)
    refresh(client, queryKeys.queue)
  })
}

// What the recognition models on disk decide besides their lists: the engine the back end applies while
// the settings store none (so the settings' `engine`), and whether it is ready (`runtime`). Every change
// of those models reads both again, so that the engine section and the no-model notices agree.
const ENGINE_KEYS = [queryKeys.settings, queryKeys.runtime]

// A download's display ends (and its list is read again) on any state but these.
export function isDownloadRunning(state: string, { extracting = false }: { extracting?: boolean } = {}): boolean {
  return state === 'downloading' || state === 'verifying' || (extracting && state === 'extracting')
}

export const reactions = {
  // Replaces the job in the cached queue in place, without a fetch; a job that is not listed, or an
  // update before the first list, changes nothing. A job that left `running` refreshes its detail, the
  // runtime information and every archive search.
  jobUpdated(client: QueryClient, job: Job): void {
    const queue = client.getQueryData<QueueState>(queryKeys.queue)
    const index = queue ? queue.jobs.findIndex((j) => j.id === job.id) : -1
    if (queue && index >= 0) {
      const jobs = queue.jobs.slice()
      jobs[index] = job
      client.setQueryData<QueueState>(queryKeys.queue, { ...queue, jobs })
    }
    if (job.status !== 'running') {
      refresh(client, queryKeys.job(job.id), queryKeys.runtime, queryKeys.searches)
    }
  },
  // Appends the new segments to the cached text after the first `keep`; with no cached text to keep
  // them after, the next read fetches the whole.
  transcriptPartial(client: QueryClient, p: PartialSegments): void {
    const key = queryKeys.partial(p.jobId)
    const cached = client.getQueryData<PartialTranscript>(key)
    if (!cached && p.keep > 0) {
      void client.invalidateQueries({ queryKey: key })
      return
    }
    const kept = cached ? cached.segments.slice(0, p.keep) : []
    client.setQueryData<PartialTranscript>(key, { segments: kept.concat(p.segments), reachedMs: p.reachedMs })
  },
  queueChanged: (client: QueryClient): void => refreshQueue(client),
  runtimeChanged: (client: QueryClient): void => refresh(client, queryKeys.runtime),
  // The storage folder followed the archive to a watched folder.
  settingsChanged: (client: QueryClient): void => refresh(client, queryKeys.settings, queryKeys.storageState),
  // The archive search reads the status and its results again; the settings tab the status and the
  // model list.
  embeddingsChangedForSearch: (client: QueryClient): void => refresh(client, queryKeys.embeddings, queryKeys.searches),
  embeddingsChangedForSettings: (client: QueryClient): void =>
    refresh(client, queryKeys.embeddings, queryKeys.embeddingModels),
  modelProgress(client: QueryClient, p: DownloadProgress): void {
    if (!isDownloadRunning(p.state)) refresh(client, queryKeys.models, ...ENGINE_KEYS)
  },
  transcribeProgress(client: QueryClient, p: DownloadProgress): void {
    if (!isDownloadRunning(p.state)) refresh(client, queryKeys.transcribe, ...ENGINE_KEYS, queryKeys.firstRun)
  },
  // Each of the two models ends its own download: the status is read again after each.
  diarizationProgress(client: QueryClient, p: DiarizationProgress): void {
    if (!isDownloadRunning(p.state, { extracting: true })) refresh(client, queryKeys.diarizationModels)
  },
  gigaamProgress(client: QueryClient, p: GigaamProgress): void {
    if (!isDownloadRunning(p.state, { extracting: true })) {
      refresh(client, queryKeys.gigaam, ...ENGINE_KEYS, queryKeys.firstRun)
    }
  },
  // A finished download becomes the summary model.
  llmProgress(client: QueryClient, p: DownloadProgress): void {
    if (isDownloadRunning(p.state)) return
    refresh(client, queryKeys.llm)
    if (p.state === 'done') actions(client).chooseSummaryModel(p.id).catch(reportFailure('update_settings'))
  },
}

// ---- actions and the refreshes that follow them -----------------------------------------------------
// Each runs its command and hands its result or rejection on unchanged; the refreshes start when the
// command has answered and are not waited for.

async function then<T>(run: Promise<T>, onSuccess: () => void, onFailure?: () => void): Promise<T> {
  let value: T
  try {
    value = await run
  } catch (e) {
    onFailure?.()
    throw e
  }
  onSuccess()
  return value
}

export function actions(client: QueryClient) {
  const queue = () => refreshQueue(client)
  const runtime = () => refresh(client, queryKeys.runtime)
  const presets = () => refresh(client, queryKeys.presets)
  const embeddings = () => refresh(client, queryKeys.embeddings)
  const settingsAndRuntime = () => refresh(client, queryKeys.settings, queryKeys.runtime, queryKeys.storageState)
  const storageState = () => refresh(client, queryKeys.storageState)
  const orphans = () => refresh(client, queryKeys.storageOrphans)
  const embeddingsAndModels = () => refresh(client, queryKeys.embeddings, queryKeys.embeddingModels)
  const job = (id: string) => () => refresh(client, queryKeys.job(id))
  // A change to a job's transcript: the job, the finds in it, every archive search and the queue (whose
  // record says whether the transcript holds the user's changes) are read again.
  const transcript = (id: string) => () => {
    refresh(client, queryKeys.job(id), queryKeys.finds(id), queryKeys.findsSense(id), queryKeys.searches)
    queue()
  }
  const whisperModels = () => refresh(client, queryKeys.models, ...ENGINE_KEYS, queryKeys.firstRun)
  const engineModels = () => refresh(client, queryKeys.gigaam, queryKeys.transcribe, ...ENGINE_KEYS)
  const llm = () => refresh(client, queryKeys.llm)
  const diarizationModels = () => refresh(client, queryKeys.diarizationModels)
  // A rejected start (a missing model, say) refreshes the runtime, whose answer brings up the no-model
  // notice.
  const start = <T>(run: Promise<T>) => then(run, queue, runtime)

  return {
    addPaths: (paths: string[]) => then(commands.addPaths(paths), queue),
    // The copies with no job added back as jobs; the list is read again either way.
    addOrphans: (paths: string[]) =>
      then(
        commands.addPaths(paths),
        () => {
          queue()
          orphans()
        },
        orphans,
      ),
    startQueue: () => start(commands.startQueue()),
    startJob: (id: string) => start(commands.startJob(id)),
    startJobs: (ids: string[]) => start(commands.startJobs(ids)),
    stopQueue: () =>
      then(commands.stopQueue(), () => {
        queue()
        runtime()
      }),
    stopCurrent: () => then(commands.stopCurrent(), runtime),
    // The summary request's own answer reads the queue again.
    cancelPendingSummary: (id: string) => commands.cancelPendingSummary(id),
    // The shell shows the file or the folder; nothing is read again.
    openFile: (path: string) => commands.openFile(path),
    openOutputDir: () => commands.openOutputDir(),
    removeJob: (id: string, deleteFile = false) => then(commands.removeJob(id, deleteFile), queue),
    // One after another, each awaited; a failure ends the run there. The queue is read again once, after
    // the last answer, whatever it was.
    removeJobs: (ids: string[], deleteFile = false) =>
      then(
        (async () => {
          for (const id of ids) await commands.removeJob(id, deleteFile)
        })(),
        queue,
        queue,
      ),
    setJobPreset: (id: string, presetId: string | null) => then(commands.setJobPreset(id, presetId), queue),
    setJobSpeakerCount: (id: string, count: number | null) => then(commands.setJobSpeakerCount(id, count), queue),
    setJobNote: (id: string, note: string | null, color: string | null) =>
      then(commands.setJobNote(id, note, color), queue),

    // Also after a refusal: the stored record replaces what the screen showed.
    updateSettings: (settings: Settings) =>
      then(commands.updateSettings(settings), settingsAndRuntime, settingsAndRuntime),
    // The storage folder's state is read again either way.
    confirmStorageDir: () => then(commands.confirmStorageDir(), storageState, storageState),
    // The jobs that change are sent again with queue:changed.
    findRecordings: (folder: string) => commands.findRecordings(folder),
    // The summary model is chosen on the cached settings record; nothing happens while none is cached.
    chooseSummaryModel: async (id: string) => {
      const settings = client.getQueryData<Settings>(queryKeys.settings)
      if (!settings) return
      await then(commands.updateSettings({ ...settings, llmModel: id }), () =>
        refresh(client, queryKeys.settings, queryKeys.llm),
      )
    },
    // The summary entry after a success, with the job (which tells whether the summary predates the
    // latest change to the transcript); the queue in every case.
    summarizeJob: (id: string, instruction: string) =>
      then(
        commands.summarizeJob(id, instruction),
        () => {
          refresh(client, queryKeys.summary(id), queryKeys.job(id))
          queue()
        },
        queue,
      ),

    // The transcript is read again after each change; the job after a refused one too, so that a job
    // removed meanwhile shows as gone instead of a transcript that can no longer be changed.
    renameSpeaker: (id: string, from: string, to: string) =>
      then(commands.renameSpeaker(id, from, to), transcript(id), job(id)),
    mergeSpeakers: (id: string, from: string, into: string) =>
      then(commands.mergeSpeakers(id, from, into), transcript(id), job(id)),
    assignSpeaker: (id: string, startMs: number, endMs: number, speaker: string | null) =>
      then(commands.assignSpeaker(id, startMs, endMs, speaker), transcript(id), job(id)),
    editSegments: (id: string, edits: SegmentEdit[]) => then(commands.editSegments(id, edits), transcript(id), job(id)),
    replaceInTranscript: (id: string, find: string, replace: string, how: LiteralHow, span?: SegmentSpan) =>
      then(commands.replaceInTranscript(id, find, replace, how, span), transcript(id), job(id)),
    // Reloads the transcript when a change was undone, and the job after a refusal.
    undoSpeakerChange: async (id: string) => {
      const undone = await then(commands.undoSpeakerChange(id), () => {}, job(id))
      if (undone) transcript(id)()
      return undone
    },
    // Reloads the job after a refused export, for the same reason.
    exportJob: (id: string, format: ExportFormat, lang: string, includeSummary: boolean) =>
      then(commands.exportJob(id, format, lang, includeSummary), () => {}, job(id)),

    createPreset: (name: string, instruction: string) => then(commands.createPreset(name, instruction), presets),
    deletePreset: (id: string) => then(commands.deletePreset(id), presets),
    setDefaultPreset: (id: string) => then(commands.setDefaultPreset(id), presets),
    restoreDefaultPresets: () => then(commands.restoreDefaultPresets(), presets),

    selectModel: (id: string) =>
      then(commands.selectModel(id), () => refresh(client, queryKeys.selectedModel, queryKeys.runtime)),
    importModelPack: (dir: string) =>
      then(commands.importModelPack(dir), () =>
        refresh(
          client,
          queryKeys.models,
          queryKeys.gigaam,
          queryKeys.diarizationModels,
          queryKeys.transcribe,
          queryKeys.llm,
          queryKeys.embeddings,
          ...ENGINE_KEYS,
          queryKeys.firstRun,
        ),
      ),
    // The embeddings status is read again once the command has answered, either way: the download's own
    // progress and end arrive as events.
    downloadEmbeddings: (model: string) => then(commands.downloadEmbeddings(model), embeddings, embeddings),
    cancelEmbeddingsDownload: (model: string) =>
      then(commands.cancelEmbeddingsDownload(model), embeddings, embeddings),
    // The list is read again after a delete or an index request, either way.
    deleteEmbeddings: (model: string) =>
      then(commands.deleteEmbeddings(model), embeddingsAndModels, embeddingsAndModels),
    reindexEmbeddings: () => then(commands.reindexEmbeddings(), embeddings, embeddings),
    completeOnboarding: () => then(commands.completeOnboarding(), () => refresh(client, queryKeys.settings)),
    // Model downloads and their cancels: the download's progress events read the lists again.
    downloadModel: (id: string) => commands.downloadModel(id),
    cancelModelDownload: (id: string) => commands.cancelModelDownload(id),
    downloadTranscribeModel: (id: string) => commands.downloadTranscribeModel(id),
    cancelTranscribeDownload: (id: string) => commands.cancelTranscribeDownload(id),
    downloadGigaam: () => commands.downloadGigaam(),
    downloadDiarizationModels: () => commands.downloadDiarizationModels(),
    cancelDiarizationDownload: () => commands.cancelDiarizationDownload(),
    cancelGigaamDownload: () => commands.cancelGigaamDownload(),
    downloadLlm: (id: string) => commands.downloadLlm(id),
    cancelLlmDownload: (id: string) => commands.cancelLlmDownload(id),
    // A deletion reads its lists again either way, so that they show what is on disk.
    deleteModel: (id: string) => then(commands.deleteModel(id), whisperModels, whisperModels),
    deleteTranscribeModel: (id: string) => then(commands.deleteTranscribeModel(id), engineModels, engineModels),
    deleteGigaam: () => then(commands.deleteGigaam(), engineModels, engineModels),
    deleteDiarizationModels: () => then(commands.deleteDiarizationModels(), diarizationModels, diarizationModels),
    deleteLlm: (id: string) => then(commands.deleteLlm(id), llm, llm),
    // The end of onboarding: the frame shows the queue from then on.
    finishOnboarding: () => client.setQueryData(queryKeys.firstRun, false),

    // Calls that change nothing cached, handed on unchanged.
    cancelCopy: () => commands.cancelCopy(),
    checkUpdate: () => commands.checkUpdate(),
    installUpdate: () => commands.installUpdate(),
    diagnostics: () => commands.diagnostics(),
    copyText: (text: string) => commands.copyText(text),
    openUrl: (url: string) => commands.openUrl(url),
    openFolder: (path: string) => commands.openFolder(path),
    openNotices: () => commands.openNotices(),
    openStorageDir: () => commands.openStorageDir(),
    clearWatchedFiles: () => commands.clearWatchedFiles(),
    folderAudioFiles: (path: string, recursive = false) => commands.folderAudioFiles(path, recursive),
    audioSource: (id: string) => commands.audioSource(id),
    playbackPosition: (id: string) => commands.playbackPosition(id),
    savePlaybackPosition: (id: string, positionMs: number) => commands.savePlaybackPosition(id, positionMs),
    jobWaveform: (id: string) => commands.jobWaveform(id),
  }
}

export type Actions = ReturnType<typeof actions>
