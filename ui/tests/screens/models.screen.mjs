// The model blocks of the settings screen: the engine section (language, recommended card, Whisper
// block), the Whisper and summary-model rows with their download states (shown from the press of
// Download on), deletes, refusals that show nothing, the offline pack import, and all of it by keyboard.
import assert from 'node:assert/strict'
import { screen as harnessScreen } from './harness.mjs'
import { LLM_INFO, RUNTIME, SETTINGS, TRANSCRIBE_MODELS, WHISPER_MODELS, storedSettings } from './fixtures.mjs'

function screen(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options]
  harnessScreen(name, { ...options, answers: storedSettings(options.answers) }, fn)
}

const MB = 1024 * 1024
const text = (s, css) => s.page.locator(css).textContent()
const count = (s, css) => s.page.locator(css).count()

const calledTimes = (s, cmd, n) =>
  s.page.waitForFunction(
    ([c, k]) => window.__standIn.state.calls.filter((x) => x.kind === 'invoke' && x.cmd === c).length >= k,
    [cmd, n],
  )

async function openRecognition(s) {
  await s.open()
  await s.page.locator('#settings-button').click()
  await s.page.locator('#settings-recognition-toggle').click()
  await s.page.locator('#engine-section').waitFor()
}

async function lastSaved(s) {
  const all = await s.calls('update_settings')
  return all.at(-1)?.settings
}

const installedRows = (ids) => TRANSCRIBE_MODELS.map((m) => (ids.includes(m.id) ? { ...m, installed: true, sizeBytes: 230 * MB } : m))

// ---- the recommended card per language --------------------------------------------------------------

const CARD_TEXT = {
  ru: { ja: 'Японский', en: 'Английский', de: 'Немецкий', notSelected: 'Выберите модель (ниже), иначе очередь не запустится.', universal: 'Для этого языка отдельных моделей нет — используется Whisper.' },
  en: { ja: 'Japanese', en: 'English', de: 'German', notSelected: 'Choose a model (below), otherwise the queue will not start.', universal: 'This language has no dedicated models — Whisper is used.' },
}

for (const lang of ['ru', 'en']) {
  const x = CARD_TEXT[lang]
  screen(`models-card-languages-${lang}`, { storage: { 'zaltrin.lang': lang } }, async (s) => {
    await openRecognition(s)
    // Russian: the GigaAM card, its size the two hints summed; the Whisper block closed.
    await s.page.locator('#engine-card-gigaam').waitFor()
    assert.equal(await text(s, '#engine-card-gigaam-size'), lang === 'ru' ? '≈ 490 МБ' : '≈ 490 MB')
    assert.equal(await s.page.locator('#engine-whisper-toggle').getAttribute('aria-expanded'), 'false')
    assert.equal(await count(s, '#engine-not-selected'), 0)
    await s.shot(`models-card-gigaam-${lang}`)
    // Japanese: one save with the engine cleared, the warning, no card, the Whisper block open.
    await s.page.locator('#engine-language').selectOption({ label: x.ja })
    await calledTimes(s, 'update_settings', 1)
    assert.deepEqual(await lastSaved(s), { ...SETTINGS, language: 'ja', engine: '' })
    assert.equal(await text(s, '#engine-not-selected'), x.notSelected)
    assert.equal(await text(s, '#engine-universal-only'), x.universal)
    assert.equal(await s.page.locator('#engine-whisper-toggle').getAttribute('aria-expanded'), 'true')
    await s.page.locator('#whisper-turbo-q5').waitFor()
    // No usable GPU: no memory lines.
    assert.equal(await count(s, '[id$=-gpu]'), 0)
    await s.shot(`models-card-none-${lang}`)
    // English and German: the Parakeet cards; the Whisper block stays open.
    await s.page.locator('#engine-language').selectOption({ label: x.en })
    await s.page.locator('#engine-card-parakeet-v2').waitFor()
    assert.equal(await s.page.locator('#engine-whisper-toggle').getAttribute('aria-expanded'), 'true')
    await s.shot(`models-card-parakeet-v2-${lang}`)
    await s.page.locator('#engine-language').selectOption({ label: x.de })
    await s.page.locator('#engine-card-parakeet-v3').waitFor()
    await calledTimes(s, 'update_settings', 3)
    assert.deepEqual(await lastSaved(s), { ...SETTINGS, language: 'de', engine: '' })
    await s.shot(`models-card-parakeet-v3-${lang}`)
  })
}

