// Queue rows: every status and stage, the status column and its estimate, the controls and chips, the
// actions with their dialogs, the note editor from the keyboard, and accessible names.
import assert from 'node:assert/strict'
import { CLOCK_START, screen } from './harness.mjs'
import { LLM_INFO, PRESETS, RUNTIME, SETTINGS, job } from './fixtures.mjs'

const NOW = new Date(CLOCK_START).getTime()
const MIN = 60_000

const row = (s, id) => s.page.locator(`[data-row="${id}"]`)
const card = (s, id) => row(s, id).locator('[data-card]')
const text = (locator) => locator.evaluate((el) => el.innerText.replace(/\s+/g, ' ').trim())

const LLM_READY = { ...LLM_INFO, models: LLM_INFO.models.map((m) => ({ ...m, installed: m.id === 'qwen7b' })) }
const PRESET_LIST = {
  presets: [...PRESETS.presets, { id: 'minutes', name: 'Протокол', instruction: '' }],
  defaultId: 'brief',
}

// A running job in a stage, started `minutes` ago.
const runningJob = (fields) =>
  job({ status: 'running', startedAt: NOW - 5 * MIN, stageStartedAt: NOW - MIN, createdAt: NOW - 10 * MIN, ...fields })

const GALLERY = [
  job({ id: 'queued', createdAt: NOW - 9 * MIN, presetId: 'brief' }),
  runningJob({ id: 'prepare', stage: null, stageStartedAt: null, startedAt: NOW - 65_000 }),
  runningJob({ id: 'transcribe', stage: 'transcribe', progress: 0.35, presetId: 'minutes', speakerCount: 3 }),
  runningJob({ id: 'diarize', stage: 'diarize', progress: 0.8495, speakerCount: 2 }),
  runningJob({ id: 'summarize', stage: 'summarize', progress: 0.925, presetId: 'brief', stageStartedAt: NOW - 30_000 }),
  job({
    id: 'done',
    status: 'done',
    progress: 1,
    hasTranscript: true,
    startedAt: NOW - 8 * MIN,
    finishedAt: NOW - 8 * MIN + 95_000,
    createdAt: NOW - 8 * MIN,
    note: 'Позвонить клиенту в пятницу',
    noteColor: 'sky',
  }),
  job({
    id: 'failed',
    status: 'failed',
    errorCode: 'file_missing',
    errorMessage: 'open /home/user/Записи/failed.wav: No such file or directory',
    createdAt: NOW - 7 * MIN,
  }),
  job({ id: 'odd-error', status: 'failed', errorCode: 'engine_exploded', createdAt: NOW - 6 * MIN }),
  job({ id: 'canceled', status: 'canceled', createdAt: NOW - 5 * MIN, speakerCount: 8 }),
]

const galleryAnswers = (fields = {}) => ({
  list_jobs: { ok: { jobs: GALLERY, state: 'running' } },
  runtime_info: { ok: { ...RUNTIME, backend: 'GPU+CPU' } },
  list_presets: { ok: PRESET_LIST },
  llm_info: { ok: LLM_READY },
  get_settings: { ok: { ...SETTINGS, parallelDiarization: false } },
  ...fields,
})

