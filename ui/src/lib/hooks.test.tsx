import { QueryClientProvider } from '@tanstack/react-query'
import { act } from 'react'
import { createRoot } from 'react-dom/client'
import { afterEach, describe, expect, it } from 'vitest'
import { events, type Job, type QueueState, type ShellBridge } from './bridge'
import { useCacheEvents, useSubscription } from './hooks'
import { createQueryClient, queryKeys } from './queries'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

// A shell whose listeners the test can call; `active` counts the live subscriptions per event.
function eventShell() {
  const handlers = new Map<string, Set<(payload: unknown) => void>>()
  window.__zaltrin = {
    invoke: () => Promise.resolve(null),
    listen: (event: string, h: (payload: unknown) => void) => {
      if (!handlers.has(event)) handlers.set(event, new Set())
      handlers.get(event)!.add(h)
      return Promise.resolve(() => handlers.get(event)!.delete(h))
    },
  } as unknown as ShellBridge
  return {
    emit: (event: string, payload: unknown = null) => handlers.get(event)?.forEach((h) => h(payload)),
    active: (event: string) => handlers.get(event)?.size ?? 0,
  }
}

async function render(node: React.ReactNode) {
  const root = createRoot(document.createElement('div'))
  await act(async () => root.render(node))
  return () => act(async () => root.unmount())
}

afterEach(() => {
  delete window.__zaltrin
})

describe('useSubscription', () => {
  it('listens while the component lives, with the latest handler, and stops when it goes', async () => {
    const shell = eventShell()
    const got: string[] = []
    function Listener({ tag }: { tag: string }) {
      useSubscription(events.jobUpdated, (job) => got.push(`${tag}:${job.id}`))
      return null
    }
    const root = createRoot(document.createElement('div'))
    await act(async () => root.render(<Listener tag="a" />))
    expect(shell.active('job:updated')).toBe(1)
    shell.emit('job:updated', { id: 'j1' })
    await act(async () => root.render(<Listener tag="b" />))
    shell.emit('job:updated', { id: 'j2' })
    expect(shell.active('job:updated')).toBe(1)
    await act(async () => root.unmount())
    shell.emit('job:updated', { id: 'j3' })
    expect(shell.active('job:updated')).toBe(0)
    expect(got).toEqual(['a:j1', 'b:j2'])
  })
})

describe('useCacheEvents', () => {
  it('patches the cached queue from job:updated and refreshes on queue:changed', async () => {
    const shell = eventShell()
    const client = createQueryClient()
    const queued = { id: 'a', status: 'queued' } as Job
    client.setQueryData<QueueState>(queryKeys.queue, { jobs: [queued], state: 'idle' })
    function Root() {
      useCacheEvents()
      return null
    }
    const unmount = await render(
      <QueryClientProvider client={client}>
        <Root />
      </QueryClientProvider>,
    )
    shell.emit('job:updated', { id: 'a', status: 'running', progress: 0.5 })
    shell.emit('job:updated', { id: 'x', status: 'running' })
    expect(client.getQueryData<QueueState>(queryKeys.queue)!.jobs).toEqual([
      { id: 'a', status: 'running', progress: 0.5 },
    ])
    expect(client.getQueryState(queryKeys.queue)!.isInvalidated).toBe(false)
    shell.emit('queue:changed')
    expect(client.getQueryState(queryKeys.queue)!.isInvalidated).toBe(true)
    await unmount()
    expect(['job:updated', 'queue:changed', 'runtime:changed', 'settings:changed'].map(shell.active)).toEqual([
      0, 0, 0, 0,
    ])
  })
})
