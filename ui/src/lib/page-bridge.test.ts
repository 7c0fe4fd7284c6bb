// The page side of the bridge: ui/shell/page-bridge.js, the very file the shell embeds, run in a window of
// its own with a stand-in for WebKit's script message handlers, and answered as the shell answers
// (src/shell/bridge.h): __reply, a large answer in pieces through __answer, events through __emit.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { FileDropEvent, ShellBridge } from './bridge'

const SCRIPT = readFileSync(join(__dirname, '../../shell/page-bridge.js'), 'utf8')
const MARK = '"@ASSET_PREFIX@"'

// What the shell calls on the bridge besides what the page uses.
interface ShellSide extends ShellBridge {
  __reply(id: number, ok: boolean, payload: unknown): void
  __answer(id: number, answer: string, last: boolean): void
  __emit(event: string, payload: unknown): void
}

interface Page {
  bridge: ShellSide
  // Every message posted to the "zaltrin" handler, as the text the shell receives.
  posted: string[]
  readyCount: () => number
  // Every language posted to the "zaltrinLanguage" handler.
  languages: string[]
}

// Runs the script as the shell does, with the prefix written over its marker, in a fresh window object.
function openPage(prefix = 'asset://localhost/'): Page {
  expect(SCRIPT.split(MARK)).toHaveLength(2)
  const posted: string[] = []
  let ready = 0
  const languages: string[] = []
  const window: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        zaltrin: { postMessage: (text: string) => posted.push(text) },
        zaltrinReady: { postMessage: () => ready++ },
        zaltrinLanguage: { postMessage: (lang: string) => languages.push(lang) },
      },
    },
  }
  new Function('window', SCRIPT.replace(MARK, JSON.stringify(prefix)))(window)
  return { bridge: window.__zaltrin as ShellSide, posted, readyCount: () => ready, languages }
}

const lastId = (page: Page) => JSON.parse(page.posted[page.posted.length - 1]).id as number

// The pieces of an answer's JSON text as the shell cuts them (answer_pieces): at most `bytes` UTF-8
// bytes each, cut between two characters, never inside one.
function answerPieces(text: string, bytes: number): string[] {
  const utf8 = new TextEncoder().encode(text)
  const strict = new TextDecoder('utf-8', { fatal: true })
  const pieces: string[] = []
  let start = 0
  while (start < utf8.length) {
    let end = Math.min(utf8.length, start + bytes)
    while (end < utf8.length && (utf8[end] & 0xc0) === 0x80) end--
    pieces.push(strict.decode(utf8.subarray(start, end)))
    start = end
  }
  return pieces
}

afterEach(() => vi.restoreAllMocks())