for (const lang of ['ru', 'en']) {
  screen(
    `rows-gallery-${lang}`,
    {
      answers: galleryAnswers(),
      storage: { 'zaltrin.lang': lang },
      clock: true,
      viewport: { width: 1300, height: 1100 },
      // Many rows in every state: the heaviest page of the screen tests.
    },
    async (s) => {
      await s.open()
      // The cache hands its answers on through timers of the page's clock.
      await s.clock.runFor(10)
      await row(s, 'canceled').waitFor()
      const ru = lang === 'ru'
      const status = (id) => text(row(s, id).locator('[data-status-column]'))

      // Waiting rows: a pill; a done one with its processing time.
      assert.equal(await status('queued'), ru ? 'В очереди' : 'Queued')
      assert.equal(await status('done'), ru ? 'Готово 1:35' : 'Done 1:35')
      assert.equal(await status('failed'), ru ? 'Ошибка' : 'Failed')
      assert.equal(await status('canceled'), ru ? 'Отменено' : 'Canceled')

      // Running rows: elapsed time, stage with the backend's tag, and the estimate or the dots.
      assert.equal(await status('prepare'), ru ? '1:05 Подготовка (GPU+CPU) Подготовка.' : '1:05 Preparing (GPU+CPU) Preparing.')
      assert.equal(
        await status('transcribe'),
        ru ? '5:00 Распознавание (GPU+CPU) ~1 мин' : '5:00 Transcription (GPU+CPU) ~1 min',
      )
      assert.equal(await status('diarize'), ru ? '5:00 Разметка (GPU+CPU) ~1 с' : '5:00 Diarization (GPU+CPU) ~1s')
      // The summary stage counts from its own start.
      assert.equal(await status('summarize'), ru ? '0:30 Конспект (GPU+CPU) ~30 с' : '0:30 Summary (GPU+CPU) ~30s')
      const stage = row(s, 'transcribe').locator('[data-stage]')
      assert.equal(await stage.getAttribute('title'), ru ? 'Распознавание (GPU+CPU)' : 'Transcription (GPU+CPU)')
      // The dots cycle 1, 2, 3, 1 every 400 ms; the clock ticks every second.
      const dots = row(s, 'prepare').locator('[data-dots]')
      assert.equal(await dots.getAttribute('data-dots'), '1')
      await s.clock.runFor(400)
      assert.equal(await dots.getAttribute('data-dots'), '2')
      await s.clock.runFor(800)
      assert.equal(await dots.getAttribute('data-dots'), '1')
      assert.match(await status('prepare'), /^1:06 /)

      // The subtitle: audio facts, or the error text with the back end's message as tooltip.
      const subtitle = (id) => row(s, id).locator('[data-player] button span').nth(1)
      assert.equal(
        await subtitle('queued').textContent(),
        ru ? '44,1 кГц · 16 бит · стерео · 3:00 · 10 МБ' : '44.1 kHz · 16 bit · stereo · 3:00 · 10 MB',
      )
      assert.equal(
        await subtitle('failed').textContent(),
        ru
          ? 'Файл не найден — возможно, его переместили или удалили. Уберите задачу из очереди или верните файл на место.'
          : 'The file is gone — it may have been moved or deleted. Remove the task from the queue or put the file back.',
      )
      assert.equal(await subtitle('failed').getAttribute('title'), GALLERY[6].errorMessage)
      assert.equal(await subtitle('odd-error').textContent(), ru ? 'Внутренняя ошибка' : 'Internal error')

      // Chips while running: speakers only where diarization applies, the preset cut to five characters.
      const chips = await row(s, 'transcribe').locator('[aria-label]').evaluateAll((els) =>
        els.filter((e) => e.tagName === 'SPAN').map((e) => [e.getAttribute('aria-label'), e.textContent]),
      )
      assert.deepEqual(
        chips,
        ru
          ? [
              ['Количество спикеров: 3', '3'],
              ['Пресет конспекта: Протокол', 'Прото…'],
            ]
          : [
              ['Number of speakers: 3', '3'],
              ['Summary preset: Протокол', 'Прото…'],
            ],
      )
      // A count set elsewhere above six is offered as one more entry.
      const options = await row(s, 'canceled')
        .locator('select[data-control="speakers"] option')
        .evaluateAll((os) => os.map((o) => o.textContent))
      assert.deepEqual(options, ru ? ['Отключено', 'Авто', '1', '2', '3', '4', '5', '6', '8'] : ['Off', 'Auto', '1', '2', '3', '4', '5', '6', '8'])

      // The looks: the running outline, the done tint, the done bar at 40 %.
      assert.match(await card(s, 'transcribe').getAttribute('class'), /row-running/)
      assert.match(await card(s, 'done').getAttribute('class'), /bg-emerald-50/)
      const bands = (id) =>
        row(s, id)
          .locator('[data-band]')
          .evaluateAll((els) => els.map((e) => [e.dataset.band, Math.round(parseFloat(e.style.width))]))
      // Sequential, with a summary: the active band 90 %, the others 5 % each.
      assert.deepEqual(await bands('diarize'), [
        ['emerald', 10],
        ['sky', 90],
      ])
      assert.deepEqual(await bands('transcribe'), [
        ['emerald', 90],
        ['sky', 5],
        ['violet', 5],
      ])
      assert.deepEqual(await bands('queued'), [
        ['emerald', 33],
        ['sky', 33],
        ['violet', 33],
      ])
      // Running with progress 0: an indeterminate stripe in the active band.
      assert.equal(await row(s, 'prepare').locator('.bar-indeterminate').count(), 1)
      // The note strip in its colour.
      assert.match(await row(s, 'done').locator('[data-note-strip]').getAttribute('class'), /bg-sky-50/)
      await s.shot(`rows-gallery-${lang}-shown`)
    },
  )
}

