// The job detail screen opened from its queue row: the states of the transcript, export, find by words
// and by meaning, speaker editing (rename, reassign, undo, merge by drag), the summary separator and the
// keys.
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screen } from './harness.mjs'
import { job, wav } from './fixtures.mjs'

// The find input's wait after the last keystroke before its text becomes the query.
const FIND_WAIT_MS = 200

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-detail-'))
const WAV = join(folder, 'meeting.wav')
writeFileSync(WAV, wav(40))

const seg = (startMs, endMs, speaker, text) => ({ startMs, endMs, speaker, text })
// Paragraphs: 0-9000 (speaker_00, two segments), 10000-14000 (speaker_07), 16000-20000 (speaker_00), then
// forty more of 4 s every 20 s.
const SEGMENTS = [
  seg(0, 4000, 'speaker_00', 'Добрый день, начнём совещание по бюджету.'),
  seg(4000, 9000, 'speaker_00', 'Бюджет на следующий квартал уже согласован.'),
  seg(10000, 14000, 'speaker_07', 'Есть вопросы по срокам.'),
  seg(16000, 20000, 'speaker_00', 'Бюджета хватит до конца года.'),
  ...Array.from({ length: 40 }, (_, i) =>
    seg(30000 + i * 20000, 34000 + i * 20000, i % 2 ? 'speaker_00' : 'speaker_07', `Пункт повестки номер ${i + 1}.`),
  ),
]

const DONE = job({
  id: 'done',
  status: 'done',
  progress: 1,
  hasTranscript: true,
  durationMs: 40_000,
  note: 'Перезвонить <b>клиенту</b>',
  noteColor: 'violet',
  sourcePath: '/home/user/Записи/совещание.wav',
})
const JOBS = [
  DONE,
  job({ id: 'queued' }),
  job({ id: 'silent', status: 'done', progress: 1 }),
  job({ id: 'failed', status: 'failed', errorCode: 'asr_failed', errorMessage: 'whisper-cli: exit 3' }),
  job({ id: 'gone', status: 'done' }),
  job({ id: 'slow' }),
]
const DETAILS = {
  done: { job: DONE, segments: SEGMENTS },
  queued: { job: JOBS[1], segments: [] },
  silent: { job: JOBS[2], segments: [] },
  failed: { job: JOBS[3], segments: [] },
}
const INSTALLED = { installed: true, downloading: false, indexedJobs: 1, totalJobs: 1, indexing: false, model: 'e5-small' }
const WORD_HITS = [
  { startMs: 0, endMs: 4000, words: ['бюджету'] },
  { startMs: 4000, endMs: 9000, words: ['Бюджет'] },
  { startMs: 16000, endMs: 20000, words: ['Бюджета'] },
]
const SENSE_HITS = [
  { startMs: 12000, endMs: 14000, text: 'Есть вопросы по срокам.', score: 0.9 },
  { startMs: 9500, endMs: 9900, text: 'Пауза между репликами.', score: 0.8 },
  { startMs: 2000, endMs: 4000, text: 'Добрый день, начнём совещание по бюджету.', score: 0.7 },
]

const answers = (fields = {}) => ({
  list_jobs: { ok: { jobs: JOBS, state: 'idle' } },
  job_detail: (args) =>
    args.id === 'slow'
      ? new Promise(() => {})
      : DETAILS[args.id]
        ? { ok: DETAILS[args.id] }
        : { err: 'задача не найдена' },
  job_summary: { ok: null },
  embeddings_status: { ok: INSTALLED },
  search_in_job: { ok: WORD_HITS },
  search_in_job_semantic: { ok: SENSE_HITS },
  audio_source: (args) => ({ ok: `/media/${args.id}.wav` }),
  playback_position: { ok: 0 },
  save_playback_position: { ok: null },
  job_waveform: { ok: null },
  ...fields,
})

const RU = { 'zaltrin.lang': 'ru' }
const EN = { 'zaltrin.lang': 'en' }
const text = (s, css) => s.page.locator(css).first().evaluate((el) => el.innerText.replace(/\s+/g, ' ').trim())
const status = (s) =>
  s.page.evaluate(() => document.querySelector('#find-status')?.textContent ?? null)
const waitStatus = (s, expected) =>
  s.page.waitForFunction((e) => (document.querySelector('#find-status')?.textContent ?? null) === e, expected)
const ringed = (s) => s.page.evaluate(() => document.querySelector('[data-ringed]')?.dataset.paragraph ?? null)

async function openJob(s, id) {
  await s.page.locator(`[data-row="${id}"] [data-player] button`).first().waitFor()
  await s.page.getByRole('button', { name: `${id === 'done' ? 'совещание' : id}.wav` }).click()
  await s.page.locator('#detail-screen').waitFor()
}

