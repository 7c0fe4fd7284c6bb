// The screen-test harness: the built front end served over loopback HTTP to Debian's Chromium (through
// playwright-core), with the stand-in bridge of stand-in-bridge.js in place of the desktop shell.
//
// A screen test is one file named <something>.screen.mjs in this folder:
//
//   import { screen } from './harness.mjs'
//   import { BRAND } from './fixtures.mjs'
//
//   screen('queue-empty', { answers: { list_jobs: { ok: { jobs: [], state: 'idle' } } } }, async (s) => {
//     await s.open()
//     await s.page.getByText('Drop files here').waitFor()
//     assert.deepEqual(await s.calls('list_jobs'), [{}])
//   })
//
// Options (all optional):
//   answers   command -> answer (forms in stand-in-bridge.js; a function (args) => answer runs on the
//             Node side). Merged over BASE_ANSWERS of fixtures.mjs; an answer set to null is removed.
//   dialogs   {open: [...], confirm: [...]}: what the native dialogs answer, in order.
//   storage   page storage before the first load, e.g. {'zaltrin.lang': 'en'}.
//   locale    the web view's language (navigator.language), e.g. 'ru-RU'; default 'en-US'.
//   clock     true or {time}: the page runs on Playwright's fake clock, standing still at CLOCK_START (or
//             time) until the test moves it with s.clock.runFor(ms) or s.clock.fastForward(ms).
//   viewport  {width, height}; default 1100 x 720, the window's size.
//   scale     device pixels per CSS pixel (2: the desktop's text at twice its size, as GDK_DPI_SCALE=2
//             makes WebKitGTK lay the page out in half the window's pixels); default 1.
//   allowUnanswered  let the page call commands without an answer (by default the test fails).
//   timeoutMs how long the test may run; default TEST_PATIENCE_MS. Only a hang should reach it: every
//             wait of a test ends on its event, and a wait's own bound is the test's.
//
// Every test gets a fresh browser context (empty page storage). At its end the page must have thrown no
// error, and a screenshot <name>.png lands in the artifacts folder (<name>.failed.png on failure).
// s.warnings() gives the page's console warnings so far, where a failure that no screen shows goes
// (src/lib/failure.ts); s.warned(text) waits for one.
import { launchChromium } from '../chromium.mjs'
import { createServer } from 'node:http'
import { mkdir, readFile } from 'node:fs/promises'
import { extname, join, normalize, resolve } from 'node:path'
import assert from 'node:assert/strict'
import { installStandIn } from './stand-in-bridge.js'
import { BASE_ANSWERS } from './fixtures.mjs'

const tests = []

// How long a test may run, for a machine loaded many times over.
const TEST_PATIENCE_MS = 120_000

// Where a fake clock starts unless the test names a time.
export const CLOCK_START = '2026-03-05T10:00:00'

// How long a test gives the page to do what it must not do (call a command, show a text, move the view)
// before it looks that nothing came. Such a wait cannot end on an event, since its event is that none
// comes: on a machine too slow for the page to act within it the look proves less, but never fails.
export const QUIET_MS = 300

// Registers a screen test; run.mjs runs them all.
export function screen(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options]
  if (tests.some((t) => t.name === name)) throw new Error(`two screen tests named ${name}`)
  tests.push({ name, options, fn })
}

// How many tests the files imported so far have registered (run.mjs --count).
export function registeredCount() {
  return tests.length
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.wav': 'audio/wav',
}

// Files a test offers under the stand-in's asset URLs (/__asset/<encoded path>).
const assetFiles = new Map()

