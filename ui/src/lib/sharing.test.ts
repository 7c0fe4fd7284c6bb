import { QueryClient, QueryObserver } from '@tanstack/react-query'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Job, JobDetail, QueueState } from './bridge'
import { job } from './cacheFixtures'
import { createQueryClient, queries, queryKeys } from './queries'
import { shareJobDetail, shareQueue } from './sharing'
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