async function back(s) {
  await s.page.locator('#back-button').click()
  await s.page.locator('[data-row]').first().waitFor()
}

screen('detail-done-ru', { answers: answers({ job_summary: { ok: { headline: '', summary: 'A', key_points: [], people: [], follow_ups: [] } } }), storage: RU }, async (s) => {
  s.serveAsset('/media/done.wav', WAV)
  await s.open()
  await openJob(s, 'done')
  await s.page.locator('[data-paragraph="0"]').waitFor()
  assert.equal(await text(s, '#detail-screen h1'), 'совещание.wav')
  // The note as text, in its colour's strip.
  assert.equal(await text(s, '#detail-note'), 'Перезвонить <b>клиенту</b>')
  assert.match(await s.page.locator('#detail-note').getAttribute('class'), /bg-violet-50/)
  // Paragraphs: the first two segments joined; time stamps and speaker selectors.
  assert.equal(await text(s, '[data-paragraph="0"] p'), 'Добрый день, начнём совещание по бюджету. Бюджет на следующий квартал уже согласован.')
  assert.equal(await text(s, '[data-paragraph="1"] span'), '0:10')
  assert.equal(await text(s, '[data-paragraph="1"] p'), 'Есть вопросы по срокам.')
  assert.equal(await s.page.locator('[data-paragraph="1"] select').inputValue(), 'speaker_07')
  // The list draws only what is in view and ten more.
  const drawn = await s.page.locator('[data-paragraph]').count()
  assert.ok(drawn < 43, `rows drawn: ${drawn}`)
  // Speakers: two chips in order of first appearance, with handles and the hint.
  assert.deepEqual(await s.page.locator('[data-speaker]').evaluateAll((els) => els.map((e) => e.dataset.speaker)), ['speaker_00', 'speaker_07'])
  assert.equal(await s.page.locator('[data-speaker="speaker_07"] input').getAttribute('placeholder'), 'Спикер 8')
  assert.equal(await s.page.locator('[data-drag-handle]').count(), 2)
  await s.page.getByText('Перетащите плашку спикера на другого спикера для их объединения.').waitFor()

  // Export: the menu lists the formats in order with the tick at DOCX, the summary box ticked.
  await s.page.locator('#export-options').click()
  assert.deepEqual(await s.page.locator('[data-format]').allInnerTexts(), ['MD', 'TXT', 'JSON', 'DOCX', 'SRT (субтитры)', 'WebVTT (субтитры)'])
  assert.equal(await s.page.locator('[data-format="docx"]').getAttribute('aria-checked'), 'true')
  assert.equal(await s.page.locator('#export-summary').isChecked(), true)
  await s.shot('detail-export-menu')
  // A click outside closes it.
  await s.page.locator('#detail-screen h1').click()
  assert.equal(await s.page.locator('#export-menu').count(), 0)

  await s.answer('export_job', { ok: '/out/a.docx' })
  await s.page.locator('#export-save').click()
  await s.page.locator('#export-line').getByText('Сохранено: /out/a.docx').waitFor()
  assert.deepEqual(await s.calls('export_job'), [{ id: 'done', format: 'docx', lang: 'ru', includeSummary: true }])
  await s.answer('open_file', { ok: null })
  await s.page.locator('#export-open-file').click()
  await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'open_file'))
  assert.deepEqual(await s.calls('open_file'), [{ path: '/out/a.docx' }])
  await s.answer('open_output_dir', { ok: null })
  await s.page.getByRole('button', { name: 'Открыть папку' }).click()
  await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'open_output_dir'))
  await s.shot('detail-saved')

  // Markdown without the summary; a refusal shows nothing: the saved line stays as it was and the job is
  // read again.
  await s.page.locator('#export-options').click()
  await s.page.locator('[data-format="md"]').click()
  await s.page.locator('#export-options').click()
  await s.page.locator('#export-summary').uncheck()
  await s.page.locator('#detail-screen h1').click()
  await s.answer('export_job', { err: 'export failed: Permission denied' })
  const loads = (await s.calls('job_detail')).length
  await s.page.locator('#export-save').click()
  await s.page.waitForFunction((n) => window.__standIn.state.calls.filter((c) => c.cmd === 'job_detail').length > n, loads)
  assert.deepEqual((await s.calls('export_job'))[1], { id: 'done', format: 'md', lang: 'ru', includeSummary: false })
  assert.equal(await text(s, '#export-line'), 'Сохранено: /out/a.docx')
  assert.equal(await s.page.getByText('Permission denied').count(), 0)
  await s.warned('export_job failed: export failed: Permission denied')

  // Subtitles: WebVTT chosen by its name.
  await s.page.locator('#export-options').click()
  await s.page.getByRole('menuitemradio', { name: 'WebVTT (субтитры)' }).click()
  await s.answer('export_job', { ok: '/out/a.vtt' })
  await s.page.locator('#export-save').click()
  await s.page.locator('#export-line').getByText('Сохранено: /out/a.vtt').waitFor()
  assert.deepEqual((await s.calls('export_job'))[2], { id: 'done', format: 'vtt', lang: 'ru', includeSummary: false })
})

