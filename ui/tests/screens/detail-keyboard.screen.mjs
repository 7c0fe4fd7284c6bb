// The job detail screen by the keyboard alone: a transcript of 300 paragraphs is one Tab stop whose keys
// move from paragraph to paragraph with the view following, Shift+Enter plays from a paragraph; the summary's
// content scrolls by keys; a paragraph's speaker selector stores a choice only once it is made, and shows
// its paragraph's stored speaker after paragraphs join, and an undo far down brings its paragraph back
// with the focus; where the focus goes when its control goes; Space on a button and on the screen opened by
// keys; the export menu's keys; merging speakers and moving the summary's separator by keys; what a
// screen reader finds in the transcript.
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
// The same with two speakers taking turns: paragraphs A, B, C, D, E of Speaker 1, 2, 1, 2, 1, ...
const TURNS = SEGMENTS.map((segment, i) => ({ ...segment, speaker: SPEAKERS[i % 2] }))
const LONG = job({ id: 'long', status: 'done', progress: 1, hasTranscript: true, durationMs: 300_000 })
// A summary that does not fit its box.
const SUMMARY = {
  headline: 'Итоги совещания',
  summary: 'Обсудили бюджет.\n\nСроки сдвинуты на неделю.',
  key_points: Array.from({ length: 14 }, (_, i) => `Пункт ${i + 1}: решение принято`),
  people: ['Анна', 'Олег'],
  follow_ups: ['Последний пункт договорённостей'],
}

// The back end's speaker commands over a copy of the segments (`store.segments`): an assignment relabels
// the segments of its range (a new numbered label for null), a merge relabels a speaker; undo puts back
// the segments from before the last change.
function backEnd(initial = SEGMENTS, record = LONG) {
  const store = { segments: initial.map((s) => ({ ...s })), before: null }
  const change = (next) => {
    store.before = store.segments
    store.segments = next
    return { ok: null }
  }
  const answers = {
    list_jobs: { ok: { jobs: [record], state: 'idle' } },
    job_detail: () => ({ ok: { job: record, segments: store.segments } }),
    job_summary: { ok: SUMMARY },
    embeddings_status: { ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 0, indexing: false, model: 'e5-small' } },
    audio_source: { ok: '/media/long.wav' },
    playback_position: { ok: 0 },
    save_playback_position: { ok: null },
    job_waveform: { ok: null },
    open_output_dir: { ok: null },
    search_in_job: { ok: [] },
    assign_speaker: ({ startMs, endMs, speaker }) => {
      const count = new Set(store.segments.map((s) => s.speaker)).size
      const label = speaker ?? `speaker_${String(count).padStart(2, '0')}`
      return change(store.segments.map((s) => (s.startMs >= startMs && s.endMs <= endMs ? { ...s, speaker: label } : s)))
    },
    merge_speakers: ({ from, into }) => change(store.segments.map((s) => (s.speaker === from ? { ...s, speaker: into } : s))),
    undo_speaker_change: () => {
      if (store.before === null) return { ok: false }
      store.segments = store.before
      store.before = null
      return { ok: true }
    },
  }
  return { answers, store }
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

// Opens the long job from its row's name, by the pointer or by Enter.
async function openLong(s, { byKeys = false } = {}) {
  s.serveAsset('/media/long.wav', WAV)
  await s.open()
  const opener = s.page.getByRole('button', { name: 'long.wav' })
  if (byKeys) {
    await opener.focus()
    await s.page.keyboard.press('Enter')
  } else {
    await opener.click()
  }
  await loaded(s)
}

// The transcript and the recording of the screen just opened.
async function loaded(s) {
  await s.page.locator('[data-paragraph="0"]').waitFor()
  await s.page.locator('#player-bar audio').evaluate((a) => new Promise((r) => (a.readyState > 0 ? r() : a.addEventListener('loadedmetadata', r))))
}

