// The queue screen as a whole: empty, loading and failed list, adding files, the skipped notice, the
// queue button (and the stop that used to stick), the header's indicator, grouping, sorting and the
// calendar.
import assert from 'node:assert/strict'
import { CLOCK_START, screen } from './harness.mjs'
import { RUNTIME, job } from './fixtures.mjs'

const NOW = new Date(CLOCK_START).getTime()
const HOUR = 3_600_000
const local = (y, m, d, h = 12) => new Date(y, m - 1, d, h).getTime()

const EMPTY_TEXTS = {
  ru: ['Перетащите файлы сюда', 'или добавьте через кнопки в верхней части окна'],
  en: ['Drop files here', 'or add them with the buttons at the top of the window'],
}
const emptyTexts = (s) => s.page.locator('#welcome p').allTextContents()
const queueButton = (s) => s.page.locator('#queue-button')
const rowKeys = (s) =>
  s.page.locator('[data-key]').evaluateAll((els) =>
    els
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((e) => (e.querySelector('[data-day-header]') ? e.textContent : e.dataset.key)),
  )

for (const lang of ['ru', 'en']) {
  screen(`queue-empty-${lang}`, { storage: { 'zaltrin.lang': lang } }, async (s) => {
    await s.open()
    await s.page.locator('#welcome').waitFor()
    assert.deepEqual(await emptyTexts(s), EMPTY_TEXTS[lang])
    // Nothing to start.
    assert.equal(await queueButton(s).textContent(), lang === 'ru' ? 'Запустить очередь' : 'Start queue')
    assert.equal(await queueButton(s).isDisabled(), true)
    assert.equal(await s.page.locator('#queue-indicator').textContent(), lang === 'ru' ? 'Готов' : 'Idle')
    assert.equal(await s.page.locator('#no-model').count(), 0)
  })
}

// Before the first snapshot the empty state shows; the list follows once it arrives.
screen('queue-loading', { answers: { list_jobs: { pending: true } }, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await s.open()
  await s.page.locator('#welcome').waitFor()
  assert.deepEqual(await emptyTexts(s), EMPTY_TEXTS.en)
  await s.shot('queue-loading-shown')
  await s.settle('list_jobs', { ok: { jobs: [job({ id: 'late' })], state: 'idle' } })
  await s.page.locator('[data-row="late"]').waitFor()
  assert.equal(await s.page.locator('#welcome').count(), 0)
})