// The job is removed while its detail is shown: once the queue no longer lists it, its detail is read
// again and the screen shows only that it cannot be loaded (in the interface language, as the back end
// says it); an export or a speaker edit refused meanwhile shows nothing.
for (const [lang, loadFailed] of [['ru', 'Не удалось загрузить транскрипт: задача не найдена'], ['en', 'Could not load the transcript: задача не найдена']]) {
  screen(`detail-job-removed-${lang}`, { answers: answers(), storage: { 'zaltrin.lang': lang }, clock: true }, async (s) => {
    s.serveAsset('/media/done.wav', WAV)
    await s.open()
    await s.clock.runFor(2000)
    await openJob(s, 'done')
    await s.clock.runFor(10)
    await s.page.locator('[data-paragraph="0"]').waitFor()
    // Gone from the back end: every command about it is refused.
    await s.answer('list_jobs', { ok: { jobs: JOBS.slice(1), state: 'idle' } })
    await s.answer('job_detail', { err: 'задача не найдена' })
    await s.answer('export_job', { err: 'job not found' })
    await s.answer('assign_speaker', { err: 'transcript not found' })
    await s.page.locator('[data-paragraph="1"] select').selectOption('speaker_00')
    await s.page.locator('#export-save').click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'export_job'))
    assert.equal(await s.page.locator('#speaker-undo').count(), 0)
    await s.emit('queue:changed')
    // The cache tries the detail four times (1, 2 and 4 s apart) before it shows the failure.
    for (let i = 0; i < 4; i++) await s.clock.runFor(4000)
    await s.page.locator('#detail-load-error').waitFor()
    assert.equal(await text(s, '#detail-load-error'), loadFailed)
    assert.equal(await s.page.locator('[data-paragraph]').count(), 0)
    assert.equal(await s.page.locator('#speakers').count(), 0)
    assert.equal(await s.page.locator('#player-bar').count(), 0)
    assert.equal(await s.page.locator('#export-save').isDisabled(), true)
    assert.equal(await s.page.locator('[data-summary-action]').isDisabled(), true)
    for (const refusal of ['job not found', 'transcript not found']) {
      assert.equal(await s.page.getByText(refusal).count(), 0, refusal)
    }
    await s.shot(`detail-job-removed-${lang}`)
  })
}

// Loading, a job that cannot be loaded, one still queued, one without speech and one that failed.
screen('detail-states', { answers: answers(), storage: RU }, async (s) => {
  await s.open()
  await openJob(s, 'slow')
  assert.equal(await text(s, '#detail-screen h1'), '…')
  assert.equal(await s.page.locator('#export-save').isDisabled(), true)
  assert.equal(await s.page.locator('#player-bar').count(), 0)
  await s.shot('detail-loading')
  await back(s)

  await openJob(s, 'queued')
  await s.page.locator('#detail-empty').getByText('Транскрипт появится после обработки').waitFor()
  assert.equal(await s.page.locator('#export-save').isDisabled(), true)
  assert.equal(await s.page.locator('#export-options').isDisabled(), true)
  assert.equal(await s.page.getByRole('button', { name: 'Формат и конспект' }).isDisabled(), true)
  assert.equal(await s.page.locator('#speakers').count(), 0)
  await s.shot('detail-pending')
  await back(s)

  await openJob(s, 'silent')
  await s.page.locator('#detail-empty').getByText('Речь не распознана').waitFor()
  assert.equal(await s.page.locator('#export-save').isDisabled(), false)
  // Without a summary the box is empty and disabled.
  await s.page.locator('#export-options').click()
  assert.equal(await s.page.locator('#export-summary').isChecked(), false)
  assert.equal(await s.page.locator('#export-summary').isDisabled(), true)
  await s.shot('detail-no-speech')
  await back(s)

  await openJob(s, 'failed')
  await s.page.locator('#detail-job-error').waitFor()
  assert.equal(await text(s, '#detail-job-error'), 'Ошибка распознавания whisper-cli: exit 3')
  assert.equal(await s.page.locator('#detail-empty').count(), 0)
  await s.shot('detail-failed')
  await back(s)

  // The cache tries a failed load again before it gives up.
  await openJob(s, 'gone')
  await s.page.locator('#detail-load-error').waitFor()
  assert.equal(await text(s, '#detail-load-error'), 'Не удалось загрузить транскрипт: задача не найдена')
  assert.equal(await s.page.locator('#player-bar').count(), 0)
  await s.shot('detail-load-error')
})

