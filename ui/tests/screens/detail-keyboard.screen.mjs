// The job detail screen by the keyboard alone: a transcript of 300 paragraphs is one Tab stop whose keys
// move from paragraph to paragraph with the view following, Enter plays from a paragraph; the summary's
// content scrolls by keys; a paragraph's speaker selector stores a choice only once it is made.
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screen } from './harness.mjs'
import { job, wav } from './fixtures.mjs'

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-detail-keyboard-'))
const WAV = join(folder, 'long.wav')
writeFileSync(WAV, wav(300))

const SPEAKERS = ['speaker_00', 'speaker_01', 'speaker_02']
// 300 paragraphs: one segment a second, the speakers taking turns.
const SEGMENTS = Array.from({ length: 300 }, (_, i) => ({
  startMs: i * 1000,
  endMs: i * 1000 + 900,
  speaker: SPEAKERS[i % 3],
  text: `Реплика номер ${i + 1}: обсуждаем пункт повестки и сроки.`,
}))
const LONG = job({ id: 'long', status: 'done', progress: 1, hasTranscript: true, durationMs: 300_000 })
// A summary that does not fit its box.
const SUMMARY = {
  headline: 'Итоги совещания',
  summary: 'Обсудили бюджет.\n\nСроки сдвинуты на неделю.',
  key_points: Array.from({ length: 14 }, (_, i) => `Пункт ${i + 1}: решение принято`),
  people: ['Анна', 'Олег'],
  follow_ups: ['Последний пункт договорённостей'],
}

// The back end's speaker commands over a copy of the segments: an assignment relabels the segments of its
// range (a new numbered label for null); undo puts back the text from before the last change.
function backEnd() {
  let segments = SEGMENTS.map((s) => ({ ...s }))
  let before = null
  return {
    list_jobs: { ok: { jobs: [LONG], state: 'idle' } },
    job_detail: () => ({ ok: { job: LONG, segments } }),
    job_summary: { ok: SUMMARY },
    embeddings_status: { ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 0, indexing: false, model: 'e5-small' } },
    audio_source: { ok: '/media/long.wav' },
    playback_position: { ok: 0 },
    save_playback_position: { ok: null },
    job_waveform: { ok: null },
    assign_speaker: ({ startMs, endMs, speaker }) => {
      before = segments
      const label = speaker ?? `speaker_${String(SPEAKERS.length).padStart(2, '0')}`
      segments = segments.map((s) => (s.startMs >= startMs && s.endMs <= endMs ? { ...s, speaker: label } : s))
      return { ok: null }
    },
    undo_speaker_change: () => {
      if (before === null) return { ok: false }
      segments = before
      before = null
      return { ok: true }
    },
  }
}

const active = (s) => s.page.evaluate(() => document.activeElement?.dataset.paragraph ?? document.activeElement?.tagName)
const scrollTop = (s) => s.page.evaluate(() => document.querySelector('#transcript').scrollTop)
// Whether the element with the focus lies wholly inside the transcript's view.
const focusInView = (s) =>
  s.page.evaluate(() => {
    const area = document.querySelector('#transcript').getBoundingClientRect()
    const box = document.activeElement.getBoundingClientRect()
    return box.top >= area.top - 1 && box.bottom <= area.bottom + 1
  })
const waitActive = (s, index) =>
  s.page.waitForFunction((i) => document.activeElement?.dataset.paragraph === String(i), index)

async function openLong(s) {
  s.serveAsset('/media/long.wav', WAV)
  await s.open()
  await s.page.getByRole('button', { name: 'long.wav' }).click()
  await s.page.locator('[data-paragraph="0"]').waitFor()
  await s.page.locator('#player-bar audio').evaluate((a) => new Promise((r) => (a.readyState > 0 ? r() : a.addEventListener('loadedmetadata', r))))
}

