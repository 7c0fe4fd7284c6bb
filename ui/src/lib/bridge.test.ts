import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke, listen, ownSubscription, type ShellBridge, type UnlistenFn } from './bridge'

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

afterEach(() => {
  delete window.__zaltrin
})

describe('ownSubscription', () => {
  it('unsubscribes at once when the function has arrived', async () => {
    const unlisten = vi.fn()
    const dispose = ownSubscription(Promise.resolve(unlisten))
    await flush()
    expect(unlisten).not.toHaveBeenCalled()
    dispose()
    dispose()
    expect(unlisten).toHaveBeenCalledTimes(1)
  })

  it('unsubscribes when the function arrives after the owner went away', async () => {
    const unlisten = vi.fn()
    const pending = deferred<UnlistenFn>()
    const dispose = ownSubscription(pending.promise)
    dispose()
    expect(unlisten).not.toHaveBeenCalled()
    pending.resolve(unlisten)
    await flush()
    expect(unlisten).toHaveBeenCalledTimes(1)
  })

  it('ignores a subscription that failed', async () => {
    const dispose = ownSubscription(Promise.reject(new Error('no')))
    await flush()
    expect(() => dispose()).not.toThrow()
  })
})

describe('invoke', () => {
  it('sends an empty argument object when none is given', async () => {
    const calls: [string, unknown][] = []
    window.__zaltrin = {
      invoke: (cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args])
        return Promise.resolve(null)
      },
    } as unknown as ShellBridge
    await invoke('first_run_needed')
    await invoke('start_job', { id: 'a' })
    expect(calls).toEqual([
      ['first_run_needed', {}],
      ['start_job', { id: 'a' }],
    ])
  })

  it('rejects with a plain string when the shell is missing', async () => {
    await expect(invoke('brand_info')).rejects.toBe('Error: the desktop shell is not available')
  })

  it('passes the rejection text through unchanged', async () => {
    window.__zaltrin = {
      invoke: () => Promise.reject('Command nope not found'),
    } as unknown as ShellBridge
    await expect(invoke('nope')).rejects.toBe('Command nope not found')
  })
})

describe('listen', () => {
  it('hands the payload to the handler', async () => {
    let handler: ((payload: unknown) => void) | undefined
    window.__zaltrin = {
      listen: (_event: string, h: (payload: unknown) => void) => {
        handler = h
        return Promise.resolve(() => {})
      },
    } as unknown as ShellBridge
    const got: unknown[] = []
    await listen<{ id: string }>('job:updated', (p) => got.push(p.id))
    handler?.({ id: 'j1' })
    expect(got).toEqual(['j1'])
  })
})
