// The job detail screen's summary panel on a page of its own (src/screens/detail/summary/mount), built
// once on first use and served beside the program's build: the action button's states, the progress
// while a job is summarised, the rejection texts and the stored summary, in both languages.
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, extname, join, normalize, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { CLOCK_START, screen } from './harness.mjs'
import { job } from './fixtures.mjs'

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
const PREFIX = '/__summary/'
const PAGE = `${PREFIX}src/screens/detail/summary/mount/index.html`
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' }

let built = null

// The mount page's own build, made once per run.
function buildMount() {
  built ??= (async () => {
    const [{ build }, { default: react }, { default: tailwindcss }] = await Promise.all([
      import('vite'),
      import('@vitejs/plugin-react'),
      import('@tailwindcss/vite'),
    ])
    const out = await mkdtemp(join(tmpdir(), 'summary-panel-'))
    process.on('exit', () => void rm(out, { recursive: true, force: true }))
    await build({
      configFile: false,
      root: UI,
      base: PREFIX,
      logLevel: 'error',
      plugins: [react(), tailwindcss()],
      build: {
        outDir: out,
        emptyOutDir: true,
        modulePreload: false,
        reportCompressedSize: false,
        rollupOptions: { input: join(UI, 'src/screens/detail/summary/mount/index.html') },
      },
    })
    return out
  })()
  return built
}

// Opens the panel of job `id`; `height` is the content height the detail screen would pass.
async function openPanel(s, id, { height } = {}) {
  const out = await buildMount()
  await s.page.route(`${s.base}${PREFIX}**`, async (route) => {
    const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname.slice(PREFIX.length)))
    try {
      const body = await readFile(join(out, path))
      await route.fulfill({ status: 200, contentType: TYPES[extname(path)] ?? 'application/octet-stream', body })
    } catch {
      await route.fulfill({ status: 404 })
    }
  })
  await s.open(`${PAGE}?job=${id}${height ? `&height=${height}` : ''}`)
  await s.page.locator('#summary-panel').waitFor()
}

// Whichever test runs first waits for the mount page's build as well.
const ru = { storage: { 'zaltrin.lang': 'ru' }, timeoutMs: 180_000 }
const en = { storage: { 'zaltrin.lang': 'en' }, timeoutMs: 180_000 }
const queueOf = (...jobs) => ({ ok: { jobs, state: 'idle' } })
const detailOf = (j) => ({ ok: { job: j, segments: [] } })

const DONE = job({ id: 'done-1', status: 'done', progress: 1, hasTranscript: true })
const PRESETS = {
  presets: [
    { id: 'brief', name: 'Кратко', instruction: 'Коротко, по пунктам.' },
    { id: 'tasks', name: 'Задачи', instruction: 'Только задачи и сроки.' },
  ],
  defaultId: 'brief',
}
const SUMMARY = { headline: '', summary: 'A\n\nB', key_points: ['x'], people: ['Анна', 'Олег'], follow_ups: [] }

const action = (s) => s.page.locator('[data-summary-action]')
const content = (s) => s.page.locator('[data-summary-content]')

// ---- idle: the button, the presets, the instruction ---------------------------------------------

for (const [lang, options, texts] of [
  ['ru', ru, { generate: 'Собрать конспект', preset: 'Пресет…', hint: 'Что важно выделить (необязательно)' }],
  ['en', en, { generate: 'Generate summary', preset: 'Preset…', hint: 'What to focus on (optional)' }],
]) {
  screen(
    `summary-panel-idle-${lang}`,
    {
      ...options,
      answers: {
        list_jobs: queueOf(DONE),
        list_presets: { ok: PRESETS },
        job_detail: detailOf(DONE),
        job_summary: { ok: null },
        summarize_job: { pending: true },
      },
    },
    async (s) => {
      await openPanel(s, DONE.id)
      await s.page.getByRole('button', { name: texts.generate }).waitFor()
      assert.equal(await action(s).isEnabled(), true)
      assert.deepEqual(await s.calls('job_summary'), [{ id: DONE.id }])
      const select = s.page.getByRole('combobox', { name: texts.preset })
      const input = s.page.getByPlaceholder(texts.hint)
      assert.deepEqual(await select.locator('option').allTextContents(), [texts.preset, 'Кратко', 'Задачи'])
      // A preset copies its instruction; the first option again leaves the input as it is; the edited
      // text is what goes out.
      await select.selectOption('tasks')
      assert.equal(await input.inputValue(), 'Только задачи и сроки.')
      await select.selectOption('')
      assert.equal(await input.inputValue(), 'Только задачи и сроки.')
      await input.fill('Только задачи')
      // The header collapses and expands the body.
      await s.page.getByRole('button', { name: lang === 'ru' ? 'Конспект' : 'Summary', exact: true }).click()
      assert.equal(await input.count(), 0)
      await s.page.getByRole('button', { name: lang === 'ru' ? 'Конспект' : 'Summary', exact: true }).click()
      await s.page.getByRole('button', { name: texts.generate }).waitFor()
      assert.equal(await s.page.getByPlaceholder(texts.hint).inputValue(), 'Только задачи')
    },
  )
}