// Find by words: three hits in two paragraphs, walked both ways; marks; one character finds nothing.
for (const [lang, storage, of, none] of [
  ['ru', RU, 'из', 'Не найдено'],
  ['en', EN, 'of', 'No matches'],
]) {
  screen(`detail-find-words-${lang}`, { answers: answers(), storage }, async (s) => {
    await s.open()
    await openJob(s, 'done')
    await s.page.locator('[data-paragraph="0"]').waitFor()
    const input = s.page.locator('[data-find-input="words"]')
    await input.fill('б')
    await s.quiet(FIND_WAIT_MS)
    assert.equal(await status(s), null)
    assert.deepEqual(await s.calls('search_in_job'), [])

    // Enter takes a changed query at once (typed and pressed in one task, so the 200 ms wait cannot
    // have passed in between).
    await input.evaluate((el, text) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text)
      el.dispatchEvent(new Event('input', { bubbles: true }))
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    }, 'бюджет')
    await waitStatus(s, `1 ${of} 2`)
    assert.deepEqual(await s.calls('search_in_job'), [{ id: 'done', query: 'бюджет' }])
    assert.equal(await ringed(s), '0')
    assert.deepEqual(await s.page.locator('[data-paragraph="0"] mark').allInnerTexts(), ['бюджету', 'Бюджет'])
    assert.deepEqual(await s.page.locator('[data-paragraph="2"] mark').allInnerTexts(), ['Бюджета'])
    await input.press('Enter')
    await waitStatus(s, `2 ${of} 2`)
    assert.equal(await ringed(s), '2')
    await input.press('Enter')
    await waitStatus(s, `1 ${of} 2`)
    await input.press('Shift+Enter')
    await waitStatus(s, `2 ${of} 2`)
    await s.page.locator('#find-next').click()
    await waitStatus(s, `1 ${of} 2`)
    await s.page.locator('#find-prev').click()
    await waitStatus(s, `2 ${of} 2`)
    await s.shot(`detail-find-words-${lang}-found`)

    // Nothing found.
    await s.answer('search_in_job', { ok: [] })
    await input.fill('мимо')
    await waitStatus(s, none)
    assert.equal(await s.page.locator('#find-next').count(), 0)
    // Escape empties the input and the query and leaves the input.
    await input.press('Escape')
    assert.equal(await input.inputValue(), '')
    await s.page.waitForFunction(() => !document.querySelector('#find-status'))
    assert.notEqual(await s.page.evaluate(() => document.activeElement?.dataset.findInput), 'words')
    assert.equal(await s.page.locator('mark').count(), 0)
  })
}

// Find by meaning: results, a jump that leaves the player where it is, the first result with Enter.
screen('detail-find-sense', { answers: answers(), storage: RU }, async (s) => {
  s.serveAsset('/media/done.wav', WAV)
  await s.open()
  await openJob(s, 'done')
  await s.page.locator('[data-paragraph="0"]').waitFor()
  await s.page.locator('[data-mode="sense"]').click()
  const input = s.page.locator('[data-find-input="sense"]')
  await input.fill('сроки')
  await waitStatus(s, 'Найдено 3 фрагмента')
  assert.equal(await s.page.locator('[data-sense-result]').count(), 3)
  await s.page.locator('#player-bar audio').evaluate((a) => new Promise((r) => (a.readyState > 0 ? r() : a.addEventListener('loadedmetadata', r))))
  // Between two paragraphs: the next one; the player stays.
  await s.page.locator('[data-sense-result="1"]').click()
  assert.equal(await ringed(s), '1')
  assert.equal(await s.page.locator('[data-sense-result="1"]').getAttribute('data-chosen'), 'true')
  assert.equal(await s.page.locator('#player-bar audio').evaluate((a) => a.currentTime), 0)
  await s.shot('detail-find-sense')
  // Enter on the same query: the best result.
  await input.press('Enter')
  assert.equal(await ringed(s), '1')
  await s.page.locator('[data-sense-result="2"]').click()
  assert.equal(await ringed(s), '0')
  await input.press('Enter')
  assert.equal(await ringed(s), '1')
  // Switching the mode clears the choice.
  await s.page.locator('[data-mode="words"]').click()
  await s.page.locator('[data-mode="sense"]').click()
  assert.equal(await ringed(s), null)

  // A failed search is not tried again: nothing by meaning.
  await s.answer('search_in_job_semantic', { err: 'not implemented: search_in_job_semantic' })
  await input.fill('другое')
  // The earlier query may be read again (and refused) first: wait for the new one's call.
  await s.page.waitForFunction(() =>
    window.__standIn.state.calls.some(
      (c) => c.kind === 'invoke' && c.cmd === 'search_in_job_semantic' && c.args.query === 'другое',
    ),
  )
  await s.page.getByText('По смыслу в этой записи ничего не найдено.').waitFor()
  await waitStatus(s, 'Не найдено')
  assert.equal((await s.calls('search_in_job_semantic')).filter((c) => c.query === 'другое').length, 1)
})