// A failing list shows its text over the last snapshot; the bars stay usable.
screen(
  'queue-failed',
  {
    answers: {
      list_jobs: { ok: { jobs: [job({ id: 'kept', createdAt: NOW - HOUR })], state: 'idle' } },
    },
    storage: { 'zaltrin.lang': 'ru' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('[data-row="kept"]').waitFor()
    // The screen's own first look at the list (it mounts once the settings are in) is answered too.
    await s.clock.runFor(100)
    const before = (await s.calls('list_jobs')).length
    await s.answer('list_jobs', { err: 'database is locked' })
    await s.emit('queue:changed')
    // Tried four times, 1, 2 and 4 s apart, before the error shows.
    await s.clock.runFor(6900)
    assert.equal(await s.page.locator('#queue-error').count(), 0)
    await s.clock.runFor(200)
    await s.page.locator('#queue-error').waitFor()
    assert.equal(await s.page.locator('#queue-error').textContent(), 'Не удалось загрузить очередь: database is locked')
    assert.equal((await s.calls('list_jobs')).length, before + 4)
    assert.equal(await s.page.locator('[data-row="kept"]').count(), 1)
    assert.equal(await queueButton(s).isDisabled(), false)
  },
)

// A failing list without any snapshot: the error above the empty state.
screen(
  'queue-failed-first',
  { answers: { list_jobs: { err: 'not implemented: list_jobs' } }, storage: { 'zaltrin.lang': 'en' }, clock: true },
  async (s) => {
    await s.open()
    await s.clock.runFor(7100)
    await s.page.locator('#queue-error').waitFor()
    assert.equal(await s.page.locator('#queue-error').textContent(), 'Could not load the queue: not implemented: list_jobs')
    assert.deepEqual(await emptyTexts(s), EMPTY_TEXTS.en)
  },
)

// ---- adding -------------------------------------------------------------------------------------------

const SKIPPED = [
  { name: 'long.wav', reason: 'too_long' },
  { name: 'huge.flac', reason: 'too_large' },
  { name: 'deep.mp3', reason: 'long_path' },
  { name: 'full.ogg', reason: 'no_space' },
  { name: 'away.wav', reason: 'storage_missing' },
  { name: 'card.wav', reason: 'not_storage_folder' },
]

screen(
  'queue-add',
  {
    answers: {
      add_paths: [{ ok: { added: 1, skipped: SKIPPED } }, { err: 'disk I/O error' }, { ok: { added: 2, skipped: [] } }],
    },
    dialogs: { open: [['/in/one.wav', '/in/long.wav'], null, '/in/folder', ['/in/a', '/in/b']] },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    const listsBefore = (await s.calls('list_jobs')).length
    await s.page.getByRole('button', { name: 'Добавить файлы' }).click()
    await s.page.locator('#skipped').waitFor()
    assert.deepEqual(await s.calls('add_paths'), [{ paths: ['/in/one.wav', '/in/long.wav'] }])
    assert.deepEqual((await s.dialogs())[0], {
      op: 'open',
      message: null,
      options: { multiple: true, filters: [{ name: 'Audio', extensions: ['wav', 'flac', 'mp3', 'm4a', 'ogg'] }] },
    })
    assert.deepEqual(await s.page.locator('#skipped li').allTextContents(), [
      'long.wav — длиннее 8 часов — не поддерживается',
      'huge.flac — больше 4 ГБ - не поддерживается',
      'deep.mp3 — слишком длинный путь к файлу',
      'full.ogg — ',
      'away.wav — папка хранилища не найдена — подключите её диск или выберите другую папку в настройках',
      'card.wav — папка хранилища не распознана — выберите её снова в настройках',
    ])
    await s.page.waitForFunction((n) => window.__standIn.state.calls.filter((c) => c.cmd === 'list_jobs').length > n, listsBefore)
    await s.shot('queue-skipped')

    // A cancelled dialog does nothing.
    await s.page.getByRole('button', { name: 'Добавить папку' }).click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.op === 'open').length === 2)
    assert.equal((await s.calls('add_paths')).length, 1)
    assert.deepEqual((await s.dialogs())[1].options, { multiple: true, directory: true })

    // A failing add changes nothing on screen.
    await s.page.getByRole('button', { name: 'Добавить папку' }).click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'add_paths').length === 2)
    assert.deepEqual((await s.calls('add_paths'))[1], { paths: ['/in/folder'] })
    assert.equal(await s.page.locator('#skipped li').count(), 6)
    await s.warned('add_paths failed: disk I/O error')

    // An add without skipped files hides the notice; so does Hide.
    await s.page.getByRole('button', { name: 'Добавить папку' }).click()
    await s.page.locator('#skipped').waitFor({ state: 'detached' })
    assert.deepEqual((await s.calls('add_paths'))[2], { paths: ['/in/a', '/in/b'] })
  },
)

screen(
  'queue-drop',
  { answers: { add_paths: { ok: { added: 0, skipped: [{ name: 'x.wav', reason: 'too_long' }] } } }, storage: { 'zaltrin.lang': 'en' } },
  async (s) => {
    await s.open()
    await s.page.locator('#welcome').waitFor()
    assert.equal(await s.drop(['/in/dropped.wav', '/in/folder']), 1)
    await s.page.locator('#skipped').waitFor()
    assert.deepEqual(await s.calls('add_paths'), [{ paths: ['/in/dropped.wav', '/in/folder'] }])
    await s.page.getByRole('button', { name: 'Hide' }).click()
    assert.equal(await s.page.locator('#skipped').count(), 0)
  },
)

// ---- the queue button and the header indicator ---------------------------------------------------------

const RUNNING = [
  job({ id: 'a', status: 'done', createdAt: NOW - 3 * HOUR }),
  job({ id: 'b', status: 'running', stage: 'transcribe', progress: 0.2, startedAt: NOW - 60_000, createdAt: NOW - 2 * HOUR }),
  job({ id: 'c', status: 'queued', createdAt: NOW - HOUR }),
]