// A job that is not done offers no request.
screen(
  'summary-panel-not-done',
  {
    ...ru,
    answers: {
      list_jobs: queueOf(job({ id: 'q-1' })),
      job_detail: detailOf(job({ id: 'q-1' })),
      job_summary: { ok: null },
    },
  },
  async (s) => {
    await openPanel(s, 'q-1')
    await s.page.getByRole('button', { name: 'Собрать конспект' }).waitFor()
    assert.equal(await action(s).isDisabled(), true)
  },
)

// ---- queued: the request waits for the engine; the button withdraws it ----------------------------

for (const [lang, options, texts] of [
  ['ru', ru, { generate: 'Собрать конспект', queued: 'В очереди' }],
  ['en', en, { generate: 'Generate summary', queued: 'Queued' }],
]) {
  screen(
    `summary-panel-queued-${lang}`,
    {
      ...options,
      answers: {
        list_jobs: queueOf(DONE),
        job_detail: detailOf(DONE),
        job_summary: { ok: null },
        summarize_job: { pending: true },
        cancel_pending_summary: { ok: null },
      },
    },
    async (s) => {
      await openPanel(s, DONE.id)
      await s.page.getByRole('button', { name: texts.generate }).click()
      await s.page.getByRole('button', { name: texts.queued }).waitFor()
      assert.deepEqual(await s.calls('summarize_job'), [{ id: DONE.id, instruction: '' }])
      await s.shot(`summary-panel-queued-${lang}-waiting`)
      await s.page.getByRole('button', { name: texts.queued }).click()
      assert.deepEqual(await s.calls('cancel_pending_summary'), [{ id: DONE.id }])
      // Still queued until the request answers; the withdrawn request shows no error.
      assert.equal(await action(s).getAttribute('data-summary-action'), 'cancel')
      await s.settle('summarize_job', { err: 'canceled' })
      await s.page.getByRole('button', { name: texts.generate }).waitFor()
      assert.equal(await s.page.locator('[data-summary-error]').count(), 0)
      // The queue is read again after the request, whatever its end.
      assert.ok((await s.calls('list_jobs')).length >= 2)
    },
  )
}

// ---- summarising: bar, estimate on the page's clock, stop ----------------------------------------

const START = new Date(CLOCK_START).getTime()
const RUNNING = job({
  id: 'run-1',
  status: 'running',
  stage: 'summarize',
  progress: 0.925,
  stageStartedAt: START - 30_000,
  hasTranscript: true,
})