// Parallel diarization: the stage reads both, the bar is one gradient band.
screen(
  'rows-parallel',
  {
    answers: {
      list_jobs: { ok: { jobs: [runningJob({ id: 'p', stage: 'diarize', progress: 0.5 })], state: 'running' } },
      runtime_info: { ok: { ...RUNTIME, backend: 'CPU', asrRtfPar: 0.5, diarizeRtfPar: null } },
      get_settings: { ok: { ...SETTINGS, parallelDiarization: true } },
    },
    storage: { 'zaltrin.lang': 'en' },
    clock: true,
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(10)
    const status = row(s, 'p').locator('[data-status-column]')
    await status.waitFor()
    // No diarization rate: dots instead of an estimate; the CPU tag in amber.
    assert.equal(await text(status), '5:00 Transcription and diarization (CPU) Working.')
    assert.match(await row(s, 'p').locator('[data-stage-tag]').getAttribute('class'), /amber/)
    assert.deepEqual(
      await row(s, 'p')
        .locator('[data-band]')
        .evaluateAll((els) => els.map((e) => e.dataset.band)),
      ['gradient'],
    )
  },
)

// ---- actions ------------------------------------------------------------------------------------------

const ACTION_JOBS = [
  job({ id: 'fresh', createdAt: NOW - 3 * MIN }),
  job({ id: 'finished', status: 'done', hasTranscript: true, createdAt: NOW - 2 * MIN, progress: 1 }),
  runningJob({ id: 'busy', stage: 'transcribe', progress: 0.2 }),
]