describe('the page bridge', () => {
  it('posts a call with its kind and id first and settles it with the answer or the error text', async () => {
    const page = openPage()
    const answered = page.bridge.invoke('list_jobs')
    const refused = page.bridge.invoke('rename_speaker', { id: 'a', to: 'Анна \ud800' })
    expect(page.posted).toEqual([
      '{"kind":"invoke","id":1,"cmd":"list_jobs","args":{}}',
      '{"kind":"invoke","id":2,"cmd":"rename_speaker","args":{"id":"a","to":"Анна \ufffd"}}',
    ])
    page.bridge.__reply(1, true, { jobs: [], state: 'idle' })
    page.bridge.__reply(2, false, 'задача не найдена')
    // An answer for a call that is no longer waiting changes nothing.
    page.bridge.__reply(2, true, null)
    await expect(answered).resolves.toEqual({ jobs: [], state: 'idle' })
    await expect(refused).rejects.toBe('задача не найдена')
  })

  it('joins the pieces of large answers, each call its own, and reads the whole after the last', async () => {
    const page = openPage()
    const first = page.bridge.invoke('list_jobs')
    const firstId = lastId(page)
    const second = page.bridge.invoke('job_detail', { id: 'b' })
    const secondId = lastId(page)
    const value = { jobs: [{ name: 'совещание 🎙️ планёрка', note: '😀ёж😀' }], state: 'idle' }
    const other = { segments: [{ text: 'Добрый день 👋' }] }
    const pieces = answerPieces(JSON.stringify(value), 5)
    const otherPieces = answerPieces(JSON.stringify(other), 6)
    expect(pieces.length).toBeGreaterThan(10)
    // The pieces of the two answers arrive in turns.
    for (let i = 0; i < Math.max(pieces.length, otherPieces.length); i++) {
      if (i < pieces.length) page.bridge.__answer(firstId, pieces[i], i === pieces.length - 1)
      if (i < otherPieces.length) page.bridge.__answer(secondId, otherPieces[i], i === otherPieces.length - 1)
    }
    await expect(first).resolves.toEqual(value)
    await expect(second).resolves.toEqual(other)

    // Text that does not read as JSON rejects the call with the reader's error.
    const broken = page.bridge.invoke('list_jobs')
    page.bridge.__answer(lastId(page), '{"jobs": [', false)
    page.bridge.__answer(lastId(page), 'ёж', true)
    await expect(broken).rejects.toMatch(/^SyntaxError/)
  })

  // Reading a large answer and what the page does with it are not drawn as one frame.
  it('hands a large answer on after the next frame, at once in a hidden page', async () => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(globalThis, 'requestAnimationFrame').mockImplementation((fn) => frames.push(fn))
    const page = openPage()
    let settled = false
    const call = page.bridge.invoke('job_detail', { id: 'a' }).then((v) => {
      settled = true
      return v
    })
    page.bridge.__answer(lastId(page), '{"segments": []}', true)
    await new Promise((r) => setTimeout(r, 0))
    expect(settled).toBe(false)
    frames.shift()!(0)
    await expect(call).resolves.toEqual({ segments: [] })

    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    const hidden = page.bridge.invoke('job_detail', { id: 'a' })
    page.bridge.__answer(lastId(page), '{"segments": []}', true)
    await expect(hidden).resolves.toEqual({ segments: [] })
    expect(frames).toHaveLength(0)
  })

  it('hands events to the listeners of their name until each unlistens', async () => {
    const page = openPage()
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const got: [string, unknown][] = []
    await page.bridge.listen('job:updated', () => {
      throw new Error('a listener that fails')
    })
    const unlisten = await page.bridge.listen('job:updated', (p) => got.push(['a', p]))
    await page.bridge.listen('job:updated', (p) => got.push(['b', p]))
    await page.bridge.listen('queue:changed', (p) => got.push(['queue', p]))
    page.bridge.__emit('job:updated', { id: 'x', progress: 0.5 })
    unlisten()
    page.bridge.__emit('job:updated', { id: 'x', progress: 1 })
    page.bridge.__emit('queue:changed', null)
    page.bridge.__emit('copy:done', null)
    expect(got).toEqual([
      ['a', { id: 'x', progress: 0.5 }],
      ['b', { id: 'x', progress: 0.5 }],
      ['b', { id: 'x', progress: 1 }],
      ['queue', null],
    ])
    // The failing listener stops none of the others.
    expect(error).toHaveBeenCalledTimes(2)
    await expect(page.bridge.listen('x', 'not a function' as never)).rejects.toBe('listen: the handler is not a function')
  })

  it('gives dialogs, asset URLs, file drops and the ready call their forms', async () => {
    const page = openPage('http://127.0.0.1:5/s/')
    const chosen = page.bridge.dialog.open({ directory: true })
    expect(JSON.parse(page.posted[0])).toEqual({ kind: 'dialog', id: 1, op: 'open', options: { directory: true } })
    page.bridge.__reply(1, true, '/home/user/Записи')
    await expect(chosen).resolves.toBe('/home/user/Записи')

    expect(page.bridge.assetUrl('/home/user/запись #1.wav')).toBe(
      'http://127.0.0.1:5/s/%2Fhome%2Fuser%2F%D0%B7%D0%B0%D0%BF%D0%B8%D1%81%D1%8C%20%231.wav',
    )

    const drops: FileDropEvent[] = []
    const stop = await page.bridge.onFileDrop((e) => drops.push(e))
    page.bridge.__emit('zaltrin://drag-drop', { paths: ['/a.wav'], position: { x: 1, y: 2 } })
    page.bridge.__emit('zaltrin://drag-leave', null)
    stop()
    page.bridge.__emit('zaltrin://drag-drop', { paths: ['/b.wav'], position: { x: 1, y: 2 } })
    expect(drops).toEqual([{ type: 'drop', paths: ['/a.wav'], position: { x: 1, y: 2 } }, { type: 'leave' }])

    page.bridge.ready()
    expect(page.readyCount()).toBe(1)
  })

  it("tells the shell the document's language once the page is ready, and every change after", async () => {
    const page = openPage()
    document.documentElement.lang = 'ru'
    expect(page.languages).toEqual([])
    page.bridge.ready()
    page.bridge.ready()
    expect(page.languages).toEqual(['ru'])
    document.documentElement.lang = 'en'
    await Promise.resolve() // the observer's records come in a microtask
    document.documentElement.lang = 'ru'
    await Promise.resolve()
    expect(page.languages).toEqual(['ru', 'en', 'ru'])
  })
})
