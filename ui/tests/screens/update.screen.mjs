// The frame's update check, 8 s after start, and the update notice on the queue screen.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'
import { job } from './fixtures.mjs'

const UPDATE = { version: '1.5.0', currentVersion: '1.4.7', notes: 'Fixes' }
const RUNNING = { jobs: [job({ id: 'r', status: 'running' })], state: 'idle' }
const IDLE = { jobs: [job({ id: 'r', status: 'done' })], state: 'idle' }

const notice = (s) => s.page.locator('#update-notice')
const install = (s) => s.page.locator('#update-install')
const clickLogo = async (s, times) => {
  for (let i = 0; i < times; i++) await s.page.locator('#logo').click()
}

screen(
  'update-notice-ru',
  {
    clock: true,
    answers: { check_update: { ok: UPDATE }, list_jobs: { ok: RUNNING }, install_update: { err: 'boom' } },
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(7999)
    assert.deepEqual(await s.calls('check_update'), [])
    await s.clock.runFor(1)
    assert.deepEqual(await s.calls('check_update'), [{}])
    await s.clock.runFor(10)
    assert.equal(await s.page.locator('#update-text').textContent(), 'Доступно обновление 1.5.0 — Fixes')
    // While a job runs the install waits, with the after-the-task tooltip.
    assert.equal(await install(s).isDisabled(), true)
    assert.equal(await install(s).getAttribute('title'), 'Обновим после завершения текущей задачи')
    await s.shot('update-notice-busy-ru')
    // The queue becomes idle: usable again, nothing starts by itself.
    await s.answer('list_jobs', { ok: IDLE })
    await s.emit('queue:changed')
    await s.clock.runFor(10)
    assert.equal(await install(s).isDisabled(), false)
    assert.equal(await install(s).getAttribute('title'), null)
    assert.deepEqual(await s.calls('install_update'), [])
    // A running queue also counts as busy.
    await s.answer('list_jobs', { ok: { ...IDLE, state: 'running' } })
    await s.emit('queue:changed')
    await s.clock.runFor(10)
    assert.equal(await install(s).isDisabled(), true)
    await s.answer('list_jobs', { ok: IDLE })
    await s.emit('queue:changed')
    await s.clock.runFor(10)

    // An install that fails: the general text in normal mode, the raw text in advanced mode.
    await install(s).click()
    await s.clock.runFor(10)
    assert.deepEqual(await s.calls('install_update'), [{}])
    assert.equal(
      await s.page.locator('#update-error').textContent(),
      'Не удалось скачать обновление. Попробуйте позже.',
    )
    assert.equal(await install(s).textContent(), 'Обновить')
    await s.shot('update-notice-failed-ru')
    await clickLogo(s, 10)
    assert.equal(await s.page.locator('#update-error').textContent(), 'boom')
    // A refusal because the queue runs reads as after-the-task, in any mode.
    await s.answer('install_update', { err: 'busy' })
    await install(s).click()
    await s.clock.runFor(10)
    assert.equal(await s.page.locator('#update-error').textContent(), 'Обновим после завершения текущей задачи')

    // While installing: the button reads downloading, the progress shows, the error is gone.
    await s.answer('install_update', { pending: true })
    await install(s).click()
    await s.clock.runFor(10)
    assert.equal(await install(s).textContent(), 'Скачиваем…')
    assert.equal(await install(s).isDisabled(), true)
    assert.equal(await s.page.locator('#update-error').count(), 0)
    await s.emit('update:progress', { downloaded: 0, total: null })
    assert.equal(await notice(s).textContent(), 'Доступно обновление 1.5.0 — FixesСкачиваем…Позже')
    await s.emit('update:progress', { downloaded: 500, total: 2000 })
    assert.match(await notice(s).textContent(), / — Fixes25%Скачиваем…/)
    await s.emit('update:progress', { downloaded: 2500, total: 2000 })
    assert.match(await notice(s).textContent(), / — Fixes100%/)
    await s.shot('update-notice-installing-ru')

    // Later hides the notice until the program starts again.
    await s.page.locator('#update-later').click()
    assert.equal(await notice(s).count(), 0)
  },
)

screen(
  'update-notice-en',
  { clock: true, storage: { 'zaltrin.lang': 'en' }, answers: { check_update: { ok: { ...UPDATE, notes: null } } } },
  async (s) => {
    await s.open()
    await s.clock.runFor(8100)
    assert.equal(await s.page.locator('#update-text').textContent(), 'Update 1.5.0 is available')
    assert.equal(await install(s).textContent(), 'Update')
    assert.equal(await s.page.locator('#update-later').textContent(), 'Later')
    // There is no second automatic check.
    await s.clock.runFor(600_000)
    assert.equal((await s.calls('check_update')).length, 1)
  },
)

// A failed or empty automatic check shows nothing.
for (const [name, answer] of [
  ['update-check-fails', { err: 'not implemented: check_update' }],
  ['update-check-none', { ok: null }],
]) {
  screen(name, { clock: true, answers: { check_update: answer } }, async (s) => {
    await s.open()
    await s.clock.runFor(9000)
    assert.equal((await s.calls('check_update')).length, 1)
    assert.equal(await notice(s).count(), 0)
    assert.equal(await s.page.locator('#welcome').count(), 1)
  })
}