screen(
  'queue-button-stop',
  {
    answers: {
      list_jobs: { ok: { jobs: RUNNING, state: 'running' } },
      stop_queue: { pending: true },
    },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    await s.page.locator('[data-row="b"]').waitFor()
    assert.equal(await queueButton(s).textContent(), 'Остановить очередь')
    assert.equal(await queueButton(s).getAttribute('data-state'), 'stop')
    assert.equal(await s.page.locator('#queue-indicator').textContent(), 'Обработкаосталось 2 файла')
    assert.equal(await s.page.locator('#queue-left').getAttribute('title'), 'Перейти к текущему файлу')
    await s.shot('queue-running')
    await queueButton(s).click()
    assert.equal(await queueButton(s).textContent(), 'Останавливаем…')
    assert.equal(await queueButton(s).isDisabled(), true)
    // Progress does not clear the mark while the job runs.
    await s.emit('job:updated', { ...RUNNING[1], progress: 0.3 })
    assert.equal(await queueButton(s).textContent(), 'Останавливаем…')
    const stopped = [RUNNING[0], { ...RUNNING[1], status: 'queued' }, RUNNING[2]]
    await s.answer('list_jobs', { ok: { jobs: stopped, state: 'idle' } })
    const before = (await s.calls('runtime_info')).length
    await s.settle('stop_queue', { ok: null })
    await s.page.locator('#queue-button[data-state="start"]').waitFor()
    assert.equal(await queueButton(s).textContent(), 'Запустить очередь')
    assert.equal(await queueButton(s).isDisabled(), false)
    await s.page.waitForFunction((n) => window.__standIn.state.calls.filter((c) => c.cmd === 'runtime_info').length > n, before)
    assert.equal(await s.page.locator('#queue-indicator').textContent(), 'Готов')
  },
)

// Stop pressed before any job has started: the queue runs but no job does yet. Once a snapshot shows
// neither, the button is usable again.
screen(
  'queue-button-stop-before-start',
  {
    answers: {
      list_jobs: { ok: { jobs: [job({ id: 'q' })], state: 'running' } },
      stop_queue: { ok: null },
    },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    await s.page.locator('#queue-button[data-state="stop"]').waitFor()
    await s.answer('list_jobs', { ok: { jobs: [job({ id: 'q' })], state: 'idle' } })
    await queueButton(s).click()
    await s.page.locator('#queue-button[data-state="start"]').waitFor()
    assert.equal(await queueButton(s).isDisabled(), false)
    assert.equal(await queueButton(s).textContent(), 'Запустить очередь')
    assert.deepEqual(await s.calls('stop_queue'), [{}])
  },
)

// A refused stop leaves the button usable.
screen(
  'queue-button-stop-refused',
  {
    answers: {
      list_jobs: { ok: { jobs: RUNNING, state: 'running' } },
      stop_queue: { err: 'poisoned lock: another task failed inside' },
    },
    storage: { 'zaltrin.lang': 'en' },
  },
  async (s) => {
    await s.open()
    await s.page.locator('#queue-button[data-state="stop"]').waitFor()
    await queueButton(s).click()
    await s.page.waitForFunction(() => !document.querySelector('#queue-button').disabled)
    assert.equal(await queueButton(s).textContent(), 'Stop queue')
    // The refusal's text, as it came, under the bar.
    assert.equal(await s.page.locator('#queue-failure').textContent(), 'poisoned lock: another task failed inside')
  },
)

// Start queue: enabled only with something to start and a model; a refusal refreshes the runtime, which
// brings up the no-model notice.
let startRefused = false
screen(
  'queue-button-start',
  {
    answers: {
      list_jobs: { ok: { jobs: [job({ id: 'x', status: 'failed' })], state: 'idle' } },
      start_queue: () => {
        startRefused = true
        return { err: 'model_missing' }
      },
      runtime_info: () => ({ ok: startRefused ? { ...RUNTIME, modelReady: false } : RUNTIME }),
    },
    storage: { 'zaltrin.lang': 'en' },
  },
  async (s) => {
    await s.open()
    await s.page.locator('[data-row="x"]').waitFor()
    assert.equal(await queueButton(s).isDisabled(), false)
    await queueButton(s).click()
    await s.page.locator('#no-model').waitFor()
    assert.deepEqual(await s.calls('start_queue'), [{}])
    assert.equal(
      await s.page.locator('#no-model span').textContent(),
      'No recognition model is selected or downloaded — choose one in settings.',
    )
    assert.equal(await s.page.locator('#no-model button').textContent(), 'Choose a model')
    assert.equal(await queueButton(s).isDisabled(), true)
    // The notice says it all: no failure line of its own.
    assert.equal(await s.page.locator('[data-failure]').count(), 0)
    await s.shot('queue-no-model')
  },
)

