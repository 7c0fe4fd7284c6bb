import { act } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { STALL_CHECK_MS, STALL_TICKS, useStallRecovery } from './stall'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

// An element in the state WebKit's player leaves it in: playing, time standing still, bytes buffered, the
// whole recording fetched, nothing more arriving.
function stalledElement() {
  const listeners = new Map<string, Array<() => void>>()
  const element = {
    paused: false,
    ended: false,
    seeking: false,
    currentTime: 0.049,
    duration: 20,
    readyState: HTMLMediaElement.HAVE_ENOUGH_DATA as number,
    networkState: HTMLMediaElement.NETWORK_IDLE as number,
    buffered: { length: 1, start: () => 0, end: () => 20 },
    load: vi.fn(() => {
      element.paused = true
      element.currentTime = 0
    }),
    play: vi.fn((): Promise<void> => {
      element.paused = false
      return Promise.resolve()
    }),
    addEventListener: (type: string, listener: () => void) => {
      listeners.set(type, [...(listeners.get(type) ?? []), listener])
    },
    removeEventListener: (type: string, listener: () => void) => {
      listeners.set(type, (listeners.get(type) ?? []).filter((l) => l !== listener))
    },
    fire: (type: string) => {
      const called = listeners.get(type) ?? []
      if (type === 'loadedmetadata') listeners.delete(type) // listened to once
      called.forEach((listener) => listener())
    },
  }
  return element
}

type Element = ReturnType<typeof stalledElement>

let root: Root | null = null

function Probe({ element, playing, onRefused }: { element: Element; playing: boolean; onRefused: () => void }) {
  useStallRecovery({ current: element as unknown as HTMLMediaElement }, playing, onRefused)
  return null
}

async function mount(element: Element, playing = true, onRefused = vi.fn()) {
  root = createRoot(document.createElement('div'))
  await act(async () => root!.render(<Probe element={element} playing={playing} onRefused={onRefused} />))
  return onRefused
}

const checks = (n: number) => act(async () => vi.advanceTimersByTime(n * STALL_CHECK_MS))

beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }))
afterEach(async () => {
  if (root) await act(async () => root!.unmount())
  root = null
  vi.useRealTimers()
})

describe('useStallRecovery', () => {
  it('loads a stalled source again and plays on from where it stood', async () => {
    const a = stalledElement()
    await mount(a)
    await checks(STALL_TICKS - 1)
    expect(a.load).not.toHaveBeenCalled()
    await checks(1)
    expect(a.load).toHaveBeenCalledTimes(1)
    a.fire('loadedmetadata')
    expect(a.currentTime).toBe(0.049)
    expect(a.play).toHaveBeenCalledTimes(1)
  })

  // A slow share: the time stands while the player gathers what it wants before it plays on, with bytes
  // ahead in hand, and the bytes keep coming.
  it.each([
    ['it plays on', (a: Element) => (a.currentTime += 0.5)],
    ['the bytes ahead have not come', (a: Element) => (a.buffered.end = () => 0.5)],
    ['bytes arrive', (a: Element) => a.fire('progress')],
    [
      'it waits for data its network still fetches',
      (a: Element) => {
        a.readyState = HTMLMediaElement.HAVE_CURRENT_DATA
        a.networkState = HTMLMediaElement.NETWORK_LOADING
      },
    ],
    ['the user paused it', (a: Element) => (a.paused = true)],
    ['it seeks', (a: Element) => (a.seeking = true)],
  ])('leaves it alone while %s', async (_, change) => {
    const a = stalledElement()
    await mount(a)
    for (let i = 0; i < 3 * STALL_TICKS; i++) {
      change(a)
      await checks(1)
    }
    expect(a.load).not.toHaveBeenCalled()
  })

  it.each([
    ['the bytes stop arriving', (a: Element) => a.fire('progress')],
    ['its network stops loading', (a: Element) => (a.networkState = HTMLMediaElement.NETWORK_LOADING)],
  ])('counts the wait afresh once %s', async (_, arriving) => {
    const a = stalledElement()
    await mount(a)
    a.readyState = HTMLMediaElement.HAVE_CURRENT_DATA
    for (let i = 0; i < STALL_TICKS; i++) {
      arriving(a)
      await checks(1)
    }
    a.networkState = HTMLMediaElement.NETWORK_IDLE
    await checks(STALL_TICKS - 1)
    expect(a.load).not.toHaveBeenCalled()
    await checks(1)
    expect(a.load).toHaveBeenCalledTimes(1)
  })

  it('waits twice as long before each further reload of one play', async () => {
    const a = stalledElement()
    await mount(a)
    await checks(STALL_TICKS)
    a.fire('loadedmetadata')
    await checks(2 * STALL_TICKS - 1)
    expect(a.load).toHaveBeenCalledTimes(1)
    await checks(1)
    expect(a.load).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['a refusal to play', new DOMException('not supported', 'NotSupportedError'), 1],
    ['no interrupted play', new DOMException('interrupted by pause', 'AbortError'), 0],
  ])('reports %s after the reload', async (_, reason, reported) => {
    const a = stalledElement()
    const onRefused = await mount(a)
    a.play.mockImplementationOnce(() => Promise.reject(reason))
    await checks(STALL_TICKS)
    await act(async () => a.fire('loadedmetadata'))
    expect(onRefused).toHaveBeenCalledTimes(reported)
  })

  it('plays nothing once the player went away during a reload', async () => {
    const a = stalledElement()
    await mount(a)
    await checks(STALL_TICKS)
    expect(a.load).toHaveBeenCalledTimes(1)
    await act(async () => root!.unmount())
    root = null
    a.fire('loadedmetadata')
    expect(a.play).not.toHaveBeenCalled()
  })

  it('watches nothing while not playing', async () => {
    const a = stalledElement()
    await mount(a, false)
    await checks(3 * STALL_TICKS)
    expect(a.load).not.toHaveBeenCalled()
  })
})
