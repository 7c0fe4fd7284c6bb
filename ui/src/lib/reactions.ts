// How events patch or refresh the cache: `reactions.<event>(client, payload)`, wired by the components
// that listen to the events (lib/hooks.ts `useCacheEvents` for the root's).
import type { QueryClient } from '@tanstack/react-query'
import { actions } from './actions'
import type {
  DiarizationProgress,
  DownloadProgress,
  GigaamProgress,
  Job,
  PartialSegments,
  PartialTranscript,
  QueueState,
} from './bridge'
import { reportFailure } from './failure'
import { queryKeys } from './queries'
import { ENGINE_KEYS, refresh, refreshQueue } from './refresh'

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