async function serve(dist) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x')
    if (url.pathname.startsWith('/__asset/')) {
      const file = assetFiles.get(decodeURIComponent(url.pathname.slice('/__asset/'.length)))
      if (!file) return res.writeHead(404).end()
      const body = await readFile(file)
      const type = TYPES[extname(file)] ?? 'application/octet-stream'
      // Byte ranges, as the shell's media server answers them, so that the player can seek anywhere.
      const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '')
      if (!range) return res.writeHead(200, { 'Content-Type': type, 'Accept-Ranges': 'bytes' }).end(body)
      const start = Number(range[1])
      const end = Math.min(range[2] === '' ? body.length - 1 : Number(range[2]), body.length - 1)
      if (start > end) return res.writeHead(416, { 'Content-Range': `bytes */${body.length}` }).end()
      return res
        .writeHead(206, { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${start}-${end}/${body.length}` })
        .end(body.subarray(start, end + 1))
    }
    const path = normalize(decodeURIComponent(url.pathname))
    const file = join(dist, path === '/' ? 'index.html' : path)
    if (!file.startsWith(dist)) return res.writeHead(403).end()
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return { server, base: `http://127.0.0.1:${server.address().port}` }
}

// What a test body gets.
export class Screen {
  constructor(page, base, artifacts, name, clock, patienceMs) {
    this.page = page
    this.patienceMs = patienceMs
    this.base = base
    this.artifacts = artifacts
    this.name = name
    this.clock = clock ? page.clock : null
    this.consoleWarnings = []
    page.on('console', (message) => {
      if (message.type() === 'warning') this.consoleWarnings.push(message.text())
    })
  }

  // The page's console warnings so far, in order.
  warnings() {
    return [...this.consoleWarnings]
  }

  // Waits until the page has written `text` to the console as a warning.
  async warned(text) {
    const until = Date.now() + this.patienceMs
    while (!this.consoleWarnings.includes(text)) {
      if (Date.now() > until) assert.fail(`no console warning ${JSON.stringify(text)} in ${JSON.stringify(this.consoleWarnings)}`)
      await new Promise((r) => setTimeout(r, 20))
    }
  }

  // Loads the page and waits until the root component has drawn (a loaded machine can take long over the
  // first load of a large list).
  async open(path = '/index.html') {
    await this.page.goto(this.base + path)
    await this.page.locator('#root > *').first().waitFor()
  }

  async reload() {
    await this.page.reload()
    await this.page.locator('#root > *').first().waitFor()
  }

  // The arguments of every call of `cmd` so far, in order; without `cmd`, every call as {cmd, args}.
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__standIn.state.calls.filter((c) => c.kind === 'invoke'))
    if (cmd === undefined) return all.map(({ cmd, args }) => ({ cmd, args }))
    return all.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  // Waits until the test's own function has answered `count` calls of `cmd` (a call is listed as it is
  // made, its answer comes from the Node side after it): what that function changed is in place from then.
  answeredOnNode(cmd, count) {
    return this.page.waitForFunction(([c, n]) => (window.__standIn.state.answeredOnNode[c] || 0) >= n, [cmd, count])
  }

  // The native dialogs asked so far: {op, message, options}.
  async dialogs() {
    const all = await this.page.evaluate(() => window.__standIn.state.calls.filter((c) => c.kind === 'dialog'))
    return all.map(({ op, message, options }) => ({ op, message, options }))
  }

  // Sends an event to the page's listeners; answers how many listeners it reached.
  emit(event, payload = null) {
    return this.page.evaluate(([e, p]) => window.__standIn.emit(e, p), [event, payload])
  }

  listeners(event) {
    return this.page.evaluate((e) => window.__standIn.listenerCount(e), event)
  }

  // Files dropped onto the window.
  drop(paths, position = { x: 500, y: 300 }) {
    return this.page.evaluate(([p, at]) => window.__standIn.drop(p, at), [paths, position])
  }

  // Settles the oldest pending call of `cmd` with {ok} or {err}.
  async settle(cmd, result) {
    const settled = await this.page.evaluate(([c, r]) => window.__standIn.settle(c, r), [cmd, result])
    assert.ok(settled, `no pending call of ${cmd}`)
  }

  // Replaces the answer of `cmd` for the calls to come.
  answer(cmd, reply) {
    return this.page.evaluate(([c, a]) => window.__standIn.setAnswer(c, a), [cmd, reply])
  }

  // Makes `file` loadable under the stand-in's asset URL of `path`.
  serveAsset(path, file) {
    assetFiles.set(path, resolve(file))
  }

  storage(key) {
    return this.page.evaluate((k) => localStorage.getItem(k), key)
  }

  // Waits until the page runs no transition or animation that ends (a spinner's endless one does not
  // count) and has drawn twice since: what a look at the layout or a screenshot shows is where it came
  // to rest. Not on the fake clock, whose frames stand still with it.
  async settled() {
    await this.page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity),
    )
    await this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  }

  // Waits QUIET_MS (or `ms`) by the page's own timers and until it has drawn twice since: a page timer set
  // now runs after the page's timers of up to `ms` set before it, however late the page runs, so what
  // they would bring about has been done when this returns. With `rounds`, that many such timers one
  // after another, which also outlast a chain of the page's timers of `ms` each (one set as the one before
  // ran). Not on the fake clock, whose timers stand still with it.
  async quiet(ms = QUIET_MS, rounds = 1) {
    for (let i = 0; i < rounds; i++) await this.page.evaluate((wait) => new Promise((r) => setTimeout(r, wait)), ms)
    await this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  }

  async shot(name) {
    await this.page.screenshot({ path: join(this.artifacts, `${name}.png`) })
  }
}