for (const [lang, options, texts] of [
  ['ru', ru, { stop: 'Стоп', first: '~30 с', later: '~40 с', update: 'Обновить конспект' }],
  ['en', en, { stop: 'Stop', first: '~30s', later: '~40s', update: 'Update summary' }],
]) {
  screen(
    `summary-panel-summarising-${lang}`,
    {
      ...options,
      clock: true,
      answers: {
        list_jobs: queueOf(RUNNING),
        job_detail: detailOf({ ...RUNNING, status: 'done', stage: null }),
        job_summary: [{ ok: null }, { ok: SUMMARY }],
        stop_current: { ok: null },
      },
    },
    async (s) => {
      await openPanel(s, RUNNING.id)
      await s.clock.runFor(10)
      const eta = s.page.locator('[data-eta]')
      await eta.waitFor()
      assert.equal(await eta.textContent(), texts.first)
      assert.equal(await s.page.locator('[data-bar]').evaluate((e) => e.style.width), '50%')
      // The inputs wait while the job is summarised.
      assert.equal(await s.page.getByRole('combobox').isDisabled(), true)
      assert.equal(await s.page.getByRole('textbox').isDisabled(), true)
      // Half done after 40 s: 40 s to go. The estimate follows the clock once a second.
      await s.clock.runFor(10_000)
      assert.equal(await eta.textContent(), texts.later)
      await s.shot(`summary-panel-summarising-${lang}-running`)
      await s.page.getByRole('button', { name: texts.stop }).click()
      assert.deepEqual(await s.calls('stop_current'), [{}])
      // The job leaves the summary stage: the bar goes and the stored summary is read again.
      await s.emit('job:updated', { ...RUNNING, status: 'done', stage: null, progress: 1, stageStartedAt: null })
      await s.clock.runFor(10)
      await s.page.getByRole('button', { name: texts.update }).waitFor()
      assert.equal(await eta.count(), 0)
      assert.equal(await s.page.getByRole('textbox').isDisabled(), false)
      assert.equal((await s.calls('job_summary')).length, 2)
      await content(s).getByText('A', { exact: true }).waitFor()
    },
  )
}

// Without a start time, or with too little done, there is no estimate.
screen(
  'summary-panel-working',
  {
    ...ru,
    clock: true,
    answers: {
      list_jobs: queueOf({ ...RUNNING, progress: 0.85 }),
      job_detail: detailOf(RUNNING),
      job_summary: { ok: null },
    },
  },
  async (s) => {
    await openPanel(s, RUNNING.id)
    await s.clock.runFor(10)
    await s.page.locator('[data-eta]').waitFor()
    assert.equal(await s.page.locator('[data-eta]').textContent(), 'Работаем…')
    assert.equal(await s.page.locator('[data-bar]').evaluate((e) => e.style.width), '0%')
  },
)

// ---- failed requests -----------------------------------------------------------------------------

for (const [name, options, error, shown] of [
  ['bad-output-ru', ru, 'bad_output', 'Модель вернула нечитаемый ответ. Попробуйте собрать заново.'],
  ['model-missing-en', en, 'model_missing', 'The summary model is not downloaded. Download it in settings.'],
  ['engine-missing-ru', ru, 'engine_missing', 'Движок конспекта не найден. Переустановите программу.'],
  ['engine-failed-ru', ru, 'engine_failed: exit 1', 'engine_failed: exit 1'],
  ['engine-failed-en', en, 'engine_failed: exit 1', 'engine_failed: exit 1'],
]) {
  screen(
    `summary-panel-error-${name}`,
    {
      ...options,
      answers: {
        list_jobs: queueOf(DONE),
        job_detail: detailOf(DONE),
        job_summary: { ok: SUMMARY },
        summarize_job: { err: error },
      },
    },
    async (s) => {
      await openPanel(s, DONE.id)
      await s.page.locator('[data-summary-action="regenerate"]').click()
      const line = s.page.locator('[data-summary-error]')
      await line.waitFor()
      assert.equal(await line.textContent(), shown)
      // The error stands above the content, and the button offers the request again.
      assert.equal(await action(s).getAttribute('data-summary-action'), 'regenerate')
      assert.ok((await line.boundingBox()).y < (await content(s).boundingBox()).y)
    },
  )
}

// A stop during a running summary shows no error either.
screen(
  'summary-panel-stopped',
  {
    ...en,
    answers: {
      list_jobs: queueOf(DONE),
      job_detail: detailOf(DONE),
      job_summary: { ok: null },
      summarize_job: { err: 'summary canceled' },
    },
  },
  async (s) => {
    await openPanel(s, DONE.id)
    await s.page.getByRole('button', { name: 'Generate summary' }).click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'summarize_job'))
    await s.page.getByRole('button', { name: 'Generate summary' }).waitFor()
    assert.equal(await s.page.locator('[data-summary-error]').count(), 0)
  },
)

// ---- content -------------------------------------------------------------------------------------