for (const lang of ['ru', 'en']) {
  screen(`detail-keyboard-transcript-${lang}`, { answers: backEnd(), storage: { 'zaltrin.lang': lang }, timeoutMs: 60_000 }, async (s) => {
    await openLong(s)
    // One Tab stop: Tab from the last speaker chip reaches the first paragraph, then its selector, then
    // the player bar.
    assert.equal(await s.page.locator('[data-paragraph][tabindex="0"]').count(), 1)
    assert.equal(await s.page.locator('[data-paragraph] select[tabindex="0"]').count(), 1)
    await s.page.locator('[data-speaker="speaker_02"] input').focus()
    await s.page.keyboard.press('Tab')
    assert.equal(await active(s), '0')
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => document.activeElement.closest('[data-paragraph]')?.dataset.paragraph), '0')
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => Boolean(document.activeElement.closest('#player-bar'))), true)
    await s.page.keyboard.press('Shift+Tab')
    await s.page.keyboard.press('Shift+Tab')
    assert.equal(await active(s), '0')

    // The keys move the focus and the view follows; Space stays the player's.
    await s.page.keyboard.press('PageDown')
    const paged = Number(await active(s))
    assert.ok(paged >= 2, `PageDown went to ${paged}`)
    assert.ok((await scrollTop(s)) > 0)
    assert.ok(await focusInView(s))
    await s.page.keyboard.press('PageDown')
    const paged2 = Number(await active(s))
    assert.ok(paged2 >= 2 * paged - 1, `PageDown went on to ${paged2}`)
    await s.page.keyboard.press('ArrowDown')
    await waitActive(s, paged2 + 1)
    await s.page.keyboard.press('End')
    await waitActive(s, 299)
    assert.ok(await focusInView(s))
    assert.ok((await scrollTop(s)) > 15_000)
    await s.shot(`detail-keyboard-end-${lang}`)
    await s.page.keyboard.press('PageUp')
    assert.ok(Number(await active(s)) < 298)
    assert.ok(await focusInView(s))
    await s.page.keyboard.press('Home')
    await waitActive(s, 0)
    for (let i = 0; i < 5; i++) await s.page.keyboard.press('ArrowDown')
    await waitActive(s, 5)
    assert.ok(await focusInView(s))
    // Only the paragraph with the focus is a Tab stop now.
    assert.deepEqual(await s.page.locator('[data-paragraph][tabindex="0"]').evaluateAll((els) => els.map((e) => e.dataset.paragraph)), ['5'])

    // Enter plays from the paragraph, as a click does.
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
    const at = await s.page.locator('#player-bar audio').evaluate((a) => a.currentTime)
    assert.ok(at >= 5 && at < 9, `played from ${at}`)
    // Playback is followed: the current paragraph (5, or a later one on a slow machine) in view.
    await s.page.waitForFunction(() => {
      const current = document.querySelector('[data-current]')
      if (!current || Number(current.dataset.paragraph) < 5) return false
      const area = document.querySelector('#transcript').getBoundingClientRect()
      const box = current.getBoundingClientRect()
      return box.top >= area.top - 1 && box.bottom <= area.bottom + 1
    })
    await s.shot(`detail-keyboard-playing-${lang}`)

    // Moving by keys leaves playback behind: the view stays with the focus when playback moves on.
    await s.page.keyboard.press('End')
    await waitActive(s, 299)
    const bottom = await scrollTop(s)
    // Two paragraphs on, with a time report or more for each (the player reports every 250 ms).
    await s.page.waitForFunction(() => document.querySelector('#player-bar audio').currentTime >= 8)
    assert.equal(await scrollTop(s), bottom)
    assert.equal(await s.page.locator('[data-current]').count(), 0)
    await s.page.keyboard.press('Space')
    await s.page.waitForFunction(() => document.querySelector('#player-bar audio').paused)
    assert.equal(await active(s), '299')

    // The focused paragraph stays in the page while the wheel scrolls it out of view.
    await s.page.locator('#transcript').evaluate((el) => (el.scrollTop = 0))
    await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"]'))
    assert.equal(await active(s), '299')
    await s.page.keyboard.press('ArrowUp')
    await waitActive(s, 298)
    assert.ok(await focusInView(s))
  })
}