// ---- GigaAM: two downloads shown as one -------------------------------------------------------------

screen(
  'models-gigaam-download',
  {
    answers: {
      get_settings: { ok: { ...SETTINGS, engine: '' } },
      download_gigaam: { ok: null },
      download_transcribe_model: { ok: null },
      cancel_gigaam_download: { ok: null },
      cancel_transcribe_download: { ok: null },
    },
  },
  async (s) => {
    await openRecognition(s)
    const card = '#engine-card-gigaam'
    await s.page.locator(`${card}-download`).click()
    await calledTimes(s, 'download_transcribe_model', 1)
    const order = (await s.calls()).map((c) => c.cmd).filter((c) => c.startsWith('download_'))
    assert.deepEqual(order, ['download_gigaam', 'download_transcribe_model'])
    assert.deepEqual(await s.calls('download_transcribe_model'), [{ id: 'gigaam-ctc' }])
    // One bar: (100 + 50) of (300 + 100) bytes.
    await s.emit('gigaam:progress', { downloaded: 100, total: 300, state: 'downloading', error: null })
    await s.emit('transcribe:progress', { id: 'gigaam-ctc', downloaded: 50, total: 100, state: 'downloading', error: null })
    await s.page.locator(`${card}-progress`).getByText('38%').waitFor()
    assert.equal(await s.page.locator(`${card}-bar`).evaluate((e) => e.style.width), '38%')
    await s.shot('models-gigaam-downloading-ru')
    // Cancel stops both.
    await s.page.locator(`${card}-cancel`).click()
    await calledTimes(s, 'cancel_transcribe_download', 1)
    assert.deepEqual(await s.calls('cancel_gigaam_download'), [{}])
    assert.deepEqual(await s.calls('cancel_transcribe_download'), [{ id: 'gigaam-ctc' }])
    // Verifying: its text, Cancel locked.
    await s.emit('transcribe:progress', { id: 'gigaam-ctc', downloaded: 100, total: 100, state: 'verifying', error: null })
    await s.page.locator(`${card}-progress`).getByText('Проверка').waitFor()
    assert.equal(await s.page.locator(`${card}-cancel`).isDisabled(), true)
    await s.answer('gigaam_info', { ok: { installed: true, sizeBytes: 255 * MB, sizeHintMb: 250 } })
    await s.answer('list_transcribe_models', { ok: installedRows(['gigaam-ctc']) })
    await s.emit('transcribe:progress', { id: 'gigaam-ctc', downloaded: 100, total: 100, state: 'done', error: null })
    // The GGUF model's end reloads its list, the runtime and the first-run answer.
    await calledTimes(s, 'list_transcribe_models', 2)
    await calledTimes(s, 'first_run_needed', 2)
    await s.emit('gigaam:progress', { downloaded: 300, total: 300, state: 'extracting', error: null })
    await s.page.locator(`${card}-progress[data-state=extracting]`).getByText('Распаковка').waitFor()
    await s.shot('models-gigaam-extracting-ru')
    await s.emit('gigaam:progress', { downloaded: 300, total: 300, state: 'done', error: null })
    await s.page.locator(`${card}-size`).getByText('Скачано · 485 МБ').waitFor()
    // Installed: the radio button unlocks and chooses it.
    await s.page.locator('#engine-gigaam').check()
    await calledTimes(s, 'update_settings', 1)
    assert.equal((await lastSaved(s)).engine, 'gigaam')
    await s.page.locator('#engine-not-selected').waitFor({ state: 'detached' })
    await s.shot('models-gigaam-installed-ru')
  },
)

// ---- Whisper rows in every state --------------------------------------------------------------------

const WHISPER_ROWS = [
  { ...WHISPER_MODELS[0], installed: true, sizeBytes: 574 * MB },
  WHISPER_MODELS[1],
  WHISPER_MODELS[2],
  { id: 'base', sizeHintMb: 142, sizeBytes: 0, installed: false, gpuMb: 500 },
  { id: 'small', sizeHintMb: 466, sizeBytes: 0, installed: false, gpuMb: 1000 },
]

