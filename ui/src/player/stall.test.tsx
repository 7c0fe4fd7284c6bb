import { act } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { STALL_CHECK_MS, STALL_TICKS, useStallRecovery } from './stall'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

// An element in the state WebKit's player leaves it in: playing, time standing still, bytes buffered.
function stalledElement() {
  let listeners: Array<() => void> = []
  const element = {
    paused: false,
    ended: false,
    seeking: false,
    currentTime: 0.049,
    duration: 20,
    buffered: { length: 1, start: () => 0, end: () => 20 },
    load: vi.fn(() => {
      element.paused = true
      element.currentTime = 0
    }),
    play: vi.fn(() => {
      element.paused = false
      return Promise.resolve()
    }),
    addEventListener: (_: string, listener: () => void) => listeners.push(listener),
    removeEventListener: (_: string, listener: () => void) => {
      listeners = listeners.filter((l) => l !== listener)
    },
    metadataLoaded: () => listeners.splice(0).forEach((listener) => listener()),
  }
  return element
}

type Element = ReturnType<typeof stalledElement>

let root: Root | null = null

function Probe({ element, playing }: { element: Element; playing: boolean }) {
  useStallRecovery({ current: element as unknown as HTMLMediaElement }, playing)
  return null
}

async function mount(element: Element, playing = true) {
  root = createRoot(document.createElement('div'))
  await act(async () => root!.render(<Probe element={element} playing={playing} />))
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
    a.metadataLoaded()
    expect(a.currentTime).toBe(0.049)
    expect(a.play).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['it plays on', (a: Element) => (a.currentTime += 0.5)],
    ['the bytes ahead have not come', (a: Element) => (a.buffered.end = () => 0.5)],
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

  it('waits twice as long before each further reload of one play', async () => {
    const a = stalledElement()
    await mount(a)
    await checks(STALL_TICKS)
    a.metadataLoaded()
    await checks(2 * STALL_TICKS - 1)
    expect(a.load).toHaveBeenCalledTimes(1)
    await checks(1)
    expect(a.load).toHaveBeenCalledTimes(2)
  })

  it('plays nothing once the player went away during a reload', async () => {
    const a = stalledElement()
    await mount(a)
    await checks(STALL_TICKS)
    expect(a.load).toHaveBeenCalledTimes(1)
    await act(async () => root!.unmount())
    root = null
    a.metadataLoaded()
    expect(a.play).not.toHaveBeenCalled()
  })

  it('watches nothing while not playing', async () => {
    const a = stalledElement()
    await mount(a, false)
    await checks(3 * STALL_TICKS)
    expect(a.load).not.toHaveBeenCalled()
  })
})