for (const lang of ['ru', 'en']) {
  screen(`detail-keyboard-transcript-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openLong(s)
    // One Tab stop: Tab from the last speaker chip reaches the first paragraph, then its selector and its
    // Edit button, then the player bar.
    assert.equal(await s.page.locator('[data-paragraph][tabindex="0"]').count(), 1)
    assert.equal(await s.page.locator('[data-paragraph] select[tabindex="0"]').count(), 1)
    assert.equal(await s.page.locator('[data-paragraph] [data-edit-paragraph][tabindex="0"]').count(), 1)
    await s.page.locator('[data-speaker="speaker_02"] input').focus()
    await s.page.keyboard.press('Tab')
    assert.equal(await active(s), '0')
    for (const control of ['SELECT', 'BUTTON']) {
      await s.page.keyboard.press('Tab')
      assert.deepEqual(
        await s.page.evaluate(() => [document.activeElement.tagName, document.activeElement.closest('[data-paragraph]')?.dataset.paragraph]),
        [control, '0'],
      )
    }
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => Boolean(document.activeElement.closest('#player-bar'))), true)
    for (let i = 0; i < 3; i++) await s.page.keyboard.press('Shift+Tab')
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

    // Shift+Enter plays from the paragraph, as a click does (Enter opens its text for editing).
    await s.page.keyboard.press('Shift+Enter')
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
screen('detail-keyboard-summary', { answers: backEnd().answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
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
screen('detail-keyboard-speaker', { answers: backEnd().answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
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

// An undo of a choice far down the transcript (the 120th of 300 paragraphs), by keys and by pointer: the
// view went to the top for the undo button; the paragraph comes back into view with the focus on its
// selector, which shows its speaker again.
for (const how of ['keys', 'pointer']) {
  screen(`detail-keyboard-undo-far-${how}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
    await openLong(s)
    const select = s.page.locator('[data-paragraph="119"] select')
    if (how === 'keys') {
      await s.page.locator('[data-paragraph="0"]').focus()
      for (let i = 0; i < 119; i++) await s.page.keyboard.press('ArrowDown')
      await waitActive(s, 119)
      await s.page.keyboard.press('Tab')
      await s.page.keyboard.press('ArrowUp')
      await s.page.keyboard.press('Enter')
    } else {
      await s.page.locator('#transcript').evaluate((el) => (el.scrollTop = 119 * 64))
      await select.selectOption('speaker_00')
    }
    await s.page.locator('#speaker-undo').waitFor()
    assert.deepEqual(await s.calls('assign_speaker'), [
      { id: 'long', startMs: 119_000, endMs: 119_900, speaker: how === 'keys' ? 'speaker_01' : 'speaker_00' },
    ])
    if (how === 'keys') {
      // Back past the paragraph to the undo button, above the list: the view goes to the top.
      await s.page.keyboard.press('Shift+Tab')
      await s.page.keyboard.press('Shift+Tab')
      assert.equal(await focused(s), '#speaker-undo')
      await s.page.keyboard.press('Enter')
    } else {
      await s.page.locator('#transcript').evaluate((el) => (el.scrollTop = 0))
      await s.page.locator('#speaker-undo').click()
    }
    await s.page.waitForFunction(() => document.activeElement?.closest('[data-paragraph]')?.dataset.paragraph === '119')
    assert.equal(await focused(s), 'selector 119')
    assert.equal(await select.inputValue(), 'speaker_02')
    assert.ok(await focusInView(s), 'the selector out of view')
    assert.ok((await scrollTop(s)) > 5000, `the transcript at ${await scrollTop(s)}`)
    assert.deepEqual(await s.page.locator('[data-paragraph][tabindex="0"]').evaluateAll((els) => els.map((e) => e.dataset.paragraph)), ['119'])
    await s.shot(`detail-keyboard-undo-far-${how}`)
  })
}

// ---- paragraphs that join ----------------------------------------------------------------------------------

// The speaker of each paragraph as the screen groups the stored segments (a pause over 1.5 s, a span over
// 15 s or another speaker opens a paragraph).
function storedLabels(segments) {
  const labels = []
  let start = 0
  let end = 0
  let speaker
  for (const [i, segment] of segments.entries()) {
    if (i === 0 || segment.startMs - end > 1500 || segment.endMs - start > 15000 || segment.speaker !== speaker) {
      labels.push(segment.speaker)
      start = segment.startMs
      speaker = segment.speaker
    }
    end = segment.endMs
  }
  return labels
}

