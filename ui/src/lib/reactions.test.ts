import { QueryClient, QueryObserver } from '@tanstack/react-query'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DownloadProgress, QueueState, Settings, ShellBridge } from './bridge'
import { actions } from './actions'
import { job, seed, shell, stale } from './cacheFixtures'
import { createQueryClient, queries, queryKeys } from './queries'
import { reactions } from './reactions'

let client: QueryClient
beforeEach(() => {
  client = createQueryClient()
})
afterEach(() => {
  client.clear()
  delete window.__zaltrin
  vi.useRealTimers()
})

describe('job:updated', () => {
  it('replaces the job in the cached queue in place, without a fetch, while it runs', () => {
    const calls = shell()
    const keys = seed(client)
    const before = client.getQueryData<QueueState>(queryKeys.queue)!
    const running = job('a', 'running', 0.4)
    reactions.jobUpdated(client, running)
    const after = client.getQueryData<QueueState>(queryKeys.queue)!
    expect(after.jobs.map((j) => j.id)).toEqual(['a', 'b'])
    expect(after.jobs[0]).toEqual(running)
    expect(after.jobs[1]).toBe(before.jobs[1])
    expect(after.state).toBe('idle')
    expect(stale(client, keys)).toEqual([])
    expect(calls).toEqual([])
  })

  it('adds nothing for a job that is not listed, nor before the first list', () => {
    seed(client)
    const before = client.getQueryData<QueueState>(queryKeys.queue)
    reactions.jobUpdated(client, job('x', 'running'))
    expect(client.getQueryData(queryKeys.queue)).toBe(before)

    const fresh = createQueryClient()
    reactions.jobUpdated(fresh, job('x', 'running'))
    expect(fresh.getQueryData(queryKeys.queue)).toBeUndefined()
  })

  it('marks its detail, the runtime and every search stale when the job leaves running', () => {
    shell()
    const keys = seed(client)
    reactions.jobUpdated(client, job('a', 'done', 1))
    expect(stale(client, keys)).toEqual(['runtime', 'job:a', 'search:words', 'search:sense'])
    expect(client.getQueryData<QueueState>(queryKeys.queue)!.jobs[0].status).toBe('done')
  })

  it('refetches the shown detail of the job that finished', async () => {
    const calls = shell({ job_detail: { job: job('a', 'done'), segments: [] } })
    seed(client)
    const observer = new QueryObserver(client, queries.job('a'))
    const unsubscribe = observer.subscribe(() => {})
    await vi.waitFor(() => expect(calls.filter(([c]) => c === 'job_detail')).toHaveLength(1))
    reactions.jobUpdated(client, job('a', 'failed'))
    await vi.waitFor(() => expect(calls.filter(([c]) => c === 'job_detail')).toHaveLength(2))
    unsubscribe()
  })
})

describe('transcript:partial', () => {
  const seg = (startMs: number, text: string) => ({ startMs, endMs: startMs + 900, text, speaker: null })
  const key = queryKeys.partial('a')

  it('appends after the segments it keeps, and starts afresh from none', () => {
    const client = new QueryClient()
    reactions.transcriptPartial(client, { jobId: 'a', keep: 0, segments: [seg(0, 'one')], reachedMs: 900 })
    reactions.transcriptPartial(client, { jobId: 'a', keep: 1, segments: [seg(1000, 'two'), seg(2000, 'x')], reachedMs: 2900 })
    // A retry of the run: what the failed run printed goes.
    reactions.transcriptPartial(client, { jobId: 'a', keep: 2, segments: [seg(2000, 'three')], reachedMs: 2900 })
    expect(client.getQueryData(key)).toEqual({ segments: [seg(0, 'one'), seg(1000, 'two'), seg(2000, 'three')], reachedMs: 2900 })
    reactions.transcriptPartial(client, { jobId: 'a', keep: 0, segments: [], reachedMs: 0 })
    expect(client.getQueryData(key)).toEqual({ segments: [], reachedMs: 0 })
  })

  it('reads the whole again when it has no text to keep segments of', () => {
    const client = new QueryClient()
    reactions.transcriptPartial(client, { jobId: 'a', keep: 3, segments: [seg(3000, 'four')], reachedMs: 3900 })
    expect(client.getQueryData(key)).toBeUndefined()
  })
})

