// The onboarding screen: locked until a model is ready, Continue to the queue (a refusal shown beside
// it), and the pack-import offer after a failed download or a minute without progress.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'
import { RUNTIME, SETTINGS, storedSettings } from './fixtures.mjs'

const NOT_READY = { ...RUNTIME, model: null, modelReady: false }
const shown = (s) => s.page.locator('#screen').getAttribute('data-screen')
const count = (s, css) => s.page.locator(css).count()
const calledTimes = (s, cmd, n) =>
  s.page.waitForFunction(
    ([c, k]) => window.__standIn.state.calls.filter((x) => x.kind === 'invoke' && x.cmd === c).length >= k,
    [cmd, n],
  )

// On the fake clock the page moves only when the test moves the clock: a little at a time until `css`
// is there (or, with present false, gone).
async function runUntil(s, css, present = true) {
  for (let i = 0; i < 200; i++) {
    if ((await count(s, css)) > 0 === present) return
    await s.clock.runFor(50)
  }
  assert.fail(`${css} never ${present ? 'came' : 'went'}`)
}

function answers(extra = {}) {
  return storedSettings({
    get_settings: { ok: { ...SETTINGS, onboarded: false, engine: '' } },
    first_run_needed: { ok: true },
    runtime_info: { ok: NOT_READY },
    ...extra,
  })
}

const TEXTS = {
  ru: {
    title: 'Добро пожаловать в Zaltrin!',
    hint: 'От языка зависит, какая модель будет предложена.',
    need: 'Скачайте хотя бы одну модель распознавания',
  },
  en: {
    title: 'Welcome to Zaltrin!',
    hint: 'The language decides which model is offered.',
    need: 'Download at least one recognition model',
  },
}

for (const lang of ['ru', 'en']) {
  const x = TEXTS[lang]
  screen(`onboarding-locked-${lang}`, { storage: { 'zaltrin.lang': lang }, answers: answers() }, async (s) => {
    await s.open()
    await s.page.locator('#onboarding-screen #engine-section').waitFor()
    assert.equal(await s.page.locator('#onboarding-screen h1').textContent(), x.title)
    await s.page.getByText(x.hint).waitFor()
    assert.equal(await s.page.locator('#onboarding-continue').isDisabled(), true)
    assert.equal(await s.page.locator('#onboarding-need-model').textContent(), x.need)
    // No download trouble yet: no pack import.
    assert.equal(await count(s, '#pack-import'), 0)
    await s.shot(`onboarding-locked-${lang}`)
  })
}

// An engine chosen whose model becomes ready.
screen(
  'onboarding-ready-continue',
  {
    answers: answers({
      get_settings: { ok: { ...SETTINGS, onboarded: false } },
      runtime_info: [{ ok: NOT_READY }, { ok: NOT_READY }, { ok: RUNTIME }],
      complete_onboarding: [{ err: 'not implemented: complete_onboarding' }, { ok: null }],
    }),
  },
  async (s) => {
    await s.open()
    const go = s.page.locator('#onboarding-continue')
    await go.waitFor()
    // The frame reads the runtime again every 4 s until a model is ready.
    await s.page.locator('#onboarding-screen[data-ready=true]').waitFor()
    assert.equal(await go.isDisabled(), false)
    assert.equal(await count(s, '#onboarding-need-model'), 0)
    await s.shot('onboarding-ready-ru')
    // Refused: the text beside the button, the screen stays.
    await go.click()
    const error = s.page.locator('#onboarding-error')
    await error.waitFor()
    assert.equal(await error.textContent(), 'not implemented: complete_onboarding')
    assert.equal(await error.evaluate((e) => e.className.includes('text-red-600')), true)
    assert.equal(await shown(s), 'onboarding')
    await s.shot('onboarding-refused-ru')
    await go.click()
    await s.page.locator('#screen[data-screen=queue]').waitFor()
    assert.equal((await s.calls('complete_onboarding')).length, 2)
  },
)

// The language chosen here is saved through the same routine as in settings.
screen('onboarding-language', { answers: answers() }, async (s) => {
  await s.open()
  await s.page.locator('#engine-language').selectOption({ label: 'Японский' })
  await calledTimes(s, 'update_settings', 1)
  assert.deepEqual((await s.calls('update_settings'))[0].settings, {
    ...SETTINGS,
    onboarded: false,
    language: 'ja',
    engine: '',
  })
  await s.page.locator('#engine-universal-only').waitFor()
  assert.equal(await s.page.locator('#engine-whisper-toggle').getAttribute('aria-expanded'), 'true')
})

const downloading = (downloaded) => ({ id: 'parakeet-v2', downloaded, total: 1e9, state: 'downloading', error: null })

// Progress every 10 s for three minutes never offers the pack; a cancel stops the wait; a failure
// offers it at once; a ready model takes it away.
screen(
  'onboarding-offer-steady-progress',
  { clock: true, answers: answers({ runtime_info: { ok: NOT_READY } }) },
  async (s) => {
    await s.open()
    await runUntil(s, '#onboarding-screen #engine-card-gigaam')
    for (let i = 0; i < 18; i++) {
      await s.emit('transcribe:progress', downloading(i * 1000))
      await s.clock.runFor(10_000)
      assert.equal(await count(s, '#pack-import'), 0, `offered after ${(i + 1) * 10} s`)
    }
    await s.emit('transcribe:progress', { ...downloading(0), state: 'canceled' })
    await s.clock.runFor(61_000)
    assert.equal(await count(s, '#pack-import'), 0)
    await s.emit('model:progress', { id: 'turbo', downloaded: 0, total: null, state: 'error', error: 'HTTP status 503' })
    await runUntil(s, '#pack-import')
    await s.shot('onboarding-offer-after-error-ru')
    // A download ends with the model ready: the settings and the runtime are read again.
    await s.answer('runtime_info', { ok: RUNTIME })
    await s.answer('get_settings', { ok: { ...SETTINGS, onboarded: false } })
    await s.emit('transcribe:progress', { ...downloading(1e9), state: 'done' })
    await runUntil(s, '#pack-import', false)
    assert.equal(await s.page.locator('#onboarding-continue').isDisabled(), false)
  },
)

screen('onboarding-offer-after-silence', { clock: true, answers: answers() }, async (s) => {
  await s.open()
  await runUntil(s, '#onboarding-screen #engine-card-gigaam')
  await s.emit('gigaam:progress', { downloaded: 10, total: 100, state: 'extracting', error: null })
  await s.clock.runFor(59_000)
  assert.equal(await count(s, '#pack-import'), 0)
  await s.clock.runFor(1_000)
  await runUntil(s, '#pack-import')
  assert.equal(await s.page.locator('#onboarding-continue').isDisabled(), true)
  await s.shot('onboarding-offer-after-silence-ru')
})