screen(
  'rows-actions',
  {
    answers: {
      list_jobs: { ok: { jobs: ACTION_JOBS, state: 'idle' } },
      start_job: { ok: null },
      stop_current: { err: 'not implemented: stop_current' },
      remove_job: { ok: null },
    },
    dialogs: { confirm: [false, true, false, true, true] },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    await row(s, 'busy').waitFor()
    // While a job runs the queue is busy: neither Start nor Again.
    assert.equal(await row(s, 'fresh').locator('[data-action="start"]').isDisabled(), true)
    assert.equal(await row(s, 'finished').locator('[data-action="rerun"]').isDisabled(), true)
    assert.equal(await row(s, 'busy').locator('[data-action="remove"]').isDisabled(), true)

    // Stop: the button reads "Останавливаем…" until the job leaves running; a refused stop shows nothing.
    await row(s, 'busy').locator('[data-action="stop"]').click()
    const stop = row(s, 'busy').locator('[data-action="stop"]')
    assert.equal(await stop.textContent(), 'Останавливаем…')
    assert.equal(await stop.isDisabled(), true)
    assert.deepEqual(await s.calls('stop_current'), [{}])
    const canceled = { ...ACTION_JOBS[2], status: 'canceled' }
    await s.answer('list_jobs', { ok: { jobs: [...ACTION_JOBS.slice(0, 2), canceled], state: 'idle' } })
    await s.emit('job:updated', canceled)
    await s.page.locator('[data-row="busy"][data-status="canceled"]').waitFor()

    // Start without a question.
    await row(s, 'fresh').locator('[data-action="start"]').click()
    assert.deepEqual(await s.calls('start_job'), [{ id: 'fresh' }])

    // Again asks first: cancelled, then confirmed.
    const rerun = row(s, 'finished').locator('[data-action="rerun"]')
    await rerun.click()
    await rerun.click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'start_job').length === 2)
    const asked = (await s.dialogs()).filter((d) => d.op === 'confirm')
    assert.deepEqual(asked[0], {
      op: 'confirm',
      message: 'Прежний транскрипт «finished.wav» будет заменён.',
      options: { title: 'Обработать заново?', kind: 'warning', okLabel: 'Обработать', cancelLabel: 'Отмена' },
    })
    assert.deepEqual((await s.calls('start_job')).at(-1), { id: 'finished' })

    // Removal: a queued job without a transcript goes at once; with a transcript or Shift it asks.
    await row(s, 'fresh').locator('[data-action="remove"]').click()
    assert.deepEqual(await s.calls('remove_job'), [{ id: 'fresh', deleteFile: false }])
    await row(s, 'finished').locator('[data-action="remove"]').click()
    await row(s, 'fresh').locator('[data-action="remove"]').click({ modifiers: ['Shift'] })
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'remove_job').length === 2)
    const removals = (await s.dialogs()).filter((d) => d.op === 'confirm').slice(2)
    assert.deepEqual(
      removals.map((d) => [d.message, d.options.title, d.options.okLabel]),
      [
        [
          'Запись, транскрипт, конспект и индекс будут удалены из приложения. Аудиофайл на диске останется.',
          'Убрать запись?',
          'Удалить',
        ],
        [
          'Запись и её файл из хранилища будут удалены. Если файл лежит в другой папке, он останется.',
          'Убрать запись?',
          'Удалить',
        ],
      ],
    )
    assert.deepEqual((await s.calls('remove_job')).at(-1), { id: 'fresh', deleteFile: true })
  },
)

