// Correcting the recognised text on the detail screen: a paragraph edited in place by the pointer and by
// keys (its fields beside their times, the player playing on, a time that seeks, Save and Ctrl+Enter,
// Cancel and Escape, the focus back on the paragraph), a refused save, the replace field (Ctrl+H, Replace,
// Replace all, the toggles, the result), Ctrl+Z in the transcript, the summary made before a change, and
// the question before processing a corrected transcript again; in both languages.
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screen } from './harness.mjs'
import { job, wav } from './fixtures.mjs'

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-text-edit-'))
const WAV = join(folder, 'meeting.wav')
writeFileSync(WAV, wav(60))

const seg = (startMs, endMs, speaker, text) => ({ startMs, endMs, speaker, text })
// Paragraphs: 0-9000 (two segments), 10000-14000, 16000-20000.
const SEGMENTS = [
  seg(0, 4000, 'speaker_00', 'Добрый день, начнём совещание по бюджету.'),
  seg(4000, 9000, 'speaker_00', 'Бюджет на квартал согласовал Иван.'),
  seg(10000, 14000, 'speaker_01', 'Иван, есть вопросы по срокам.'),
  seg(16000, 20000, 'speaker_00', 'Бюджета хватит до конца года.'),
]
const MEETING = job({ id: 'm', status: 'done', progress: 1, hasTranscript: true, durationMs: 60_000, sourcePath: '/rec/meeting.wav' })
const SUMMARY = { headline: 'Итоги', summary: 'Обсудили бюджет.', key_points: [], people: [], follow_ups: [] }
const STALE = 'The transcript changed; open it again'

// The back end's transcript commands over a copy of the segments: an edit checks each `from`, a replace
// counts literal matches (in either case, whole words or not), an undo puts back the segments before the
// latest change.
function backEnd({ summaryBeforeEdit = false, segments = SEGMENTS } = {}) {
  const store = { segments: segments.map((s) => ({ ...s })), before: null }
  const change = (next) => {
    store.before = store.segments
    store.segments = next.filter((s) => s.text.trim() !== '')
  }
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  const literal = (find, matchCase, wholeWords) =>
    new RegExp(wholeWords ? `(?<![\\p{L}\\p{N}])${escape(find)}(?![\\p{L}\\p{N}])` : escape(find), matchCase ? 'gu' : 'giu')
  const answers = {
    list_jobs: () => ({ ok: { jobs: [{ ...MEETING, editedAt: store.before ? 1 : null }], state: 'idle' } }),
    job_detail: () => ({ ok: { job: MEETING, segments: store.segments, summaryBeforeEdit } }),
    job_summary: { ok: SUMMARY },
    embeddings_status: { ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 0, indexing: false, model: 'e5-small' } },
    search_in_job: ({ query }) => ({
      ok: store.segments
        .filter((s) => s.text.toLowerCase().includes(query.toLowerCase().slice(0, 5)))
        .map((s) => ({ startMs: s.startMs, endMs: s.endMs, words: [s.text.match(new RegExp(`${escape(query.slice(0, 5))}\\p{L}*`, 'iu'))[0]] })),
    }),
    audio_source: { ok: '/media/m.wav' },
    playback_position: { ok: 0 },
    save_playback_position: { ok: null },
    job_waveform: { ok: null },
    edit_segments: ({ edits }) => {
      if (edits.some((e) => store.segments[e.index]?.text !== e.from)) return { err: STALE }
      const next = store.segments.map((s) => ({ ...s }))
      for (const e of edits) next[e.index].text = e.to.trim()
      change(next)
      return { ok: null }
    },
    replace_in_transcript: ({ find, replace, matchCase, wholeWords, first = 0, count: span = Infinity }) => {
      const pattern = literal(find, matchCase, wholeWords)
      let count = 0
      const next = store.segments.map((s, i) =>
        i < first || i >= first + span ? s : { ...s, text: s.text.replace(pattern, () => (count++, replace)) },
      )
      if (count > 0) change(next)
      return { ok: count }
    },
    count_in_transcript: ({ find, matchCase, wholeWords }) => ({
      ok: store.segments
        .map((s, index) => ({ index, count: [...s.text.matchAll(literal(find, matchCase, wholeWords))].length }))
        .filter((c) => c.count > 0),
    }),
    undo_speaker_change: () => {
      if (!store.before) return { ok: false }
      store.segments = store.before
      store.before = null
      return { ok: true }
    },
  }
  return { store, answers }
}