// Without the model: the hint and the download, whose refusal shows nothing; the model
// arriving turns the panel into results.
screen(
  'detail-find-sense-model',
  {
    answers: answers({
      embeddings_status: { ok: { ...INSTALLED, installed: false } },
      download_embeddings: { err: 'not implemented: download_embeddings' },
    }),
    storage: EN,
  },
  async (s) => {
    await s.open()
    await openJob(s, 'done')
    await s.page.locator('[data-mode="sense"]').click()
    await s.page.locator('[data-find-input="sense"]').fill('deadlines')
    await s.page.getByText('Semantic search needs an embedding model, about 120 MB.').waitFor()
    assert.equal(await status(s), null)
    await s.page.locator('#sense-download').click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'download_embeddings'))
    assert.deepEqual(await s.calls('download_embeddings'), [{ model: 'e5-small' }])
    // Refused: nothing is shown.
    await s.quiet()
    assert.equal(await s.page.getByText('not implemented').count(), 0)
    assert.deepEqual(await s.calls('search_in_job_semantic'), [])
    await s.shot('detail-find-sense-model')
    await s.answer('embeddings_status', { ok: INSTALLED })
    await s.emit('embeddings:changed')
    await waitStatus(s, '3 fragments found')
  },
)

// Renaming on blur only, undo (false keeps the button), a refused rename (nothing shown), a new speaker for a
// paragraph.
screen('detail-speakers', { answers: answers(), storage: RU }, async (s) => {
  s.serveAsset('/media/done.wav', WAV)
  await s.open()
  await openJob(s, 'done')
  const chip = s.page.locator('[data-speaker="speaker_07"] input')
  await chip.fill('Анна')
  await chip.press('Enter')
  await s.quiet()
  assert.deepEqual(await s.calls('rename_speaker'), [])

  await s.answer('rename_speaker', { ok: null })
  await s.page.locator('#detail-screen h1').click()
  await s.page.locator('#speaker-undo').getByText('Отменить изменение').waitFor()
  assert.deepEqual(await s.calls('rename_speaker'), [{ id: 'done', from: 'speaker_07', to: 'Анна' }])
  assert.equal(await chip.inputValue(), '')
  assert.equal((await s.calls('job_detail')).length, 2)

  // Undo answering false changes nothing; true hides the button and reloads.
  await s.answer('undo_speaker_change', { ok: false })
  await s.page.locator('#speaker-undo').click()
  await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'undo_speaker_change'))
  await s.quiet()
  assert.equal(await s.page.locator('#speaker-undo').count(), 1)
  assert.equal((await s.calls('job_detail')).length, 2)
  await s.answer('undo_speaker_change', { ok: true })
  await s.page.locator('#speaker-undo').click()
  await s.page.locator('#speaker-undo').waitFor({ state: 'detached' })
  assert.equal((await s.calls('job_detail')).length, 3)

  // A refused rename keeps its text and shows nothing; the job is read again.
  await s.answer('rename_speaker', { err: 'speaker name taken' })
  await chip.fill('Олег')
  await chip.blur()
  await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'job_detail').length === 4)
  assert.equal(await chip.inputValue(), 'Олег')
  assert.equal(await s.page.getByText('speaker name taken').count(), 0)
  assert.equal(await s.page.locator('#speaker-undo').count(), 0)
  await s.warned('rename_speaker failed: speaker name taken')

  // A new speaker for a paragraph sends null; the click on the selector does not play.
  await s.answer('assign_speaker', { ok: null })
  const select = s.page.locator('[data-paragraph="1"] select')
  assert.deepEqual(await select.locator('option').allInnerTexts(), ['Спикер 1', 'Спикер 8', 'Новый спикер'])
  await select.selectOption('__new')
  await s.page.locator('#speaker-undo').waitFor()
  assert.deepEqual(await s.calls('assign_speaker'), [{ id: 'done', startMs: 10000, endMs: 14000, speaker: null }])
  await s.shot('detail-speakers')
})

