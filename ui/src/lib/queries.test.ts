import { QueryClient, QueryObserver } from '@tanstack/react-query'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DownloadProgress, Job, JobDetail, QueueState, Settings, ShellBridge } from './bridge'
import {
  actions,
  createQueryClient,
  isSearchQuery,
  queries,
  queryKeys,
  reactions,
  shareJobDetail,
  shareQueue,
} from './queries'

function job(id: string, status: Job['status'], progress = 0): Job {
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
function shell(answers: Record<string, unknown> = {}) {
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
function seed(client: QueryClient) {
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

function stale(client: QueryClient, keys: readonly (readonly unknown[])[]): string[] {
  return keys.filter((k) => invalidated(client, k)).map((k) => k.slice(0, 2).join(':'))
}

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

describe('refreshes after actions', () => {
  const CASES: [string, (a: ReturnType<typeof actions>) => Promise<unknown>, string[]][] = [
    ['add_paths', (a) => a.addPaths(['/x.wav']), ['queue']],
    ['start_queue', (a) => a.startQueue(), ['queue']],
    ['start_job', (a) => a.startJob('a'), ['queue']],
    ['start_jobs', (a) => a.startJobs(['a']), ['queue']],
    ['stop_queue', (a) => a.stopQueue(), ['queue', 'runtime']],
    ['stop_current', (a) => a.stopCurrent(), ['runtime']],
    ['remove_job', (a) => a.removeJob('a', true), ['queue']],
    ['remove_job for a selection', (a) => a.removeJobs(['a', 'b']), ['queue']],
    ['set_job_preset', (a) => a.setJobPreset('a', null), ['queue']],
    ['set_job_speaker_count', (a) => a.setJobSpeakerCount('a', 2), ['queue']],
    ['set_job_note', (a) => a.setJobNote('a', 'n', 'sky'), ['queue']],
    ['update_settings', (a) => a.updateSettings({} as Settings), ['runtime', 'settings', 'storageState']],
    ['summarize_job', (a) => a.summarizeJob('a', ''), ['queue', 'job:a', 'summary:a']],
    // A change to the transcript reads again what shows it: the job, its finds, the archive searches and
    // the queue.
    ['rename_speaker', (a) => a.renameSpeaker('a', 'x', 'y'), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['merge_speakers', (a) => a.mergeSpeakers('a', 'x', 'y'), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['assign_speaker', (a) => a.assignSpeaker('a', 0, 1, null), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['edit_segments', (a) => a.editSegments('a', [{ index: 0, from: 'x', to: 'y' }]), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['replace_in_transcript', (a) => a.replaceInTranscript('a', 'x', 'y', { matchCase: false, wholeWords: true }), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['undo_speaker_change (nothing undone)', (a) => a.undoSpeakerChange('a'), []],
    ['export_job', (a) => a.exportJob('a', 'md', 'en', false), []],
    ['create_preset', (a) => a.createPreset('n', 'i'), ['presets']],
    ['delete_preset', (a) => a.deletePreset('p'), ['presets']],
    ['set_default_preset', (a) => a.setDefaultPreset('p'), ['presets']],
    ['restore_default_presets', (a) => a.restoreDefaultPresets(), ['presets']],
    ['select_model', (a) => a.selectModel('turbo'), ['runtime', 'selectedModel']],
    [
      'import_model_pack',
      (a) => a.importModelPack('/p.zip'),
      ['runtime', 'settings', 'firstRun', 'llm', 'models', 'gigaam', 'transcribe', 'embeddings'],
    ],
    ['download_embeddings', (a) => a.downloadEmbeddings('e5-small'), ['embeddings']],
    ['cancel_embeddings_download', (a) => a.cancelEmbeddingsDownload('e5-small'), ['embeddings']],
    ['delete_embeddings', (a) => a.deleteEmbeddings('e5-small'), ['embeddings', 'embeddingModels']],
    ['reindex_embeddings', (a) => a.reindexEmbeddings(), ['embeddings']],
    ['complete_onboarding', (a) => a.completeOnboarding(), ['settings']],
    ['cancel_pending_summary', (a) => a.cancelPendingSummary('a'), []],
    ['open_file', (a) => a.openFile('/out/a.md'), []],
    ['open_output_dir', (a) => a.openOutputDir(), []],
    ['download_model', (a) => a.downloadModel('turbo'), []],
    ['cancel_llm_download', (a) => a.cancelLlmDownload('qwen'), []],
    ['delete_model', (a) => a.deleteModel('turbo'), ['runtime', 'settings', 'firstRun', 'models']],
    ['delete_transcribe_model', (a) => a.deleteTranscribeModel('gigaam-ctc'), ['runtime', 'settings', 'gigaam', 'transcribe']],
    ['delete_gigaam', (a) => a.deleteGigaam(), ['runtime', 'settings', 'gigaam', 'transcribe']],
    ['delete_llm', (a) => a.deleteLlm('qwen'), ['llm']],
  ]
  it.each(CASES)('%s', async (_name, run, expected) => {
    shell({ undo_speaker_change: false })
    const keys = seed(client)
    await run(actions(client))
    expect(stale(client, keys)).toEqual(expected)
  })

  it('a rejected start refreshes the runtime instead and hands the text on', async () => {
    const calls = shell({ start_queue: new Error('model_missing'), start_jobs: new Error('model_missing') })
    const keys = seed(client)
    await expect(actions(client).startQueue()).rejects.toBe('model_missing')
    await expect(actions(client).startJobs(['a'])).rejects.toBe('model_missing')
    expect(stale(client, keys)).toEqual(['runtime'])
    expect(calls.map(([c]) => c)).toEqual(['start_queue', 'start_jobs'])
  })

  it('a bulk removal goes one by one, stops at the first refusal and reads the queue once in both cases', async () => {
    const calls = shell({ remove_job: new Error('busy') })
    const keys = seed(client)
    await expect(actions(client).removeJobs(['a', 'b'], true)).rejects.toBe('busy')
    expect(calls).toEqual([['remove_job', { id: 'a', deleteFile: true }]])
    expect(stale(client, keys)).toEqual(['queue'])
  })

  it('a failed summary still refreshes the queue; an undone change reloads the transcript', async () => {
    shell({ summarize_job: new Error('canceled'), undo_speaker_change: true })
    const keys = seed(client)
    await expect(actions(client).summarizeJob('a', 'x')).rejects.toBe('canceled')
    expect(stale(client, keys)).toEqual(['queue'])
    await expect(actions(client).undoSpeakerChange('a')).resolves.toBe(true)
    expect(stale(client, keys)).toEqual(['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a'])
  })

  it('a refused transcript change or export reads the job again and hands the text on', async () => {
    const refusal = new Error('job not found')
    shell({
      rename_speaker: refusal,
      merge_speakers: refusal,
      assign_speaker: refusal,
      edit_segments: refusal,
      replace_in_transcript: refusal,
      undo_speaker_change: refusal,
      export_job: refusal,
    })
    const a = actions(client)
    const refused: [string, () => Promise<unknown>][] = [
      ['rename_speaker', () => a.renameSpeaker('a', 'x', 'y')],
      ['edit_segments', () => a.editSegments('a', [])],
      ['replace_in_transcript', () => a.replaceInTranscript('a', 'x', 'y', { matchCase: true, wholeWords: false })],
      ['merge_speakers', () => a.mergeSpeakers('a', 'x', 'y')],
      ['assign_speaker', () => a.assignSpeaker('a', 0, 1, 'x')],
      ['undo_speaker_change', () => a.undoSpeakerChange('a')],
      ['export_job', () => a.exportJob('a', 'docx', 'ru', true)],
    ]
    for (const [name, run] of refused) {
      const keys = seed(client)
      await expect(run(), name).rejects.toBe('job not found')
      expect(stale(client, keys), name).toEqual(['job:a'])
    }
  })

  it('a refused deletion still reads its lists again and hands the text on', async () => {
    const refusal = new Error('model in use')
    shell({ delete_model: refusal, delete_transcribe_model: refusal, delete_gigaam: refusal, delete_llm: refusal })
    const a = actions(client)
    const refused: [string, () => Promise<unknown>, string[]][] = [
      ['delete_model', () => a.deleteModel('turbo'), ['runtime', 'settings', 'firstRun', 'models']],
      ['delete_transcribe_model', () => a.deleteTranscribeModel('x'), ['runtime', 'settings', 'gigaam', 'transcribe']],
      ['delete_gigaam', () => a.deleteGigaam(), ['runtime', 'settings', 'gigaam', 'transcribe']],
      ['delete_llm', () => a.deleteLlm('qwen'), ['llm']],
    ]
    for (const [name, run, expected] of refused) {
      const keys = seed(client)
      await expect(run(), name).rejects.toBe('model in use')
      expect(stale(client, keys), name).toEqual(expected)
    }
  })

  it('a refused embedding model download or cancel still reads the status again', async () => {
    shell({ download_embeddings: new Error('unknown model'), cancel_embeddings_download: new Error('busy') })
    const keys = seed(client)
    await expect(actions(client).downloadEmbeddings('x')).rejects.toBe('unknown model')
    expect(stale(client, keys)).toEqual(['embeddings'])
    await expect(actions(client).cancelEmbeddingsDownload('x')).rejects.toBe('busy')
  })

  it('a refused settings record, embedding delete or index request still reads the lists again', async () => {
    shell({
      update_settings: new Error('bad folder'),
      delete_embeddings: new Error('in use'),
      reindex_embeddings: new Error('no model'),
    })
    const keys = seed(client)
    await expect(actions(client).updateSettings({} as Settings)).rejects.toBe('bad folder')
    expect(stale(client, keys)).toEqual(['runtime', 'settings', 'storageState'])
    await expect(actions(client).deleteEmbeddings('x')).rejects.toBe('in use')
    await expect(actions(client).reindexEmbeddings()).rejects.toBe('no model')
    expect(stale(client, keys)).toEqual(['runtime', 'settings', 'storageState', 'embeddings', 'embeddingModels'])
  })

  it('the end of onboarding writes false into firstRun without a call', () => {
    const calls = shell()
    client.setQueryData(queryKeys.firstRun, true)
    actions(client).finishOnboarding()
    expect(client.getQueryData(queryKeys.firstRun)).toBe(false)
    expect(calls).toEqual([])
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

describe('queue snapshots', () => {
  // A new snapshot keeps the objects of unchanged jobs, so that their rows are not drawn again.
  it('keep each unchanged job, the list and the snapshot where nothing changed', () => {
    const before: QueueState = { jobs: [job('a', 'done', 1), job('b', 'queued'), job('c', 'queued')], state: 'idle' }
    const same = shareQueue(before, JSON.parse(JSON.stringify(before))) as QueueState
    expect(same).toBe(before)

    const next = JSON.parse(JSON.stringify(before)) as QueueState
    next.jobs[1] = { ...next.jobs[1], status: 'running', progress: 0.2 }
    const shared = shareQueue(before, next) as QueueState
    expect(shared.jobs.map((j) => j.id)).toEqual(['a', 'b', 'c'])
    expect(shared.jobs[0]).toBe(before.jobs[0])
    expect(shared.jobs[1]).toBe(next.jobs[1])
    expect(shared.jobs[2]).toBe(before.jobs[2])
    expect(before.jobs[1].status).toBe('queued')

    const running = shareQueue(before, { ...JSON.parse(JSON.stringify(before)), state: 'running' }) as QueueState
    expect(running.state).toBe('running')
    expect(running.jobs).toBe(before.jobs)
  })

  it('match jobs by id when jobs were added or removed, and take a job whose fields differ in any way', () => {
    const [a, b, c] = [job('a', 'done', 1), job('b', 'queued'), job('c', 'queued')]
    const before: QueueState = { jobs: [a, b, c], state: 'idle' }
    const copy = (j: Job) => ({ ...j })
    const removed = shareQueue(before, { jobs: [copy(a), copy(c)], state: 'idle' }) as QueueState
    expect(removed.jobs[0]).toBe(a)
    expect(removed.jobs[1]).toBe(c)
    const d = job('d', 'queued')
    const added = shareQueue(before, { jobs: [copy(a), copy(b), copy(c), d], state: 'idle' }) as QueueState
    expect(added.jobs.slice(0, 3)).toEqual([a, b, c])
    expect(added.jobs[0]).toBe(a)
    expect(added.jobs[3]).toBe(d)
    const extraKey = { ...copy(b), extra: 1 }
    const lessKeys = copy(c) as Partial<Job>
    delete lessKeys.note
    const changed = shareQueue(before, { jobs: [copy(a), extraKey, lessKeys], state: 'idle' }) as QueueState
    expect(changed.jobs[1]).toBe(extraKey)
    expect(changed.jobs[2]).toBe(lessKeys)
    // The first snapshot, and anything that is not a snapshot, is taken as it is.
    expect(shareQueue(undefined, before)).toBe(before)
    expect(shareQueue(before, null)).toBe(null)
  })

  it('is the queue key\'s sharing, also for a job patched by job:updated', () => {
    const list: QueueState = { jobs: [job('a', 'done', 1), job('b', 'running', 0.1)], state: 'running' }
    client.setQueryData(queryKeys.queue, list)
    const observer = new QueryObserver(client, queries.queue())
    const unsubscribe = observer.subscribe(() => {})
    reactions.jobUpdated(client, job('b', 'running', 0.3))
    const patched = client.getQueryData<QueueState>(queryKeys.queue)!
    expect(patched.jobs[0]).toBe(list.jobs[0])
    expect(patched.jobs[1].progress).toBe(0.3)
    unsubscribe()
  })
})

describe('job readings', () => {
  const detail = (texts: string[]): JobDetail => ({
    job: job('a', 'done', 1),
    segments: texts.map((text, i) => ({ startMs: i * 1000, endMs: i * 1000 + 900, text, speaker: i % 2 ? 'speaker_01' : null })),
    summaryBeforeEdit: false,
  })
  const copy = (d: JobDetail) => JSON.parse(JSON.stringify(d)) as JobDetail

  // The same reading keeps the paragraphs made from it; a changed text or record makes the change seen.
  it('keep the record, the segments and the reading where nothing changed', () => {
    const before = detail(['Бюджет утвердили.', 'Сроки сдвинули.'])
    expect(shareJobDetail(before, copy(before))).toBe(before)

    const edited = copy(before)
    edited.segments[1].text = 'Сроки оставили.'
    const afterEdit = shareJobDetail(before, edited) as JobDetail
    expect(afterEdit.segments).toBe(edited.segments)
    expect(afterEdit.job).toBe(before.job)

    const marked = copy(before)
    marked.job.editedAt = 5
    marked.summaryBeforeEdit = true
    const afterMark = shareJobDetail(before, marked) as JobDetail
    expect(afterMark.segments).toBe(before.segments)
    expect(afterMark.job).toBe(marked.job)
    expect(afterMark.summaryBeforeEdit).toBe(true)

    const fewer = detail(['Бюджет утвердили.'])
    expect((shareJobDetail(before, fewer) as JobDetail).segments).toBe(fewer.segments)
    const extraKey = { ...copy(before), extra: 1 }
    expect(shareJobDetail(before, extraKey)).toEqual(extraKey)
    // The first reading, and anything that is not a reading, is taken as it is.
    expect(shareJobDetail(undefined, before)).toBe(before)
    expect(shareJobDetail(before, null)).toBe(null)
  })

  // A changed transcript is taken as read, not copied segment by segment into the old one.
  it('is the job key\'s sharing', () => {
    const before = detail(['Бюджет утвердили.', 'Сроки сдвинули.'])
    client.setQueryData(queryKeys.job('a'), before)
    const observer = new QueryObserver(client, queries.job('a'))
    const unsubscribe = observer.subscribe(() => {})
    const edited = copy(before)
    edited.segments[1].text = 'Сроки оставили.'
    client.setQueryData(queryKeys.job('a'), edited)
    expect(client.getQueryData<JobDetail>(queryKeys.job('a'))?.segments).toBe(edited.segments)
    unsubscribe()
  })
})

describe('retries', () => {
  it('tries a failing query 4 times, 1, 2 and 4 s apart, then shows its error', async () => {
    vi.useFakeTimers()
    const times: number[] = []
    const start = Date.now()
    shell({
      list_jobs: () => {
        times.push(Date.now() - start)
        return Promise.reject('database is locked')
      },
    })
    const observer = new QueryObserver(client, queries.queue())
    const unsubscribe = observer.subscribe(() => {})
    await vi.advanceTimersByTimeAsync(6999)
    expect(times).toEqual([0, 1000, 3000])
    expect(observer.getCurrentResult().status).toBe('pending')
    await vi.advanceTimersByTimeAsync(1)
    expect(times).toEqual([0, 1000, 3000, 7000])
    expect(observer.getCurrentResult().status).toBe('error')
    expect(observer.getCurrentResult().error).toBe('database is locked')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(times).toHaveLength(4)
    unsubscribe()
  })

  it('a search by meaning inside a job is not tried again', async () => {
    let tries = 0
    shell({
      search_in_job_semantic: () => {
        tries++
        return Promise.reject('no model')
      },
    })
    const observer = new QueryObserver(client, queries.findSense('a', 'бюджет', { enabled: true }))
    const unsubscribe = observer.subscribe(() => {})
    await vi.waitFor(() => expect(observer.getCurrentResult().status).toBe('error'))
    expect(tries).toBe(1)
    unsubscribe()
  })
})

describe('query options', () => {
  it('polls only while the answer asks for it', () => {
    const interval = (options: { refetchInterval?: unknown }, data: unknown) =>
      typeof options.refetchInterval === 'function'
        ? options.refetchInterval({ state: { data } } as never)
        : (options.refetchInterval ?? false)
    expect(interval(queries.runtime({ pollUntilReady: true }), { modelReady: false })).toBe(4000)
    expect(interval(queries.runtime({ pollUntilReady: true }), { modelReady: true })).toBe(false)
    expect(interval(queries.runtime({ pollUntilReady: true }), undefined)).toBe(false)
    expect(interval(queries.runtime(), { modelReady: false })).toBe(false)
    expect(interval(queries.storageSpace(), null)).toBe(60_000)
    expect(interval(queries.embeddings(), { downloading: true, indexing: false })).toBe(2000)
    expect(interval(queries.embeddings(), { downloading: false, indexing: false })).toBe(false)
    expect(interval(queries.searchStatus({ enabled: true }), { indexing: true })).toBe(1500)
    const filter = {} as never
    expect(interval(queries.search('words', 'план', filter, { modelInstalled: false }), { indexing: true })).toBe(2000)
  })

  it('searches only queries of 2 or more characters, by meaning only with the model', () => {
    expect([isSearchQuery('п'), isSearchQuery(' п '), isSearchQuery('пл'), isSearchQuery('👍👍')]).toEqual([
      false,
      false,
      true,
      true,
    ])
    const filter = {} as never
    expect(queries.search('words', 'п', filter, { modelInstalled: true }).enabled).toBe(false)
    expect(queries.search('words', 'пл', filter, { modelInstalled: false }).enabled).toBe(true)
    expect(queries.search('sense', 'пл', filter, { modelInstalled: false }).enabled).toBe(false)
    expect(queries.search('sense', 'пл', filter, { modelInstalled: true }).enabled).toBe(true)
    expect(queries.foldersAvailable([]).enabled).toBe(false)
    expect(queries.foldersAvailable(['/a', '/b']).queryKey).toEqual(['foldersAvailable', '/a|/b'])
    expect(queries.brand().staleTime).toBe(Infinity)
  })
})
