// Selection mode: the long press and its pointer rules, the checkboxes and select-all, the bulk restart
// and removal with each dialog answer, and the keyboard.
import assert from 'node:assert/strict'
import { CLOCK_START, screen } from './harness.mjs'
import { RUNTIME, job } from './fixtures.mjs'

const NOW = new Date(CLOCK_START).getTime()
const HOUR = 3_600_000

// Oldest first in the snapshot; the list shows newest first.
const JOBS = [
  job({ id: 'j1', createdAt: NOW - 5 * HOUR, status: 'done', hasTranscript: true }),
  job({ id: 'j2', createdAt: NOW - 4 * HOUR }),
  job({ id: 'j3', createdAt: NOW - 3 * HOUR, status: 'failed', errorCode: 'asr_failed' }),
  job({ id: 'run', createdAt: NOW - 2 * HOUR, status: 'running', stage: 'transcribe', startedAt: NOW - 1000 }),
  job({ id: 'j5', createdAt: NOW - 26 * HOUR }),
]
const ANSWERS = { list_jobs: { ok: { jobs: JOBS, state: 'running' } } }

const card = (s, id) => s.page.locator(`[data-row="${id}"] [data-card]`)
// The job the detail screen shows, or null while the queue is shown.
const opened = (s) => s.page.evaluate(() => document.querySelector('#detail-screen')?.dataset.job ?? null)
// Back to the queue (its selection and range survive the trip).
async function back(s) {
  await s.page.locator('#back-button').click()
  await s.page.locator('#queue-screen').waitFor()
}
async function stableBox(locator) {
  let last = await locator.boundingBox()
  for (let tries = 0; tries < 100; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 50))
    const box = await locator.boundingBox()
    if (box && last && box.x === last.x && box.y === last.y) return box
    last = box
  }
  throw new Error('the card never stood still')
}
const bar = (s) => s.page.locator('#selection-bar')
const count = (s) => s.page.locator('[data-selected-count]').textContent()
const checked = (s) =>
  s.page.locator('[data-row] input[type="checkbox"]:checked').evaluateAll((els) => els.map((e) => e.closest('[data-row]').dataset.row))

// A point of the card outside its controls: the empty stretch left of the status column. The card is
// measured once it stands still: the calendar opens and closes with a transition that runs on real time,
// not on the page's fake clock, so a card can still be moving when the test reaches it.
async function freeSpot(s, id) {
  const box = await stableBox(card(s, id))
  const status = await s.page.locator(`[data-row="${id}"] [data-status-column]`).boundingBox()
  return { x: status.x - 8, y: box.y + 6 }
}