function splitAnswers(answers) {
  const inPage = {}
  const onNode = {}
  for (const [cmd, spec] of Object.entries({ ...BASE_ANSWERS, ...answers })) {
    if (spec === null || spec === undefined) continue
    if (typeof spec === 'function') {
      onNode[cmd] = spec
      inPage[cmd] = { node: true }
    } else {
      inPage[cmd] = spec
    }
  }
  return { inPage, onNode }
}

async function runOne(browser, base, artifacts, { name, options, fn }) {
  const context = await browser.newContext({
    locale: options.locale ?? 'en-US',
    viewport: options.viewport ?? { width: 1100, height: 720 },
    deviceScaleFactor: options.scale ?? 1,
  })
  const timeoutMs = options.timeoutMs ?? TEST_PATIENCE_MS
  context.setDefaultTimeout(timeoutMs)
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  const { inPage, onNode } = splitAnswers(options.answers ?? {})
  await page.exposeFunction('__standInNode', async (cmd, args) => onNode[cmd](args))
  await page.addInitScript(installStandIn, { answers: inPage, dialogs: options.dialogs, storage: options.storage })
  const s = new Screen(page, base, artifacts, name, Boolean(options.clock), timeoutMs)
  try {
    if (options.clock) {
      // The clock stands still at the start time; only the test moves it. (It runs from an hour before
      // until it is paused, so the pause never lies in its past however slow the machine.)
      const time = new Date(options.clock.time ?? CLOCK_START).getTime()
      await page.clock.install({ time: time - 3_600_000 })
      await page.clock.pauseAt(time)
    }
    await withTimeout(fn(s), timeoutMs, name)
    assert.deepEqual(errors, [], 'errors in the page')
    if (!options.allowUnanswered) {
      const unanswered = await page.evaluate(() => window.__standIn.state.unanswered)
      assert.deepEqual(unanswered, [], 'commands called without an answer')
    }
    await s.shot(name)
    return null
  } catch (e) {
    await page.screenshot({ path: join(artifacts, `${name}.failed.png`) }).catch(() => {})
    return e
  } finally {
    assetFiles.clear()
    await context.close()
  }
}

function withTimeout(promise, ms, name) {
  let timer
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${name} took longer than ${ms} ms`)), ms)
  })
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer))
}

// Runs the registered tests one after another; prints one line per test and the closing count. With
// shard {index, count} only every count-th test from the index-th (1-based) runs, so count runs with
// indexes 1..count run every test once.
export async function runScreens({ dist, artifacts, only, shard = { index: 1, count: 1 } }) {
  dist = resolve(dist)
  await mkdir(artifacts, { recursive: true })
  const { server, base } = await serve(dist)
  const browser = await launchChromium()
  let passed = 0
  let failed = 0
  try {
    for (const [i, test] of tests.entries()) {
      if (i % shard.count !== shard.index - 1) continue
      if (only && !test.name.includes(only)) continue
      const started = performance.now()
      const error = await runOne(browser, base, artifacts, test)
      const took = `${((performance.now() - started) / 1000).toFixed(1)} s`
      if (error) {
        failed++
        console.log(`FAILED ${test.name} (${took}): ${error.stack ?? error}`)
      } else {
        passed++
        console.log(`ok ${test.name} (${took})`)
      }
    }
  } finally {
    await browser.close()
    server.close()
  }
  console.log(`${passed} passed, ${failed} failed`)
  return failed === 0 && passed > 0
}
