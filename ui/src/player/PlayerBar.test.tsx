// The player bar's loading, restore rules, operations and saves, on jsdom's audio element with its
// missing media parts stood in (metadata, play and pause are driven by the test).
import { QueryClientProvider } from '@tanstack/react-query'
import { act, createRef } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { I18nProvider } from '../i18n/provider'
import type { ShellBridge } from '../lib/bridge'
import { createQueryClient } from '../lib/queries'
import { PlayerBar, type PlayerBarHandle, type PlayerBarProps } from './PlayerBar'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

type Answer = { ok: unknown } | { err: string } | Promise<unknown>

// A shell answering from a table; each command's calls are recorded.
function shell(answers: Record<string, (args: Record<string, unknown>) => Answer>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = []
  window.__zaltrin = {
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args })
      const answer = answers[cmd]?.(args) ?? { err: `not implemented: ${cmd}` }
      if (answer instanceof Promise) return answer
      return 'err' in answer ? Promise.reject(answer.err) : Promise.resolve(answer.ok)
    },
    listen: () => Promise.resolve(() => {}),
    assetUrl: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
  } as unknown as ShellBridge
  return { calls, of: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args) }
}

const STANDARD = {
  job_waveform: () => ({ ok: [10, 200, 30] }),
  audio_source: (args: Record<string, unknown>) => ({ ok: `/rec/${args.id}.wav` }),
  playback_position: () => ({ ok: 5000 }),
  save_playback_position: () => ({ ok: null }),
}

let root: Root | null = null
let host: HTMLDivElement

async function render(props: PlayerBarProps) {
  host = document.createElement('div')
  document.body.appendChild(host)
  root = createRoot(host)
  const client = createQueryClient()
  const draw = async (p: PlayerBarProps) =>
    act(async () =>
      root!.render(
        <I18nProvider defaultLang="en">
          <QueryClientProvider client={client}>
            <PlayerBar {...p} />
          </QueryClientProvider>
        </I18nProvider>,
      ),
    )
  await draw(props)
  await settle()
  return draw
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => {})
}

function audio(): HTMLAudioElement {
  return host.querySelector('audio')!
}

// The metadata of a recording `seconds` long arrives.
async function metadata(seconds: number) {
  Object.defineProperty(audio(), 'duration', { configurable: true, get: () => seconds })
  await act(async () => {
    audio().dispatchEvent(new Event('loadedmetadata'))
  })
}

const button = (label: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!

beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, 'paused', { configurable: true, value: false })
    this.dispatchEvent(new Event('play'))
    return Promise.resolve()
  })
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, 'paused', { configurable: true, value: true })
    this.dispatchEvent(new Event('pause'))
  })
})

afterEach(async () => {
  if (root) await act(async () => root!.unmount())
  root = null
  host?.remove()
  delete window.__zaltrin
  vi.restoreAllMocks()
})