// The summary's content is a Tab stop that scrolls by keys to its end.
screen('detail-keyboard-summary', { answers: backEnd(), storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await openLong(s)
  const box = s.page.locator('[data-summary-content]')
  assert.equal(await box.getAttribute('role'), 'region')
  assert.equal(await box.getAttribute('aria-label'), 'Summary')
  const overflow = await box.evaluate((el) => el.scrollHeight - el.clientHeight)
  assert.ok(overflow > 100, `the summary overflows by ${overflow} px`)
  await s.page.locator('[data-summary-action]').focus()
  await s.page.keyboard.press('Tab')
  assert.equal(await box.evaluate((el) => el === document.activeElement), true)
  await s.page.keyboard.press('ArrowDown')
  await s.page.waitForFunction(() => document.querySelector('[data-summary-content]').scrollTop > 0)
  await s.page.keyboard.press('End')
  await s.page.waitForFunction(() => {
    const el = document.querySelector('[data-summary-content]')
    return el.scrollTop >= el.scrollHeight - el.clientHeight - 1
  })
  const last = await s.page.getByText('Последний пункт договорённостей').boundingBox()
  const area = await box.boundingBox()
  assert.ok(last.y + last.height <= area.y + area.height + 1, 'the end of the summary in view')
  await s.shot('detail-keyboard-summary-end')
  // Without a summary there is nothing to reach.
  await s.page.locator('#back-button').click()
  await s.answer('job_summary', { ok: null })
  await s.page.getByRole('button', { name: 'long.wav' }).click()
  await s.page.locator('[data-paragraph="0"]').waitFor()
  await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'job_summary').length >= 2)
  assert.equal(await box.getAttribute('tabindex'), null)
  assert.equal(await box.getAttribute('role'), null)
})

// Arrows over a speaker selector walk its options without storing anything, in an order that stays put;
// Enter or leaving the selector stores the one choice, which one undo takes back; Escape goes back.
screen('detail-keyboard-speaker', { answers: backEnd(), storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await openLong(s)
  const select = s.page.locator('[data-paragraph="0"] select')
  const options = () => select.locator('option').allInnerTexts()
  const order = ['Speaker 1', 'Speaker 2', 'Speaker 3', 'New speaker']
  assert.deepEqual(await options(), order)
  await select.focus()
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowUp']) {
    await s.page.keyboard.press(key)
    assert.deepEqual(await options(), order)
  }
  assert.equal(await select.inputValue(), 'speaker_00')
  assert.deepEqual(await s.calls('assign_speaker'), [])

  // Enter stores the one option walked to; the speakers reorder (Speaker 2 appears first now, then 3),
  // but not under the selector that has the focus.
  await s.page.keyboard.press('ArrowDown')
  assert.equal(await select.inputValue(), 'speaker_01')
  await s.shot('detail-keyboard-speaker-walked')
  await s.page.keyboard.press('Enter')
  await s.page.locator('#speaker-undo').waitFor()
  assert.deepEqual(await s.calls('assign_speaker'), [{ id: 'long', startMs: 0, endMs: 900, speaker: 'speaker_01' }])
  await s.page.waitForFunction(() => document.querySelector('[data-speaker]')?.dataset.speaker === 'speaker_01')
  assert.equal(await select.inputValue(), 'speaker_01')
  assert.equal((await s.calls('assign_speaker')).length, 1)
  assert.deepEqual(await options(), order)
  // Leaving it, the selector takes the order of the speakers as they are.
  await s.page.keyboard.press('Shift+Tab')
  assert.deepEqual(await options(), ['Speaker 2', 'Speaker 3', 'Speaker 1', 'New speaker'])

  // One undo takes the choice back.
  await s.page.locator('#speaker-undo').click()
  await s.page.locator('#speaker-undo').waitFor({ state: 'detached' })
  assert.equal((await s.calls('undo_speaker_change')).length, 1)
  await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] select')?.value === 'speaker_00')

  // Escape goes back to the paragraph's own speaker; leaving then stores nothing.
  const second = s.page.locator('[data-paragraph="1"] select')
  await second.focus()
  await s.page.keyboard.press('End')
  assert.equal(await second.inputValue(), '__new')
  await s.page.keyboard.press('Escape')
  assert.equal(await second.inputValue(), 'speaker_01')
  await s.page.keyboard.press('Shift+Tab')
  assert.equal((await s.calls('assign_speaker')).length, 1)

  // Leaving on another option stores it; a letter walks too (to "New speaker": null).
  await second.focus()
  await s.page.keyboard.press('n')
  assert.equal(await second.inputValue(), '__new')
  assert.equal((await s.calls('assign_speaker')).length, 1)
  await s.page.keyboard.press('Shift+Tab')
  await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'assign_speaker').length === 2)
  assert.deepEqual((await s.calls('assign_speaker'))[1], { id: 'long', startMs: 1000, endMs: 1900, speaker: null })
})
