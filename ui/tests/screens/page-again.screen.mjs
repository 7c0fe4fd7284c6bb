// A page loaded again (the shell loads it again when its web process ended) comes back where the user was:
// the screen that was open, and on a job's detail screen the transcript's place and the player's time. A
// screen left before is not come back to, and a job opened afresh starts at its start.
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screen } from './harness.mjs'
import { job, wav } from './fixtures.mjs'

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-page-again-'))
const WAV = join(folder, 'long.wav')
writeFileSync(WAV, wav(300))

// 300 paragraphs: one segment a second, two speakers taking turns.
const SEGMENTS = Array.from({ length: 300 }, (_, i) => ({
  startMs: i * 1000,
  endMs: i * 1000 + 900,
  speaker: i % 2 ? 'speaker_01' : 'speaker_00',
  text: `Реплика номер ${i + 1}: обсуждаем пункт повестки и сроки.`,
}))
const LONG = job({ id: 'long', status: 'done', progress: 1, hasTranscript: true, durationMs: 300_000, sourcePath: '/media/long.wav' })

const answers = {
  list_jobs: { ok: { jobs: [LONG], state: 'idle' } },
  job_detail: { ok: { job: LONG, segments: SEGMENTS } },
  job_summary: { ok: null },
  embeddings_status: { ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 0, indexing: false, model: 'e5-small' } },
  audio_source: { ok: '/media/long.wav' },
  playback_position: { ok: 0 },
  save_playback_position: { ok: null },
  job_waveform: { ok: null },
}

// The screen shown; on the detail screen also the paragraph at the top of the transcript's view and the
// player's time.
const place = (s) =>
  s.page.evaluate(() => {
    const shown = document.querySelector('#screen').dataset.screen
    const area = document.querySelector('#transcript')?.getBoundingClientRect()
    const audio = document.querySelector('#player-bar audio')
    if (!area || !audio || audio.readyState === 0) return { shown }
    const top = [...document.querySelectorAll('[data-paragraph]')]
      .filter((p) => p.getBoundingClientRect().bottom > area.top + 1)
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)[0]
    return { shown, top: top ? Number(top.dataset.paragraph) : null, time: Math.round(audio.currentTime) }
  })

// Waits until `read` gives `expected`; fails with what it gave last.
async function becomes(s, read, expected) {
  const until = Date.now() + s.patienceMs
  let seen
  while (Date.now() < until) {
    seen = await read(s)
    if (JSON.stringify(seen) === JSON.stringify(expected)) return
    await new Promise((r) => setTimeout(r, 50))
  }
  assert.deepEqual(seen, expected)
}

const placeBecomes = (s, expected) => becomes(s, place, expected)

screen('page-again-detail', { answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  s.serveAsset('/media/long.wav', WAV)
  await s.open()
  await s.page.getByRole('button', { name: 'long.wav' }).click()
  await placeBecomes(s, { shown: 'detail', top: 0, time: 0 })

  // Far down the transcript (by the wheel, which stops following playback), the player at 1:40: the page
  // loaded again comes back there.
  const kept = () => s.page.evaluate(() => JSON.parse(sessionStorage.getItem('zaltrin.place')).detail)
  await s.page.locator('#transcript').hover()
  await s.page.mouse.wheel(0, 9000)
  await s.page.waitForFunction(() => JSON.parse(sessionStorage.getItem('zaltrin.place')).detail.topMs > 100_000)
  await s.page.evaluate(() => (document.querySelector('#player-bar audio').currentTime = 100))
  await s.page.waitForFunction(() => JSON.parse(sessionStorage.getItem('zaltrin.place')).detail.playMs === 100_000)
  const before = await place(s)
  assert.equal((await kept()).topMs, before.top * 1000)
  assert.ok(before.top > 100, `the transcript did not move: ${JSON.stringify(before)}`)
  await s.reload()
  await placeBecomes(s, before)
  // The view stays at the place: following playback waits for the player to play.
  await s.quiet()
  assert.deepEqual(await place(s), before)

  // Back on the queue, a page loaded again shows the queue.
  await s.page.locator('#back-button').click()
  await s.page.locator('#queue-screen').waitFor()
  await s.reload()
  await placeBecomes(s, { shown: 'queue' })

  // The job opened afresh starts at its start.
  await s.page.getByRole('button', { name: 'long.wav' }).click()
  await placeBecomes(s, { shown: 'detail', top: 0, time: 0 })
})

screen('page-again-help', { answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await s.open()
  await s.page.locator('#help-button').click()
  await s.page.locator('[role=menuitem]').first().click()
  await placeBecomes(s, { shown: 'help' })
  await s.reload()
  await placeBecomes(s, { shown: 'help' })
})

// The element that holds the keyboard focus, and whether it shows its ring.
const focused = (s) =>
  s.page.evaluate(() => {
    const el = document.activeElement
    if (!el || el === document.body) return null
    return { tag: el.tagName, id: el.id, paragraph: el.dataset.paragraph ?? null, name: el.textContent.trim().slice(0, 40), ring: el.matches(':focus-visible') }
  })

const focusBecomes = (s, expected) => becomes(s, focused, expected)

// The page loaded again gives the keyboard focus back where it was, with its ring when it came there by the
// keys: a queue row's button, a settings tab chosen last and a control in it, a transcript paragraph.
screen('page-again-focus', { answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  s.serveAsset('/media/long.wav', WAV)
  await s.open()
  await s.page.getByRole('button', { name: 'long.wav' }).focus()
  await s.page.keyboard.press('Tab')
  const onQueue = await focused(s)
  assert.ok(onQueue && onQueue.ring, `no focus by the keys on the queue: ${JSON.stringify(onQueue)}`)
  await s.reload()
  await focusBecomes(s, onQueue)

  // Settings: the App tab chosen by the pointer, then a control in it reached by the keys.
  await s.page.locator('#settings-button').click()
  await s.page.locator('#settings-tab-app').click()
  await s.page.keyboard.press('Tab')
  const inSettings = await focused(s)
  assert.ok(inSettings && inSettings.id !== 'settings-tab-app', `Tab left the tab bar: ${JSON.stringify(inSettings)}`)
  await s.reload()
  await s.page.locator('#settings-tab-panel[data-tab=app]').waitFor()
  await focusBecomes(s, inSettings)
  // The tab itself, by the arrows: the Output tab comes back with the focus on it.
  await s.page.locator('#settings-tab-app').focus()
  await s.page.keyboard.press('ArrowLeft')
  await s.reload()
  await s.page.locator('#settings-tab-panel[data-tab=output]').waitFor()
  await focusBecomes(s, { tag: 'BUTTON', id: 'settings-tab-output', paragraph: null, name: 'Output', ring: true })

  // A paragraph of the transcript, by the arrows.
  await s.page.locator('#back-button').click()
  await s.page.getByRole('button', { name: 'long.wav' }).click()
  await s.page.locator('[data-paragraph="0"]').click()
  await s.page.keyboard.press('ArrowDown')
  await s.page.keyboard.press('ArrowDown')
  const paragraph = await focused(s)
  assert.equal(paragraph?.paragraph, '2')
  await s.reload()
  await focusBecomes(s, paragraph)
  await s.shot('page-again-focus-paragraph')
})