screen('selection-long-press', { answers: ANSWERS, storage: { 'zaltrin.lang': 'ru' }, clock: true }, async (s) => {
  await s.open()
  await s.clock.runFor(10)
  await card(s, 'j5').waitFor()
  const mouse = s.page.mouse

  // 499 ms is not yet a long press; 500 ms is, and the release opens nothing.
  let at = await freeSpot(s, 'j2')
  await mouse.move(at.x, at.y)
  await mouse.down()
  await s.clock.runFor(499)
  assert.equal(await bar(s).count(), 0)
  await s.clock.runFor(1)
  await bar(s).waitFor()
  await mouse.up()
  assert.equal(await opened(s), null)
  assert.equal(await count(s), 'Выбрано: 1')
  assert.deepEqual(await checked(s), ['j2'])
  // The running job's checkbox cannot be ticked; a click on its card does nothing.
  assert.equal(await s.page.locator('[data-row="run"] input[type="checkbox"]').isDisabled(), true)
  at = await freeSpot(s, 'run')
  await mouse.click(at.x, at.y)
  assert.deepEqual(await checked(s), ['j2'])
  // A click on a card toggles it; a click on the file name still opens the job.
  at = await freeSpot(s, 'j1')
  await mouse.click(at.x, at.y)
  assert.deepEqual((await checked(s)).sort(), ['j1', 'j2'])
  await s.shot('selection-mode')
  await s.page.locator('[data-row="j1"] [data-player] button').first().click()
  assert.equal(await opened(s), 'j1')
  await back(s)
  assert.deepEqual((await checked(s)).sort(), ['j1', 'j2'])
  // Cancel leaves selection mode and empties the selection.
  await s.page.getByRole('button', { name: 'Отмена' }).click()
  assert.equal(await bar(s).count(), 0)
  assert.equal(await s.page.locator('[data-row] input[type="checkbox"]').count(), 0)

  // A move of 7 px cancels the long press, and the click opens the job.
  at = await freeSpot(s, 'j3')
  await mouse.move(at.x, at.y)
  await mouse.down()
  await mouse.move(at.x + 7, at.y)
  await s.clock.runFor(600)
  await mouse.up()
  assert.equal(await opened(s), 'j3')
  await back(s)
  assert.equal(await bar(s).count(), 0)
  // 6 px is still a long press.
  at = await freeSpot(s, 'j3')
  await mouse.move(at.x, at.y)
  await mouse.down()
  await mouse.move(at.x + 6, at.y - 6)
  await s.clock.runFor(500)
  await mouse.up()
  await bar(s).waitFor()
  await s.page.keyboard.press('Escape')
  assert.equal(await bar(s).count(), 0)

  // No long press on a running job, nor from the file name: the release is a plain click, which opens
  // the job.
  for (const [id, spot] of [
    ['run', () => freeSpot(s, 'run')],
    ['j2', () => s.page.locator('[data-row="j2"] [data-player] button').first().boundingBox()],
  ]) {
    const where = await spot()
    await mouse.move(where.x + 4, where.y + 4)
    await mouse.down()
    await s.clock.runFor(700)
    await mouse.up()
    assert.equal(await opened(s), id)
    await back(s)
    assert.equal(await bar(s).count(), 0, id)
  }
  // Leaving the card stops the timer.
  at = await freeSpot(s, 'j5')
  await mouse.move(at.x, at.y)
  await mouse.down()
  await mouse.move(at.x, at.y - 200)
  await s.clock.runFor(700)
  await mouse.up()
  assert.equal(await bar(s).count(), 0)
})

// Select all works on the visible jobs that are not running; selections outside the range stay.
screen('selection-select-all', { answers: ANSWERS, storage: { 'zaltrin.lang': 'en' }, clock: true }, async (s) => {
  await s.open()
  await s.clock.runFor(10)
  await card(s, 'j5').waitFor()
  // j5 (yesterday) selected by a long press, then the range narrowed to today.
  const at = await freeSpot(s, 'j5')
  await s.page.mouse.move(at.x, at.y)
  await s.page.mouse.down()
  await s.clock.runFor(500)
  await s.page.mouse.up()
  await s.page.locator('#calendar-toggle').click()
  await s.page.locator('#queue-calendar [data-day="5"]').click()
  // Closed again before the cards are clicked, so the list stands still under the pointer.
  await s.page.locator('#calendar-toggle').click()
  await s.clock.runFor(300)
  const all = s.page.locator('#selection-bar input[type="checkbox"]')
  const state = () => all.evaluate((e) => (e.indeterminate ? 'mixed' : e.checked ? 'all' : 'none'))
  assert.equal(await state(), 'none')
  const spot = await freeSpot(s, 'j2')
  await s.page.mouse.click(spot.x, spot.y)
  assert.equal(await state(), 'mixed')
  await all.click()
  assert.equal(await state(), 'all')
  assert.equal(await count(s), 'Selected: 4')
  // Clicking again deselects the visible ones only.
  await all.click()
  assert.equal(await state(), 'none')
  assert.equal(await count(s), 'Selected: 1')
  await s.page.locator('#range-chip button').click()
  assert.deepEqual(await checked(s), ['j5'])
})

// ---- bulk restart ------------------------------------------------------------------------------------

