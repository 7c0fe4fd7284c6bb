// A running job's text as it is recognised: the detail screen shows the segments so far with where the
// recognition stands and a note that the text is not final, follows the end as segments arrive, plays the
// recording from a segment's time, and keeps back-end text as text; the queue row shows the latest line.
// Then the job ends and its transcript takes the place of the text.
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screen } from './harness.mjs'
import { job, wav } from './fixtures.mjs'

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-live-'))
const WAV = join(folder, 'live.wav')
writeFileSync(WAV, wav(40))

const seg = (startMs, text) => ({ startMs, endMs: startMs + 900, text, speaker: null })
const RUNNING = job({ id: 'live', status: 'running', stage: 'transcribe', progress: 0.2, startedAt: Date.now(), durationMs: 40_000 })
const DONE = { ...RUNNING, status: 'done', stage: null, progress: 1, hasTranscript: true }
const FIRST = [seg(0, 'Добрый день.'), seg(1000, '<b>Начнём</b> совещание.')]

const answers = {
  list_jobs: { ok: { jobs: [RUNNING], state: 'running' } },
  job_detail: { ok: { job: RUNNING, segments: [], summaryBeforeEdit: false } },
  partial_transcript: { ok: { segments: FIRST, reachedMs: 1900 } },
  job_summary: { ok: null },
  embeddings_status: { ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 1, indexing: false, model: null } },
  audio_source: { ok: '/media/live.wav' },
  playback_position: { ok: 0 },
  save_playback_position: { ok: null },
  job_waveform: { ok: null },
}

const text = (s, css) => s.page.locator(css).first().evaluate((el) => el.innerText.replace(/\s+/g, ' ').trim())
const lastDrawn = (s) =>
  s.page.evaluate(() => {
    const rows = [...document.querySelectorAll('[data-live-segment]')]
    const list = document.querySelector('#live-text-list').getBoundingClientRect()
    const inView = rows.filter((r) => r.getBoundingClientRect().bottom <= list.bottom + 1 && r.getBoundingClientRect().top >= list.top - 1)
    return inView.at(-1)?.innerText.replace(/\s+/g, ' ').trim() ?? null
  })

for (const [lang, notFinal, reached, playTitle] of [
  ['ru', 'Текст не окончательный: то, что уже распознано', 'Распознано до', 'Воспроизвести с 0:01'],
  ['en', 'Not final: the text so far, as it is recognized', 'Recognized up to', 'Play from 0:01'],
]) {
  screen(`live-text-${lang}`, { answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    s.serveAsset('/media/live.wav', WAV)
    await s.open()
    // The queue row: the latest line under the stage, as text.
    await s.page.locator('[data-row="live"] [data-live-line]').waitFor()
    assert.equal(await text(s, '[data-row="live"] [data-live-line]'), '<b>Начнём</b> совещание.')
    await s.emit('transcript:partial', { jobId: 'live', keep: 2, segments: [seg(2000, 'Первый вопрос.')], reachedMs: 2900 })
    await s.page.locator('[data-row="live"] [data-live-line]').getByText('Первый вопрос.').waitFor()
    await s.shot(`live-text-row-${lang}`)

    await s.page.getByRole('button', { name: 'live.wav' }).click()
    await s.page.locator('#live-text').waitFor()
    assert.equal(await text(s, '#live-text-note'), `${notFinal} ${reached} 0:02`)
    assert.deepEqual(
      await s.page.locator('[data-live-segment] span').allInnerTexts(),
      ['Добрый день.', '<b>Начнём</b> совещание.', 'Первый вопрос.'],
    )
    assert.equal(await s.page.locator('#live-text b').count(), 0)

    // Segments keep arriving: the view follows the end, and the list draws only what is near the view.
    for (let i = 0; i < 20; i++) {
      const from = 3 + i * 10
      const more = Array.from({ length: 10 }, (_, k) => seg((from + k) * 1000, `Фраза ${from + k}.`))
      await s.emit('transcript:partial', { jobId: 'live', keep: from, segments: more, reachedMs: (from + 9) * 1000 + 900 })
    }
    await s.page.waitForFunction(() => document.querySelector('#live-text-reached')?.textContent?.includes('3:22'))
    await s.page.waitForFunction(() => [...document.querySelectorAll('[data-live-segment]')].some((r) => r.innerText.includes('Фраза 202.')))
    assert.match(await lastDrawn(s), /Фраза 202\.$/)
    assert.ok((await s.page.locator('[data-live-segment]').count()) < 100)
    await s.shot(`live-text-following-${lang}`)

    // Scrolled up, the view stays while text arrives.
    await s.page.locator('#live-text-list').evaluate((el) => el.scrollTo(0, 0))
    await s.page.waitForFunction(() => document.querySelector('#live-text-list').scrollTop === 0)
    await s.settled() // the scroll's event is dispatched with the next frame
    await s.emit('transcript:partial', { jobId: 'live', keep: 203, segments: [seg(203_000, 'Ещё.')], reachedMs: 203_900 })
    await s.page.waitForFunction(() => document.querySelector('#live-text-reached')?.textContent?.includes('3:23'))
    assert.equal(await s.page.locator('#live-text-list').evaluate((el) => el.scrollTop), 0)

    // A segment's time plays the recording from there.
    await s.page.getByTitle(playTitle).click()
    await s.page.waitForFunction(() => {
      const audio = document.querySelector('audio')
      return audio && !audio.paused && audio.currentTime >= 0.9
    })

    // The job ends: its transcript replaces the text.
    await s.answer('job_detail', { ok: { job: DONE, segments: [seg(0, 'Добрый день.')], summaryBeforeEdit: false } })
    await s.answer('list_jobs', { ok: { jobs: [DONE], state: 'idle' } })
    await s.emit('job:updated', DONE)
    await s.page.locator('[data-paragraph="0"]').waitFor()
    assert.equal(await s.page.locator('#live-text').count(), 0)
  })
}