const waitCount = (s, count) =>
  s.page.waitForFunction((n) => document.querySelector('[data-count]')?.dataset.count === String(n), count)

// Every drawn selector shows the stored speaker of its paragraph, once the screen has read the job again.
async function selectorsShowStored(s, store, what) {
  const labels = storedLabels(store.segments)
  await waitCount(s, labels.length)
  const shown = await s.page.evaluate(() =>
    [...document.querySelectorAll('[data-paragraph]')].map((p) => [Number(p.dataset.paragraph), p.querySelector('select')?.value]),
  )
  assert.ok(shown.length > 10, `${shown.length} paragraphs drawn`)
  assert.deepEqual(
    shown.map(([i, value]) => `${i} ${value}`),
    shown.map(([i]) => `${i} ${labels[i]}`),
    what,
  )
}

// Where the focus is: a paragraph or its selector, a chip's handle or name, a find mode's button or help,
// an element by its id, or the page itself.
const focused = (s) =>
  s.page.evaluate(() => {
    const el = document.activeElement
    if (!el || el === document.body) return 'body'
    const paragraph = el.closest('[data-paragraph]')
    if (paragraph) return `${el.tagName === 'SELECT' ? 'selector' : 'paragraph'} ${paragraph.dataset.paragraph}`
    const chip = el.closest('[data-speaker]')
    if (chip) return `${el.matches('[data-drag-handle]') ? 'handle' : 'name'} ${chip.dataset.speaker}`
    if (el.dataset.mode) return `mode ${el.dataset.mode}`
    if (el.dataset.helpButton) return `help ${el.dataset.helpButton}`
    return el.id ? `#${el.id}` : el.tagName
  })

// B (Speaker 2) given Speaker 1 joins A, B and C. Every selector then shows its paragraph's stored speaker,
// by keys and by pointer, with and without an undo (after which B shows its own again), still a second
// later; a pick on D writes one row.
for (const [how, undo] of [
  ['keys', false],
  ['keys', true],
  ['pointer', false],
  ['pointer', true],
]) {
  const { answers, store } = backEnd(TURNS)
  const name = `detail-join-${how}${undo ? '-undo' : ''}`
  screen(name, { answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
    await openLong(s)
    await selectorsShowStored(s, store, 'before the join')
    const b = s.page.locator('[data-paragraph="1"] select')
    if (how === 'keys') {
      await b.focus()
      await s.page.keyboard.press('ArrowUp')
      await s.page.keyboard.press('Enter')
    } else {
      await b.selectOption('speaker_00')
    }
    await s.answeredOnNode('assign_speaker', 1)
    await selectorsShowStored(s, store, 'after the join')
    assert.deepEqual(await s.calls('assign_speaker'), [{ id: 'long', startMs: 1000, endMs: 1900, speaker: 'speaker_00' }])
    // By keys the focus stays on the paragraph B joined.
    if (how === 'keys') assert.equal(await focused(s), 'selector 0')
    await s.settled()
    await selectorsShowStored(s, store, 'once the page has come to rest after the join')
    if (undo) {
      await s.page.locator('#speaker-undo').click()
      await s.page.locator('#speaker-undo').waitFor({ state: 'detached' })
      await selectorsShowStored(s, store, 'after the undo')
      assert.equal(await b.inputValue(), 'speaker_01')
    }
    await s.shot(`${name}-joined`)

    // D picked with the pointer: one call, one row changed.
    const d = undo ? 3 : 1
    assert.equal(await s.page.locator(`[data-paragraph="${d}"] select`).inputValue(), 'speaker_01')
    const before = store.segments
    await s.page.locator(`[data-paragraph="${d}"] select`).selectOption('speaker_00')
    await s.answeredOnNode('assign_speaker', 2)
    assert.deepEqual((await s.calls('assign_speaker'))[1], { id: 'long', startMs: 3000, endMs: 3900, speaker: 'speaker_00' })
    const changed = store.segments.flatMap((segment, i) => (segment.speaker === before[i].speaker ? [] : [i]))
    assert.deepEqual(changed, [3])
    await selectorsShowStored(s, store, 'after the pick on D')
  })
}