// By keys, Again (confirmed), Stop and Start hand the focus to their row's card: each turns into another
// button that is off meanwhile (Start while the queue is busy, Stop while stopping), and the focus would
// fall to the page. The stand-in back end: a start queues the job and runs the queue, a stop cancels the
// running job.
const keysScene = { jobs: [], state: 'idle' }
const setJob = (id, fields) => {
  keysScene.jobs = keysScene.jobs.map((j) => (j.id === id ? { ...j, ...fields } : j))
}
for (const lang of ['ru', 'en']) {
  screen(
    `rows-actions-keyboard-${lang}`,
    {
      answers: {
        list_jobs: () => ({ ok: keysScene }),
        start_job: ({ id }) => {
          setJob(id, { status: 'queued', progress: 0, finishedAt: null })
          keysScene.state = 'running'
          return { ok: null }
        },
        stop_current: () => {
          keysScene.jobs = keysScene.jobs.map((j) => (j.status === 'running' ? { ...j, status: 'canceled' } : j))
          keysScene.state = 'idle'
          return { ok: null }
        },
      },
      dialogs: { confirm: [true] },
      storage: { 'zaltrin.lang': lang },
    },
    async (s) => {
      keysScene.jobs = [
        job({ id: 'again', status: 'done', progress: 1, hasTranscript: true, createdAt: NOW - 2 * MIN }),
        job({ id: 'waiting', createdAt: NOW - 3 * MIN }),
      ]
      keysScene.state = 'idle'
      await s.open()
      await row(s, 'waiting').waitFor()
      const onCard = (id) =>
        s.page.waitForFunction((i) => document.activeElement?.matches(`[data-row="${i}"] [data-card]`), id)
      // The queue changed in the back end: the page reads it again.
      const changed = async (status) => {
        await s.emit('queue:changed')
        await s.page.waitForFunction((st) => document.querySelector('[data-row="again"]').dataset.status === st, status)
      }
      const steps = [
        ['again', 'rerun', 'queued', 'start'],
        ['again', 'stop', 'canceled', 'start'],
        ['waiting', 'start', 'queued', 'start'],
      ]
      for (const [id, action, status, after] of steps) {
        if (action === 'stop') {
          setJob('again', { status: 'running', stage: 'transcribe', startedAt: NOW, stageStartedAt: NOW })
          await changed('running')
        }
        await row(s, id).locator(`[data-action="${action}"]`).focus()
        await s.page.keyboard.press('Enter')
        // A stop reads nothing itself: the back end's events follow it.
        if (action === 'stop') await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'stop_current'))
        await s.emit('queue:changed')
        await s.page.waitForFunction(
          ([i, st]) => document.querySelector(`[data-row="${i}"]`).dataset.status === st,
          [id, status],
        )
        // The row's status can stand before the queue's state is read again (a queued job started stays
        // queued), so the button is waited for rather than looked at once.
        const disabledAfter = await s.page
          .waitForFunction(
            ([i, a, d]) => document.querySelector(`[data-row="${i}"] [data-action="${a}"]`)?.disabled === d,
            [id, after, action !== 'stop'],
          )
          .then(
            () => true,
            () => false,
          )
        assert.equal(disabledAfter, true, `${action}: the button after it`)
        await onCard(id)
        assert.equal(await s.page.evaluate(() => document.activeElement.matches(':focus-visible')), true)
        if (action === 'rerun') await s.shot(`rows-actions-keyboard-again-${lang}`)
      }
      assert.deepEqual(await s.calls('start_job'), [{ id: 'again' }, { id: 'waiting' }])
      assert.deepEqual(await s.calls('stop_current'), [{}])
    },
  )
}

// Without a ready model Start and Again are disabled and say why.
screen(
  'rows-no-model',
  {
    answers: {
      list_jobs: { ok: { jobs: ACTION_JOBS.slice(0, 2), state: 'idle' } },
      runtime_info: { ok: { ...RUNTIME, modelReady: false } },
    },
    storage: { 'zaltrin.lang': 'en' },
  },
  async (s) => {
    await s.open()
    await row(s, 'finished').waitFor()
    for (const [id, action] of [
      ['fresh', 'start'],
      ['finished', 'rerun'],
    ]) {
      const button = row(s, id).locator(`[data-action="${action}"]`)
      assert.equal(await button.isDisabled(), true)
      assert.equal(
        await button.getAttribute('title'),
        'No recognition model is selected or downloaded — choose one in settings.',
      )
    }
    // The speaker list follows the diarization switch, the preset list the summary model.
    const speakers = row(s, 'fresh').locator('select[data-control="speakers"]')
    const preset = row(s, 'fresh').locator('select[data-control="preset"]')
    assert.equal(await speakers.isDisabled(), false)
    assert.equal(await speakers.getAttribute('title'), 'Number of speakers: Auto')
    assert.equal(await preset.isDisabled(), true)
    assert.equal(await preset.getAttribute('title'), 'Download the summary model in settings')
  },
)