async function selectByKeyboard(s, ids) {
  await card(s, ids[0]).focus()
  await s.page.keyboard.press(' ')
  for (const id of ids.slice(1)) {
    await card(s, id).focus()
    await s.page.keyboard.press(' ')
  }
}

const RESTART_CASES = [
  // name, selection (in order), confirm answers, start_jobs answer, dialog expected, start_jobs sent, mode after
  ['no done job: at once', ['j3', 'j2'], [], { ok: null }, null, ['j2', 'j3'], false],
  ['with a done job, refused', ['j2', 'j1'], [false], { ok: null }, 2, null, true],
  ['with a done job, confirmed', ['j3', 'j1', 'j2'], [true], { ok: null }, 3, ['j1', 'j2', 'j3'], false],
  ['rejected: the selection stays', ['j2'], [], { err: 'model_missing' }, null, ['j2'], true],
]
for (const [name, ids, confirm, answer, dialogN, sent, stays] of RESTART_CASES) {
  screen(
    `selection-restart-${name.replace(/[^a-z]+/g, '-')}`,
    {
      answers: { list_jobs: { ok: { jobs: JOBS, state: 'idle' } }, start_jobs: answer },
      dialogs: { confirm },
      storage: { 'zaltrin.lang': 'en' },
    },
    async (s) => {
      await s.open()
      await card(s, 'j5').waitFor()
      await selectByKeyboard(s, ids)
      const runtimeCalls = (await s.calls('runtime_info')).length
      await s.page.getByRole('button', { name: 'Process the selected recordings again' }).click()
      if (sent) await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'start_jobs'))
      else await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.op === 'confirm'))
      const asked = (await s.dialogs()).filter((d) => d.op === 'confirm')
      if (dialogN === null) assert.deepEqual(asked, [])
      else
        assert.deepEqual(asked, [
          {
            op: 'confirm',
            message: `Recordings: ${dialogN}. Existing transcripts, summaries and search indexes will be replaced.`,
            options: {
              title: 'Process the selected recordings again?',
              kind: 'warning',
              okLabel: 'Restart',
              cancelLabel: 'Cancel',
            },
          },
        ])
      assert.deepEqual(await s.calls('start_jobs'), sent ? [{ ids: sent }] : [])
      if (stays) {
        await bar(s).waitFor()
        assert.equal(await count(s), `Selected: ${ids.length}`)
      } else {
        await bar(s).waitFor({ state: 'detached' })
      }
      if ('err' in answer) {
        await s.page.waitForFunction(
          (n) => window.__standIn.state.calls.filter((c) => c.cmd === 'runtime_info').length > n,
          runtimeCalls,
        )
      }
    },
  )
}

// Without a model the restart button says why and does nothing.
screen(
  'selection-restart-no-model',
  {
    answers: { list_jobs: { ok: { jobs: JOBS, state: 'idle' } }, runtime_info: { ok: { ...RUNTIME, modelReady: false } } },
    storage: { 'zaltrin.lang': 'en' },
  },
  async (s) => {
    await s.open()
    await card(s, 'j5').waitFor()
    await selectByKeyboard(s, ['j2'])
    const restart = s.page.locator('[data-action="restart-selected"]')
    assert.equal(await restart.isDisabled(), true)
    assert.equal(
      await restart.getAttribute('aria-label'),
      'No recognition model is selected or downloaded — choose one in settings.',
    )
  },
)

// ---- bulk removal -------------------------------------------------------------------------------------