// Twenty paragraphs of two lines each, more than a screen holds, for the clicks on them.
function longMeeting() {
  const made = backEnd()
  const segments = Array.from({ length: 20 }, (_, i) =>
    seg(i * 3000, i * 3000 + 2500, i % 2 ? 'speaker_01' : 'speaker_00', `Абзац ${i}: ${'обсудили сроки и бюджет квартала, '.repeat(3)}дальше.`),
  )
  made.answers.job_detail = () => ({ ok: { job: MEETING, segments, summaryBeforeEdit: false } })
  return made
}

const TEXTS = {
  ru: {
    edit: 'Изменить',
    editAt: (t) => `Изменить текст с ${t}`,
    field: (t) => `Текст с ${t}`,
    seek: (t) => `Перейти к ${t}`,
    save: 'Сохранить',
    cancel: 'Отмена',
    keys: 'Ctrl+Enter — сохранить, Escape — отменить',
    stale: 'Транскрипт изменился, откройте его заново',
    replaceWith: 'Заменить на',
    replaceOne: 'Заменить',
    replaceAll: 'Заменить все',
    matchCase: 'Учитывать регистр',
    wholeWord: 'Слово целиком',
    replaced: (n) => `Заменено: ${n}`,
    toReplace: (n) => `К замене: ${n}`,
    notHere: (n) => `К замене: ${n}, в этом абзаце нет`,
    otherForms: 'Найдены только другие формы слова; замена меняет текст в точности как введён',
    none: 'Заменять нечего',
    leaveTitle: 'Уйти без сохранения?',
    leave: 'Введённое исправление не сохранено и пропадёт.',
    leaveOk: 'Уйти',
    open: 'Найти и заменить',
    close: 'Закрыть замену',
    undo: 'Отменить изменение',
    edited: 'Текст изменён после этого резюме',
    again: 'Повторная обработка заменит исправленный текст. Продолжить?',
    againTitle: 'Обработать заново?',
    count: (a, b) => `${a} из ${b}`,
  },
  en: {
    edit: 'Edit',
    editAt: (t) => `Edit the text at ${t}`,
    field: (t) => `Text at ${t}`,
    seek: (t) => `Go to ${t}`,
    save: 'Save',
    cancel: 'Cancel',
    keys: 'Ctrl+Enter saves, Escape cancels',
    stale: 'The transcript changed; open it again',
    replaceWith: 'Replace with',
    replaceOne: 'Replace',
    replaceAll: 'Replace all',
    matchCase: 'Match case',
    wholeWord: 'Whole word',
    replaced: (n) => `Replaced: ${n}`,
    toReplace: (n) => `To replace: ${n}`,
    notHere: (n) => `To replace: ${n}, none in this paragraph`,
    otherForms: 'Found only in other forms of the word; Replace changes the text exactly as typed',
    none: 'Nothing to replace',
    leaveTitle: 'Leave without saving?',
    leave: 'The correction you typed is not saved and will be lost.',
    leaveOk: 'Leave',
    open: 'Find and replace',
    close: 'Close replace',
    undo: 'Undo change',
    edited: 'The text was edited after this summary',
    again: 'Processing again replaces the corrected text. Continue?',
    againTitle: 'Process again?',
    count: (a, b) => `${a} of ${b}`,
  },
}