for (const lang of ['ru', 'en']) {
  screen(
    `models-whisper-rows-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        get_settings: { ok: { ...SETTINGS, language: 'ja', engine: 'whisper' } },
        runtime_info: { ok: { ...RUNTIME, vramMb: 2048 } },
        list_models: { ok: WHISPER_ROWS },
      },
    },
    async (s) => {
      await openRecognition(s)
      await s.page.locator('#whisper-turbo-q5').waitFor()
      // The selected, installed model: radio on, emerald frame, size of its file; its GPU line.
      assert.equal(await s.page.locator('#whisper-turbo-q5-radio').isChecked(), true)
      assert.equal(await s.page.locator('#whisper-turbo-q5').getAttribute('data-tone'), 'chosen')
      assert.equal(await text(s, '#whisper-turbo-q5-size'), lang === 'ru' ? 'Скачано · 574 МБ' : 'Downloaded · 574 MB')
      assert.equal(
        await text(s, '#whisper-turbo-q5-gpu'),
        lang === 'ru'
          ? 'Для GPU нужно ~2,7 ГБ, у вас 2,0 ГБ — пойдёт на CPU'
          : 'Needs ~2.7 GB on GPU, you have 2.0 GB — will run on CPU',
      )
      assert.equal(await s.page.locator('#whisper-turbo-radio').isDisabled(), true)
      // turbo downloading, large verifying, base failed, small not installed.
      await s.emit('model:progress', { id: 'turbo', downloaded: 30 * MB, total: 100 * MB, state: 'downloading', error: null })
      await s.emit('model:progress', { id: 'large', downloaded: 100, total: 100, state: 'verifying', error: null })
      await s.emit('model:progress', { id: 'base', downloaded: 0, total: null, state: 'error', error: 'HTTP status 404' })
      await s.page.locator('#whisper-turbo-progress').getByText('30%').waitFor()
      await s.page.locator('#whisper-large-progress').getByText(lang === 'ru' ? 'Проверка' : 'Verifying').waitFor()
      assert.equal(await s.page.locator('#whisper-large-cancel').isDisabled(), true)
      const failed = s.page.locator('#whisper-base-failed')
      assert.equal(await failed.textContent(), `${lang === 'ru' ? 'Ошибка загрузки' : 'Download failed'}: HTTP status 404`)
      assert.equal(await failed.getAttribute('title'), 'HTTP status 404')
      assert.equal(await failed.evaluate((e) => e.className.includes('text-red-600')), true)
      assert.equal(await text(s, '#whisper-small-size'), lang === 'ru' ? '≈ 466 МБ' : '≈ 466 MB')
      assert.equal(await text(s, '#whisper-turbo-q5 p:first-child'), 'turbo q5')
      // The failure reloaded the list.
      await calledTimes(s, 'list_models', 2)
      await s.shot(`models-whisper-rows-${lang}`)
    },
  )
}

// ---- deletes ----------------------------------------------------------------------------------------

screen(
  'models-delete',
  {
    answers: {
      gigaam_info: { ok: { installed: true, sizeBytes: 255 * MB, sizeHintMb: 250 } },
      list_transcribe_models: { ok: installedRows(['gigaam-ctc']) },
      list_models: { ok: [{ ...WHISPER_MODELS[0], installed: true, sizeBytes: 574 * MB }] },
      delete_gigaam: { ok: null },
      delete_transcribe_model: { ok: null },
      delete_model: { ok: null },
    },
    dialogs: { confirm: [false, true, true] },
  },
  async (s) => {
    await openRecognition(s)
    await s.page.locator('#engine-card-gigaam-delete').click()
    // Cancelled: nothing.
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.kind === 'dialog'))
    await s.page.locator('#engine-card-gigaam-delete').click()
    await calledTimes(s, 'update_settings', 1)
    const [asked] = await s.dialogs()
    assert.deepEqual(asked, {
      op: 'confirm',
      message: '«GigaAM» будет удалена с диска. Скачать её снова можно в любой момент.',
      options: { title: 'Удалить?', kind: 'warning', okLabel: 'Удалить', cancelLabel: 'Отмена' },
    })
    assert.deepEqual(await s.calls('delete_gigaam'), [{}])
    assert.deepEqual(await s.calls('delete_transcribe_model'), [{ id: 'gigaam-ctc' }])
    // It was the chosen engine: the engine is cleared.
    assert.deepEqual(await lastSaved(s), { ...SETTINGS, engine: '' })
    await calledTimes(s, 'gigaam_info', 2)
    // Deleting the selected Whisper model leaves the engine setting alone.
    await s.page.locator('#engine-whisper-toggle').click()
    await s.page.locator('#whisper-turbo-q5-delete').click()
    await calledTimes(s, 'delete_model', 1)
    assert.deepEqual(await s.calls('delete_model'), [{ id: 'turbo-q5' }])
    assert.equal((await s.dialogs())[2].message, '«turbo-q5» будет удалена с диска. Скачать её снова можно в любой момент.')
    await calledTimes(s, 'list_models', 2)
    await calledTimes(s, 'first_run_needed', 2)
    assert.equal((await s.calls('update_settings')).length, 1)
  },
)

// ---- a download shows from the press on; refusals show nothing ---------------------------------------

const DOWNLOADING = { ru: 'Скачивание', en: 'Downloading' }

for (const lang of ['ru', 'en']) {
  screen(
    `models-download-pressed-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        download_gigaam: { ok: null },
        download_transcribe_model: { ok: null },
        cancel_gigaam_download: { ok: null },
        cancel_transcribe_download: { ok: null },
        list_models: { ok: [{ ...WHISPER_MODELS[0], installed: true, sizeBytes: 574 * MB }, WHISPER_MODELS[1]] },
        download_model: { err: 'already downloading' },
        select_model: { err: 'unknown model' },
        download_llm: { err: 'not implemented: download_llm' },
      },
    },
    async (s) => {
      await openRecognition(s)
      const card = '#engine-card-gigaam'
      // The downloads are taken, but the downloader sends nothing while it connects: the card shows the
      // download at once, with an empty bar and its Cancel button in place of Download.
      await s.page.locator(`${card}-download`).click()
      await s.page.locator(`${card}-progress`).getByText(DOWNLOADING[lang]).waitFor()
      assert.equal(await s.page.locator(`${card}-bar`).evaluate((e) => e.style.width), '0%')
      assert.equal(await s.page.locator(`${card}-cancel`).isEnabled(), true)
      assert.equal(await count(s, `${card}-download`), 0)
      await calledTimes(s, 'download_transcribe_model', 1)
      await s.shot(`models-download-connecting-${lang}`)
      // The first payload takes over: 100 of 300 bytes of the archive, the GGUF model not yet reporting.
      await s.emit('gigaam:progress', { downloaded: 100, total: 300, state: 'downloading', error: null })
      await s.page.locator(`${card}-progress`).getByText('33%').waitFor()
      // Cancel before the GGUF model ever reported: both downloads are cancelled and the card is as before.
      await s.page.locator(`${card}-cancel`).click()
      await calledTimes(s, 'cancel_transcribe_download', 1)
      await s.emit('gigaam:progress', { downloaded: 100, total: 300, state: 'canceled', error: null })
      await s.page.locator(`${card}-download`).waitFor()
      assert.equal(await count(s, `${card}-progress`), 0)

      // Refused commands show no message and leave the row as it was.
      await s.page.locator('#engine-whisper-toggle').click()
      await s.page.locator('#whisper-turbo-download').click()
      await calledTimes(s, 'download_model', 1)
      await s.page.locator('#whisper-turbo-download').waitFor()
      assert.equal(await count(s, '#whisper-turbo-progress'), 0)
      await s.page.locator('#whisper-turbo-q5-radio').check()
      await calledTimes(s, 'select_model', 1)
      // The engine choice and the model selection went out together.
      assert.equal((await lastSaved(s)).engine, 'whisper')
      await s.page.locator('#settings-summary-toggle').click()
      await s.page.locator('#llm-qwen17b-download').click()
      await calledTimes(s, 'download_llm', 1)
      await s.page.locator('#llm-qwen17b-download').waitFor()
      // Each refusal goes to the console under its command's name, and once it has, no screen shows it.
      await s.warned('download_model failed: already downloading')
      await s.warned('select_model failed: unknown model')
      await s.warned('download_llm failed: not implemented: download_llm')
      await s.settled()
      for (const refusal of ['already downloading', 'unknown model', 'not implemented']) {
        assert.equal(await s.page.getByText(refusal).count(), 0, refusal)
      }
      assert.equal(await count(s, '[role=alert]'), 0)
      await s.shot(`models-refusals-silent-${lang}`)
    },
  )
}