// One speaker: no handle, no hint. A job with a named speaker shows the name.
screen(
  'detail-one-speaker',
  {
    answers: answers({
      job_detail: { ok: { job: DONE, segments: [seg(0, 1000, 'Анна', 'Привет.'), seg(1000, 2000, 'Анна', 'Как дела?')] } },
    }),
    storage: EN,
  },
  async (s) => {
    await s.open()
    await openJob(s, 'done')
    await s.page.locator('[data-speaker="Анна"]').waitFor()
    assert.equal(await s.page.locator('[data-drag-handle]').count(), 0)
    assert.equal(await s.page.getByText('Drag a speaker card onto another speaker to merge them.').count(), 0)
    assert.equal(await s.page.locator('[data-speaker="Анна"] input').getAttribute('placeholder'), 'Анна')
  },
)

// Merging by drag on the page's clock: 3 px does nothing, the chip itself does nothing, another chip
// merges 180 ms after the release.
screen('detail-drag-merge', { answers: answers({ merge_speakers: { ok: null } }), storage: RU, clock: true }, async (s) => {
  s.serveAsset('/media/done.wav', WAV)
  await s.open()
  await s.clock.runFor(10)
  await openJob(s, 'done')
  await s.clock.runFor(10)
  await s.page.locator('[data-speaker="speaker_07"]').waitFor()
  const handle = await s.page.locator('[data-speaker="speaker_00"] [data-drag-handle]').boundingBox()
  const target = await s.page.locator('[data-speaker="speaker_07"]').boundingBox()
  const hx = handle.x + handle.width / 2
  const hy = handle.y + handle.height / 2

  await s.page.mouse.move(hx, hy)
  await s.page.mouse.down()
  await s.page.mouse.move(hx + 3, hy)
  assert.equal(await s.page.evaluate(() => document.body.style.cursor), 'grabbing')
  assert.equal(await s.page.locator('[data-drag-copy]').count(), 0)
  await s.page.mouse.up()
  await s.clock.runFor(500)
  assert.equal(await s.page.evaluate(() => document.body.style.cursor), '')

  // Dropped on itself.
  await s.page.mouse.move(hx, hy)
  await s.page.mouse.down()
  await s.page.mouse.move(hx + 10, hy, { steps: 3 })
  await s.page.mouse.move(hx, hy, { steps: 3 })
  await s.page.mouse.up()
  await s.clock.runFor(500)
  assert.deepEqual(await s.calls('merge_speakers'), [])

  await s.page.mouse.move(hx, hy)
  await s.page.mouse.down()
  await s.page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 6 })
  await s.page.locator('[data-drag-copy]').waitFor()
  assert.equal(await s.page.locator('[data-speaker="speaker_07"]').getAttribute('data-target'), 'true')
  assert.match(await s.page.locator('[data-speaker="speaker_00"]').getAttribute('class'), /border-dashed/)
  await s.shot('detail-dragging')
  await s.page.mouse.up()
  await s.clock.runFor(170)
  assert.deepEqual(await s.calls('merge_speakers'), [])
  await s.clock.runFor(20)
  await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'merge_speakers'))
  assert.deepEqual(await s.calls('merge_speakers'), [{ id: 'done', from: 'speaker_00', into: 'speaker_07' }])
  await s.clock.runFor(10)
  await s.page.locator('#speaker-undo').waitFor()
  assert.equal(await s.page.locator('[data-drag-copy]').count(), 0)
})