// The choices send their command; one the back end does not know yet changes nothing on screen.
screen(
  'rows-choices',
  {
    answers: {
      list_jobs: { ok: { jobs: [job({ id: 'j', presetId: 'brief' })], state: 'idle' } },
      list_presets: { ok: PRESET_LIST },
      llm_info: { ok: LLM_READY },
      get_settings: { ok: { ...SETTINGS, diarization: false } },
      set_job_preset: { err: 'not implemented: set_job_preset' },
      set_job_speaker_count: { err: 'not implemented: set_job_speaker_count' },
    },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    const preset = row(s, 'j').locator('select[data-control="preset"]')
    await preset.waitFor()
    assert.equal(await preset.getAttribute('title'), 'Пресет конспекта: Кратко')
    await preset.selectOption('minutes')
    await preset.selectOption('')
    assert.deepEqual(await s.calls('set_job_preset'), [
      { id: 'j', presetId: 'minutes' },
      { id: 'j', presetId: null },
    ])
    const speakers = row(s, 'j').locator('select[data-control="speakers"]')
    assert.equal(await speakers.isDisabled(), true)
    assert.equal(await speakers.getAttribute('title'), 'Разметка спикеров выключена в настройках')
    // The failed calls: the row shows the stored state again.
    await s.page.waitForFunction(() => document.querySelector('select[data-control="preset"]').value === 'brief')
  },
)

// ---- the note editor ----------------------------------------------------------------------------------

screen(
  'rows-note-keys',
  {
    answers: {
      list_jobs: {
        ok: {
          jobs: [
            job({ id: 'plain', createdAt: NOW - 2 * MIN }),
            job({ id: 'noted', createdAt: NOW - MIN, note: 'Старая заметка', noteColor: 'violet' }),
          ],
          state: 'idle',
        },
      },
      set_job_note: { ok: null },
    },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    await row(s, 'noted').waitFor()
    const box = () => s.page.locator('textarea')
    const notes = () => s.calls('set_job_note')

    // The note button from the keyboard opens the editor with the focus in the text box.
    await row(s, 'plain').locator('[data-action="note"]').focus()
    await s.page.keyboard.press('Enter')
    await box().waitFor()
    assert.equal(await box().evaluate((el) => el === document.activeElement), true)
    assert.equal(await box().getAttribute('placeholder'), 'Заметка к записи')
    assert.match(await text(row(s, 'plain').locator('[data-note-strip]')), /Enter — сохранить, Esc — отмена$/)
    await s.shot('rows-note-editor')
    // Shift+Enter breaks the line; Enter saves with the default colour.
    await s.page.keyboard.type('Позвонить')
    await s.page.keyboard.press('Shift+Enter')
    await s.page.keyboard.type('завтра')
    await s.page.keyboard.press('Enter')
    assert.deepEqual(await notes(), [{ id: 'plain', note: 'Позвонить\nзавтра', color: 'amber' }])
    assert.equal(await box().count(), 0)
    // The focus goes back to the note button.
    await s.page.waitForFunction(() => document.activeElement?.dataset.action === 'note')

    // Escape discards: nothing is sent and the text returns to the stored note.
    await row(s, 'noted').locator('[data-note-strip]').click()
    await box().fill('что-то другое')
    await s.page.keyboard.press('Escape')
    assert.equal(await box().count(), 0)
    assert.equal(await notes().then((n) => n.length), 1)
    assert.equal(await row(s, 'noted').locator('[data-note-strip]').textContent(), 'Старая заметка')

    // The strip from the keyboard; only the colour changes: the colour is stored.
    await row(s, 'noted').locator('[data-note-strip]').focus()
    await s.page.keyboard.press('Enter')
    await box().waitFor()
    const dots = row(s, 'noted').locator('[data-color]')
    assert.deepEqual(await dots.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), [
      'Янтарный',
      'Зелёный',
      'Голубой',
      'Фиолетовый',
      'Розовый',
      'Серый',
    ])
    assert.equal(await row(s, 'noted').locator('[data-color="violet"]').getAttribute('aria-pressed'), 'true')
    await row(s, 'noted').locator('[data-color="emerald"]').click()
    // The dot gives the focus back to the text box.
    assert.equal(await box().evaluate((el) => el === document.activeElement), true)
    await s.page.keyboard.press('Enter')
    assert.deepEqual((await notes()).at(-1), { id: 'noted', note: 'Старая заметка', color: 'emerald' })

    // Unchanged and saved: nothing is sent. Emptied and saved: the note is deleted with nulls.
    await row(s, 'noted').locator('[data-action="note"]').click()
    await s.page.keyboard.press('Enter')
    assert.equal((await notes()).length, 2)
    await row(s, 'noted').locator('[data-action="note"]').click()
    await box().fill('   ')
    await s.page.keyboard.press('Enter')
    assert.deepEqual((await notes()).at(-1), { id: 'noted', note: null, color: null })

    // The focus leaving the strip saves; moving inside it (to a colour dot) does not.
    await row(s, 'plain').locator('[data-action="note"]').click()
    await box().fill('Перезвонить')
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => document.activeElement.dataset.color), 'amber')
    assert.equal((await notes()).length, 3)
    await s.page.locator('#queue-sort').focus()
    assert.deepEqual((await notes()).at(-1), { id: 'plain', note: 'Перезвонить', color: 'amber' })
    assert.equal((await notes()).length, 4)
  },
)

