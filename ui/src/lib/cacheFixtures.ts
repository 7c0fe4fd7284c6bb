// The fixtures of the cache's tests (queries, reactions, actions, queue sharing): a job record, a stand-in
// shell, and the keys a reaction or an action marked stale.
import type { QueryClient } from '@tanstack/react-query'
import type { Job, QueueState, ShellBridge } from './bridge'
import { queryKeys } from './queries'

export function job(id: string, status: Job['status'], progress = 0): Job {
  return {
    id,
    sourcePath: `/rec/${id}.wav`,
    sizeBytes: 1000,
    status,
    progress,
    errorCode: null,
    errorMessage: null,
    startedAt: null,
    durationMs: 60_000,
    sampleRate: 16000,
    channels: 1,
    bitsPerSample: 16,
    createdAt: 1,
    stage: null,
    stageStartedAt: null,
    presetId: null,
    speakerCount: null,
    note: null,
    noteColor: null,
    recordedAt: null,
    hasTranscript: false,
    finishedAt: null,
    sourceName: null,
    editedAt: null,
  }
}

// A shell whose commands answer from `answers` (a function of the arguments, or a value); every call is
// recorded.
export function shell(answers: Record<string, unknown> = {}) {
  const calls: [string, unknown][] = []
  window.__zaltrin = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args])
      const answer = answers[cmd]
      if (answer instanceof Error) return Promise.reject(answer.message)
      return Promise.resolve(typeof answer === 'function' ? answer(args) : (answer ?? null))
    },
  } as unknown as ShellBridge
  return calls
}

function invalidated(client: QueryClient, key: readonly unknown[]): boolean {
  return client.getQueryState(key)?.isInvalidated ?? false
}

// Seeds every key that the reactions and actions may touch, so that their staleness can be read.
export function seed(client: QueryClient) {
  const keys = [
    queryKeys.queue,
    queryKeys.runtime,
    queryKeys.settings,
    queryKeys.storageState,
    queryKeys.presets,
    queryKeys.firstRun,
    queryKeys.llm,
    queryKeys.models,
    queryKeys.selectedModel,
    queryKeys.gigaam,
    queryKeys.transcribe,
    queryKeys.embeddings,
    queryKeys.embeddingModels,
    queryKeys.job('a'),
    queryKeys.job('b'),
    queryKeys.summary('a'),
    ['search', 'words', 'план', {}],
    ['search', 'sense', 'бюджет', {}],
    queryKeys.find('a', 'план'),
    queryKeys.findSense('a', 'бюджет'),
    queryKeys.find('b', 'план'),
  ]
  for (const key of keys) client.setQueryData(key, { seeded: true })
  client.setQueryData<QueueState>(queryKeys.queue, { jobs: [job('a', 'queued'), job('b', 'done')], state: 'idle' })
  return keys
}

export function stale(client: QueryClient, keys: readonly (readonly unknown[])[]): string[] {
  return keys.filter((k) => invalidated(client, k)).map((k) => k.slice(0, 2).join(':'))
}