// Keys: Ctrl+F from anywhere, Space and the arrows outside fields, Tab through the header; a click on a
// paragraph plays from its start; the summary separator.
screen('detail-keys', { answers: answers(), storage: EN }, async (s) => {
  s.serveAsset('/media/done.wav', WAV)
  await s.open()
  await openJob(s, 'done')
  const audio = s.page.locator('#player-bar audio')
  await audio.evaluate((a) => new Promise((r) => (a.readyState > 0 ? r() : a.addEventListener('loadedmetadata', r))))

  // Ctrl+F focuses and selects the words input, also from a chip's input.
  const words = s.page.locator('[data-find-input="words"]')
  await words.fill('budget')
  await s.page.locator('[data-speaker="speaker_07"] input').focus()
  await s.page.keyboard.press('Control+f')
  assert.equal(await s.page.evaluate(() => document.activeElement?.dataset.findInput), 'words')
  assert.deepEqual(await words.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 6])
  // Escape leaves the input for the control that had the focus before Ctrl+F.
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.evaluate(() => document.activeElement?.closest('[data-speaker]')?.dataset.speaker), 'speaker_07')
  await s.page.locator('[data-mode="sense"]').click()
  await s.page.keyboard.press('Control+f')
  assert.equal(await s.page.evaluate(() => document.activeElement?.dataset.findInput), 'sense')
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.evaluate(() => document.activeElement?.dataset.mode), 'sense')

  // Outside fields and controls: the arrows jump 5 s, Space plays and pauses.
  await s.page.locator('#detail-screen h1').click()
  await s.page.keyboard.press('ArrowRight')
  await s.page.keyboard.press('ArrowRight')
  assert.equal(await audio.evaluate((a) => a.currentTime), 10)
  await s.page.keyboard.press('ArrowLeft')
  assert.equal(await audio.evaluate((a) => a.currentTime), 5)
  await s.page.keyboard.press('Space')
  await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
  await s.page.keyboard.press('Space')
  await s.page.waitForFunction(() => document.querySelector('#player-bar audio').paused)

  // A click on a paragraph plays from its start and follows.
  await s.page.locator('[data-paragraph="2"] p').click()
  await s.page.waitForFunction(() => !document.querySelector('#player-bar audio').paused)
  const at = await audio.evaluate((a) => a.currentTime)
  assert.ok(at >= 16 && at < 19, `played from ${at}`)
  await s.page.waitForFunction(() => document.querySelector('[data-paragraph="2"]')?.dataset.current === 'true')
  await s.page.keyboard.press('Space')

  // Tab order through the header.
  await s.page.locator('#back-button').focus()
  const order = []
  for (let i = 0; i < 4; i++) {
    await s.page.keyboard.press('Tab')
    order.push(await s.page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName))
  }
  assert.deepEqual(order, ['export-save', 'export-options', 'open-folder', order[3]])

  // The separator sizes the summary's content; a double click returns to automatic.
  const bar = await s.page.locator('#summary-resize').boundingBox()
  assert.equal(await s.page.locator('#summary-resize').getAttribute('title'), 'Drag to resize the summary. Double-click to reset.')
  const h0 = await s.page.locator('[data-summary-content]').evaluate((el) => el.getBoundingClientRect().height)
  await s.page.mouse.move(bar.x + 50, bar.y + bar.height / 2)
  await s.page.mouse.down()
  await s.page.mouse.move(bar.x + 50, bar.y + 120, { steps: 4 })
  await s.page.mouse.up()
  const sized = await s.page.locator('[data-summary-content]').evaluate((el) => el.getBoundingClientRect().height)
  assert.ok(Math.abs(sized - Math.max(80, h0 + 120 - bar.height / 2)) < 3, `${h0} -> ${sized}`)
  await s.shot('detail-keys-sized')
  await s.page.locator('#summary-resize').dblclick()
  assert.equal(await s.page.locator('[data-summary-slot]').getAttribute('data-summary-height'), null)
})