// A change the back end refused is not lost without a word: the row shows the text of its error code, or
// the back end's text, and a refused note opens the editor again with what was written.
screen(
  'rows-refused',
  {
    answers: {
      list_jobs: {
        ok: {
          jobs: [
            job({ id: 'a', createdAt: NOW - 2 * MIN }),
            job({ id: 'b', createdAt: NOW - MIN, status: 'failed' }),
          ],
          state: 'idle',
        },
      },
      list_presets: { ok: PRESET_LIST },
      llm_info: { ok: LLM_READY },
      set_job_note: [{ err: 'database is locked' }, { ok: null }],
      set_job_preset: { err: 'no such preset: minutes' },
      set_job_speaker_count: { err: 'count out of range' },
      start_job: [{ err: 'file_missing' }, { err: 'model_missing' }],
    },
    storage: { 'zaltrin.lang': 'ru' },
  },
  async (s) => {
    await s.open()
    await row(s, 'b').waitFor()
    const failure = (id) => row(s, id).locator('[data-failure]')
    const box = () => row(s, 'a').locator('textarea')

    await row(s, 'a').locator('[data-action="note"]').click()
    await box().fill('Созвон в 15:00')
    await row(s, 'a').locator('[data-color="rose"]').click()
    await s.page.keyboard.press('Enter')
    await failure('a').waitFor()
    assert.equal(await failure('a').textContent(), 'database is locked')
    assert.equal(await box().inputValue(), 'Созвон в 15:00')
    assert.equal(await row(s, 'a').locator('[data-color="rose"]').getAttribute('aria-pressed'), 'true')
    await s.shot('rows-refused-note')
    // Saved again: the failure goes.
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => !document.querySelector('[data-row="a"] [data-failure]'))
    assert.deepEqual((await s.calls('set_job_note')).at(-1), { id: 'a', note: 'Созвон в 15:00', color: 'rose' })

    await row(s, 'a').locator('[data-control="preset"]').selectOption('minutes')
    await s.page.waitForFunction(() => document.querySelector('[data-row="a"] [data-failure]')?.textContent === 'no such preset: minutes')
    await row(s, 'a').locator('[data-control="speakers"]').selectOption('3')
    await s.page.waitForFunction(() => document.querySelector('[data-row="a"] [data-failure]')?.textContent === 'count out of range')

    // A job error code reads as its text; a missing model shows nothing here (the notice does).
    await row(s, 'b').locator('[data-action="start"]').click()
    await failure('b').waitFor()
    assert.equal(
      await failure('b').textContent(),
      'Файл не найден — возможно, его переместили или удалили. Уберите задачу из очереди или верните файл на место.',
    )
    await s.shot('rows-refused-start')
    await row(s, 'b').locator('[data-action="start"]').click()
    await s.page.waitForFunction(() => !document.querySelector('[data-row="b"] [data-failure]'))
    assert.equal((await s.calls('start_job')).length, 2)
  },
)