screen(
  'selection-remove-sequential',
  {
    answers: { ...ANSWERS, remove_job: { pending: true } },
    dialogs: { confirm: [false, true] },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    await card(s, 'j5').waitFor()
    await selectByKeyboard(s, ['j3', 'j1', 'j5'])
    const remove = s.page.locator('[data-action="remove-selected"]')
    assert.equal(await remove.getAttribute('title'), 'Удалить выбранные. Shift+клик — удалить и файлы из хранилища.')
    // Refused: nothing is removed.
    await remove.click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.op === 'confirm'))
    assert.deepEqual(await s.calls('remove_job'), [])
    // Shift+click: the files too; one after another, in selection order.
    await remove.click({ modifiers: ['Shift'] })
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'remove_job'))
    const asked = (await s.dialogs()).filter((d) => d.op === 'confirm')
    assert.deepEqual(
      asked.map((d) => d.message),
      [
        'Записей: 3. Транскрипты, конспекты и поисковый индекс будут удалены. Аудиофайлы в хранилище останутся.',
        'Записей: 3. Транскрипты, конспекты и индекс будут удалены, а аудиофайлы — удалены из хранилища.',
      ],
    )
    assert.deepEqual(asked[1].options, {
      title: 'Удалить выбранные записи?',
      kind: 'warning',
      okLabel: 'Удалить',
      cancelLabel: 'Отмена',
    })
    assert.deepEqual(await s.calls('remove_job'), [{ id: 'j3', deleteFile: true }])
    await s.settle('remove_job', { ok: null })
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'remove_job').length === 2)
    assert.deepEqual((await s.calls('remove_job'))[1], { id: 'j1', deleteFile: true })
    await s.settle('remove_job', { ok: null })
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'remove_job').length === 3)
    const lists = (await s.calls('list_jobs')).length
    await s.settle('remove_job', { ok: null })
    await bar(s).waitFor({ state: 'detached' })
    assert.deepEqual((await s.calls('remove_job'))[2], { id: 'j5', deleteFile: true })
    await s.page.waitForFunction((n) => window.__standIn.state.calls.filter((c) => c.cmd === 'list_jobs').length > n, lists)
  },
)

// A failing removal ends the run; what was removed stays removed and selection mode stays on.
screen(
  'selection-remove-fails',
  {
    answers: { ...ANSWERS, remove_job: [{ ok: null }, { err: 'database is locked' }] },
    dialogs: { confirm: [true] },
    storage: { 'zaltrin.lang': 'en' },
  },
  async (s) => {
    await s.open()
    await card(s, 'j5').waitFor()
    await selectByKeyboard(s, ['j1', 'j2', 'j3'])
    // The list after the run no longer has j1.
    await s.answer('list_jobs', { ok: { jobs: JOBS.slice(1), state: 'running' } })
    await s.page.locator('[data-action="remove-selected"]').click()
    await s.page.locator('[data-row="j1"]').waitFor({ state: 'detached' })
    assert.deepEqual(await s.calls('remove_job'), [
      { id: 'j1', deleteFile: false },
      { id: 'j2', deleteFile: false },
    ])
    // The removed id leaves the selection with the new snapshot.
    assert.equal(await count(s), 'Selected: 2')
    assert.deepEqual((await checked(s)).sort(), ['j2', 'j3'])
  },
)

// From the keyboard: Space on a card enters selection mode and toggles, Enter toggles too, Escape leaves.
screen('selection-keyboard', { answers: ANSWERS, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await s.open()
  await card(s, 'j5').waitFor()
  await card(s, 'j2').focus()
  await s.page.keyboard.press('Enter')
  assert.equal(await opened(s), 'j2')
  await back(s)
  await card(s, 'j2').focus()
  await s.page.keyboard.press(' ')
  await bar(s).waitFor()
  assert.deepEqual(await checked(s), ['j2'])
  await card(s, 'j3').focus()
  await s.page.keyboard.press('Enter')
  await card(s, 'j2').focus()
  await s.page.keyboard.press(' ')
  assert.deepEqual(await checked(s), ['j3'])
  // Running jobs cannot be chosen.
  await card(s, 'run').focus()
  await s.page.keyboard.press(' ')
  assert.deepEqual(await checked(s), ['j3'])
  assert.equal(await card(s, 'j3').getAttribute('aria-selected'), 'true')
  await s.page.keyboard.press('Escape')
  await bar(s).waitFor({ state: 'detached' })
  // A Space on a running job's card does not start selection mode.
  await card(s, 'run').focus()
  await s.page.keyboard.press(' ')
  assert.equal(await bar(s).count(), 0)
})