for (const [lang, options, texts] of [
  [
    'ru',
    ru,
    { key: 'Главное', people: 'Упоминаются: Анна, Олег', follow: 'Договорённости', update: 'Обновить конспект' },
  ],
  ['en', en, { key: 'Key points', people: 'Mentioned: Анна, Олег', follow: 'Agreements', update: 'Update summary' }],
]) {
  screen(
    `summary-panel-content-${lang}`,
    {
      ...options,
      answers: {
        list_jobs: queueOf(DONE),
        job_detail: detailOf(DONE),
        job_summary: { ok: SUMMARY },
      },
    },
    async (s) => {
      await openPanel(s, DONE.id)
      await s.page.getByRole('button', { name: texts.update }).waitFor()
      const area = content(s)
      assert.deepEqual(await area.locator('p').allTextContents(), ['A', 'B', texts.people])
      assert.deepEqual(await area.locator('h4').allTextContents(), [texts.key])
      assert.deepEqual(await area.locator('li').allTextContents(), ['x'])
      assert.equal(await area.getByText(texts.follow).count(), 0)
      // The heading is small capitals; without a height from the screen the area keeps within 26 % of
      // the window.
      assert.equal(await area.locator('h4').evaluate((e) => getComputedStyle(e).textTransform), 'uppercase')
      assert.equal(await area.evaluate((e) => e.style.maxHeight), '26vh')
    },
  )
}

// A long summary scrolls inside the height the screen passes; headline and agreements show.
screen(
  'summary-panel-content-height',
  {
    ...ru,
    answers: {
      list_jobs: queueOf(DONE),
      job_detail: detailOf(DONE),
      job_summary: {
        ok: {
          headline: 'Планёрка по релизу',
          summary: Array.from({ length: 12 }, (_, i) => `Абзац ${i + 1}: обсуждали сроки и задачи.`).join('\n\n'),
          key_points: ['Релиз в пятницу', 'Тесты до четверга'],
          people: ['Анна'],
          follow_ups: ['Олег готовит сборку'],
        },
      },
    },
  },
  async (s) => {
    await openPanel(s, DONE.id, { height: 150 })
    const area = content(s)
    await area.getByText('Планёрка по релизу').waitFor()
    assert.equal(Math.round((await area.boundingBox()).height), 150)
    assert.ok(await area.evaluate((e) => e.scrollHeight > e.clientHeight))
    await area.getByText('Договорённости').waitFor()
    await area.getByText('Олег готовит сборку').waitFor()
  },
)
// ---- inside the job detail screen ----------------------------------------------------------------

// The frame's detail screen shows the panel between the note strip and the transcript, with the job's
// live record: a request from there, and the stored summary in the area the screen sizes.
for (const [lang, options, texts] of [
  ['ru', ru, { generate: 'Собрать конспект', update: 'Обновить конспект', key: 'Главное' }],
  ['en', en, { generate: 'Generate summary', update: 'Update summary', key: 'Key points' }],
]) {
  const noted = { ...DONE, id: 'in-detail', sourcePath: '/home/user/Записи/in-detail.wav', note: 'Позвонить Анне' }
  screen(
    `summary-panel-in-detail-${lang}`,
    {
      ...options,
      answers: {
        list_jobs: queueOf(noted),
        job_detail: {
          ok: { job: noted, segments: [{ startMs: 0, endMs: 2000, text: 'Добрый день.', speaker: 'speaker_00' }] },
        },
        job_summary: [{ ok: null }, { ok: SUMMARY }],
        summarize_job: { ok: null },
        embeddings_status: {
          ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 0, indexing: false, model: 'e5-small' },
        },
        audio_source: { ok: '/media/in-detail.wav' },
        playback_position: { ok: 0 },
        save_playback_position: { ok: null },
        job_waveform: { ok: null },
      },
    },
    async (s) => {
      await s.open()
      await s.page.locator('[data-row="in-detail"]').first().waitFor()
      await s.page.getByRole('button', { name: 'in-detail.wav' }).click()
      const panel = s.page.locator('#detail-screen #summary-panel')
      await panel.getByRole('button', { name: texts.generate }).click()
      assert.deepEqual(await s.calls('summarize_job'), [{ id: 'in-detail', instruction: '' }])
      await panel.getByRole('button', { name: texts.update }).waitFor()
      await content(s).getByText(texts.key).waitFor()
      // Note strip above, the transcript below.
      const top = async (css) => (await s.page.locator(css).first().boundingBox()).y
      assert.ok((await s.page.getByText('Позвонить Анне').boundingBox()).y < (await top('#summary-panel')))
      assert.ok((await top('#summary-panel')) < (await top('#summary-resize')))
      assert.ok((await top('#summary-resize')) < (await s.page.getByText('Добрый день.').boundingBox()).y)
    },
  )
}