// Every control without a text of its own carries its tooltip as accessible name.
screen(
  'rows-accessible-names',
  { answers: galleryAnswers(), storage: { 'zaltrin.lang': 'en' } },
  async (s) => {
    await s.open()
    await row(s, 'canceled').waitFor()
    const nameless = await s.page.evaluate(() =>
      [...document.querySelectorAll('button, select, input, [role="button"]')]
        .filter((el) => !el.closest('[inert]'))
        .filter((el) => {
          const label = el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent.trim()
          const labelled = el.id && document.querySelector(`label[for="${el.id}"]`)
          return !label && !labelled && !el.closest('label')?.textContent.trim()
        })
        .map((el) => el.outerHTML.slice(0, 120)),
    )
    assert.deepEqual(nameless, [])
    assert.equal(await s.page.getByRole('button', { name: 'Note for this recording' }).count(), GALLERY.length)
    assert.equal(
      await s.page.getByRole('button', { name: 'Remove from the queue. Shift+click also deletes the file from storage.' }).count(),
      GALLERY.length,
    )
    assert.equal(await s.page.getByRole('button', { name: 'Play' }).count(), GALLERY.length)
    assert.equal(await s.page.getByRole('button', { name: 'Newest first' }).count(), 1)
    assert.equal(await s.page.getByRole('button', { name: 'Calendar' }).count(), 1)
  },
)

// The running stage label and its backend tag show whole at the window's minimum width (900 px) and at
// its default width, in both languages, with the longest label and every tag.
let tagBackend = 'GPU+CPU'
for (const [lang, width] of [
  ['ru', 900],
  ['en', 900],
  ['ru', 1100],
]) {
  screen(
    `rows-stage-tag-${lang}-${width}`,
    {
      answers: {
        list_jobs: {
          ok: {
            jobs: [
              runningJob({ id: 'long', stage: 'transcribe', progress: 0.2, presetId: 'minutes', speakerCount: 3 }),
            ],
            state: 'running',
          },
        },
        list_presets: { ok: PRESET_LIST },
        llm_info: { ok: LLM_READY },
        get_settings: { ok: { ...SETTINGS, parallelDiarization: true } },
        runtime_info: () => ({ ok: { ...RUNTIME, backend: tagBackend } }),
      },
      storage: { 'zaltrin.lang': lang },
      clock: true,
      viewport: { width, height: 400 },
    },
    async (s) => {
      const stage = s.page.locator('[data-stage]')
      for (const backend of ['GPU+CPU', 'CPU', 'Vulkan']) {
        tagBackend = backend
        if (backend === 'GPU+CPU') await s.open()
        else await s.emit('runtime:changed')
        await s.clock.runFor(10)
        const tag = backend === 'Vulkan' ? 'GPU' : backend
        const label = lang === 'ru' ? 'Распознавание и разметка' : 'Transcription and diarization'
        await s.page.waitForFunction((t) => document.querySelector('[data-stage]')?.textContent.endsWith(`(${t})`), tag)
        assert.equal(await text(stage), `${label} (${tag})`)
        // Nothing is cut off: the text takes no more room than its box, which lies inside the card.
        const fit = await stage.evaluate((el) => {
          const box = el.getBoundingClientRect()
          const card = el.closest('[data-card]').getBoundingClientRect()
          const cut = el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5
          return { clipped: cut, inside: box.right <= card.right }
        })
        assert.deepEqual(fit, { clipped: false, inside: true }, `${backend} at ${width} px`)
        if (backend === 'GPU+CPU') await s.shot(`rows-stage-tag-${lang}-${width}`)
      }
    },
  )
}
