// The archive search on the queue screen: the wait before a query is sent, the results in place of the
// list and the list coming back, grouping, highlighting, show all, the indexing lines, the meaning mode
// with and without its model and while the model downloads, a failing search, the calendar's range in the
// filter, the help popovers and the keyboard (Ctrl+K only on the queue screen, Escape, Tab, Enter).
import assert from 'node:assert/strict'
import { CLOCK_START, screen } from './harness.mjs'
import { job } from './fixtures.mjs'

const NOW = new Date(CLOCK_START).getTime()
const HOUR = 3_600_000
const local = (y, m, d, h = 12) => new Date(y, m - 1, d, h).getTime()

const JOBS = [
  job({ id: 'A', createdAt: NOW - 2 * HOUR, status: 'done', hasTranscript: true }),
  job({ id: 'B', createdAt: NOW - 30 * HOUR, status: 'done', hasTranscript: true }),
  job({ id: 'C', createdAt: NOW - 3 * HOUR }),
]
const QUEUE = { list_jobs: { ok: { jobs: JOBS, state: 'idle' } } }

const FILTER = { from: null, to: null, speaker: null, folder: null, language: null, status: null, noteColor: null, showAll: false }
const INDEX_DONE = { indexed: 2, total: 2, indexing: false }
const MODEL_MISSING = { installed: false, downloading: false, indexedJobs: 0, totalJobs: 2, indexing: false, model: 'e5-small' }
const MODEL_READY = { ...MODEL_MISSING, installed: true, indexedJobs: 2 }

const TITLES = { A: 'Планёрка 5 марта', B: 'Бюджет отдела' }
function hit(jobId, startMs, fields = {}) {
  return {
    jobId,
    jobTitle: TITLES[jobId] ?? jobId,
    sourcePath: `/home/user/Записи/${jobId}.wav`,
    recordedAt: jobId === 'A' ? local(2026, 3, 5, 9) : null,
    createdAt: local(2026, 2, 28, 10),
    durationMs: jobId === 'A' ? 3_900_000 : 125_000,
    startMs,
    endMs: startMs + 4000,
    speaker: null,
    snippet: 'Обсудили план, бюджет на 2025 год и планирование работ',
    score: 1,
    ...fields,
  }
}
const results = (hits, fields = {}) => ({ total: hits.length, hits, indexed: 2, totalJobs: 2, indexing: false, ...fields })

// A, B, A, A, B, A, A: two cards, A (5 hits) before B (2).
const MIXED = [
  hit('A', 65_000, { speaker: 'speaker_00' }),
  hit('B', 12_000, { speaker: 'Анна', snippet: '<b>бюджет</b> & "смета"' }),
  hit('A', 3_723_000, { speaker: 'speaker_01' }),
  hit('A', 5_000),
  hit('B', 30_000, { speaker: 'speaker_x' }),
  hit('A', 600_000),
  hit('A', 700_000),
]

const input = (s, mode = 'words') => s.page.locator(`[data-search-input="${mode}"]`)
const searchCalls = async (s, cmd = 'search_archive') => s.calls(cmd)
const shown = async (s) => ({
  results: await s.page.locator('#search-results').count(),
  list: await s.page.locator('#queue-list').count(),
})
const text = (s, selector) => s.page.locator(selector).textContent()
const groupOrder = (s) =>
  s.page.locator('[data-hit-group]').evaluateAll((els) =>
    els.map((e) => [e.dataset.hitGroup, e.querySelector('[data-count]')?.textContent ?? null, e.querySelectorAll('[data-hit]').length]),
  )
// The marked pieces of group A's first hit.
const marks = (s) => s.page.locator('[data-hit-group="A"] [data-hit]').first().locator('mark').allTextContents()

