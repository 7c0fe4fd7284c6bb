import { QueryClient, QueryObserver } from '@tanstack/react-query'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { shell } from './cacheFixtures'
import { createQueryClient, isSearchQuery, queries } from './queries'

let client: QueryClient
beforeEach(() => {
  client = createQueryClient()
})
afterEach(() => {
  client.clear()
  delete window.__zaltrin
  vi.useRealTimers()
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