// ---- the summary-model list -------------------------------------------------------------------------

screen(
  'models-summary-list',
  {
    answers: {
      runtime_info: { ok: { ...RUNTIME, vramMb: 4096 } },
      llm_info: {
        ok: { ...LLM_INFO, models: [LLM_INFO.models[0], { ...LLM_INFO.models[1], installed: true }], selected: 'qwen7b' },
      },
      download_llm: { ok: null },
    },
  },
  async (s) => {
    await openRecognition(s)
    await s.page.locator('#settings-summary-toggle').click()
    await s.page.locator('#llm-qwen7b').waitFor()
    assert.equal(await s.page.locator('#llm-qwen7b').getAttribute('data-tone'), 'chosen')
    assert.equal(await text(s, '#llm-qwen7b-size'), 'Скачано')
    assert.equal(await text(s, '#llm-qwen7b-gpu'), 'Для GPU нужно ~5,5 ГБ, у вас 4,0 ГБ — часть слоёв уйдёт на CPU')
    assert.equal(await count(s, '#llm-qwen17b-gpu'), 0)
    // A model not downloaded can be chosen; once the back end names it, its row is red.
    await s.answer('llm_info', {
      ok: { ...LLM_INFO, models: [LLM_INFO.models[0], { ...LLM_INFO.models[1], installed: true }], selected: 'qwen17b' },
    })
    await s.page.getByRole('radio', { name: 'Qwen3 1.7B' }).click()
    await calledTimes(s, 'update_settings', 1)
    assert.equal((await lastSaved(s)).llmModel, 'qwen17b')
    await s.page.locator('#llm-qwen17b[data-tone=missing]').waitFor()
    assert.equal(await s.page.locator('#llm-qwen17b-radio').isChecked(), true)
    await s.shot('models-summary-missing-ru')
    // Its download, once done, chooses it again (through the same saving routine).
    await s.page.locator('#llm-qwen17b-download').click()
    await s.emit('llm:progress', { id: 'qwen17b', downloaded: 10, total: null, state: 'downloading', error: null })
    await s.page.locator('#llm-qwen17b-progress').getByText('Скачивание').waitFor()
    // A failure shows in the row of a model not on disk; the installed one shows none (a pack or a later
    // download may have brought it since its failure).
    await s.emit('llm:progress', { id: 'qwen17b', downloaded: 10, total: null, state: 'error', error: 'disk full' })
    await s.page.locator('#llm-qwen17b-failed').getByText('Ошибка загрузки: disk full').waitFor()
    await s.emit('llm:progress', { id: 'qwen7b', downloaded: 0, total: null, state: 'error', error: 'disk full' })
    assert.equal(await count(s, '#llm-qwen7b-failed'), 0)
    await s.page.locator('#llm-qwen17b-download').click()
    await s.emit('llm:progress', { id: 'qwen17b', downloaded: 10, total: null, state: 'downloading', error: null })
    await s.emit('llm:progress', { id: 'qwen17b', downloaded: 10, total: 10, state: 'done', error: null })
    await calledTimes(s, 'update_settings', 2)
    assert.equal((await lastSaved(s)).llmModel, 'qwen17b')
    await s.shot('models-summary-rows-ru')
  },
)