describe('event reactions', () => {
  const progress = (state: string): DownloadProgress =>
    ({ id: 'm', downloaded: 1, total: 2, state, error: null }) as DownloadProgress
  const CASES: [string, (c: QueryClient) => void, string[]][] = [
    ['queue:changed', (c) => reactions.queueChanged(c), ['queue']],
    ['runtime:changed', (c) => reactions.runtimeChanged(c), ['runtime']],
    ['settings:changed', (c) => reactions.settingsChanged(c), ['settings', 'storageState']],
    [
      'embeddings:changed in the archive search',
      (c) => reactions.embeddingsChangedForSearch(c),
      ['embeddings', 'search:words', 'search:sense'],
    ],
    ['embeddings:changed in settings', (c) => reactions.embeddingsChangedForSettings(c), ['embeddings', 'embeddingModels']],
    ['model:progress downloading', (c) => reactions.modelProgress(c, progress('downloading')), []],
    ['model:progress verifying', (c) => reactions.modelProgress(c, progress('verifying')), []],
    ['model:progress error', (c) => reactions.modelProgress(c, progress('error')), ['runtime', 'settings', 'models']],
    ['model:progress canceled', (c) => reactions.modelProgress(c, progress('canceled')), ['runtime', 'settings', 'models']],
    [
      'transcribe:progress done',
      (c) => reactions.transcribeProgress(c, progress('done')),
      ['runtime', 'settings', 'firstRun', 'transcribe'],
    ],
    ['gigaam:progress extracting', (c) => reactions.gigaamProgress(c, { ...progress('extracting'), state: 'extracting' }), []],
    ['gigaam:progress done', (c) => reactions.gigaamProgress(c, progress('done')), ['runtime', 'settings', 'firstRun', 'gigaam']],
    ['llm:progress downloading', (c) => reactions.llmProgress(c, progress('downloading')), []],
    ['llm:progress error', (c) => reactions.llmProgress(c, progress('error')), ['llm']],
  ]
  it.each(CASES)('%s', (_name, react, expected) => {
    shell()
    const keys = seed(client)
    react(client)
    expect(stale(client, keys)).toEqual(expected)
  })

  it('llm:progress done makes the model the summary model', async () => {
    const calls = shell()
    const keys = seed(client)
    const settings = { language: 'ru', llmModel: 'qwen17b' } as Settings
    client.setQueryData(queryKeys.settings, settings)
    reactions.llmProgress(client, progress('done'))
    await vi.waitFor(() => expect(calls).toEqual([['update_settings', { settings: { ...settings, llmModel: 'm' } }]]))
    await vi.waitFor(() => expect(stale(client, keys)).toEqual(['settings', 'llm']))
  })
})

describe('queue refreshes', () => {
  // A refresh while the queue is read lets that read finish and reads once more after it: nothing is
  // thrown away, and a change made meanwhile still shows.
  it('let the running read finish and read once more after it, however many arrive', async () => {
    const answers: ((value: QueueState) => void)[] = []
    window.__zaltrin = {
      invoke: (cmd: string) =>
        cmd === 'list_jobs' ? new Promise((resolve) => answers.push(resolve)) : Promise.resolve(null),
    } as unknown as ShellBridge
    const observer = new QueryObserver(client, queries.queue())
    const seen: string[][] = []
    const unsubscribe = observer.subscribe((r) => r.data && seen.push(r.data.jobs.map((j) => j.id)))
    await vi.waitFor(() => expect(answers).toHaveLength(1))
    reactions.queueChanged(client)
    await actions(client).addPaths(['/x.wav'])
    reactions.queueChanged(client)
    answers[0]({ jobs: [job('a', 'queued')], state: 'idle' })
    await vi.waitFor(() => expect(answers).toHaveLength(2))
    answers[1]({ jobs: [job('a', 'queued'), job('b', 'queued')], state: 'idle' })
    await vi.waitFor(() => expect(seen.at(-1)).toEqual(['a', 'b']))
    // Two reads in all: the first answer was used, not dropped.
    expect(seen).toContainEqual(['a'])
    expect(answers).toHaveLength(2)
    unsubscribe()
  })
})