// ---- focus ---------------------------------------------------------------------------------------------

// After each action the focus is on a control, never on the page: the screen opened by Enter on its row,
// Escape in a find input (back to the control before Ctrl+F, else the mode's button, from which Tab goes
// on in the find bar), a choice that joins the last paragraph to the one above, a merge that leaves one
// speaker.
screen('detail-keyboard-focus', { answers: backEnd(TURNS).answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  const key = (k) => s.page.keyboard.press(k)
  const words = s.page.locator('[data-find-input="words"]')
  const steps = [
    ['opening by Enter on the row', async () => openLong(s, { byKeys: true }), '#detail-screen'],
    [
      'Escape in the words input',
      async () => {
        await words.click()
        await s.page.keyboard.type('abc')
        await key('Escape')
      },
      'mode words',
    ],
    ['Tab after Escape', () => key('Tab'), 'help words'],
    [
      'Escape after Ctrl+F from a paragraph',
      async () => {
        await s.page.locator('[data-paragraph="3"]').focus()
        await key('Control+f')
        await s.page.keyboard.type('abc')
        await key('Escape')
      },
      'paragraph 3',
    ],
    [
      'Escape in the sense input',
      async () => {
        await s.page.locator('[data-mode="sense"]').click()
        await s.page.locator('[data-find-input="sense"]').click()
        await key('Escape')
      },
      'mode sense',
    ],
    [
      'a choice by keys that joins the last paragraph to the one above',
      async () => {
        await s.page.locator('[data-paragraph="0"]').focus()
        await key('End')
        await waitActive(s, 299)
        await key('Tab')
        await key('ArrowUp')
        await key('Enter')
        await waitCount(s, 299)
      },
      'selector 298',
    ],
    [
      'a merge by keys that leaves one speaker',
      async () => {
        await s.page.locator('[data-speaker="speaker_01"] [data-drag-handle]').focus()
        await key('Enter')
        await key('ArrowLeft')
        await key('Enter')
        await s.page.waitForFunction(() => document.querySelectorAll('[data-speaker]').length === 1)
      },
      'name speaker_00',
    ],
  ]
  const table = []
  for (const [what, act] of steps) {
    await act()
    table.push([what, await focused(s)])
    if (what.startsWith('a choice')) await s.shot('detail-keyboard-focus-joined')
  }
  assert.deepEqual(table, steps.map(([what, , expected]) => [what, expected]))
})

// ---- Space ---------------------------------------------------------------------------------------------