screen(
  'queue-button-all-done',
  { answers: { list_jobs: { ok: { jobs: [job({ status: 'done' }), job({ status: 'done' })], state: 'idle' } } } },
  async (s) => {
    await s.open()
    await s.page.locator('[data-status="done"]').first().waitFor()
    assert.equal(await queueButton(s).isDisabled(), true)
  },
)

// The remaining counter counts queued and running jobs outside the range too, and its click brings the
// running job into the middle of the list.
const MANY = Array.from({ length: 70 }, (_, i) =>
  job({
    id: `m${i}`,
    status: i === 5 ? 'running' : i < 40 ? 'done' : 'queued',
    stage: i === 5 ? 'transcribe' : null,
    startedAt: i === 5 ? NOW - 1000 : null,
    createdAt: NOW - (70 - i) * HOUR,
  }),
)
for (const [lang, count, text] of [
  ['ru', 21, 'остался 21 файл'],
  ['ru', 22, 'осталось 22 файла'],
  ['en', 1, '1 file left'],
  ['en', 21, '21 files left'],
]) {
  const jobs = MANY.map((j, i) => (i >= 40 && i - 40 >= count - 1 ? { ...j, status: 'done' } : j))
  screen(`queue-left-${lang}-${count}`, { answers: { list_jobs: { ok: { jobs, state: 'running' } } }, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await s.open()
    await s.page.locator('#queue-left').waitFor()
    assert.equal(await s.page.locator('#queue-left').textContent(), text)
    if (count !== 21 || lang !== 'ru') return
    // The running job is far down (newest first); the counter scrolls it to the middle.
    assert.equal(await s.page.locator('[data-row="m5"]').count(), 0)
    await s.page.locator('#queue-left').click()
    const running = s.page.locator('[data-row="m5"]')
    await running.waitFor()
    await s.page.waitForFunction(() => {
      const area = document.querySelector('#queue-scroll').getBoundingClientRect()
      const row = document.querySelector('[data-row="m5"]').getBoundingClientRect()
      return Math.abs(row.top + row.height / 2 - (area.top + area.height / 2)) < 60
    })
  })
}

// ---- grouping, order, day labels ---------------------------------------------------------------------

const DATED = [
  job({ id: 'today-early', createdAt: local(2026, 3, 5, 8) }),
  job({ id: 'today-late', createdAt: local(2026, 3, 5, 9) }),
  job({ id: 'yesterday', createdAt: local(2026, 3, 4, 15) }),
  job({ id: 'recorded-last-year', createdAt: local(2026, 3, 5, 7), recordedAt: local(2025, 11, 20, 10) }),
  job({ id: 'march-1', createdAt: local(2026, 3, 1, 10) }),
]

screen(
  'queue-grouping',
  { answers: { list_jobs: { ok: { jobs: DATED, state: 'idle' } } }, storage: { 'zaltrin.lang': 'ru' }, clock: true },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('[data-row="march-1"]').waitFor()
    // Absent from storage: by recording date, newest first.
    assert.equal(await s.storage('zaltrin.groupBy'), null)
    assert.deepEqual(await rowKeys(s), [
      'Сегодня',
      'today-late',
      'today-early',
      'Вчера',
      'yesterday',
      '1 марта',
      'march-1',
      '20 ноября 2025 г.',
      'recorded-last-year',
    ])
    assert.equal(await s.page.locator('[data-group="recorded"]').getAttribute('aria-pressed'), 'true')
    // Oldest first flips groups and rows; the toggle's tooltip follows.
    const sort = s.page.locator('#queue-sort')
    assert.equal(await sort.getAttribute('title'), 'Сначала новые')
    await sort.click()
    assert.equal(await sort.getAttribute('title'), 'Сначала старые')
    assert.deepEqual((await rowKeys(s)).slice(0, 4), ['20 ноября 2025 г.', 'recorded-last-year', '1 марта', 'march-1'])
    await sort.click()
    // By date added: the recording date is ignored, and the choice is stored.
    await s.page.locator('[data-group="added"]').click()
    assert.equal(await s.storage('zaltrin.groupBy'), 'added')
    assert.deepEqual((await rowKeys(s)).slice(0, 4), ['Сегодня', 'today-late', 'today-early', 'recorded-last-year'])
    await s.reload()
    await s.clock.runFor(10)
    await s.page.locator('[data-row="march-1"]').waitFor()
    assert.equal(await s.page.locator('[data-group="added"]').getAttribute('aria-pressed'), 'true')
  },
)