describe('PlayerBar', () => {
  it('loads the waveform, the source and the stored position, and enables its controls', async () => {
    const bridge = shell(STANDARD)
    await render({ jobId: 'j', durationMs: 60_000 })
    expect(bridge.of('job_waveform')).toEqual([{ id: 'j' }])
    expect(bridge.of('audio_source')).toEqual([{ id: 'j' }])
    expect(bridge.of('playback_position')).toEqual([{ id: 'j' }])
    expect(audio().getAttribute('src')).toBe('asset://localhost/%2Frec%2Fj.wav')
    expect(audio().getAttribute('preload')).toBe('metadata')
    expect(host.querySelector('svg[data-waveform] path')).not.toBeNull()
    expect(button('Play').disabled).toBe(false)
    expect(host.textContent).toContain('0:00 / 1:00')
  })

  it('reads an Ogg recording whole', async () => {
    shell({ ...STANDARD, audio_source: () => ({ ok: '/rec/голос.ogg' }) })
    await render({ jobId: 'j', durationMs: 60_000 })
    expect(audio().getAttribute('preload')).toBe('auto')
  })

  it.each([
    ['a missing file', { audio_source: () => ({ err: 'file_missing' }) }, 'The recording file was not found'],
    ['another source error', { audio_source: () => ({ err: 'database is locked' }) }, 'Could not open the recording'],
    ['a failing stored position', { playback_position: () => ({ err: 'not implemented: playback_position' }) }, 'Could not open the recording'],
  ])('shows only its error text for %s', async (_, failing, text) => {
    shell({ ...STANDARD, ...failing })
    await render({ jobId: 'j', durationMs: 60_000 })
    expect(host.textContent).toContain(text)
    expect(host.querySelector('button')).toBeNull()
  })

  it('keeps working without a waveform', async () => {
    shell({ ...STANDARD, job_waveform: () => ({ err: 'not implemented: job_waveform' }) })
    await render({ jobId: 'j', durationMs: 60_000 })
    expect(host.querySelector('svg[data-waveform]')).toBeNull()
    expect(button('Play').disabled).toBe(false)
  })

  it('drops the answers of a job that is no longer shown', async () => {
    let release: (path: string) => void = () => {}
    const slow = new Promise<unknown>((resolve) => (release = resolve))
    const bridge = shell({ ...STANDARD, audio_source: (args) => (args.id === 'old' ? slow : { ok: '/rec/new.wav' }) })
    const draw = await render({ jobId: 'old', durationMs: 60_000 })
    await draw({ jobId: 'new', durationMs: 60_000 })
    await settle()
    release('/rec/old.wav')
    await settle()
    expect(audio().getAttribute('src')).toBe('asset://localhost/%2Frec%2Fnew.wav')
    expect(bridge.of('playback_position')).toEqual([{ id: 'new' }])
  })

  type Restore = [string, number, number | null, number, number | null, number]
  it.each<Restore>([
    ['a stored 5 s', 5000, null, 60, null, 5],
    ['a stored 1500 ms is too close to the start', 1500, null, 60, null, 0],
    ['a stored position in the last 2 s', 58_500, null, 60, null, 0],
    ['a start position wins over the stored one', 5000, 12_000, 60, null, 12],
    ['a start position past the end is held to it', 5000, 90_000, 60, null, 60],
    ['without a finite length the job duration bounds the restore', 50_000, null, Infinity, 60_000, 50],
    ['without a finite length the stored position near its end stays', 59_000, null, Infinity, 60_000, 0],
  ])('restores %s', async (_, stored, startMs, length, durationMs, at) => {
    shell({ ...STANDARD, playback_position: () => ({ ok: stored }) })
    const times: number[] = []
    await render({ jobId: 'j', durationMs: durationMs ?? 60_000, startMs, onTime: (ms) => times.push(ms) })
    await metadata(length)
    expect(audio().currentTime).toBe(at)
    expect(times).toEqual(at > 0 ? [at * 1000] : [])
  })

  it('seeks, jumps within the recording, plays and toggles', async () => {
    const bridge = shell({ ...STANDARD, playback_position: () => ({ ok: 0 }) })
    const handle = createRef<PlayerBarHandle>()
    const times: number[] = []
    const onPlay = vi.fn()
    await render({ jobId: 'j', durationMs: 60_000, ref: handle, onTime: (ms) => times.push(ms), onPlay })
    await metadata(60)
    await act(async () => handle.current!.seek(3000))
    await act(async () => handle.current!.jump(-5))
    expect(audio().currentTime).toBe(0)
    await act(async () => handle.current!.seek(57_000))
    await act(async () => handle.current!.jump(5))
    expect(audio().currentTime).toBe(60)
    await act(async () => handle.current!.seek(-100))
    expect(times).toEqual([3000, 0, 57_000, 60_000, 0])

    await act(async () => handle.current!.toggle())
    expect(onPlay).toHaveBeenCalledTimes(1)
    expect(button('Pause')).not.toBeNull()
    await act(async () => handle.current!.seek(12_345))
    await act(async () => handle.current!.toggle())
    // Pausing saves the position in whole ms.
    expect(bridge.of('save_playback_position')).toEqual([{ id: 'j', positionMs: 12_345 }])
    expect(button('Play')).not.toBeNull()
  })

  it('keeps the chosen speed and volume over a new load of the audio', async () => {
    shell(STANDARD)
    await render({ jobId: 'j', durationMs: 60_000 })
    await metadata(60)
    const speed = host.querySelector<HTMLSelectElement>('select[aria-label="Playback speed"]')!
    expect([...speed.options].map((o) => o.textContent)).toEqual(['1×', '1.25×', '1.5×', '2×'])
    await act(async () => {
      speed.value = '1.5'
      speed.dispatchEvent(new Event('change', { bubbles: true }))
    })
    expect(audio().playbackRate).toBe(1.5)
    audio().playbackRate = 1
    await metadata(60)
    expect(audio().playbackRate).toBe(1.5)
  })

  it('saves where it was when it goes away', async () => {
    const bridge = shell(STANDARD)
    await render({ jobId: 'j', durationMs: 60_000 })
    await metadata(60)
    audio().currentTime = 33.3
    await act(async () => root!.unmount())
    root = null
    expect(bridge.of('save_playback_position')).toEqual([{ id: 'j', positionMs: 33_300 }])
  })

  it('saves every 5 s while playing', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    try {
      const bridge = shell({ ...STANDARD, playback_position: () => ({ ok: 0 }) })
      await render({ jobId: 'j', durationMs: 60_000 })
      await metadata(60)
      await act(async () => button('Play').click())
      audio().currentTime = 7
      await act(async () => vi.advanceTimersByTime(5000))
      audio().currentTime = 12
      await act(async () => vi.advanceTimersByTime(5000))
      expect(bridge.of('save_playback_position')).toEqual([
        { id: 'j', positionMs: 7000 },
        { id: 'j', positionMs: 12_000 },
      ])
    } finally {
      vi.useRealTimers()
    }
  })
})