// Space presses a focused button (the chevron, Open folder, the summary's header, Back) and leaves playback
// alone; on a paragraph or on no control it plays and pauses.
for (const lang of ['ru', 'en']) {
  screen(`detail-keyboard-space-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openLong(s)
    // Paused, or gone with the screen.
    const paused = () => s.page.evaluate(() => document.querySelector('#player-bar audio')?.paused ?? true)
    const header = '#summary-panel button[aria-controls="summary-body"]'
    const pressed = {
      '#export-options': () => s.page.locator('#export-menu').count().then((n) => n === 1),
      '#open-folder': () => s.calls('open_output_dir').then((c) => c.length === 1),
      [header]: () => s.page.locator(header).getAttribute('aria-expanded').then((v) => v === 'false'),
      '#back-button': () => s.page.locator('#queue-screen').count().then((n) => n === 1),
    }
    const table = []
    for (const [control, done] of Object.entries(pressed)) {
      if (control === '#back-button') {
        // On a paragraph and on no control Space plays and pauses.
        for (const place of ['[data-paragraph="2"]', null]) {
          if (place) await s.page.locator(place).focus()
          else await s.page.evaluate(() => document.activeElement?.blur())
          await s.page.keyboard.press('Space')
          await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
          await s.page.keyboard.press('Space')
          await s.page.waitForFunction(() => document.querySelector('#player-bar audio').paused)
        }
      }
      await s.page.locator(control).focus()
      await s.page.keyboard.press('Space')
      while (!(await done())) await new Promise((r) => setTimeout(r, 20))
      table.push([control, true, await paused()])
      if (control === '#export-options') {
        await s.shot(`detail-keyboard-space-menu-${lang}`)
        await s.page.keyboard.press('Escape')
      }
      if (control === header) await s.page.locator(header).press('Space')
    }
    assert.deepEqual(
      table,
      Object.keys(pressed).map((control) => [control, true, true]),
    )
  })
}

// ---- opened by keys ------------------------------------------------------------------------------------

// Opened by Enter on its row's card, on its row's name or on a search hit, the screen holds the focus
// itself with its ring, read by the file name: the first Space plays and the next pauses (the screen
// stays), and Back is one Tab away.
const HIT = {
  jobId: 'long',
  jobTitle: 'long.wav',
  sourcePath: '/media/long.wav',
  recordedAt: null,
  createdAt: LONG.createdAt,
  durationMs: 300_000,
  startMs: 12_000,
  endMs: 13_000,
  speaker: 'speaker_00',
  snippet: 'Реплика номер 13: обсуждаем пункт повестки и сроки.',
  score: 1,
}
const SEARCH = {
  search_archive: { ok: { total: 1, hits: [HIT], indexed: 1, totalJobs: 1, indexing: false } },
  search_status: { ok: { indexed: 1, total: 1, indexing: false } },
}

for (const lang of ['ru', 'en']) {
  screen(
    `detail-keyboard-opened-${lang}`,
    { answers: { ...backEnd().answers, ...SEARCH }, storage: { 'zaltrin.lang': lang } },
    async (s) => {
      s.serveAsset('/media/long.wav', WAV)
      await s.open()
      const openers = {
        card: s.page.locator('[data-row="long"] [data-card]'),
        name: s.page.getByRole('button', { name: 'long.wav' }),
        hit: s.page.locator('[data-hit-group="long"] [data-hit]'),
      }
      const paused = () => s.page.evaluate(() => document.querySelector('#player-bar audio')?.paused ?? null)
      const table = []
      for (const [opener, element] of Object.entries(openers)) {
        if (opener === 'hit') {
          await s.page.locator('[data-search-input="words"]').fill('пункт')
          await element.waitFor()
        }
        await element.focus()
        await s.page.keyboard.press('Enter')
        await loaded(s)
        const region = s.page.getByRole('region', { name: 'long.wav', exact: true })
        const held = await region.evaluate((el) => el === document.activeElement && el.id)
        const ringed = await region.evaluate((el) => el.matches(':focus-visible') && getComputedStyle(el).boxShadow.includes('inset'))
        await s.page.keyboard.press('Space')
        await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
        if (opener === 'card') await s.shot(`detail-keyboard-opened-playing-${lang}`)
        await s.page.keyboard.press('Space')
        await s.page.waitForFunction(() => document.querySelector('#player-bar audio').paused)
        await s.page.keyboard.press('Tab')
        table.push([opener, held, ringed, await paused(), await focused(s)])
        await s.page.keyboard.press('Enter')
        await s.page.locator('#queue-screen').waitFor()
      }
      assert.deepEqual(table, Object.keys(openers).map((opener) => [opener, 'detail-screen', true, true, '#back-button']))
    },
  )
}

// ---- the export menu ---------------------------------------------------------------------------------------

// The menu takes the focus on the ticked format; the arrows go round its items (the summary switch
// included while it can be ticked), Home and End go to the first and the last; Enter ticks the switch; Tab
// out of the menu, or Shift+Tab past its button, closes it.
screen('detail-keyboard-export-menu', { answers: backEnd().answers, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await openLong(s)
  const item = () => s.page.evaluate(() => document.activeElement.dataset.format ?? document.activeElement.id)
  const open = async () => {
    await s.page.locator('#export-options').focus()
    await s.page.keyboard.press('Enter')
    await s.page.locator('#export-menu').waitFor()
  }
  const walk = async (keys) => {
    const seen = [await item()]
    for (const key of keys) {
      await s.page.keyboard.press(key)
      seen.push(await item())
    }
    return seen
  }
  await open()
  const down = Array(5).fill('ArrowDown')
  assert.deepEqual(
    await s.page.locator('[role="menuitemradio"]').evaluateAll((items) => items.map((e) => e.textContent)),
    ['MD', 'TXT', 'JSON', 'DOCX', 'SRT (subtitles)', 'WebVTT (subtitles)'],
  )
  assert.deepEqual(await walk([...down, 'ArrowUp', 'ArrowUp']), ['docx', 'srt', 'vtt', 'export-summary', 'md', 'txt', 'md', 'export-summary'])
  assert.deepEqual(await walk(['Home', 'End', 'Home']), ['export-summary', 'md', 'export-summary', 'md'])
  // Another format chosen: the menu opens on it next time.
  await s.page.keyboard.press('ArrowDown')
  await s.page.keyboard.press('Enter')
  assert.equal(await s.page.locator('#export-menu').count(), 0)
  assert.equal(await item(), 'export-options')
  await open()
  assert.equal(await item(), 'txt')
  assert.equal(await s.page.locator('[role="menuitemradio"][aria-checked="true"]').getAttribute('data-format'), 'txt')
  await s.shot('detail-keyboard-export-menu-ticked')
  await s.page.keyboard.press('End')
  assert.equal(await s.page.locator('#export-summary').isChecked(), true)
  await s.page.keyboard.press('Enter')
  assert.equal(await s.page.locator('#export-summary').isChecked(), false)
  await s.shot('detail-keyboard-export-menu-switch')
  // Tab from the last item leaves the menu: it closes, the focus goes on.
  await s.page.keyboard.press('Tab')
  assert.equal(await s.page.locator('#export-menu').count(), 0)
  assert.equal(await item(), 'open-folder')
  // Shift+Tab from the first item goes back to its button, the menu still open; on past it, it closes.
  await open()
  await s.page.keyboard.press('Home')
  await s.page.keyboard.press('Shift+Tab')
  assert.equal(await item(), 'export-options')
  assert.equal(await s.page.locator('#export-menu').count(), 1)
  await s.page.keyboard.press('Shift+Tab')
  assert.equal(await item(), 'export-save')
  assert.equal(await s.page.locator('#export-menu').count(), 0)

  // Without a summary the switch cannot be ticked, and the arrows pass it over.
  await s.page.locator('#back-button').click()
  await s.answer('job_summary', { ok: null })
  await s.page.getByRole('button', { name: 'long.wav' }).click()
  await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'job_summary').length >= 2)
  await s.page.locator('[data-paragraph="0"]').waitFor()
  await open()
  assert.deepEqual(await walk([...down, 'End']), ['docx', 'srt', 'vtt', 'md', 'txt', 'json', 'vtt'])
})

// ---- merging by keys ---------------------------------------------------------------------------------------

// A handle takes its speaker up with Enter (the chip looks dragged); the arrows go to another handle (its
// chip is the drop target); Enter there merges, Escape puts the speaker down. The focus stays on the
// handle merged into; the arrows do not move playback.
for (const [lang, dragHandle, speakerOne] of [
  ['ru', 'Перетащите на другого спикера', 'Спикер 1'],
  ['en', 'Drag onto another speaker', 'Speaker 1'],
]) {
  screen(`detail-keyboard-merge-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openLong(s)
    const chip = (label) => s.page.locator(`[data-speaker="${label}"]`)
    const handle = (label) => chip(label).locator('[data-drag-handle]')
    const chips = () => s.page.locator('[data-speaker]').evaluateAll((els) => els.map((e) => e.dataset.speaker))
    assert.equal(await handle('speaker_00').getAttribute('title'), dragHandle)
    assert.equal(await chip('speaker_00').getAttribute('aria-label'), speakerOne)
    await handle('speaker_00').focus()
    await s.page.keyboard.press('Enter')
    assert.equal(await handle('speaker_00').getAttribute('aria-pressed'), 'true')
    assert.match(await chip('speaker_00').getAttribute('class'), /border-dashed/)
    await s.page.keyboard.press('ArrowRight')
    assert.equal(await focused(s), 'handle speaker_01')
    assert.equal(await chip('speaker_01').getAttribute('data-target'), 'true')
    await s.shot(`detail-keyboard-merge-target-${lang}`)
    await s.page.keyboard.press('Escape')
    assert.equal(await handle('speaker_00').getAttribute('aria-pressed'), 'false')
    assert.equal(await chip('speaker_01').getAttribute('data-target'), null)
    assert.deepEqual(await s.calls('merge_speakers'), [])

    await s.page.keyboard.press('Space')
    await s.page.keyboard.press('ArrowRight')
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => document.querySelectorAll('[data-speaker]').length === 2)
    assert.deepEqual(await s.calls('merge_speakers'), [{ id: 'long', from: 'speaker_01', into: 'speaker_02' }])
    assert.deepEqual(await chips(), ['speaker_00', 'speaker_02'])
    assert.equal(await focused(s), 'handle speaker_02')
    assert.equal(await s.page.locator('#player-bar audio').evaluate((a) => a.currentTime), 0)

    // Leaving the block puts a speaker down.
    await s.page.keyboard.press('Enter')
    await s.page.locator('[data-paragraph="0"]').focus()
    assert.equal(await handle('speaker_02').getAttribute('aria-pressed'), 'false')
    // One undo brings the speaker back, with the focus on its name.
    await s.page.locator('#speaker-undo').focus()
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => document.activeElement?.closest('[data-speaker]')?.dataset.speaker === 'speaker_01')
    assert.deepEqual(await chips(), ['speaker_00', 'speaker_01', 'speaker_02'])
  })
}