screen(
  'queue-grouping-stored-other',
  { answers: { list_jobs: { ok: { jobs: DATED, state: 'idle' } } }, storage: { 'zaltrin.groupBy': 'Added' } },
  async (s) => {
    await s.open()
    await s.page.locator('[data-row="march-1"]').waitFor()
    assert.equal(await s.page.locator('[data-group="recorded"]').getAttribute('aria-pressed'), 'true')
  },
)

// ---- the calendar -------------------------------------------------------------------------------------

const MARCH = [
  job({ id: 'd3', createdAt: local(2026, 3, 3) }),
  job({ id: 'd3b', createdAt: local(2026, 3, 3, 14) }),
  job({ id: 'd5', createdAt: local(2026, 3, 5, 9) }),
  job({ id: 'd10', createdAt: local(2026, 3, 10) }),
  job({ id: 'feb', createdAt: local(2026, 2, 27) }),
]

screen(
  'queue-calendar',
  { answers: { list_jobs: { ok: { jobs: MARCH, state: 'idle' } } }, storage: { 'zaltrin.lang': 'ru' }, clock: true },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('[data-row="feb"]').waitFor()
    const toggle = s.page.locator('#calendar-toggle')
    const panel = s.page.locator('#queue-calendar')
    const day = (n) => panel.locator(`[data-day="${n}"]`)
    const rows = () => s.page.locator('[data-row]').evaluateAll((els) => els.map((e) => e.dataset.row).sort())
    assert.equal(await toggle.getAttribute('title'), 'Календарь')
    await toggle.click()
    await s.clock.runFor(250)
    assert.equal(await panel.locator('[data-month-title]').textContent(), 'март 2026 г.')
    assert.deepEqual(await panel.locator('.grid-cols-7').first().locator('span').allTextContents(), [
      'пн',
      'вт',
      'ср',
      'чт',
      'пт',
      'сб',
      'вс',
    ])
    // Days without jobs cannot be picked; days with jobs say how many.
    assert.equal(await day(4).isDisabled(), true)
    assert.equal(await day(3).getAttribute('title'), 'Записей за день: 2')
    await s.shot('queue-calendar-open')

    // 10, then 3: the range 3 to 10, in the chip and the list.
    await day(10).click()
    assert.equal(await s.page.locator('[data-range-label]').textContent(), '10 марта')
    await day(3).click()
    assert.equal(await s.page.locator('[data-range-label]').textContent(), '3–10 марта')
    assert.deepEqual(await rows(), ['d10', 'd3', 'd3b', 'd5'])
    assert.equal(await day(5).getAttribute('aria-pressed'), 'true')
    await s.shot('queue-calendar-range')
    // A third day starts again; the same day twice clears the range.
    await day(5).click()
    assert.equal(await s.page.locator('[data-range-label]').textContent(), '5 марта')
    assert.deepEqual(await rows(), ['d5'])
    await day(5).click()
    assert.equal(await s.page.locator('#range-chip').count(), 0)

    // The previous month, and a range across months.
    await panel.locator('[data-month="previous"]').click()
    assert.equal(await panel.locator('[data-month-title]').textContent(), 'февраль 2026 г.')
    await day(27).click()
    await panel.locator('[data-month="next"]').click()
    await day(3).click()
    assert.equal(await s.page.locator('[data-range-label]').textContent(), '27 февр. — 3 мар.')

    // A press outside closes the panel and keeps the range; Escape inside clears it and closes, and the
    // focus goes back to the toggle.
    const focusedId = () => s.page.evaluate(() => document.activeElement?.id)
    await s.page.mouse.click(600, 600)
    await s.clock.runFor(250)
    assert.equal(await panel.evaluate((el) => el.closest('[data-open]').dataset.open), 'false')
    assert.equal(await s.page.locator('#range-chip').count(), 1)
    await toggle.click()
    await day(3).focus()
    await s.page.keyboard.press('Escape')
    assert.equal(await s.page.locator('#range-chip').count(), 0)
    assert.equal(await panel.evaluate((el) => el.closest('[data-open]').dataset.open), 'false')
    assert.equal(await focusedId(), 'calendar-toggle')

    // The chip's clear button, which goes with the range.
    await toggle.click()
    await day(10).click()
    await s.page.getByRole('button', { name: 'Сбросить' }).last().click()
    assert.equal(await s.page.locator('#range-chip').count(), 0)
    assert.equal(await focusedId(), 'calendar-toggle')
  },
)

