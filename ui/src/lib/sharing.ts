// The structural sharing of the queue key and of a job's key (queries.ts): a new reading keeps the
// objects of the old one wherever nothing changed.
import type { Job, JobDetail, QueueState } from './bridge'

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