// A language choice and a quick card click, the first still on its way: the second is built on it.
screen(
  'models-saves-in-turn',
  {
    answers: {
      update_settings: { pending: true },
      list_transcribe_models: { ok: installedRows(['parakeet-v2']) },
    },
  },
  async (s) => {
    await openRecognition(s)
    await s.page.locator('#engine-language').selectOption({ label: 'Английский' })
    await s.page.locator('#engine-parakeet-v2').check()
    await calledTimes(s, 'update_settings', 1)
    await s.settle('update_settings', { ok: null })
    await calledTimes(s, 'update_settings', 2)
    await s.settle('update_settings', { ok: null })
    assert.deepEqual(await s.calls('update_settings'), [
      { settings: { ...SETTINGS, language: 'en', engine: '' } },
      { settings: { ...SETTINGS, language: 'en', engine: 'parakeet-v2' } },
    ])
  },
)

// ---- the pack import --------------------------------------------------------------------------------

for (const lang of ['ru', 'en']) {
  const x =
    lang === 'ru'
      ? { busy: 'Импортируем…', done: 'Установлено: 3, пропущено: 1 · Неизвестных файлов: 2' }
      : { busy: 'Importing…', done: 'Installed: 3, skipped: 1 · Unknown files: 2' }
  screen(
    `models-pack-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: { import_model_pack: [{ pending: true }, { err: 'not implemented: import_model_pack' }] },
      dialogs: { open: [null, '/home/user/pack.zip', '/home/user/Пакет'] },
    },
    async (s) => {
      await s.open()
      await s.page.locator('#settings-button').click()
      await s.page.locator('#settings-tab-app').click()
      // Nothing chosen: nothing happens.
      await s.page.locator('#pack-import-zip').click()
      await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.kind === 'dialog'))
      await s.page.locator('#pack-import-zip').click()
      await calledTimes(s, 'import_model_pack', 1)
      assert.deepEqual(await s.calls('import_model_pack'), [{ dir: '/home/user/pack.zip' }])
      assert.deepEqual((await s.dialogs())[1].options, { multiple: false, filters: [{ name: 'ZIP', extensions: ['zip'] }] })
      // Busy: both links locked, the file being copied.
      await s.page.locator('#pack-import-zip').getByText(x.busy).waitFor()
      assert.equal(await s.page.locator('#pack-import-folder').isDisabled(), true)
      await s.emit('pack:progress', { name: 'ggml-large-v3.bin', done: 5, total: 10, state: 'copying', error: null })
      await s.page.locator('#pack-import-progress').getByText('ggml-large-v3.bin: 50%').waitFor()
      await s.shot(`models-pack-busy-${lang}`)
      const before = (await s.calls('first_run_needed')).length
      await s.settle('import_model_pack', { ok: { installed: 3, skipped: 1, unknown: 2 } })
      const result = s.page.locator('#pack-import-result')
      await result.waitFor()
      assert.equal(await result.textContent(), x.done)
      assert.equal(await result.evaluate((e) => e.className.includes('text-emerald-700')), true)
      await calledTimes(s, 'first_run_needed', before + 1)
      await s.shot(`models-pack-result-${lang}`)
      // A folder; the refusal shows unchanged, in red, in place of the result.
      await s.page.locator('#pack-import-folder').click()
      const error = s.page.locator('#pack-import-error')
      await error.waitFor()
      assert.deepEqual((await s.dialogs())[2].options, { directory: true })
      assert.deepEqual((await s.calls('import_model_pack'))[1], { dir: '/home/user/Пакет' })
      assert.equal(await error.textContent(), 'not implemented: import_model_pack')
      assert.equal(await error.evaluate((e) => e.className.includes('text-red-600')), true)
      assert.equal(await count(s, '#pack-import-result'), 0)
      await s.shot(`models-pack-error-${lang}`)
      // A dialog the shell cannot show counts as cancelled; the failure goes to the console.
      await s.page.evaluate(() => {
        window.__zaltrin.dialog.open = () => Promise.reject('no display')
      })
      await s.page.locator('#pack-import-zip').click()
      await s.warned('dialog.open failed: no display')
      assert.equal((await s.calls('import_model_pack')).length, 2)
      assert.equal(await error.textContent(), 'not implemented: import_model_pack')
    },
  )
}

// ---- keyboard ---------------------------------------------------------------------------------------

screen(
  'models-keyboard',
  {
    answers: {
      get_settings: { ok: { ...SETTINGS, language: 'ja', engine: '' } },
      list_models: { ok: [{ ...WHISPER_MODELS[0], installed: true, sizeBytes: 574 * MB }, WHISPER_MODELS[1]] },
      select_model: { ok: null },
      download_model: { ok: null },
    },
  },
  async (s) => {
    await openRecognition(s)
    const k = s.page.keyboard
    // The selector: focused and changed with the arrow keys.
    await s.page.locator('#engine-language').focus()
    await k.press('ArrowDown')
    await calledTimes(s, 'update_settings', 1)
    assert.equal((await lastSaved(s)).language, 'ko')
    // The Whisper block's toggle closes and opens with Enter.
    await s.page.locator('#engine-whisper-toggle').focus()
    await k.press('Enter')
    await s.page.locator('#engine-whisper').waitFor({ state: 'detached' })
    await k.press('Enter')
    await s.page.locator('#whisper-turbo-q5').waitFor()
    // Tab reaches the radio button; Space chooses it.
    await k.press('Tab')
    assert.equal(await s.page.evaluate(() => document.activeElement?.id), 'whisper-turbo-q5-radio')
    await k.press('Space')
    await calledTimes(s, 'select_model', 1)
    assert.deepEqual(await s.calls('select_model'), [{ id: 'turbo-q5' }])
    // Tab on to the next row's Download button (the locked radio is skipped); Enter presses it.
    await k.press('Tab')
    await k.press('Tab')
    assert.equal(await s.page.evaluate(() => document.activeElement?.id), 'whisper-turbo-download')
    await k.press('Enter')
    await calledTimes(s, 'download_model', 1)
    assert.deepEqual(await s.calls('download_model'), [{ id: 'turbo' }])
  },
)