// Tab from the open calendar's toggle goes into the panel, and on from its last day to the range chip;
// Shift+Tab goes back the same way. From the closed toggle, Tab goes past the panel.
screen(
  'queue-calendar-tab',
  { answers: { list_jobs: { ok: { jobs: MARCH, state: 'idle' } } }, storage: { 'zaltrin.lang': 'ru' }, clock: true },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('[data-row="feb"]').waitFor()
    const where = () =>
      s.page.evaluate(() => {
        const el = document.activeElement
        if (el.id === 'calendar-toggle') return 'toggle'
        if (el.closest('#range-chip')) return 'chip'
        if (el.dataset.searchMode) return `search ${el.dataset.searchMode}`
        if (!el.closest('#queue-calendar')) return el.tagName
        if (el.dataset.month) return el.dataset.month
        return el.dataset.day ? `day ${el.dataset.day}` : el.textContent
      })
    const walk = async (key, times) => {
      const seen = []
      for (let i = 0; i < times; i++) {
        await s.page.keyboard.press(key)
        seen.push(await where())
      }
      return seen
    }
    const toggle = s.page.locator('#calendar-toggle')
    await toggle.focus()
    assert.deepEqual(await walk('Tab', 1), ['search words'])
    await toggle.focus()
    await s.page.keyboard.press('Enter')
    await s.clock.runFor(250)
    assert.deepEqual(await walk('Tab', 5), ['previous', 'next', 'day 3', 'day 5', 'day 10'])
    // Day 10 picked: the range's chip and the Reset link come.
    await s.page.keyboard.press('Enter')
    assert.equal(await s.page.locator('[data-range-label]').textContent(), '10 марта')
    assert.deepEqual(await walk('Tab', 2), ['chip', 'search words'])
    assert.deepEqual(await walk('Shift+Tab', 7), ['chip', 'day 10', 'day 5', 'day 3', 'Сбросить', 'next', 'previous'])
    assert.deepEqual(await walk('Shift+Tab', 1), ['toggle'])
    await s.shot('queue-calendar-tab')
  },
)

// A range that hides every job leaves the list simply empty.
screen(
  'queue-calendar-hides-all',
  { answers: { list_jobs: { ok: { jobs: MARCH, state: 'idle' } } }, storage: { 'zaltrin.lang': 'en' }, clock: true },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    await s.page.locator('#calendar-toggle').click()
    await s.page.locator('#queue-calendar [data-month="previous"]').click()
    await s.page.locator('#queue-calendar [data-day="27"]').click()
    assert.equal(await s.page.locator('[data-range-label]').textContent(), 'February 27')
    assert.deepEqual(await s.page.locator('[data-row]').evaluateAll((els) => els.map((e) => e.dataset.row)), ['feb'])
    // The February job goes away: the list is empty, without the empty-queue hint.
    await s.answer('list_jobs', { ok: { jobs: MARCH.slice(0, 4), state: 'idle' } })
    await s.emit('queue:changed')
    await s.clock.runFor(10)
    await s.page.locator('[data-row="feb"]').waitFor({ state: 'detached' })
    assert.equal(await s.page.locator('[data-row]').count(), 0)
    assert.equal(await s.page.locator('#welcome').count(), 0)
    // Nothing in April: every day disabled.
    await s.page.locator('#queue-calendar [data-month="next"]').click()
    await s.page.locator('#queue-calendar [data-month="next"]').click()
    assert.equal(await s.page.locator('#queue-calendar [data-month-title]').textContent(), 'April 2026')
    assert.equal(await s.page.locator('#queue-calendar [data-day]:not([disabled])').count(), 0)
  },
)