const paragraphText = (s, i) => s.page.locator(`[data-paragraph="${i}"] p`).first().innerText()
const focusedParagraph = (s) => s.page.evaluate(() => document.activeElement?.dataset.paragraph ?? null)
const audio = (s) => s.page.locator('#player-bar audio')
const callCount = (s, cmd) => s.page.evaluate((c) => window.__standIn.state.calls.filter((x) => x.cmd === c).length, cmd)
const waitCalls = (s, cmd, n) =>
  s.page.waitForFunction(([c, k]) => window.__standIn.state.calls.filter((x) => x.cmd === c).length >= k, [cmd, n])

async function openMeeting(s) {
  s.serveAsset('/media/m.wav', WAV)
  await s.open()
  await s.page.getByRole('button', { name: 'meeting.wav' }).click()
  await s.page.locator('[data-paragraph="0"]').waitFor()
  await audio(s).evaluate((a) => new Promise((r) => (a.readyState > 0 ? r() : a.addEventListener('loadedmetadata', r))))
}

for (const lang of ['ru', 'en']) {
  const T = TEXTS[lang]

  // By the pointer: the Edit button on hover, the fields beside their times while the player plays on, a
  // time that seeks, Save; Ctrl+Z on the paragraph takes it back; a double click opens, Cancel leaves.
  screen(`text-edit-pointer-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openMeeting(s)
    const edit = s.page.locator('[data-paragraph="0"] [data-edit-paragraph]')
    assert.equal(await edit.evaluate((b) => getComputedStyle(b).opacity), '0')
    await s.page.locator('[data-paragraph="0"] p').hover()
    await s.page.waitForFunction(() => getComputedStyle(document.querySelector('[data-paragraph="0"] [data-edit-paragraph]')).opacity === '1')
    assert.equal(await edit.innerText(), T.edit)
    assert.equal(await edit.getAttribute('aria-label'), T.editAt('0:00'))
    await s.shot(`text-edit-hover-${lang}`)

    // Playing, then the editor: the player goes on.
    await audio(s).evaluate((a) => a.play())
    await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
    await edit.click()
    const fields = s.page.locator('[data-editor] textarea')
    assert.equal(await fields.count(), 2)
    assert.deepEqual(await fields.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), [T.field('0:00'), T.field('0:04')])
    assert.deepEqual(await s.page.locator('[data-editor] [data-seek]').allInnerTexts(), ['0:00', '0:04'])
    assert.equal(await s.page.locator('[data-editor] [data-seek]').nth(1).getAttribute('aria-label'), T.seek('0:04'))
    assert.equal(await s.page.evaluate(() => document.activeElement.getAttribute('aria-label')), T.field('0:00'))
    assert.equal(await s.page.locator('#edit-keys').innerText(), T.keys)
    assert.equal(await audio(s).evaluate((a) => a.paused), false)
    // A field's time seeks there, and playback goes on.
    await s.page.locator('[data-editor] [data-seek]').nth(1).click()
    await s.page.waitForFunction(() => document.querySelector('#player-bar audio').currentTime >= 4)
    assert.equal(await audio(s).evaluate((a) => a.paused), false)
    await fields.nth(1).fill('Бюджет на квартал согласовал Пётр.')
    await s.shot(`text-edit-editor-${lang}`)
    assert.equal(await s.page.locator('[data-edit-save]').innerText(), T.save)
    await s.page.locator('[data-edit-save]').click()
    await s.page.locator('[data-editor]').waitFor({ state: 'detached' })
    assert.deepEqual(await s.calls('edit_segments'), [
      { id: 'm', edits: [{ index: 1, from: 'Бюджет на квартал согласовал Иван.', to: 'Бюджет на квартал согласовал Пётр.' }] },
    ])
    await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] p')?.innerText.includes('Пётр'))
    await s.page.waitForFunction(() => document.activeElement?.dataset.paragraph === '0')
    await s.page.locator('#speaker-undo').getByText(T.undo).waitFor()
    await audio(s).evaluate((a) => a.pause())

    // Ctrl+Z on the paragraph takes the change back, and the paragraph keeps the focus.
    await s.page.keyboard.press('Control+z')
    await waitCalls(s, 'undo_speaker_change', 1)
    await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] p')?.innerText.includes('Иван'))
    assert.equal(await s.page.locator('#speaker-undo').count(), 0)
    await s.page.waitForFunction(() => document.activeElement?.dataset.paragraph === '0')

    // A double click on the text opens it; Cancel leaves it with nothing sent.
    await s.page.locator('[data-paragraph="1"] p').dblclick()
    await s.page.locator('[data-paragraph="1"] [data-editor]').waitFor()
    await s.page.locator('[data-editor] textarea').fill('Что-то другое')
    assert.equal(await s.page.locator('[data-edit-cancel]').innerText(), T.cancel)
    await s.page.locator('[data-edit-cancel]').click()
    await s.page.locator('[data-editor]').waitFor({ state: 'detached' })
    assert.equal(await paragraphText(s, 1), 'Иван, есть вопросы по срокам.')
    assert.equal(await callCount(s, 'edit_segments'), 1)
    assert.equal(await focusedParagraph(s), '1')
  })

  // By keys: Enter opens, Ctrl+Enter saves, Escape leaves, the focus back on the paragraph each time; an
  // emptied field removes its segment; a save refused because the transcript changed meanwhile keeps the
  // fields and says so; Shift+Enter plays from the paragraph.
  screen(`text-edit-keys-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openMeeting(s)
    const row = s.page.locator('[data-paragraph="1"]')
    await row.focus()
    await s.page.keyboard.press('Enter')
    await row.locator('[data-editor]').waitFor()
    assert.equal(await s.page.evaluate(() => document.activeElement.tagName), 'TEXTAREA')
    await s.page.keyboard.press('End')
    await s.page.keyboard.type(' Ответим завтра.')
    await s.page.keyboard.press('Control+Enter')
    await row.locator('[data-editor]').waitFor({ state: 'detached' })
    assert.deepEqual((await s.calls('edit_segments'))[0].edits, [
      { index: 2, from: 'Иван, есть вопросы по срокам.', to: 'Иван, есть вопросы по срокам. Ответим завтра.' },
    ])
    await s.page.waitForFunction(() => document.activeElement?.dataset.paragraph === '1')

    // Escape leaves with nothing sent.
    await s.page.keyboard.press('Enter')
    await row.locator('[data-editor]').waitFor()
    await s.page.keyboard.type('лишнее')
    await s.page.keyboard.press('Escape')
    await row.locator('[data-editor]').waitFor({ state: 'detached' })
    assert.equal(await callCount(s, 'edit_segments'), 1)
    assert.equal(await focusedParagraph(s), '1')

    // The second of two fields emptied: that segment goes.
    await s.page.locator('[data-paragraph="0"]').focus()
    await s.page.keyboard.press('Enter')
    await s.page.keyboard.press('Tab')
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => document.activeElement.getAttribute('aria-label')), (lang === 'ru' ? 'Текст с ' : 'Text at ') + '0:04')
    await s.page.keyboard.press('Control+a')
    await s.page.keyboard.press('Delete')
    await s.page.keyboard.press('Control+Enter')
    await s.page.locator('[data-editor]').waitFor({ state: 'detached' })
    assert.deepEqual((await s.calls('edit_segments'))[1].edits, [{ index: 1, from: 'Бюджет на квартал согласовал Иван.', to: '' }])
    await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] p')?.innerText === 'Добрый день, начнём совещание по бюджету.')

    // Refused: the transcript changed since the screen read it.
    await s.answer('edit_segments', { err: STALE })
    await s.page.locator('[data-paragraph="0"]').focus()
    await s.page.keyboard.press('Enter')
    await s.page.keyboard.press('Control+Home')
    await s.page.keyboard.type('Здравствуйте. ')
    await s.page.keyboard.press('Control+Enter')
    await s.page.locator('[data-edit-error]').waitFor()
    assert.equal(await s.page.locator('[data-edit-error]').innerText(), T.stale)
    assert.equal(await s.page.locator('[data-edit-error]').getAttribute('role'), 'alert')
    assert.match(await s.page.locator('[data-editor] textarea').inputValue(), /^Здравствуйте\. /)
    await s.shot(`text-edit-stale-${lang}`)
    await s.page.keyboard.press('Escape')
    await s.page.locator('[data-editor]').waitFor({ state: 'detached' })

    // Shift+Enter plays from the paragraph.
    await s.page.locator('[data-paragraph="2"]').focus()
    await s.page.keyboard.press('Shift+Enter')
    await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
    const at = await audio(s).evaluate((a) => a.currentTime)
    assert.ok(at >= 16 && at < 19, `played from ${at}`)
    assert.equal(await s.page.locator('[data-editor]').count(), 0)
  })

  // The replace field: Ctrl+H opens it with the focus in the empty words input, then in its own field;
  // Replace changes the current match's paragraph, Replace all the whole transcript with the toggles;
  // Escape closes it.
  screen(`text-edit-replace-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openMeeting(s)
    await s.page.locator('[data-paragraph="0"]').focus()
    await s.page.keyboard.press('Control+h')
    await s.page.locator('#replace-bar').waitFor()
    assert.equal(await s.page.evaluate(() => document.activeElement.dataset.findInput), 'words')
    assert.equal(await s.page.locator('#replace-open').getAttribute('aria-expanded'), 'true')
    assert.equal(await s.page.locator('#replace-open').getAttribute('aria-label'), T.open)
    await s.page.keyboard.type('Иван')
    await s.page.waitForFunction((t) => document.querySelector('#find-status')?.textContent === t, T.count(1, 2))
    await s.page.keyboard.press('Control+h')
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'replace-input')
    assert.equal(await s.page.locator('#replace-input').getAttribute('aria-label'), T.replaceWith)
    for (const [id, label] of [['replace-case', T.matchCase], ['replace-word', T.wholeWord]]) {
      assert.equal(await s.page.getByLabel(label, { exact: true }).getAttribute('id'), id)
    }
    await s.page.keyboard.type('Пётр')

    // Replace: the current match's paragraph (its two segments), by the back end's rule as Replace all.
    await s.page.locator('#replace-result').getByText(T.toReplace(2)).waitFor()
    await s.page.getByRole('button', { name: T.replaceOne, exact: true }).click()
    await s.page.locator('#replace-result').getByText(T.replaced(1)).waitFor()
    assert.deepEqual(await s.calls('replace_in_transcript'), [
      { id: 'm', find: 'Иван', replace: 'Пётр', matchCase: false, wholeWords: false, first: 0, count: 2 },
    ])
    await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] p')?.innerText.includes('Пётр'))

    // Replace all, whole words and in either case: "бюджет" in every segment, but not "Бюджета".
    await s.page.locator('[data-find-input="words"]').fill('бюджет')
    await s.page.getByLabel(T.wholeWord, { exact: true }).check()
    await s.page.locator('#replace-input').fill('смета')
    await s.page.getByRole('button', { name: T.replaceAll, exact: true }).click()
    await s.page.locator('#replace-result').getByText(T.replaced(1)).waitFor()
    assert.deepEqual((await s.calls('replace_in_transcript'))[1], { id: 'm', find: 'бюджет', replace: 'смета', matchCase: false, wholeWords: true })
    assert.equal(await s.page.locator('#replace-result').getAttribute('role'), 'status')
    await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] p')?.innerText.includes('смета'))
    await s.shot(`text-edit-replaced-${lang}`)

    // The undo takes back the latest change, the replace across the transcript.
    await s.page.locator('#speaker-undo').click()
    await waitCalls(s, 'undo_speaker_change', 1)
    await s.page.waitForFunction(() => !document.querySelector('[data-paragraph="0"] p')?.innerText.includes('смета'))

    // Escape closes it, back in the words input.
    await s.page.locator('#replace-input').press('Escape')
    await s.page.locator('#replace-bar').waitFor({ state: 'detached' })
    assert.equal(await s.page.evaluate(() => document.activeElement.dataset.findInput), 'words')
    assert.equal(await s.page.locator('#replace-open').getAttribute('aria-expanded'), 'false')
  })

  // The find marks other forms of a word, the replace takes the text as typed: the field says what a
  // replace changes, or why nothing, and a button with nothing to replace is off.
  screen(`text-edit-replace-forms-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openMeeting(s)
    await s.page.keyboard.press('Control+h')
    const one = s.page.getByRole('button', { name: T.replaceOne, exact: true })
    const all = s.page.getByRole('button', { name: T.replaceAll, exact: true })
    const say = async (find, status, { one: oneOn, all: allOn }) => {
      await s.page.locator('[data-find-input="words"]').fill(find)
      await s.page.locator('#replace-result').getByText(status, { exact: true }).waitFor()
      assert.deepEqual([await one.isEnabled(), await all.isEnabled()], [oneOn, allOn], `${find}: ${status}`)
    }
    // "бюджетом" is not there as typed, but the find marks its forms in two paragraphs.
    await say('бюджетом', T.otherForms, { one: false, all: false })
    assert.equal(await s.page.locator('#find-status').textContent(), T.count(1, 2))
    await s.shot(`text-edit-replace-forms-${lang}`)
    await say('договор', T.none, { one: false, all: false })
    // "бюджету" is in the first paragraph as typed, not in the last, which the find reaches as a form.
    await say('бюджету', T.toReplace(1), { one: true, all: true })
    await s.page.locator('[data-find-input="words"]').press('Enter')
    await s.page.waitForFunction((t) => document.querySelector('#find-status')?.textContent === t, T.count(2, 2))
    await s.page.locator('#replace-result').getByText(T.notHere(1), { exact: true }).waitFor()
    assert.deepEqual([await one.isEnabled(), await all.isEnabled()], [false, true])
    assert.equal(await callCount(s, 'replace_in_transcript'), 0)
  })

  // A double click on a paragraph's text edits that paragraph: the first click plays from it without
  // moving the view, so the second lands on the same text.
  screen(`text-edit-double-click-${lang}`, { answers: longMeeting().answers, storage: { 'zaltrin.lang': lang }, timeoutMs: 60_000 }, async (s) => {
    await openMeeting(s)
    const list = s.page.locator('#transcript')
    for (const index of [3, 9, 14]) {
      const text = s.page.locator(`[data-paragraph="${index}"] p`)
      await text.scrollIntoViewIfNeeded()
      const box = await text.boundingBox()
      const x = box.x + 20
      const y = box.y + box.height / 2
      const top = await list.evaluate((el) => el.scrollTop)
      await s.page.mouse.click(x, y)
      await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
      // The view has had the time to move, had it been going to.
      await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      assert.equal(await list.evaluate((el) => el.scrollTop), top, `paragraph ${index}: the view moved`)
      await s.page.mouse.click(x, y, { clickCount: 2 })
      await s.page.locator(`[data-paragraph="${index}"] [data-editor]`).waitFor()
      await s.page.keyboard.press('Escape')
      await s.page.locator('[data-editor]').waitFor({ state: 'detached' })
      await audio(s).evaluate((a) => a.pause())
    }
  })

  // Back with a typed correction not saved asks first: staying keeps the text in its field, leaving goes.
  screen(`text-edit-back-${lang}`, { answers: backEnd().answers, storage: { 'zaltrin.lang': lang }, dialogs: { confirm: [false, true] } }, async (s) => {
    await openMeeting(s)
    await s.page.locator('[data-paragraph="1"] p').dblclick()
    await s.page.locator('[data-editor]').waitFor()
    await s.page.locator('[data-editor] textarea').fill('Иван, вопросы по срокам есть.')
    await s.page.locator('#back-button').click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.op === 'confirm').length === 1)
    const [asked] = (await s.dialogs()).filter((d) => d.op === 'confirm')
    assert.equal(asked.message, T.leave)
    assert.deepEqual(asked.options, { title: T.leaveTitle, kind: 'warning', okLabel: T.leaveOk, cancelLabel: T.cancel })
    await s.page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA')
    assert.equal(await s.page.locator('[data-editor] textarea').inputValue(), 'Иван, вопросы по срокам есть.')
    await s.page.locator('#back-button').click()
    await s.page.locator('#detail-screen').waitFor({ state: 'detached' })
    assert.equal(await callCount(s, 'edit_segments'), 0)
  })

  // A summary made before the latest change says so, beside the button that makes it again.
  screen(`text-edit-summary-${lang}`, { answers: backEnd({ summaryBeforeEdit: true }).answers, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openMeeting(s)
    await s.page.locator('[data-summary-edited]').waitFor()
    assert.equal(await s.page.locator('[data-summary-edited]').innerText(), T.edited)
    await s.page.locator('#summary-panel').screenshot({ path: join(s.artifacts, `text-edit-summary-note-${lang}.png`) })
  })

  // Again on a done job whose transcript holds corrections, from its row and from a selection, asks first.
  screen(
    `text-edit-again-${lang}`,
    {
      answers: {
        list_jobs: { ok: { jobs: [{ ...MEETING, editedAt: 1_772_700_000_000 }, job({ id: 'plain', status: 'done', hasTranscript: true })], state: 'idle' } },
        start_job: { ok: null },
        start_jobs: { ok: null },
      },
      dialogs: { confirm: [false, true, false] },
      storage: { 'zaltrin.lang': lang },
    },
    async (s) => {
      await s.open()
      const rerun = s.page.locator('[data-row="m"] [data-action="rerun"]')
      await rerun.click()
      await rerun.click()
      await waitCalls(s, 'start_job', 1)
      const asked = (await s.dialogs()).filter((d) => d.op === 'confirm')
      assert.deepEqual(
        asked.map((d) => [d.message, d.options.title]),
        [
          [T.again, T.againTitle],
          [T.again, T.againTitle],
        ],
      )
      assert.deepEqual(await s.calls('start_job'), [{ id: 'm' }])
      // A selection holding it asks the same; refused, nothing starts.
      await s.page.locator('[data-row="plain"] [data-card]').focus()
      await s.page.keyboard.press(' ')
      await s.page.locator('[data-row="m"] [data-card]').focus()
      await s.page.keyboard.press(' ')
      await s.page.locator('[data-action="restart-selected"]').click()
      await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.op === 'confirm').length === 3)
      assert.equal((await s.dialogs()).at(-1).message, T.again)
      assert.deepEqual(await s.calls('start_jobs'), [])
    },
  )
}

// A replace across 20,000 paragraphs is counted, done and shown (bench/replace_frames.py gives the longest
// frame it holds up in the real window).
const MANY = Array.from({ length: 20_000 }, (_, i) =>
  seg(i * 3000, i * 3000 + 2500, i % 2 ? 'speaker_01' : 'speaker_00', `Реплика ${i}: обсудили бюджет и сроки.`),
)
screen('text-edit-replace-many', { answers: backEnd({ segments: MANY }).answers, timeoutMs: 120_000 }, async (s) => {
  await openMeeting(s)
  await s.page.keyboard.press('Control+h')
  await s.page.locator('[data-find-input="words"]').fill('бюджет')
  await s.page.locator('#replace-input').fill('смета')
  await s.page.locator('#replace-result').getByText(TEXTS.ru.toReplace(20_000)).waitFor()
  await s.page.getByRole('button', { name: TEXTS.ru.replaceAll, exact: true }).click()
  await s.page.locator('#replace-result').getByText(TEXTS.ru.replaced(20_000)).waitFor()
  await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] p')?.innerText.includes('смета'))
})
