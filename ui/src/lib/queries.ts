// The query cache: one client for the page, and the keys under which command results are cached with
// their options. How events patch or refresh the cache is in reactions.ts; which actions refresh which keys
// afterwards in actions.ts.
import { QueryClient, queryOptions } from '@tanstack/react-query'
import { commands, type EmbeddingsStatus, type LiteralHow, type SearchFilter, type SearchResults } from './bridge'
import { shareJobDetail, shareQueue } from './sharing'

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

function embeddingsBusy(status: EmbeddingsStatus | undefined): boolean {
  return Boolean(status && (status.downloading || status.indexing))
}
