// The row player on a small WAV from the test server: nothing loads until it is touched; play, pause,
// one player at a time, the stored position (restored only well inside the recording), a click on the
// waveform, and a recording that is gone.
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screen } from './harness.mjs'
import { job, wav } from './fixtures.mjs'

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-player-'))
const WAV = join(folder, 'tone.wav')
writeFileSync(WAV, wav(30))
const BROKEN = join(folder, 'broken.wav')
writeFileSync(BROKEN, 'not audio at all')

const JOBS = [
  job({ id: 'a', durationMs: 30_000, createdAt: Date.UTC(2026, 2, 3, 10) }),
  job({ id: 'b', durationMs: 30_000, createdAt: Date.UTC(2026, 2, 3, 9) }),
]
const WAVEFORM = Array.from({ length: 400 }, (_, i) => Math.round(127 + 120 * Math.sin(i / 9)))
const STORED = { a: 1500, b: 5000 }

const player = (s, id) => s.page.locator(`[data-player="${id}"]`)
const playButton = (s, id) => player(s, id).locator('button[data-playing]')
const audioState = (s, id) =>
  player(s, id)
    .locator('audio')
    .evaluate((a) => ({ paused: a.paused, time: a.currentTime, src: a.getAttribute('src') }))
const waitPlaying = (s, id, playing = true) =>
  s.page.waitForFunction(
    ([id, playing]) => {
      const a = document.querySelector(`[data-player="${id}"] audio`)
      return a && !a.paused === playing && (!playing || a.currentTime > 0)
    },
    [id, playing],
  )
const saves = (s, id) => s.calls('save_playback_position').then((all) => all.filter((c) => c.id === id))

const answers = {
  list_jobs: { ok: { jobs: JOBS, state: 'idle' } },
  audio_source: (args) => ({ ok: `/media/${args.id}.wav` }),
  playback_position: (args) => ({ ok: STORED[args.id] }),
  save_playback_position: { ok: null },
  job_waveform: { ok: WAVEFORM },
}

screen('player-row', { answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  s.serveAsset('/media/a.wav', WAV)
  s.serveAsset('/media/b.wav', WAV)
  await s.open()
  await playButton(s, 'b').waitFor()
  // Nothing is loaded before the player is touched.
  assert.deepEqual(await s.calls('audio_source'), [])
  assert.equal((await audioState(s, 'a')).src, null)
  assert.equal(await player(s, 'a').locator('audio').getAttribute('preload'), 'none')

  // Hovering unfolds the player: the stored position and the waveform, once each.
  await playButton(s, 'a').hover()
  await player(s, 'a').locator('svg[data-waveform] path').waitFor()
  assert.equal(await player(s, 'a').getAttribute('data-unfolded'), 'true')
  assert.match(await player(s, 'a').locator('svg[data-waveform] path').getAttribute('d'), /^M0,/)
  await s.shot('player-unfolded')
  await s.page.mouse.move(5, 5)
  assert.equal(await player(s, 'a').getAttribute('data-unfolded'), 'false')
  await playButton(s, 'a').hover()
  assert.deepEqual(await s.calls('playback_position'), [{ id: 'a' }])
  assert.deepEqual(await s.calls('job_waveform'), [{ id: 'a' }])

  // Play: the source is asked for and loaded; 1500 ms is too close to the start to be restored.
  await playButton(s, 'a').click()
  await waitPlaying(s, 'a')
  assert.deepEqual(await s.calls('audio_source'), [{ id: 'a' }])
  assert.ok((await audioState(s, 'a')).time < 1.4, 'restored a position under 2 s')
  assert.equal(await playButton(s, 'a').getAttribute('aria-label'), 'Pause')

  // Pause saves the position.
  await playButton(s, 'a').click()
  await waitPlaying(s, 'a', false)
  await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'save_playback_position'))
  const paused = (await audioState(s, 'a')).time
  assert.deepEqual(await saves(s, 'a'), [{ id: 'a', positionMs: Math.floor(paused * 1000) }])
  // Play again from there.
  await playButton(s, 'a').click()
  await waitPlaying(s, 'a')
  assert.deepEqual(await s.calls('audio_source'), [{ id: 'a' }])

  // A second row's play pauses the first (which saves) and restores its own 5 s.
  await playButton(s, 'b').hover()
  await playButton(s, 'b').click()
  await waitPlaying(s, 'b')
  await waitPlaying(s, 'a', false)
  await s.page.waitForFunction(
    () => window.__standIn.state.calls.filter((c) => c.cmd === 'save_playback_position' && c.args.id === 'a').length === 2,
  )
  const b = await audioState(s, 'b')
  assert.ok(b.time >= 5 && b.time < 7, `b starts at its stored position: ${b.time}`)
  assert.equal(await playButton(s, 'a').getAttribute('aria-label'), 'Play')
  await s.shot('player-playing')
  await playButton(s, 'b').click()
  await waitPlaying(s, 'b', false)
})

// A click on the waveform of a row that never played starts playback at the clicked point.
screen('player-row-seek', { answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  s.serveAsset('/media/a.wav', WAV)
  await s.open()
  await playButton(s, 'a').hover()
  const slider = player(s, 'a').locator('input[type="range"]')
  await slider.waitFor()
  const box = await slider.boundingBox()
  await s.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await waitPlaying(s, 'a')
  const at = (await audioState(s, 'a')).time
  assert.ok(at > 13 && at < 18, `started near the middle: ${at}`)
  const saved = await saves(s, 'a')
  assert.ok(saved.length >= 1 && Math.abs(saved[0].positionMs - 15_000) < 2000, JSON.stringify(saved))
  await playButton(s, 'a').click()
  await waitPlaying(s, 'a', false)
})

// A recording that is gone: the button turns disabled with the missing text after the first attempt.
screen(
  'player-row-missing',
  {
    answers: {
      ...answers,
      audio_source: { err: 'file_missing' },
      playback_position: { err: 'not implemented: playback_position' },
      job_waveform: { err: 'not implemented: job_waveform' },
    },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    await playButton(s, 'a').click()
    await s.page.waitForFunction(() => document.querySelector('[data-player="a"] button[data-playing]').disabled)
    const missing = 'Файл записи не найден — возможно, его переместили или удалили'
    assert.equal(await playButton(s, 'a').getAttribute('title'), missing)
    assert.equal(await playButton(s, 'a').getAttribute('aria-label'), missing)
    // Failures of the stored position and the waveform are ignored: no waveform, the other row unharmed.
    assert.equal(await player(s, 'a').locator('svg[data-waveform]').count(), 0)
    assert.equal(await playButton(s, 'b').isDisabled(), false)
    // A source that does not decode counts as missing too.
    await s.answer('audio_source', { ok: '/media/broken.wav' })
    s.serveAsset('/media/broken.wav', BROKEN)
    await playButton(s, 'b').click()
    await s.page.waitForFunction(() => document.querySelector('[data-player="b"] button[data-playing]').disabled)
  },
)