// ---- the summary separator -----------------------------------------------------------------------------

// A Tab stop after the summary: the up and down arrows move it by 10 px, Home and End to its bounds, Enter
// gives the automatic height back; it tells a screen reader the content's height and the bounds. While the
// summary is collapsed it is no Tab stop.
for (const lang of ['ru', 'en']) {
  screen(`detail-keyboard-separator-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openLong(s)
    const bar = s.page.locator('#summary-resize')
    const content = s.page.locator('[data-summary-content]')
    const reading = () =>
      bar.evaluate((el) => ['role', 'aria-orientation', 'aria-valuemin', 'aria-valuenow', 'aria-valuemax'].map((a) => el.getAttribute(a)))
    const height = () => content.evaluate((el) => Math.round(el.getBoundingClientRect().height))
    await content.focus()
    await s.page.keyboard.press('Tab')
    assert.equal(await focused(s), '#summary-resize')
    const h0 = await height()
    const [role, orientation, min, now, max] = await reading()
    assert.deepEqual([role, orientation, min, now], ['separator', 'horizontal', '80', String(h0)])
    assert.ok(Number(max) > h0 + 30, `at most ${max}`)
    assert.equal(await bar.getAttribute('aria-controls'), 'summary-panel')

    const table = []
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'Home', 'End']) {
      await s.page.keyboard.press(key)
      await s.page.waitForFunction(
        (h) => Math.round(document.querySelector('[data-summary-content]').getBoundingClientRect().height) === h,
        Number(await s.page.locator('[data-summary-slot]').getAttribute('data-summary-height')),
      )
      await s.page.waitForFunction(() => {
        const el = document.querySelector('#summary-resize')
        return el.getAttribute('aria-valuenow') === document.querySelector('[data-summary-slot]').dataset.summaryHeight
      })
      table.push([key, await height()])
    }
    const end = Number((await reading())[4])
    assert.deepEqual(table, [
      ['ArrowDown', h0 + 10],
      ['ArrowDown', h0 + 20],
      ['ArrowDown', h0 + 30],
      ['ArrowUp', h0 + 20],
      ['Home', 80],
      ['End', end],
    ])
    await s.page.keyboard.press('ArrowUp')
    await s.page.keyboard.press('ArrowUp')
    await s.shot(`detail-keyboard-separator-moved-${lang}`)

    // Enter: the automatic height again, as a double click gives it.
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => !document.querySelector('[data-summary-slot]').hasAttribute('data-summary-height'))
    assert.equal(await height(), h0)
    await s.page.waitForFunction((h) => document.querySelector('#summary-resize').getAttribute('aria-valuenow') === String(h), h0)
    assert.equal(await focused(s), '#summary-resize')

    // Collapsed: Tab from the summary's header passes the separator, which reads as a plain separator.
    const header = s.page.locator('#summary-panel button[aria-controls="summary-body"]')
    await header.focus()
    await s.page.keyboard.press('Enter')
    await content.waitFor({ state: 'detached' })
    await s.page.waitForFunction(() => !document.querySelector('#summary-resize').hasAttribute('tabindex'))
    assert.deepEqual(await reading(), ['separator', 'horizontal', null, null, null])
    await s.page.keyboard.press('Tab')
    assert.equal(await focused(s), 'mode words')
    await s.shot(`detail-keyboard-separator-collapsed-${lang}`)
    await header.press('Enter')
    await s.page.waitForFunction(() => document.querySelector('#summary-resize').tabIndex === 0)
    assert.equal((await reading())[3], String(h0))
  })
}

// ---- a screen reader's view ----------------------------------------------------------------------------

// The transcript is a list named by the file name; each drawn paragraph is a list item with its place
// among all 300, a name (time stamp, speaker, text), and the one playback is in carries the current mark.
for (const [lang, speakerWord] of [
  ['ru', 'Спикер'],
  ['en', 'Speaker'],
]) {
  screen(`detail-keyboard-reader-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openLong(s)
    const name = (i) => `${Math.floor(i / 60)}:${String(i % 60).padStart(2, '0')}, ${speakerWord} ${(i % 3) + 1}, ${SEGMENTS[i].text}`
    const list = s.page.getByRole('list', { name: 'long.wav', exact: true })
    assert.equal(await list.count(), 1)
    const items = () =>
      s.page.locator('[data-paragraph]').evaluateAll((els) =>
        els.map((e) => [Number(e.dataset.paragraph), e.getAttribute('role'), e.getAttribute('aria-posinset'), e.getAttribute('aria-setsize'), e.getAttribute('aria-label')]),
      )
    const check = async () => {
      const drawn = await items()
      assert.ok(drawn.length > 10 && drawn.length < 60, `${drawn.length} drawn`)
      assert.deepEqual(
        drawn.map(([, ...rest]) => rest),
        drawn.map(([i]) => ['listitem', String(i + 1), '300', name(i)]),
      )
      return drawn.map(([i]) => i)
    }
    await check()
    assert.equal(await list.getByRole('listitem').count(), (await items()).length)

    // The focused paragraph reads as a list item by its name.
    await s.page.locator('[data-paragraph="5"]').focus()
    assert.equal(await s.page.getByRole('listitem', { name: name(5), exact: true }).evaluate((el) => el === document.activeElement), true)
    // Far down the list the places go on.
    await s.page.keyboard.press('End')
    await waitActive(s, 299)
    assert.ok((await check()).includes(299))

    // Played: one paragraph carries the current mark, the one playback is in.
    await s.page.keyboard.press('Home')
    await waitActive(s, 0)
    for (let i = 0; i < 5; i++) await s.page.keyboard.press('ArrowDown')
    await waitActive(s, 5)
    await s.page.keyboard.press('Shift+Enter')
    await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
    await s.page.keyboard.press('Space')
    await s.page.waitForFunction(() => document.querySelector('#player-bar audio').paused)
    const marked = await s.page.locator('[aria-current]').evaluateAll((els) => els.map((e) => [e.dataset.paragraph, e.getAttribute('aria-current')]))
    assert.equal(marked.length, 1)
    assert.ok(Number(marked[0][0]) >= 5 && marked[0][1] === 'true', JSON.stringify(marked))
    assert.equal(await s.page.locator('[data-current]').getAttribute('data-paragraph'), marked[0][0])
    await s.shot(`detail-keyboard-reader-played-${lang}`)
  })
}
