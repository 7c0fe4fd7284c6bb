// The start of the page: the brand record, the design layer and the choice of the interface language.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'
import { BRAND, job } from './fixtures.mjs'

const shownLang = (s) => s.page.evaluate(() => document.documentElement.lang)
const welcome = (s) => s.page.locator('#welcome p').first().textContent()

// What the frame asks for at start, each once (list_jobs again when the queue screen shows).
const START_CALLS = [
  'brand_info',
  'list_jobs',
  'app_info',
  'runtime_info',
  'storage_space',
  'storage_state',
  'list_presets',
  'first_run_needed',
  'llm_info',
  'get_settings',
]

screen('start-brand', {}, async (s) => {
  await s.open()
  await s.page.locator('#welcome').waitFor()
  assert.equal(await s.page.title(), 'Zaltrin')
  assert.equal(await s.page.locator('header img').getAttribute('alt'), 'Zaltrin')
  // The start-up answer fills the cache: the page asks for the brand once.
  const calls = (await s.calls()).map((c) => c.cmd)
  assert.deepEqual([...new Set(calls)], START_CALLS)
  assert.equal(calls.filter((c) => c === 'brand_info').length, 1)
  // The first painted queue is marked for the start-up benchmark.
  await s.page.waitForFunction(() => performance.getEntriesByName('zaltrin:queue-painted').length === 1)
  // The root keeps the cache's event subscriptions and the frame's own.
  const rootEvents = [
    'job:updated',
    'queue:changed',
    'runtime:changed',
    'copy:progress',
    'copy:done',
    'update:progress',
  ]
  for (const event of rootEvents) assert.equal(await s.listeners(event), 1, event)
  // The design layer: Geist as the sans font, the tokens on the root, no text selection by default.
  const style = await s.page.evaluate(() => {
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
  // Cyrillic text draws from the Geist Cyrillic subset.
  const cyrillic = await s.page.evaluate(async () => {
    await document.fonts.ready
    return document.fonts.check('16px "Geist Variable"', 'Ж')
  })
  assert.equal(cyrillic, true)
})

// Back-end text is shown as text, never read as markup.
const MARKUP = '<img src=x onerror="window.__hit=1">'
screen(
  'start-markup-as-text',
  {
    answers: {
      list_jobs: {
        ok: {
          jobs: [job({ id: 'm', sourcePath: `/in/${MARKUP}.wav`, note: MARKUP, errorCode: 'x', errorMessage: MARKUP })],
          state: 'idle',
        },
      },
    },
  },
  async (s) => {
    await s.open()
    await s.page.locator('[data-row="m"]').waitFor()
    assert.match(await s.page.locator('[data-row="m"] [data-note-strip]').textContent(), /<img src=x onerror=/)
    assert.match(await s.page.locator('[data-row="m"] [data-player] button').first().textContent(), /<img src=x/)
    assert.equal(await s.page.locator('#queue-scroll img').count(), 0)
    assert.equal(await s.page.evaluate(() => window.__hit), undefined)
  },
)

// Without a brand record the page starts in the web view's language; the cache tries the brand 4 times,
// 1, 2 and 4 s apart, then gives up; with no brand there is no language switch.
const BRAND_FAILS = { answers: { brand_info: { err: 'database is locked' } }, locale: 'ru-RU', clock: true }
screen('start-brand-error', BRAND_FAILS, async (s) => {
  await s.open()
  // The cache answers on the page's clock.
  await s.clock.runFor(100)
  assert.equal(await shownLang(s), 'ru')
  assert.equal(await welcome(s), 'Перетащите файлы сюда')
  await s.clock.runFor(6800)
  assert.equal((await s.calls('brand_info')).length, 4)
  await s.clock.runFor(200)
  assert.equal((await s.calls('brand_info')).length, 5)
  await s.clock.runFor(60_000)
  assert.equal((await s.calls('brand_info')).length, 5)
  assert.equal(await s.page.locator('#language-switch').count(), 0)
  assert.equal(await s.storage('zaltrin.lang'), null)
})

// The start-up choice: a stored ru or en first, then the brand's language, then the web view's.
const START_CASES = [
  ['nothing stored, English brand, Russian web view', {}, 'en', 'ru-RU', 'en'],
  ['nothing stored, Russian brand, English web view', {}, 'ru', 'en-US', 'ru'],
  ['stored en over a Russian brand', { 'zaltrin.lang': 'en' }, 'ru', 'ru-RU', 'en'],
  ['stored de is ignored', { 'zaltrin.lang': 'de' }, 'en', 'ru-RU', 'en'],
]
for (const [title, storage, brandLang, locale, expected] of START_CASES) {
  const name = `start-lang-${title.replace(/[^a-z]+/gi, '-').toLowerCase()}`
  screen(name, { answers: { brand_info: { ok: { ...BRAND, language: brandLang } } }, storage, locale }, async (s) => {
    await s.open()
    assert.equal(await shownLang(s), expected, title)
    assert.equal(await welcome(s), expected === 'ru' ? 'Перетащите файлы сюда' : 'Drop files here')
    assert.equal(await s.page.locator('#language-switch').textContent(), expected.toUpperCase())
    // Choosing at start-up stores nothing; only the switch (or the brand's rule) does.
    assert.equal(await s.storage('zaltrin.lang'), storage['zaltrin.lang'] ?? null)
  })
}

// A brand that offers only English: the stored Russian gives way, English is stored, no switch.
screen(
  'start-lang-brand-only-english',
  {
    answers: { brand_info: { ok: { ...BRAND, language: 'en', languages: ['en'] } } },
    storage: { 'zaltrin.lang': 'ru' },
    locale: 'ru-RU',
  },
  async (s) => {
    await s.open()
    await s.page.waitForFunction(() => document.documentElement.lang === 'en')
    assert.equal(await welcome(s), 'Drop files here')
    assert.equal(await s.storage('zaltrin.lang'), 'en')
    assert.equal(await s.page.locator('#language-switch').count(), 0)
  },
)