const TEXTS = {
  ru: {
    placeholder: 'Поиск точного совпадения слов',
    found: 'Совпадений: 7',
    length: '1 ч 5 мин',
    lengthB: '2 мин',
    speakers: ['Спикер 1', 'Спикер 2', 'Анна', 'Спикер'],
    date: /^5 мар\.? 2026/,
    empty: ['Ничего не найдено', 'Попробуйте другое слово или снимите фильтр по дате.'],
  },
  en: {
    placeholder: 'Search for exact words',
    found: 'Matches: 7',
    length: '1 h 5 min',
    lengthB: '2 min',
    speakers: ['Speaker 1', 'Speaker 2', 'Анна', 'Speaker'],
    date: /^Mar 5, 2026$/,
    empty: ['Nothing found', 'Try another word or clear the date filter.'],
  },
}

// ---- the wait, the results in place of the list, and back -----------------------------------------------

for (const lang of ['ru', 'en']) {
  screen(
    `search-words-${lang}`,
    {
      answers: {
        ...QUEUE,
        search_archive: { ok: results(MIXED) },
        search_status: { ok: INDEX_DONE },
        embeddings_status: { ok: MODEL_READY },
      },
      storage: { 'zaltrin.lang': lang },
      clock: true,
    },
    async (s) => {
      const T = TEXTS[lang]
      await s.open()
      await s.clock.runFor(10)
      await s.page.locator('[data-row="A"]').waitFor()
      assert.equal(await input(s).getAttribute('placeholder'), T.placeholder)

      // One character, or blanks around one, sends nothing and keeps the list.
      await input(s).fill(' п ')
      await s.clock.runFor(1000)
      assert.deepEqual(await searchCalls(s), [])
      assert.deepEqual(await shown(s), { results: 0, list: 1 })

      // "пл", then typing on within 250 ms starts the wait again.
      await input(s).fill('пл')
      await s.clock.runFor(200)
      await input(s).fill('пла')
      await s.clock.runFor(200)
      await input(s).fill('пл')
      await s.clock.runFor(240)
      assert.deepEqual(await searchCalls(s), [])
      await s.clock.runFor(20)
      await s.page.locator('#search-results').waitFor()
      assert.deepEqual(await searchCalls(s), [{ query: 'пл', filter: FILTER }])
      await s.clock.runFor(10)
      assert.deepEqual(await shown(s), { results: 1, list: 0 })
      assert.equal(await text(s, '[data-found]'), T.found)
      assert.equal(await s.page.locator('[data-shown], [data-show-all], [data-sense-tag]').count(), 0)

      // Cards in the order of their first hit, with the count above one.
      assert.deepEqual(await groupOrder(s), [
        ['A', '5', 5],
        ['B', '2', 2],
      ])
      const headerA = s.page.locator('[data-hit-group="A"] header')
      assert.equal(await headerA.locator('[data-title]').textContent(), 'Планёрка 5 марта')
      assert.match(await headerA.locator('[data-date]').textContent(), T.date)
      assert.equal(await headerA.locator('[data-length]').textContent(), T.length)
      assert.equal(await text(s, '[data-hit-group="B"] [data-length]'), T.lengthB)
      assert.deepEqual(await s.page.locator('[data-hit-group="A"] [data-time]').allTextContents(), [
        '01:05',
        '1:02:03',
        '00:05',
        '10:00',
        '11:40',
      ])
      const speakers = await s.page.locator('[data-speaker]').allTextContents()
      assert.deepEqual(speakers, [T.speakers[0], T.speakers[1], T.speakers[2], T.speakers[3]])
      // The snippet is text: markup in it shows as written.
      assert.equal(
        await s.page.locator('[data-hit-group="B"] [data-snippet]').first().textContent(),
        '<b>бюджет</b> & "смета"',
      )
      assert.equal(await s.page.locator('[data-snippet] b').count(), 0)
      await s.shot(`search-words-${lang}-results`)

      // Blanks around the query do not change it; emptying the input brings the list back 250 ms later.
      await input(s).fill('  пл ')
      await s.clock.runFor(300)
      assert.equal((await searchCalls(s)).length, 1)
      await s.page.locator('[data-search-clear]').click()
      assert.equal(await input(s).inputValue(), '')
      await s.clock.runFor(240)
      assert.deepEqual(await shown(s), { results: 1, list: 0 })
      await s.clock.runFor(20)
      await s.page.locator('#queue-list').waitFor()
      assert.equal(await s.page.locator('#search-results').count(), 0)
      assert.equal(await s.page.locator('[data-search-clear]').count(), 0)
    },
  )
}

