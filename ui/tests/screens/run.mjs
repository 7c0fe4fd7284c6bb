// Screen tests of the built front end in Debian's Chromium, with a scripted stand-in for the desktop
// shell's bridge (window.__zaltrin).
//
//   node tests/screens/run.mjs --dist <front-end build> --artifacts <folder for screenshots>
import { chromium } from 'playwright-core'
import { createServer } from 'node:http'
import { readFile, mkdir } from 'node:fs/promises'
import { extname, join, normalize, resolve } from 'node:path'
import { parseArgs } from 'node:util'
import assert from 'node:assert/strict'

const { values: opts } = parseArgs({
  options: { dist: { type: 'string' }, artifacts: { type: 'string' } },
})
const dist = resolve(opts.dist ?? 'dist')
const artifacts = resolve(opts.artifacts ?? 'screens-out')
await mkdir(artifacts, { recursive: true })

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
}

// The built front end over loopback HTTP (module scripts do not load from file://).
const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname))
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
const base = `http://127.0.0.1:${server.address().port}`

// The stand-in bridge: answers from a table, records every call.
function fakeBridge(answers) {
  const calls = []
  window.__calls = calls
  window.__zaltrin = {
    invoke(cmd, args = {}) {
      calls.push([cmd, args])
      const answer = answers[cmd]
      if (!answer) return Promise.reject(`Command ${cmd} not found`)
      return 'err' in answer ? Promise.reject(answer.err) : Promise.resolve(answer.ok)
    },
    listen: () => Promise.resolve(() => {}),
    dialog: { open: async () => null, confirm: async () => false, message: async () => {} },
    assetUrl: (p) => 'asset://localhost/' + encodeURIComponent(p),
    onFileDrop: () => Promise.resolve(() => {}),
  }
}

const BRAND = {
  code: 'QRSN',
  name: '',
  support: 'support@example.org',
  site: '',
  developerSite: 'https://example.org',
  language: 'ru',
  languages: ['ru', 'en'],
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
    '--disable-quic',
  ],
})

const results = []
async function screen(name, fn) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } })
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  try {
    await fn(page)
    assert.deepEqual(errors, [], 'errors in the page')
    await page.screenshot({ path: join(artifacts, `${name}.png`) })
    results.push([name, null])
  } catch (e) {
    results.push([name, e])
  } finally {
    await page.close()
  }
}

await screen('start-brand', async (page) => {
  await page.addInitScript(fakeBridge, { brand_info: { ok: BRAND } })
  await page.goto(base + '/index.html')
  await page.locator('#brand').waitFor()
  assert.equal(await page.locator('#product').textContent(), 'Zaltrin')
  assert.equal(await page.title(), 'Zaltrin')
  assert.deepEqual(JSON.parse(await page.locator('#brand').textContent()), BRAND)
  assert.deepEqual(await page.evaluate(() => window.__calls), [['brand_info', {}]])
  // The design layer: Geist as the sans font, the tokens on the root, no text selection by default.
  const style = await page.evaluate(() => {
    const body = getComputedStyle(document.body)
    const root = getComputedStyle(document.documentElement)
    return {
      font: body.fontFamily,
      select: body.userSelect,
      radius: root.getPropertyValue('--radius').trim(),
      logoHeight: document.querySelector('header img').getBoundingClientRect().height,
    }
  })
  assert.match(style.font, /^"Geist Variable"/)
  assert.equal(style.select, 'none')
  assert.equal(style.radius.replace(/^\./, '0.'), '0.625rem')
  assert.equal(style.logoHeight, 28)
  // Cyrillic text draws from the Geist Cyrillic subset once shown.
  await page.evaluate(() => {
    document.querySelector('#product').textContent = 'Зальтрин'
  })
  const cyrillic = await page.evaluate(async () => {
    await document.fonts.ready
    return document.fonts.check('16px "Geist Variable"', 'Ж')
  })
  assert.equal(cyrillic, true)
})

await screen('start-brand-error', async (page) => {
  await page.addInitScript(fakeBridge, { brand_info: { err: 'database is locked' } })
  await page.goto(base + '/index.html')
  await page.locator('#brand-error').waitFor()
  assert.equal(await page.locator('#brand-error').textContent(), 'database is locked')
})

await browser.close()
server.close()

let failed = 0
for (const [name, error] of results) {
  if (error) {
    failed++
    console.log(`FAILED ${name}: ${error.stack ?? error}`)
  } else {
    console.log(`ok ${name}`)
  }
}
console.log(`${results.length - failed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