// Keyboard focus: every control shows a ring where the focus is (a selector and a speaker's chip also
// when the focus came by the mouse); closing the export menu or a help popover from the keyboard, an
// undo and the back button give the focus back to the control that opened the view or to the edited item.
screen('detail-focus', { answers: answers({ rename_speaker: { ok: null }, assign_speaker: { ok: null }, undo_speaker_change: { ok: true } }), storage: EN }, async (s) => {
  s.serveAsset('/media/done.wav', WAV)
  await s.open()
  const opener = s.page.locator('[data-row="done"] [data-player] button').first()
  await opener.waitFor()
  await opener.focus()
  await s.page.keyboard.press('Enter')
  await s.page.locator('[data-paragraph="1"]').waitFor()
  const active = () =>
    s.page.evaluate(() => {
      const el = document.activeElement
      return el?.id || el?.dataset.format || el?.dataset.helpButton || el?.closest('[data-speaker]')?.dataset.speaker ||
        el?.closest('[data-paragraph]')?.dataset.paragraph || el?.tagName
    })
  // A ring is a box shadow or, on fields and selectors, an outline.
  const ring = (css) =>
    s.page.locator(css).first().evaluate((el) => {
      const style = getComputedStyle(el)
      return style.outlineStyle === 'solid' ? `outline ${style.outlineColor}` : style.boxShadow
    })
  const ringShown = async (css) => assert.match(await ring(css), /rgb|oklch|lab/, css)

  // Selectors and chips, focused after a mouse click elsewhere.
  const preset = s.page.locator('#summary-panel select')
  const speaker = s.page.locator('[data-paragraph="1"] select')
  const chip = s.page.locator('[data-speaker="speaker_07"]')
  for (const [field, box] of [[preset, '#summary-panel select'], [speaker, '[data-paragraph="1"] select'], [chip.locator('input'), '[data-speaker="speaker_07"]']]) {
    await s.page.locator('#detail-screen h1').click()
    await field.focus()
    await ringShown(box)
    if (box === '#summary-panel select') await s.shot('detail-focus-preset')
    if (box === '[data-paragraph="1"] select') await s.shot('detail-focus-speaker')
  }

  // The export menu: it opens on the ticked format; a format chosen with Enter, or Escape, gives the focus
  // back to its button.
  await s.page.locator('#export-options').focus()
  await s.page.keyboard.press('Enter')
  assert.equal(await active(), 'docx')
  await ringShown('[data-format="docx"]')
  await s.shot('detail-focus-export-menu')
  await s.page.keyboard.press('Enter')
  assert.equal(await active(), 'export-options')
  await s.page.keyboard.press('Enter')
  await s.page.keyboard.press('ArrowDown')
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.locator('#export-menu').count(), 0)
  assert.equal(await active(), 'export-options')

  // A help popover: Escape and its close button give the focus back to its help button.
  await s.page.locator('[data-help-button="words"]').focus()
  await s.page.keyboard.press('Enter')
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.locator('[data-help]').count(), 0)
  assert.equal(await active(), 'words')
  await s.page.keyboard.press('Enter')
  await s.page.locator('[data-help="words"] button').focus()
  await s.page.keyboard.press('Enter')
  assert.equal(await s.page.locator('[data-help]').count(), 0)
  assert.equal(await active(), 'words')

  // The clear button of a find input gives the focus back to the input.
  await s.page.locator('[data-find-input="words"]').fill('budget')
  await s.page.locator('[data-find-clear="words"]').focus()
  await s.page.keyboard.press('Enter')
  assert.equal(await s.page.evaluate(() => document.activeElement?.dataset.findInput), 'words')

  // Undo gives the focus to the edited item once the job is read again: the renamed chip, the paragraph.
  await chip.locator('input').fill('Anna')
  await s.page.locator('#speaker-undo').waitFor({ state: 'detached' })
  await s.page.keyboard.press('Tab')
  await s.page.locator('#speaker-undo').waitFor()
  await s.page.locator('#speaker-undo').focus()
  await s.page.keyboard.press('Enter')
  await s.page.locator('#speaker-undo').waitFor({ state: 'detached' })
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-speaker]')?.dataset.speaker === 'speaker_07')
  await speaker.selectOption('__new')
  await s.page.locator('#speaker-undo').waitFor()
  await s.page.locator('#speaker-undo').focus()
  await s.page.keyboard.press('Enter')
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-paragraph]')?.dataset.paragraph === '1')

  // Back: the row's file name that opened the screen has the focus again.
  await s.page.locator('#back-button').focus()
  await s.page.keyboard.press('Enter')
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-row]')?.dataset.row === 'done')
  assert.equal(await opener.evaluate((el) => el === document.activeElement), true)
  await s.shot('detail-focus-back')
})

// The help of each mode: its button toggles it; Escape, a click outside and a mode switch close it.
screen('detail-help', { answers: answers(), storage: RU }, async (s) => {
  await s.open()
  await openJob(s, 'done')
  const help = (m) => s.page.locator(`[data-help-button="${m}"]`)
  assert.equal(await help('words').getAttribute('title'), 'Ищет точные слова и их формы: подходит для имён, терминов и номеров.')
  assert.equal(await help('words').getAttribute('aria-label'), 'Как работает режим')
  await help('words').click()
  await s.page.locator('[data-help="words"]').waitFor()
  await s.shot('detail-help-words')
  await help('words').click()
  assert.equal(await s.page.locator('[data-help]').count(), 0)
  await help('sense').click()
  await s.page.locator('[data-help="sense"]').getByText('Ищет по смыслу: находит обсуждения, даже если слов запроса в записи нет.').waitFor()
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.locator('[data-help]').count(), 0)
  await help('sense').click()
  await s.page.locator('#detail-screen h1').click()
  assert.equal(await s.page.locator('[data-help]').count(), 0)
  await help('words').click()
  await s.page.locator('[data-mode="sense"]').click()
  assert.equal(await s.page.locator('[data-help]').count(), 0)
  // The inactive mode is underlined with dots; the active input alone can be reached.
  assert.match(await s.page.locator('[data-mode="words"]').getAttribute('class'), /decoration-dotted/)
  assert.equal(await s.page.locator('[data-find-input="words"]').isVisible(), false)
})