// The query `план, "бюджет" 2025` marks its three pieces; two one-letter words mark nothing.
screen(
  'search-highlight',
  {
    answers: {
      ...QUEUE,
      search_archive: { ok: results(MIXED.slice(0, 2)) },
      search_status: { ok: INDEX_DONE },
      embeddings_status: { ok: MODEL_READY },
    },
    storage: { 'zaltrin.lang': 'ru' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await input(s).fill('план, "бюджет" 2025')
    await s.clock.runFor(260)
    await s.page.locator('[data-hit-group="A"]').waitFor()
    assert.deepEqual(await searchCalls(s), [{ query: 'план, "бюджет" 2025', filter: FILTER }])
    assert.deepEqual(await marks(s), ['план,', 'бюджет', '2025'])
    assert.deepEqual(await s.page.locator('[data-hit-group="B"] mark').allTextContents(), ['бюджет'])
    // The marked text keeps the snippet's colour.
    const colours = await s.page
      .locator('[data-hit-group="A"] [data-snippet]')
      .first()
      .evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el.querySelector('mark')).color])
    assert.equal(colours[0], colours[1])
    await s.shot('search-highlight-marks')

    await input(s).fill('а б план')
    await s.clock.runFor(260)
    await s.clock.runFor(10)
    assert.deepEqual(await marks(s), ['план', 'план'])
    // Two one-letter words search, but mark nothing.
    await input(s).fill('а б')
    await s.clock.runFor(260)
    await s.clock.runFor(10)
    assert.deepEqual((await searchCalls(s)).at(-1), { query: 'а б', filter: FILTER })
    assert.equal(await s.page.locator('#search-results mark').count(), 0)
  },
)

// ---- show all, indexing, failure ---------------------------------------------------------------------------

const TWELVE = Array.from({ length: 12 }, (_, i) => hit('A', i * 10_000))

screen(
  'search-show-all',
  {
    answers: {
      ...QUEUE,
      search_archive: [{ ok: { ...results(TWELVE.slice(0, 5)), total: 12 } }, { ok: results(TWELVE) }],
      search_status: { ok: INDEX_DONE },
      embeddings_status: { ok: MODEL_READY },
    },
    storage: { 'zaltrin.lang': 'ru' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await input(s).fill('план')
    await s.clock.runFor(260)
    await s.page.locator('[data-show-all]').waitFor()
    assert.equal(await text(s, '[data-found]'), 'Совпадений: 12')
    assert.equal(await text(s, '[data-shown]'), 'показано 5')
    assert.equal(await text(s, '[data-show-all]'), 'Показать все совпадения')
    assert.deepEqual(await groupOrder(s), [['A', '5', 5]])
    await s.shot('search-show-all-capped')

    await s.page.locator('[data-show-all]').click()
    await s.clock.runFor(10)
    await s.page.locator('[data-hit-group="A"] [data-hit]').nth(11).waitFor()
    assert.deepEqual(
      (await searchCalls(s)).map((c) => c.filter.showAll),
      [false, true],
    )
    assert.equal(await text(s, '[data-show-all]'), 'Свернуть')
    assert.equal(await s.page.locator('[data-shown]').count(), 0)
    // `showAll` stays on for the next query.
    await input(s).fill('бюджет')
    await s.clock.runFor(260)
    await s.clock.runFor(10)
    assert.deepEqual((await searchCalls(s)).at(-1), { query: 'бюджет', filter: { ...FILTER, showAll: true } })
    // Flipping back asks again with showAll off.
    await s.page.locator('[data-show-all]').click()
    await s.clock.runFor(10)
    assert.deepEqual((await searchCalls(s)).at(-1), { query: 'бюджет', filter: FILTER })
  },
)

screen(
  'search-indexing',
  {
    answers: {
      ...QUEUE,
      search_archive: [
        { ok: results([], { indexed: 1, totalJobs: 2, indexing: true }) },
        { ok: results(MIXED.slice(0, 1), { indexing: false }) },
      ],
      search_status: [{ ok: { indexed: 1, total: 2, indexing: true } }, { ok: INDEX_DONE }],
      embeddings_status: { ok: MODEL_READY },
    },
    storage: { 'zaltrin.lang': 'en' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await input(s).fill('plan')
    await s.clock.runFor(260)
    await s.page.locator('[data-indexing]').waitFor()
    assert.equal(await text(s, '[data-indexing]'), 'Indexing the archive: 1 of 2')
    assert.deepEqual(await s.page.locator('#search-empty p').allTextContents(), TEXTS.en.empty)
    await s.shot('search-indexing-line')
    // The status every 1.5 s and the results every 2 s while indexing runs; then no more.
    await s.clock.runFor(1500)
    await s.clock.runFor(10)
    assert.equal((await s.calls('search_status')).length, 2)
    await s.page.locator('[data-indexing]').waitFor({ state: 'detached' })
    await s.clock.runFor(500)
    await s.page.locator('[data-hit-group="A"]').waitFor()
    assert.equal((await searchCalls(s)).length, 2)
    await s.clock.runFor(10_000)
    assert.equal((await s.calls('search_status')).length, 2)
    assert.equal((await searchCalls(s)).length, 2)
  },
)

// The mended failure: the rejection's text in the error colour instead of "nothing found".
for (const lang of ['ru', 'en']) {
  screen(
    `search-failure-${lang}`,
    {
      answers: {
        ...QUEUE,
        search_archive: { err: 'database is locked' },
        search_status: { err: 'not implemented: search_status' },
        embeddings_status: { ok: MODEL_READY },
      },
      storage: { 'zaltrin.lang': lang },
      clock: true,
    },
    async (s) => {
      await s.open()
      await s.clock.runFor(10)
      await input(s).fill('план')
      await s.clock.runFor(260)
      await s.page.locator('#search-searching').waitFor()
      assert.equal(await text(s, '#search-searching'), lang === 'ru' ? 'Ищу…' : 'Searching…')
      // The cache tries four times (1, 2 and 4 s apart) before the failure shows.
      await s.clock.runFor(7100)
      await s.page.locator('#search-failure').waitFor()
      assert.equal(await text(s, '#search-failure'), 'database is locked')
      assert.equal(await text(s, '[data-found]'), lang === 'ru' ? 'Совпадений: 0' : 'Matches: 0')
      assert.equal(await s.page.locator('#search-empty').count(), 0)
      const colour = await s.page.locator('#search-failure').evaluate((el) => getComputedStyle(el).color)
      assert.match(colour, /^(oklch|rgb)/)
      assert.notEqual(colour, await s.page.locator('[data-found]').evaluate((el) => getComputedStyle(el).color))
      // A failing index status only leaves the indexing line out; the input keeps its text.
      assert.equal(await s.page.locator('[data-indexing]').count(), 0)
      assert.equal(await input(s).inputValue(), 'план')
      assert.equal(await s.page.locator('#search-results').count(), 1)
      assert.equal((await searchCalls(s)).length, 4)
    },
  )
}

// ---- meaning mode ---------------------------------------------------------------------------------------

const PROGRESS = (downloaded, total, state = 'downloading') => ({
  model: 'e5-small',
  file: 'model.onnx',
  downloaded,
  total,
  state,
  error: null,
})

for (const lang of ['ru', 'en']) {
  screen(
    `search-sense-download-${lang}`,
    {
      answers: {
        ...QUEUE,
        search_status: { ok: INDEX_DONE },
        embeddings_status: { ok: MODEL_MISSING },
        download_embeddings: { ok: null },
        cancel_embeddings_download: { ok: null },
        search_semantic: { ok: results(MIXED.slice(0, 2)) },
      },
      storage: { 'zaltrin.lang': lang },
      clock: true,
    },
    async (s) => {
      const ru = lang === 'ru'
      await s.open()
      await s.clock.runFor(10)
      await s.page.locator('[data-search-mode="sense"]').click()
      await input(s, 'sense').fill('как распределить бюджет')
      await s.clock.runFor(260)
      await s.page.locator('#search-model').waitFor()
      assert.equal(
        await text(s, '#search-model p'),
        ru ? 'Для поиска по смыслу нужна модель эмбеддингов, около 120 МБ.' : 'Semantic search needs an embedding model, about 120 MB.',
      )
      // No semantic search without the model, and no result part.
      assert.deepEqual(await searchCalls(s, 'search_semantic'), [])
      assert.equal(await s.page.locator('#search-summary').count(), 0)
      await s.shot(`search-sense-download-${lang}-missing`)

      await s.answer('embeddings_status', { ok: { ...MODEL_MISSING, downloading: true } })
      await s.page.locator('#search-model-download').click()
      await s.clock.runFor(10)
      assert.deepEqual(await s.calls('download_embeddings'), [{ model: 'e5-small' }])
      await s.page.locator('#search-model-progress').waitFor()
      assert.equal(await s.page.locator('#search-model-download').isDisabled(), true)
      // Before any progress, and with a total of 0 or none: the searching text, not a percentage.
      assert.equal(await text(s, '#search-model-progress'), ru ? 'Ищу…' : 'Searching…')
      await s.emit('embeddings:download', PROGRESS(41_600_000, 100_000_000))
      await s.clock.runFor(10)
      assert.equal(await text(s, '#search-model-progress'), ru ? 'Скачиваем модель: 42%' : 'Downloading the model: 42%')
      await s.shot(`search-sense-download-${lang}-running`)
      await s.emit('embeddings:download', PROGRESS(1000, 0))
      await s.clock.runFor(10)
      assert.equal(await text(s, '#search-model-progress'), ru ? 'Ищу…' : 'Searching…')
      await s.emit('embeddings:download', PROGRESS(1000, null))
      await s.clock.runFor(10)
      assert.equal(await text(s, '#search-model-progress'), ru ? 'Ищу…' : 'Searching…')
      // The status is read every 2 s while the download runs.
      const before = (await s.calls('embeddings_status')).length
      await s.clock.runFor(2000)
      await s.clock.runFor(10)
      assert.equal((await s.calls('embeddings_status')).length, before + 1)

      await s.page.locator('#search-model-cancel').click()
      await s.clock.runFor(10)
      assert.deepEqual(await s.calls('cancel_embeddings_download'), [{ model: 'e5-small' }])
      assert.equal(await text(s, '#search-model-cancel'), ru ? 'Отмена' : 'Cancel')

      // The model arrives: the status and the search are read again, the semantic index line shows.
      await s.answer('embeddings_status', { ok: { ...MODEL_READY, indexedJobs: 1, indexing: true } })
      await s.emit('embeddings:download', PROGRESS(100, 100, 'done'))
      await s.emit('embeddings:changed')
      await s.clock.runFor(10)
      await s.page.locator('[data-hit-group="A"]').waitFor()
      assert.deepEqual(await searchCalls(s, 'search_semantic'), [{ query: 'как распределить бюджет', filter: FILTER }])
      assert.deepEqual(await searchCalls(s), [])
      assert.equal(await s.page.locator('#search-model').count(), 0)
      assert.equal(
        await text(s, '#search-sense-indexing'),
        ru ? 'Смысловой индекс: 1 из 2 записей' : 'Semantic index: 1 of 2 recordings',
      )
      assert.equal(await text(s, '[data-sense-tag]'), ru ? 'по смыслу' : 'by meaning')
      // Meaning-mode snippets are plain.
      assert.equal(await s.page.locator('[data-snippet] mark').count(), 0)
      await s.shot(`search-sense-download-${lang}-ready`)
    },
  )
}

// Switching modes: each mode keeps its own text; an empty meaning input ends the search 250 ms later.
screen(
  'search-modes',
  {
    answers: {
      ...QUEUE,
      search_archive: { ok: results([]) },
      search_status: { ok: INDEX_DONE },
      embeddings_status: { ok: MODEL_READY },
      search_semantic: { ok: results(MIXED.slice(0, 1)) },
    },
    storage: { 'zaltrin.lang': 'ru' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await input(s).fill('пл')
    await s.clock.runFor(260)
    await s.page.locator('#search-empty').waitFor()
    await s.page.locator('[data-search-mode="sense"]').click()
    assert.equal(await s.page.locator('#search-box').getAttribute('data-mode'), 'sense')
    assert.equal(await input(s, 'sense').getAttribute('tabindex'), '0')
    assert.equal(await input(s, 'words').getAttribute('tabindex'), '-1')
    await s.clock.runFor(240)
    assert.equal(await s.page.locator('#search-results').count(), 1)
    await s.clock.runFor(20)
    await s.page.locator('#queue-list').waitFor()
    assert.deepEqual(await searchCalls(s, 'search_semantic'), [])

    // The same text in both modes switches at once.
    await input(s, 'sense').fill('пл')
    await s.clock.runFor(260)
    await s.page.locator('[data-sense-tag]').waitFor()
    await s.page.locator('[data-search-mode="words"]').click()
    await s.clock.runFor(10)
    assert.equal(await s.page.locator('[data-sense-tag]').count(), 0)
    await s.page.locator('#search-empty').waitFor()
    assert.equal(await input(s).inputValue(), 'пл')
    assert.deepEqual(new Set((await searchCalls(s)).map((c) => c.query)), new Set(['пл']))
    await s.shot('search-modes')
  },
)

// ---- the calendar's range ----------------------------------------------------------------------------------

screen(
  'search-range',
  {
    answers: {
      list_jobs: {
        ok: {
          jobs: [job({ id: 'd3', createdAt: local(2026, 3, 3) }), job({ id: 'd5', createdAt: local(2026, 3, 5, 9) })],
          state: 'idle',
        },
      },
      search_archive: { ok: results(MIXED.slice(0, 1)) },
      search_status: { ok: INDEX_DONE },
      embeddings_status: { ok: MODEL_READY },
    },
    storage: { 'zaltrin.lang': 'en' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('#calendar-toggle').click()
    await s.page.locator('#queue-calendar [data-day="5"]').click()
    await s.page.locator('#queue-calendar [data-day="3"]').click()
    await input(s).fill('plan')
    await s.clock.runFor(260)
    await s.page.locator('[data-hit-group="A"]').waitFor()
    const from = new Date(2026, 2, 3).getTime()
    const to = new Date(2026, 2, 5).getTime() + 86_399_999
    assert.deepEqual(await searchCalls(s), [{ query: 'plan', filter: { ...FILTER, from, to } }])
    // Clearing the range searches again without it.
    await s.page.locator('#range-chip button').click()
    await s.clock.runFor(10)
    assert.deepEqual((await searchCalls(s)).at(-1), { query: 'plan', filter: FILTER })
  },
)

// ---- keyboard, help, opening a hit ---------------------------------------------------------------------------

screen(
  'search-keyboard',
  {
    answers: {
      ...QUEUE,
      search_archive: { ok: results(MIXED) },
      search_status: { ok: INDEX_DONE },
      embeddings_status: { ok: MODEL_READY },
    },
    storage: { 'zaltrin.lang': 'ru' },
    clock: true,
    // The job detail screen asks for its own data, which this test does not answer.
    allowUnanswered: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('[data-row="A"]').waitFor()
    const focused = () =>
      s.page.evaluate(() => {
        const el = document.activeElement
        return {
          input: el?.dataset?.searchInput ?? null,
          selected: el instanceof HTMLInputElement ? [el.selectionStart, el.selectionEnd] : null,
        }
      })

    // Ctrl+K focuses the active input with its text selected.
    await input(s).fill('план')
    await s.page.locator('#add-files').focus()
    await s.page.keyboard.press('Control+k')
    assert.deepEqual(await focused(), { input: 'words', selected: [0, 4] })
    await s.clock.runFor(260)
    await s.page.locator('[data-hit-group="A"]').waitFor()

    // Escape empties the input; the list returns.
    await s.page.keyboard.press('Escape')
    assert.equal(await input(s).inputValue(), '')
    await s.clock.runFor(260)
    await s.page.locator('#queue-list').waitFor()

    // Tab: mode button, help button, input, clear button, the other mode's buttons (its input is closed).
    await input(s).fill('план')
    await s.clock.runFor(260)
    await s.page.locator('[data-hit-group="A"]').waitFor()
    await s.page.locator('[data-search-mode="words"]').focus()
    const order = []
    for (let i = 0; i < 5; i++) {
      await s.page.keyboard.press('Tab')
      order.push(
        await s.page.evaluate(() => {
          const el = document.activeElement
          const d = el.dataset
          return d.searchHelp ? `help-${d.searchHelp}` : d.searchInput ? `input-${d.searchInput}` : d.searchMode ? `mode-${d.searchMode}` : 'searchClear' in d ? 'clear' : el.tagName
        }),
      )
    }
    assert.deepEqual(order, ['help-words', 'input-words', 'clear', 'mode-sense', 'help-sense'])
    // The help and clear buttons are named by their texts.
    assert.equal(await s.page.locator('[data-search-clear]').getAttribute('aria-label'), 'Очистить поиск')
    assert.equal(await s.page.locator('[data-search-clear]').getAttribute('title'), 'Очистить поиск')
    const helpWords = s.page.locator('button[data-search-help="words"]')
    assert.equal(await helpWords.getAttribute('aria-label'), 'Как работает режим')
    assert.equal(
      await helpWords.getAttribute('title'),
      'Ищет точные слова и их формы: подходит для имён, терминов и номеров.',
    )

    // Enter on a hit opens the job at the hit; coming back shows the same results.
    await s.page.locator('[data-hit-group="A"] [data-hit]').nth(1).focus()
    await s.page.keyboard.press('Enter')
    await s.clock.runFor(10)
    await s.page.locator('#screen[data-screen="detail"]').waitFor()
    // On the job detail screen Ctrl+K does not reach the search box.
    await s.page.keyboard.press('Control+k')
    assert.equal(await s.page.locator('[data-search-input]').count(), 0)
    assert.equal((await focused()).input, null)
    await s.page.locator('#back-button').click()
    await s.clock.runFor(10)
    await s.page.locator('[data-hit-group="A"]').waitFor()
    assert.equal(await input(s).inputValue(), 'план')
    // The hit that opened the job has the focus again.
    await s.clock.runFor(50)
    assert.equal(
      await s.page.locator('[data-hit-group="A"] [data-hit]').nth(1).evaluate((el) => el === document.activeElement),
      true,
    )
    await s.shot('search-back-focus')
  },
)

screen(
  'search-help',
  { answers: { ...QUEUE }, storage: { 'zaltrin.lang': 'en' }, clock: true },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    const popover = (m) => s.page.locator(`[data-search-popover="${m}"]`)
    await s.page.locator('button[data-search-help="words"]').click()
    await s.clock.runFor(200)
    assert.equal(
      await popover('words').locator('p').textContent(),
      'Finds exact words and their forms: good for names, terms and numbers.',
    )
    assert.equal(Math.round((await popover('words').boundingBox()).width), 288)
    await s.shot('search-help-words')
    // Only one popover at a time; the same button closes it again.
    await s.page.locator('button[data-search-help="sense"]').click()
    assert.equal(await popover('words').count(), 0)
    assert.equal(
      await popover('sense').locator('p').textContent(),
      'Searches by meaning: finds discussions even when the query words are not in the recording.',
    )
    await s.clock.runFor(200)
    await s.shot('search-help-sense')
    await s.page.locator('button[data-search-help="sense"]').click()
    assert.equal(await popover('sense').count(), 0)
    // Escape, a press outside, the close cross, and a mode button close it.
    await s.page.locator('button[data-search-help="words"]').click()
    await s.page.keyboard.press('Escape')
    assert.equal(await popover('words').count(), 0)
    await s.page.locator('button[data-search-help="words"]').click()
    await s.page.mouse.click(500, 500)
    assert.equal(await popover('words').count(), 0)
    await s.page.locator('button[data-search-help="words"]').click()
    await popover('words').getByRole('button', { name: 'Clear search' }).click()
    assert.equal(await popover('words').count(), 0)
    await s.page.locator('button[data-search-help="words"]').click()
    await s.page.locator('[data-search-mode="sense"]').click()
    assert.equal(await popover('words').count(), 0)
  },
)

// An active search ends selection mode and takes the scrolling area back to the top.
screen(
  'search-replaces-list',
  {
    answers: {
      list_jobs: {
        ok: { jobs: Array.from({ length: 30 }, (_, i) => job({ id: `j${i}`, createdAt: NOW - i * HOUR })), state: 'idle' },
      },
      search_archive: { ok: results(MIXED) },
      search_status: { ok: INDEX_DONE },
      embeddings_status: { ok: MODEL_READY },
    },
    storage: { 'zaltrin.lang': 'ru' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('[data-row="j0"]').waitFor()
    // Long press on a card (measured once it stands still: layout transitions run on real time).
    const card = s.page.locator('[data-row="j1"] [data-card]')
    let box = await card.boundingBox()
    for (let last = null; !last || last.y !== box.y; ) {
      last = box
      await new Promise((resolve) => setTimeout(resolve, 100))
      box = await card.boundingBox()
    }
    await s.page.mouse.move(box.x + 40, box.y + 6)
    await s.page.mouse.down()
    await s.clock.runFor(520)
    await s.page.mouse.up()
    await s.page.locator('#selection-bar').waitFor()
    await s.page.locator('#queue-scroll').evaluate((el) => el.scrollTo({ top: 600 }))
    await input(s).fill('план')
    await s.clock.runFor(260)
    await s.page.locator('[data-hit-group="A"]').waitFor()
    assert.equal(await s.page.locator('#selection-bar').count(), 0)
    assert.equal(await s.page.locator('#queue-scroll').evaluate((el) => el.scrollTop), 0)
    await input(s).fill('')
    await s.clock.runFor(260)
    await s.page.locator('#queue-list').waitFor()
    assert.equal(await s.page.locator('#selection-bar').count(), 0)
  },
)

// By keys, Escape and the popover's close cross give the focus back to the help button that opened it.
screen('search-help-keyboard', { answers: { ...QUEUE }, storage: { 'zaltrin.lang': 'ru' } }, async (s) => {
  await s.open()
  const help = s.page.locator('button[data-search-help="sense"]')
  const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute('data-search-help'))
  await help.focus()
  await s.page.keyboard.press('Enter')
  await s.page.locator('[data-search-popover="sense"]').waitFor()
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.locator('[data-search-popover]').count(), 0)
  assert.equal(await focused(), 'sense')
  await s.page.keyboard.press('Enter')
  await s.page.locator('[data-search-popover="sense"] button').focus()
  await s.page.keyboard.press('Enter')
  assert.equal(await s.page.locator('[data-search-popover]').count(), 0)
  assert.equal(await focused(), 'sense')
})
