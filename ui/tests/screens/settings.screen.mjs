// The settings screen: tabs, the one saving routine, opening at a focus, the processing, output, app
// and advanced tabs with the presets editor, the Watching tab and the search tab.
import assert from 'node:assert/strict'
import { screen as harnessScreen } from './harness.mjs'
import { LLM_INFO, SETTINGS, storedSettings } from './fixtures.mjs'

function screen(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options]
  harnessScreen(name, { ...options, answers: storedSettings(options.answers) }, fn)
}

// Opening at a focus (SettingsScreen.tsx): the flash's length, and the lookup of the element to flash.
const FLASH_MS = 1600
const LOOKUP_EVERY_MS = 60
const LOOKUP_RETRIES = 10

const count = (s, css) => s.page.locator(css).count()
const text = (s, css) => s.page.locator(css).textContent()
const checked = (s, css) => s.page.locator(css).getAttribute('aria-checked')

async function openSettings(s, tab) {
  await s.open()
  await s.page.locator('#settings-button').click()
  await s.page.locator('#settings-tab-panel').waitFor()
  if (tab) await s.page.locator(`#settings-tab-${tab}`).click()
}

// Waits until `cmd` has been called `n` times in all.
const calledTimes = (s, cmd, n) =>
  s.page.waitForFunction(
    ([c, k]) => window.__standIn.state.calls.filter((x) => x.kind === 'invoke' && x.cmd === c).length >= k,
    [cmd, n],
  )

// The commands called after the `from`-th call, names only.
const namesSince = async (s, from) => (await s.calls()).slice(from).map((c) => c.cmd)

const installedLlm = { ...LLM_INFO, models: LLM_INFO.models.map((m) => ({ ...m, installed: true })) }

const EMBEDDINGS_MODEL = {
  id: 'e5-small',
  title: 'Multilingual E5 Small',
  sizeMb: 118,
  dims: 384,
  installed: true,
  indexedJobs: 0,
  totalJobs: 5,
}
const EMBEDDINGS_STATUS = {
  installed: true,
  downloading: false,
  indexedJobs: 0,
  totalJobs: 5,
  indexing: false,
  model: 'e5-small',
}
const SEARCH_ANSWERS = {
  embeddings_status: { ok: EMBEDDINGS_STATUS },
  embedding_models: { ok: [EMBEDDINGS_MODEL] },
}
const FOLDER_ANSWERS = { folders_available: { ok: [] } }

// ---- every tab, in both languages -------------------------------------------------------------------

for (const lang of ['ru', 'en']) {
  const LABELS =
    lang === 'ru'
      ? ['Слежение', 'Обработка', 'Поиск', 'Результаты', 'Приложение', 'Дополнительно']
      : ['Watching', 'Processing', 'Search', 'Output', 'App', 'Advanced']
  screen(
    `settings-tabs-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        ...SEARCH_ANSWERS,
        llm_info: { ok: installedLlm },
        get_settings: {
          ok: {
            ...SETTINGS,
            diarizationSpeakers: 8,
            autoExportFormats: ['docx', 'md'],
            watchEnabled: true,
            watchFolders: [
              { path: '/home/user/Диктофон', recursive: true, copyToWork: true, deleteSource: true },
              { path: '/media/usb/Записи с очень длинным названием папки', recursive: false, copyToWork: false, deleteSource: false },
            ],
          },
        },
        folders_available: { ok: [true, false] },
      },
    },
    async (s) => {
      await openSettings(s)
      // The advanced tab is listed only in the advanced mode.
      assert.deepEqual(await s.page.getByRole('tab').allTextContents(), LABELS.slice(0, 5))
      assert.equal(await s.page.getByRole('tab', { selected: true }).textContent(), LABELS[1])
      for (const id of ['settings-recognition', 'settings-speakers', 'settings-summary']) {
        await s.page.locator(`#${id}-toggle`).click()
      }
      await s.page.locator('#settings-presets').waitFor()
      // A stored count of 8 is offered after 6.
      const counts = await s.page.locator('#settings-speaker-count option').allTextContents()
      assert.deepEqual(counts.slice(1), ['1', '2', '3', '4', '5', '6', '8'])
      await s.shot(`settings-processing-${lang}`)
      await s.page.locator('#settings-scroll').evaluate((e) => e.scrollTo(0, e.scrollHeight))
      await s.shot(`settings-processing-bottom-${lang}`)
      for (const tab of ['folders', 'search', 'output', 'app']) {
        await s.page.locator(`#settings-tab-${tab}`).click()
        await s.page.locator(`#settings-tab-panel[data-tab=${tab}]`).waitFor()
        if (tab === 'search') await s.page.locator('#settings-semantic-status').waitFor()
        if (tab === 'folders') {
          await s.page.locator('#settings-watch-folders').getByText(lang === 'ru' ? 'Папка недоступна' : 'Folder is unavailable').waitFor()
        }
        await s.shot(`settings-${tab}-${lang}`)
      }
      // Ten clicks on the logo bring the advanced tab, after the others.
      for (let i = 0; i < 10; i++) await s.page.locator('#logo').click()
      await s.page.locator('#settings-button').click()
      assert.deepEqual(await s.page.getByRole('tab').allTextContents(), LABELS)
      await s.page.locator('#settings-tab-advanced').click()
      await s.shot(`settings-advanced-${lang}`)
    },
  )
}

// ---- saving -----------------------------------------------------------------------------------------

screen('settings-save-sends-whole-record', async (s) => {
  await openSettings(s)
  const before = (await s.calls()).length
  await s.page.locator('#settings-watch-auto-start').click()
  await calledTimes(s, 'runtime_info', 2)
  assert.deepEqual(await s.calls('update_settings'), [{ settings: { ...SETTINGS, watchAutoStart: true } }])
  const after = await namesSince(s, before)
  assert.equal(after[0], 'update_settings')
  assert.ok(after.includes('get_settings') && after.includes('runtime_info'), after.join(' '))
  assert.equal(await checked(s, '#settings-watch-auto-start'), 'true')
})

// A second change made while the first is on its way is built on the first: neither undoes the other.
screen('settings-saves-in-turn', { answers: { update_settings: { pending: true } } }, async (s) => {
  await openSettings(s, 'app')
  await s.page.locator('#settings-gpu').click()
  await s.page.locator('#settings-cpu-max').click()
  await calledTimes(s, 'update_settings', 1)
  // Both show at once; the second waits for the first.
  assert.equal(await checked(s, '#settings-gpu'), 'false')
  assert.equal(await s.page.locator('#settings-cpu-max').getAttribute('aria-pressed'), 'true')
  assert.equal((await s.calls('update_settings')).length, 1)
  await s.settle('update_settings', { ok: null })
  await calledTimes(s, 'update_settings', 2)
  await s.settle('update_settings', { ok: null })
  assert.deepEqual(await s.calls('update_settings'), [
    { settings: { ...SETTINGS, gpu: false } },
    { settings: { ...SETTINGS, gpu: false, cpuLoad: 'max' } },
  ])
})

for (const lang of ['ru', 'en']) {
  screen(
    `settings-save-rejected-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: { update_settings: [{ err: 'not implemented: update_settings' }, { ok: null }] },
    },
    async (s) => {
      await openSettings(s, 'app')
      await s.page.locator('#settings-tray').click()
      const error = s.page.locator('#settings-save-error')
      await error.waitFor()
      assert.equal(await error.textContent(), 'not implemented: update_settings')
      assert.equal(await error.evaluate((e) => e.className.includes('text-red-600')), true)
      // The stored value is back on screen, and the settings were read again.
      assert.equal(await checked(s, '#settings-tray'), 'false')
      await calledTimes(s, 'get_settings', 2)
      await s.shot(`settings-refusal-shown-${lang}`)
      // The next taken save clears the text.
      await s.page.locator('#settings-autostart').click()
      await error.waitFor({ state: 'detached' })
    },
  )
}

// ---- opening at a focus -----------------------------------------------------------------------------

screen('settings-focus-parallel', async (s) => {
  await s.open()
  // The page notes when the block gains and loses the flash, at the moment its class list changes (an
  // observer would run only at the end of the task that added it, late on a busy machine). As the flash
  // comes on, it sets two timers of its own, one a little shorter and one a little longer than the flash:
  // the page runs its timers in the order they fall due however late it runs, so the flash lasted its
  // time when it goes off between the two.
  await s.page.evaluate(
    ([shorter, longer]) => {
      window.__flash = []
      const { add, remove } = DOMTokenList.prototype
      const noted = (change, on) =>
        function (...names) {
          const element = document.getElementById('settings-parallel')
          const before = element?.classList.contains('settings-flash') ?? false
          change.apply(this, names)
          const after = element?.classList.contains('settings-flash') ?? false
          if (before === after || after !== on) return
          window.__flash.push(on ? 'on' : 'off')
          if (on) {
            setTimeout(() => window.__flash.push('shorter'), shorter)
            setTimeout(() => window.__flash.push('longer'), longer)
          }
        }
      DOMTokenList.prototype.add = noted(add, true)
      DOMTokenList.prototype.remove = noted(remove, false)
    },
    [FLASH_MS - 50, FLASH_MS + 400],
  )
  await s.page.locator('#status-parallel').click()
  const block = s.page.locator('#settings-parallel')
  await block.waitFor()
  assert.equal(await s.page.locator('#settings-speakers-toggle').getAttribute('aria-expanded'), 'true')
  assert.equal(await s.page.locator('#settings-summary-toggle').getAttribute('aria-expanded'), 'false')
  await s.page.waitForFunction(() => window.__flash.length >= 1)
  await s.shot('settings-focus-parallel-flash')
  await s.page.waitForFunction(() => window.__flash.length === 4)
  assert.deepEqual(await s.page.evaluate(() => window.__flash), ['on', 'shorter', 'off', 'longer'])
})

screen('settings-focus-model', { viewport: { width: 1100, height: 420 } }, async (s) => {
  await s.open()
  await s.page.locator('#status-model').click()
  await s.page.locator('#settings-recognition-models').waitFor({ state: 'attached' })
  assert.equal(await s.page.locator('#settings-recognition-toggle').getAttribute('aria-expanded'), 'true')
  assert.equal(await s.page.locator('#settings-speakers-toggle').getAttribute('aria-expanded'), 'false')
  // The lookup of "settings-model" gives up after ten more tries; nothing is scrolled or flashed.
  await s.quiet(LOOKUP_EVERY_MS, LOOKUP_RETRIES + 1)
  assert.equal(await s.page.locator('#settings-scroll').evaluate((e) => e.scrollTop), 0)
  assert.equal(await count(s, '.settings-flash'), 0)
})

screen('settings-focus-performance', async (s) => {
  await s.open()
  await s.page.locator('#status-backend').click()
  await s.page.locator('#settings-performance.settings-flash').waitFor()
  assert.equal(await s.page.getByRole('tab', { selected: true }).getAttribute('id'), 'settings-tab-app')
})

// ---- processing tab ---------------------------------------------------------------------------------

screen('settings-summary-model-missing', async (s) => {
  await openSettings(s)
  await s.page.locator('#settings-summary-toggle').click()
  const sw = s.page.locator('#settings-summarize')
  await s.page.getByText('Сначала скачайте модель ниже: без неё конспект не собрать.').waitFor()
  assert.equal(await checked(s, '#settings-summarize'), 'false')
  assert.equal(await sw.isDisabled(), true)
  await sw.click({ force: true })
  assert.deepEqual(await s.calls('update_settings'), [])
  await s.shot('settings-summary-model-missing-ru')
})

screen(
  'settings-speakers',
  { answers: { get_settings: { ok: { ...SETTINGS, diarizationSpeakers: 8 } }, llm_info: { ok: installedLlm } } },
  async (s) => {
    await openSettings(s)
    await s.page.locator('#settings-speakers-toggle').click()
    await s.page.locator('#settings-speaker-count').selectOption({ label: 'Авто' })
    await calledTimes(s, 'update_settings', 1)
    assert.equal((await s.calls('update_settings'))[0].settings.diarizationSpeakers, null)
    // Speaker detection off: the count is locked with its own hint.
    await s.page.locator('#settings-diarization').click()
    await s.page.getByText('Сначала включите разметку спикеров').waitFor()
    assert.equal(await s.page.locator('#settings-speaker-count').isDisabled(), true)
  },
)

// Without the speaker models, speaker detection says it is off beside its switch, in both languages; the
// models download there like every other model, one after the other, and the note goes once both are in.
for (const [lang, missing] of [
  ['ru', 'спикеры выключены: модели не скачаны'],
  ['en', 'speakers off: models not downloaded'],
]) {
  screen(
    `settings-speaker-models-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        diarization_models_info: [
          { ok: { installed: false, sizeBytes: 0, sizeHintMb: 44 } },
          { ok: { installed: false, sizeBytes: 0, sizeHintMb: 44 } },
          { ok: { installed: true, sizeBytes: 46_137_344, sizeHintMb: 44 } },
        ],
        download_diarization_models: { ok: null },
      },
    },
    async (s) => {
      await openSettings(s)
      await s.page.locator('#settings-speakers-toggle').click()
      const row = '#settings-diarization-models'
      await s.page.locator(`${row}-missing`).waitFor()
      assert.equal(await text(s, `${row}-missing`), missing)
      assert.equal(await text(s, `${row}-size`), lang === 'ru' ? '≈ 44 МБ' : '≈ 44 MB')
      await s.shot(`settings-speaker-models-missing-${lang}`)
      await s.page.locator(`${row}-download`).click()
      await calledTimes(s, 'download_diarization_models', 1)
      await s.emit('diarization:progress', { file: 'segmentation', downloaded: 50, total: 100, state: 'downloading', error: null })
      await s.page.locator(`${row}-progress`).waitFor()
      assert.equal(await s.page.locator(`${row}-progress`).textContent(), '50%')
      await s.emit('diarization:progress', { file: 'segmentation', downloaded: 100, total: 100, state: 'extracting', error: null })
      await s.page.locator(`${row}-progress[data-state="extracting"]`).waitFor()
      await s.emit('diarization:progress', { file: 'segmentation', downloaded: 100, total: 100, state: 'done', error: null })
      await s.emit('diarization:progress', { file: 'embedding', downloaded: 10, total: 40, state: 'downloading', error: null })
      await s.page.getByText('25%').waitFor()
      await s.emit('diarization:progress', { file: 'embedding', downloaded: 40, total: 40, state: 'done', error: null })
      await s.page.locator(`${row}-delete`).waitFor()
      assert.equal(await count(s, `${row}-missing`), 0)
    },
  )
}

screen(
  'settings-presets',
  {
    answers: {
      create_preset: [{ err: 'UNIQUE constraint failed: presets.name' }, { ok: null }],
      delete_preset: { ok: null },
      set_default_preset: { ok: null },
      restore_default_presets: { ok: null },
      list_presets: {
        ok: {
          presets: [
            { id: 'brief', name: 'Кратко', instruction: 'Коротко, по пунктам.' },
            { id: 'meet', name: 'Встреча', instruction: '' },
          ],
          defaultId: 'brief',
        },
      },
    },
    dialogs: { confirm: [false, true] },
  },
  async (s) => {
    await openSettings(s, null)
    await s.page.locator('#settings-summary-toggle').click()
    await s.page.locator('#settings-presets li').first().waitFor()
    const add = s.page.locator('#settings-preset-add')
    assert.equal(await add.isDisabled(), true)
    await s.page.locator('#settings-preset-name').fill('   ')
    assert.equal(await add.isDisabled(), true)
    await s.page.locator('#settings-preset-name').fill('  Встреча ')
    await add.click()
    // Rejected: the text beside the editor, the fields keep their text.
    await s.page.locator('#settings-presets-error').waitFor()
    assert.equal(await text(s, '#settings-presets-error'), 'UNIQUE constraint failed: presets.name')
    assert.equal(await s.page.locator('#settings-preset-name').inputValue(), '  Встреча ')
    await s.shot('settings-presets-rejected-ru')
    await add.click()
    await calledTimes(s, 'create_preset', 2)
    assert.deepEqual((await s.calls('create_preset'))[1], { name: 'Встреча', instruction: '' })
    await s.page.waitForFunction(() => document.getElementById('settings-preset-name').value === '')
    assert.equal(await count(s, '#settings-presets-error'), 0)
    // Removing asks first; cancelled does nothing.
    const remove = s.page.locator('#settings-presets li').nth(1).getByRole('button')
    await remove.click()
    await remove.click()
    await calledTimes(s, 'delete_preset', 1)
    const asked = await s.dialogs()
    assert.deepEqual(asked[0], {
      op: 'confirm',
      message: 'Пресет «Встреча» будет удалён. Транскрипты и конспекты останутся на месте.',
      options: { title: 'Удалить?', kind: 'warning', okLabel: 'Удалить', cancelLabel: 'Отмена' },
    })
    assert.deepEqual(await s.calls('delete_preset'), [{ id: 'meet' }])
    // The radio button chooses the default; the instruction is the name's tooltip.
    await s.page.getByRole('radio', { name: 'Встреча' }).click()
    await calledTimes(s, 'set_default_preset', 1)
    assert.deepEqual(await s.calls('set_default_preset'), [{ id: 'meet' }])
    assert.equal(await s.page.locator('#settings-presets label').first().getAttribute('title'), 'Коротко, по пунктам.')
    await s.page.locator('#settings-preset-restore').click()
    await calledTimes(s, 'restore_default_presets', 1)
  },
)

// ---- output tab -------------------------------------------------------------------------------------

screen('settings-output', { answers: { open_output_dir: { err: 'not implemented: open_output_dir' } }, dialogs: { open: [null, '/home/user/Итоги'] } }, async (s) => {
  await openSettings(s, 'output')
  const field = s.page.locator('#settings-template')
  await field.fill('{name}')
  await field.blur()
  await calledTimes(s, 'update_settings', 1)
  assert.equal((await s.calls('update_settings'))[0].settings.filenameTemplate, '{name}')
  // Typed away and back to the stored text within one visit: nothing is saved.
  await calledTimes(s, 'get_settings', 2)
  await s.settled()
  await field.fill('{name}_x')
  await field.fill('{name}')
  await field.blur()
  await s.quiet()
  assert.equal((await s.calls('update_settings')).length, 1)
  // The six formats, the subtitles by name; ticks keep their order.
  assert.deepEqual(
    await s.page.locator('label:has([id^="settings-auto-export-"])').allInnerTexts(),
    ['MD', 'TXT', 'JSON', 'DOCX', 'SRT (субтитры)', 'WebVTT (субтитры)'],
  )
  await s.page.locator('#settings-auto-export-docx').check()
  await s.page.locator('#settings-auto-export-md').check()
  await calledTimes(s, 'update_settings', 3)
  assert.deepEqual((await s.calls('update_settings'))[2].settings.autoExportFormats, ['docx', 'md'])
  await s.page.getByRole('checkbox', { name: 'WebVTT (субтитры)' }).check()
  await s.page.getByRole('checkbox', { name: 'SRT (субтитры)' }).check()
  await calledTimes(s, 'update_settings', 5)
  assert.deepEqual((await s.calls('update_settings'))[4].settings.autoExportFormats, ['docx', 'md', 'vtt', 'srt'])
  // The folder picker: cancelled changes nothing, a folder is saved.
  await s.page.locator('#settings-output-choose').click()
  await s.page.locator('#settings-output-choose').click()
  await calledTimes(s, 'update_settings', 6)
  assert.equal((await s.calls('update_settings'))[5].settings.outputDir, '/home/user/Итоги')
  await s.page.locator('#settings-open-output').click()
  await s.page.locator('#settings-open-output-error').waitFor()
  assert.equal(await text(s, '#settings-open-output-error'), 'not implemented: open_output_dir')
})

// ---- app and advanced tabs --------------------------------------------------------------------------

screen(
  'settings-advanced-gpu-off',
  {
    answers: {
      get_settings: { ok: { ...SETTINGS, gpu: false, summaryOnCpu: true } },
      clear_watched_files: { err: 'not implemented: clear_watched_files' },
    },
    dialogs: { confirm: [true] },
  },
  async (s) => {
    await s.open()
    for (let i = 0; i < 10; i++) await s.page.locator('#logo').click()
    await s.page.locator('#settings-button').click()
    await s.page.locator('#settings-tab-advanced').click()
    // GPU off: both processor switches locked, their stored values kept.
    assert.equal(await s.page.locator('#settings-summary-on-cpu').isDisabled(), true)
    assert.equal(await checked(s, '#settings-summary-on-cpu'), 'true')
    assert.equal(await s.page.locator('#settings-diarization-on-cpu').isDisabled(), true)
    await s.page.locator('#settings-watched-reset').click()
    await s.page.locator('#settings-watched-reset-error').waitFor()
    const [asked] = await s.dialogs()
    assert.equal(asked.options.title, 'Очистить память слежения?')
    assert.equal(asked.options.okLabel, 'Очистить список')
    assert.deepEqual(await s.calls('update_settings'), [])
    await s.shot('settings-advanced-gpu-off-ru')
  },
)

// ---- Watching tab -----------------------------------------------------------------------------------

screen(
  'settings-watch-storage-refused',
  {
    answers: {
      ...FOLDER_ANSWERS,
      get_settings: { ok: { ...SETTINGS, storageDir: '/home/u/Rec/Store' } },
      folder_audio_files: { ok: [] },
    },
    dialogs: { open: ['/home/u/Rec', '/home/u/Records/'] },
  },
  async (s) => {
    await openSettings(s, 'folders')
    await s.page.locator('#settings-watch-empty').waitFor()
    await s.page.locator('#settings-watch-add').click()
    await s.page.locator('#settings-storage-refused').waitFor()
    assert.equal(
      await text(s, '#settings-storage-refused'),
      'Хранилище не может лежать внутри наблюдаемой папки: копии снова попадут в очередь.',
    )
    assert.deepEqual(await s.calls('update_settings'), [])
    assert.deepEqual(await s.calls('folder_audio_files'), [])
    await s.shot('settings-watch-refused-ru')
    // An empty folder is added without a question and clears the message.
    await s.page.locator('#settings-watch-add').click()
    await calledTimes(s, 'update_settings', 1)
    const [{ settings }] = await s.calls('update_settings')
    assert.deepEqual(settings.watchFolders, [
      { path: '/home/u/Records/', recursive: false, copyToWork: false, deleteSource: false },
    ])
    assert.equal(settings.watchEnabled, true)
    assert.equal(await count(s, '#settings-storage-refused'), 0)
    assert.deepEqual(await s.dialogs().then((d) => d.filter((x) => x.op === 'confirm')), [])
  },
)

screen(
  'settings-watch-storage-choice',
  {
    answers: {
      folders_available: { ok: [true] },
      get_settings: {
        ok: {
          ...SETTINGS,
          storageDir: '',
          watchFolders: [{ path: '/home/u/Rec', recursive: false, copyToWork: false, deleteSource: false }],
        },
      },
      confirm_storage_dir: { ok: null },
    },
    dialogs: { open: ['/home/u/Rec/Store', '/home/u/Store', '/home/u/Rec/'] },
  },
  async (s) => {
    await openSettings(s, 'folders')
    assert.equal(await text(s, '#settings-storage-dir'), 'Папка не выбрана')
    assert.equal(await s.page.locator('#settings-storage-open').isDisabled(), true)
    await s.page.locator('#settings-storage-pick').click()
    await s.page.locator('#settings-storage-refused').waitFor()
    await s.page.locator('#settings-storage-pick').click()
    await calledTimes(s, 'update_settings', 1)
    assert.equal((await s.calls('update_settings'))[0].settings.storageDir, '/home/u/Store')
    // The folder chosen gets its mark once the settings hold it.
    await calledTimes(s, 'confirm_storage_dir', 1)
    await s.page.locator('#settings-storage-refused').waitFor({ state: 'detached' })
    // A watched folder already listed (with a trailing slash) is not added again.
    await s.page.locator('#settings-watch-add').click()
    await s.quiet()
    assert.equal((await s.calls('update_settings')).length, 1)
  },
)

// A folder that does not take the storage's mark (read-only) says so under the storage box, in either
// language, until a folder that takes it is chosen.
for (const [lang, said] of [
  ['ru', 'Не удалось записать в папку хранилища: Read-only file system (os error 30)'],
  ['en', 'Could not write to the storage folder: Read-only file system (os error 30)'],
]) {
  screen(
    `settings-watch-storage-unmarked-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        ...FOLDER_ANSWERS,
        confirm_storage_dir: [{ err: 'Read-only file system (os error 30)' }, { ok: null }],
      },
      dialogs: { open: ['/media/card', '/home/u/Store'] },
    },
    async (s) => {
      await openSettings(s, 'folders')
      await s.page.locator('#settings-storage-pick').click()
      await s.page.locator('#settings-storage-confirm-error').waitFor()
      assert.equal(await text(s, '#settings-storage-confirm-error'), said)
      assert.equal(await s.page.locator('#settings-storage-confirm-error').getAttribute('role'), 'alert')
      await s.page.locator('#settings-storage-confirm-error').scrollIntoViewIfNeeded()
      await s.shot(`settings-watch-storage-unmarked-error-${lang}`)
      await s.page.locator('#settings-storage-pick').click()
      await calledTimes(s, 'confirm_storage_dir', 2)
      await s.page.locator('#settings-storage-confirm-error').waitFor({ state: 'detached' })
    },
  )
}

// The storage folder lacks its mark: the storage box says so with the way out until the folder is chosen
// again, which gives it its mark; then the warning goes, here and in the status line. Nothing shows while
// the folder takes copies.
for (const lang of ['ru', 'en']) {
  let confirmed = false
  screen(
    `settings-storage-unrecognized-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        ...FOLDER_ANSWERS,
        get_settings: { ok: { ...SETTINGS, storageDir: '/media/usb/Records' } },
        storage_state: () => ({ ok: confirmed ? 'ready' : 'unrecognized' }),
        confirm_storage_dir: () => {
          confirmed = true
          return { ok: null }
        },
      },
      dialogs: { open: ['/media/usb/Records'] },
    },
    async (s) => {
      await openSettings(s, 'folders')
      const warning = s.page.locator('#settings-storage-warning')
      await warning.waitFor()
      assert.equal(await warning.getAttribute('role'), 'status')
      assert.equal(
        await warning.textContent(),
        lang === 'ru'
          ? 'В папке хранилища нет её метки (файла .zaltrin-storage), поэтому в неё ничего не копируется и новые записи ждут. Если это нужная папка, выберите её снова кнопкой «Изменить» в настройках.'
          : 'The folder at the storage path lacks its storage mark (the file .zaltrin-storage), so nothing is copied into it and new recordings wait. If it is the right folder, choose it again with “Change” in settings.',
      )
      await s.page.locator('#status-storage-warning').waitFor()
      await s.shot(`settings-storage-warning-${lang}`)
      await s.page.locator('#settings-storage-pick').click()
      await calledTimes(s, 'confirm_storage_dir', 1)
      await warning.waitFor({ state: 'detached' })
      await s.page.locator('#status-storage-warning').waitFor({ state: 'detached' })
      await s.shot(`settings-storage-confirmed-${lang}`)
    },
  )
}

// The archive found again where its owner moved it: the folder chosen says how many recordings were found
// there and how many not; "Look for the recordings in another folder" does the same for the folder picked;
// the copies with no job are named and added back as jobs. In either language, with its word forms.
for (const [lang, moved, looked, orphans] of [
  [
    'ru',
    '412 записей найдено в /media/u/CARD1; не найдено: 3',
    '1 запись найдена в /home/u/Old',
    'В папке хранилища 23 записи без задачи',
  ],
  [
    'en',
    '412 recordings found at /media/u/CARD1; 3 not found',
    '1 recording found at /home/u/Old',
    '23 recordings in the storage folder have no job',
  ],
]) {
  const lost = Array.from({ length: 23 }, (_, i) => `/media/u/CARD1/rec ${i}.wav`)
  let added = false
  screen(
    `settings-storage-moved-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        ...FOLDER_ANSWERS,
        get_settings: { ok: { ...SETTINGS, storageDir: '/media/u/CARD' } },
        confirm_storage_dir: { ok: { folder: '/media/u/CARD1', found: 412, missing: 3 } },
        find_recordings: { ok: { folder: '/home/u/Old', found: 1, missing: 0 } },
        storage_orphans: () => ({ ok: added ? [] : lost }),
        add_paths: () => {
          added = true
          return { ok: { added: 23, skipped: [] } }
        },
      },
      dialogs: { open: ['/media/u/CARD1', '/home/u/Old'] },
    },
    async (s) => {
      await openSettings(s, 'folders')
      const orphansBox = s.page.locator('#settings-storage-orphans')
      await orphansBox.waitFor()
      assert.equal(await text(s, '#settings-storage-orphans p'), orphans)
      await s.page.locator('#settings-storage-pick').click()
      const found = s.page.locator('#settings-storage-found')
      await found.waitFor()
      assert.equal(await found.textContent(), moved)
      assert.equal(await found.getAttribute('role'), 'status')
      await found.scrollIntoViewIfNeeded()
      await s.shot(`settings-storage-moved-found-${lang}`)
      await s.page.locator('#settings-storage-look').click()
      await calledTimes(s, 'find_recordings', 1)
      assert.deepEqual(await s.calls('find_recordings'), [{ folder: '/home/u/Old' }])
      await s.page.waitForFunction((said) => document.querySelector('#settings-storage-found')?.textContent === said, looked)
      await s.page.locator('#settings-storage-orphans-add').click()
      await calledTimes(s, 'add_paths', 1)
      assert.deepEqual(await s.calls('add_paths'), [{ paths: lost }])
      await orphansBox.waitFor({ state: 'detached' })
    },
  )
}

for (const [answer, lang] of [
  [false, 'ru'],
  [true, 'en'],
]) {
  screen(
    `settings-watch-backlog-${answer ? 'yes' : 'no'}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: {
        ...FOLDER_ANSWERS,
        folder_audio_files: { ok: ['/home/u/New/a.wav', '/home/u/New/b.mp3'] },
        add_paths: { ok: { added: 2, skipped: [] } },
      },
      dialogs: { open: ['/home/u/New'], confirm: [answer] },
    },
    async (s) => {
      await openSettings(s, 'folders')
      await s.page.locator('#settings-watch-add').click()
      await calledTimes(s, 'update_settings', 1)
      const [asked] = (await s.dialogs()).filter((d) => d.op === 'confirm')
      assert.deepEqual(
        asked,
        lang === 'ru'
          ? {
              op: 'confirm',
              message: 'В папке уже есть аудиофайлы (2). Добавить их в очередь сейчас?',
              options: { title: 'В папке уже есть записи', kind: 'info', okLabel: 'Да', cancelLabel: 'Нет' },
            }
          : {
              op: 'confirm',
              message: 'The folder already has audio files (2). Add them to the queue now?',
              options: { title: 'The folder already has recordings', kind: 'info', okLabel: 'Yes', cancelLabel: 'No' },
            },
      )
      assert.deepEqual(await s.calls('folder_audio_files'), [{ path: '/home/u/New', recursive: false }])
      const [{ settings }] = await s.calls('update_settings')
      assert.deepEqual(settings, {
        ...SETTINGS,
        watchEnabled: true,
        watchFolders: [{ path: '/home/u/New', recursive: false, copyToWork: false, deleteSource: false }],
      })
      if (answer) {
        await calledTimes(s, 'add_paths', 1)
        assert.deepEqual(await s.calls('add_paths'), [{ paths: ['/home/u/New/a.wav', '/home/u/New/b.mp3'] }])
      } else {
        await s.quiet()
        assert.deepEqual(await s.calls('add_paths'), [])
      }
      assert.equal((await s.calls('update_settings')).length, 1)
    },
  )
}

// The folder commands not built yet: no list of files counts as none (no question), the folder is still
// added; a failed queueing shows its text beside the button.
screen(
  'settings-watch-commands-missing',
  {
    answers: {
      folders_available: { err: 'not implemented: folders_available' },
      folder_audio_files: { err: 'not implemented: folder_audio_files' },
      open_storage_dir: { err: 'not implemented: open_storage_dir' },
    },
    dialogs: { open: ['/home/u/New'] },
  },
  async (s) => {
    await openSettings(s, 'folders')
    await s.page.locator('#settings-watch-add').click()
    await calledTimes(s, 'update_settings', 1)
    assert.deepEqual(await s.dialogs().then((d) => d.filter((x) => x.op === 'confirm')), [])
    await s.page.locator('#settings-storage-open').click()
    await s.page.locator('#settings-storage-open-error').waitFor()
    assert.equal(await text(s, '#settings-storage-open-error'), 'not implemented: open_storage_dir')
  },
)

screen(
  'settings-watch-folder-boxes',
  {
    answers: {
      folders_available: { ok: [false, true] },
      get_settings: {
        ok: {
          ...SETTINGS,
          watchEnabled: true,
          watchFolders: [
            { path: '/home/u/Gone', recursive: false, copyToWork: true, deleteSource: true },
            { path: '/home/u/Rec', recursive: false, copyToWork: false, deleteSource: true },
          ],
        },
      },
    },
    dialogs: { confirm: [true] },
  },
  async (s) => {
    await openSettings(s, 'folders')
    const [gone, rec] = [0, 1].map((i) => s.page.locator('#settings-watch-folders li').nth(i))
    await gone.getByText('Папка недоступна').waitFor()
    assert.equal(await rec.getByText('Папка недоступна').count(), 0)
    assert.deepEqual(await s.calls('folders_available'), [{ paths: ['/home/u/Gone', '/home/u/Rec'] }])
    // Delete-original is ticked only with copying on, and locked without it.
    const del = rec.getByLabel('Удалять оригинал после копирования')
    assert.equal(await del.isChecked(), false)
    assert.equal(await del.isDisabled(), true)
    // Unticking copying unticks delete-original too.
    await gone.getByLabel('Копировать в хранилище').uncheck()
    await calledTimes(s, 'update_settings', 1)
    assert.deepEqual((await s.calls('update_settings'))[0].settings.watchFolders[0], {
      path: '/home/u/Gone',
      recursive: false,
      copyToWork: false,
      deleteSource: false,
    })
    await s.page.locator('#settings-watch-interval').selectOption({ label: '5 мин' })
    await calledTimes(s, 'update_settings', 2)
    assert.equal((await s.calls('update_settings'))[1].settings.watchInterval, 300)
    // Removing asks with the path.
    await rec.getByRole('button', { name: 'Удалить' }).click()
    await calledTimes(s, 'update_settings', 3)
    const asked = (await s.dialogs()).find((d) => d.op === 'confirm')
    assert.equal(asked.message, '«/home/u/Rec» больше не будет проверяться. Файлы на диске останутся.')
    assert.deepEqual(
      (await s.calls('update_settings'))[2].settings.watchFolders.map((f) => f.path),
      ['/home/u/Gone'],
    )
  },
)

// ---- search tab -------------------------------------------------------------------------------------

screen(
  'settings-search-index-needed',
  { answers: { ...SEARCH_ANSWERS, reindex_embeddings: { ok: null } } },
  async (s) => {
    await openSettings(s, 'search')
    await s.page.locator('#settings-semantic-needed').waitFor()
    assert.equal(
      await text(s, '#settings-semantic-needed'),
      'Индекс для этой модели ещё не построен — постройте его, чтобы искать по смыслу.',
    )
    assert.equal(await text(s, '#settings-semantic-status'), 'Смысловой индекс: 0 из 5 записей')
    // One model: no radio button.
    assert.equal(await count(s, 'input[name=embedding-model]'), 0)
    await s.shot('settings-search-index-needed-ru')
    await s.page.locator('#settings-semantic-build').click()
    await calledTimes(s, 'reindex_embeddings', 1)
    assert.equal((await s.calls('embeddings_status')).length >= 2, true)
  },
)

for (const lang of ['ru', 'en']) {
  screen(
    `settings-search-indexing-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: { ...SEARCH_ANSWERS, embeddings_status: { ok: { ...EMBEDDINGS_STATUS, indexing: true } } },
    },
    async (s) => {
      await openSettings(s, 'search')
      const bar = s.page.locator('#settings-semantic-bar')
      await bar.waitFor()
      assert.equal(await bar.evaluate((e) => e.style.width), '4%')
      assert.equal(await s.page.locator('#settings-semantic-build').isDisabled(), true)
      assert.equal(await s.page.locator('#settings-semantic-reindex').isDisabled(), true)
      await s.shot(`settings-search-indexing-${lang}`)
    },
  )
}

screen(
  'settings-search-download',
  {
    answers: {
      embeddings_status: { ok: { ...EMBEDDINGS_STATUS, installed: false, indexedJobs: 0, totalJobs: 0 } },
      embedding_models: { ok: [{ ...EMBEDDINGS_MODEL, installed: false, totalJobs: 0 }] },
      download_embeddings: { ok: null },
      cancel_embeddings_download: { err: 'not implemented: cancel_embeddings_download' },
    },
  },
  async (s) => {
    await openSettings(s, 'search')
    await s.page.locator('#settings-semantic-download').waitFor()
    assert.equal(await text(s, '#settings-semantic-status'), 'Модель не скачана — поиск по смыслу недоступен')
    assert.equal(await s.page.locator('#settings-semantic-reindex').isDisabled(), true)
    await s.page.locator('#settings-semantic-download').click()
    await calledTimes(s, 'download_embeddings', 1)
    assert.deepEqual(await s.calls('download_embeddings'), [{ model: 'e5-small' }])
    const progress = (p) => s.emit('embeddings:download', { model: 'e5-small', file: 'model.onnx', error: null, ...p })
    await progress({ downloaded: 59, total: 118, state: 'downloading' })
    await s.page.locator('#settings-semantic-progress').waitFor()
    assert.equal(await text(s, '#settings-semantic-progress'), 'Скачиваем модель: 50%')
    await s.shot('settings-search-downloading-ru')
    // The next file starts again from 0; an unknown size reads 0.
    await progress({ file: 'tokenizer.json', downloaded: 10, total: null, state: 'downloading' })
    assert.equal(await text(s, '#settings-semantic-progress'), 'Скачиваем модель: 0%')
    await s.page.locator('#settings-semantic-cancel').click()
    await s.page.locator('#settings-semantic-error').waitFor()
    assert.equal(await text(s, '#settings-semantic-error'), 'not implemented: cancel_embeddings_download')
    await progress({ downloaded: 118, total: 118, state: 'verifying' })
    assert.equal(await text(s, '#settings-semantic-progress'), 'Проверка')
    assert.equal(await s.page.locator('#settings-semantic-cancel').isDisabled(), true)
    // A failed download offers the download again.
    await progress({ downloaded: 0, total: 118, state: 'error', error: 'checksum mismatch' })
    await s.page.locator('#settings-semantic-download').waitFor()
    // embeddings:changed reloads the status and the list.
    const statusCalls = (await s.calls('embeddings_status')).length
    s.answer('embeddings_status', { ok: { ...EMBEDDINGS_STATUS, totalJobs: 0 } })
    s.answer('embedding_models', { ok: [{ ...EMBEDDINGS_MODEL, totalJobs: 0 }] })
    assert.equal(await s.emit('embeddings:changed'), 1)
    await calledTimes(s, 'embeddings_status', statusCalls + 1)
    await s.page.getByText('Все записи проиндексированы для поиска').waitFor()
    assert.equal(await count(s, '#settings-semantic-bar'), 0)
    // Leaving the tab removes its listeners.
    await s.page.locator('#settings-tab-output').click()
    assert.equal(await s.listeners('embeddings:download'), 0)
  },
)

screen(
  'settings-search-delete-and-loading',
  {
    answers: {
      ...SEARCH_ANSWERS,
      embeddings_status: { ok: { ...EMBEDDINGS_STATUS, indexedJobs: 5 } },
      embedding_models: [{ pending: true }, { ok: [{ ...EMBEDDINGS_MODEL, installed: false }] }],
      delete_embeddings: { err: 'not implemented: delete_embeddings' },
    },
    dialogs: { confirm: [true] },
  },
  async (s) => {
    await openSettings(s, 'search')
    // The list not answered yet: a spinner (the status's own may show beside it until it answers).
    await s.page.locator('[role=status][aria-busy]').first().waitFor()
    await s.shot('settings-search-loading-ru')
    await s.settle('embedding_models', { ok: [{ ...EMBEDDINGS_MODEL, indexedJobs: 5 }] })
    await s.page.locator('#settings-semantic-delete').click()
    await s.page.locator('#settings-semantic-error').waitFor()
    const [asked] = await s.dialogs()
    assert.equal(asked.options.title, 'Удалить модель и её индекс?')
    assert.deepEqual(await s.calls('delete_embeddings'), [{ model: 'e5-small' }])
    // The list was read again after the failure too.
    await s.page.locator('#settings-semantic-download').waitFor()
  },
)

// ---- keyboard ---------------------------------------------------------------------------------------

screen('settings-keyboard', { answers: FOLDER_ANSWERS }, async (s) => {
  await openSettings(s)
  const focused = () => s.page.evaluate(() => document.activeElement?.id)
  // The tab bar is one Tab stop: Tab goes on from the chosen tab into its panel; a tab by Enter.
  await s.page.locator('#settings-tab-processing').focus()
  await s.page.keyboard.press('Tab')
  assert.equal(await focused(), 'settings-watch-auto-start')
  await s.page.locator('#settings-tab-output').focus()
  await s.page.keyboard.press('Enter')
  await s.page.locator('#settings-tab-panel[data-tab=output]').waitFor()
  // A checkbox by Enter and by Space.
  await s.page.locator('#settings-auto-export-md').focus()
  await s.page.keyboard.press('Enter')
  await calledTimes(s, 'update_settings', 1)
  await s.page.keyboard.press('Tab')
  assert.equal(await focused(), 'settings-auto-export-txt')
  await s.page.keyboard.press('Space')
  await calledTimes(s, 'update_settings', 2)
  assert.deepEqual((await s.calls('update_settings'))[1].settings.autoExportFormats, ['md', 'txt'])
  // The subtitle formats after the four, by Tab.
  await s.page.locator('#settings-auto-export-docx').focus()
  await s.page.keyboard.press('Tab')
  assert.equal(await focused(), 'settings-auto-export-srt')
  await s.page.keyboard.press('Tab')
  assert.equal(await focused(), 'settings-auto-export-vtt')
  await s.page.keyboard.press('Space')
  await calledTimes(s, 'update_settings', 3)
  assert.deepEqual((await s.calls('update_settings'))[2].settings.autoExportFormats, ['md', 'txt', 'vtt'])
  // A switch by Space and Enter.
  await s.page.locator('#settings-export-summary').focus()
  await s.page.keyboard.press('Space')
  await calledTimes(s, 'update_settings', 4)
  await s.page.keyboard.press('Enter')
  await calledTimes(s, 'update_settings', 5)
  const sent = (await s.calls('update_settings')).map((c) => c.settings.exportSummary)
  assert.deepEqual(sent.slice(3), [false, true])
  // A section by Enter; the processor-load buttons by Space.
  await s.page.locator('#settings-tab-processing').focus()
  await s.page.keyboard.press('Enter')
  await s.page.locator('#settings-speakers-toggle').focus()
  await s.page.keyboard.press('Enter')
  await s.page.locator('#settings-speaker-count').focus()
  await s.page.keyboard.press('ArrowDown')
  await calledTimes(s, 'update_settings', 6)
  assert.equal((await s.calls('update_settings'))[5].settings.diarizationSpeakers, 1)
  await s.page.locator('#settings-tab-app').focus()
  await s.page.keyboard.press('Space')
  await s.page.locator('#settings-cpu-quiet').focus()
  await s.page.keyboard.press('Space')
  await calledTimes(s, 'update_settings', 7)
  assert.equal((await s.calls('update_settings'))[6].settings.cpuLoad, 'quiet')
})

// A watched folder removed by keys hands the focus to the remove button of the folder now in its place,
// else of the one before, else to "Add folder".
screen(
  'settings-watch-folder-remove-keyboard',
  {
    answers: {
      ...FOLDER_ANSWERS,
      get_settings: {
        ok: {
          ...SETTINGS,
          watchEnabled: true,
          watchFolders: ['/home/u/A', '/home/u/B', '/home/u/C'].map((path) => ({ path, recursive: false, copyToWork: false, deleteSource: false })),
        },
      },
    },
    dialogs: { confirm: [true, true, true] },
  },
  async (s) => {
    await openSettings(s, 'folders')
    // Removes a folder by keys and waits for the focus to land on `next` (a folder's path or an id).
    const remove = async (path, next) => {
      await s.page.locator(`[data-path="${path}"] [data-remove-folder]`).focus()
      await s.page.keyboard.press('Enter')
      await s.page.waitForFunction(
        (n) => (document.activeElement?.closest('[data-path]')?.dataset.path ?? document.activeElement?.id) === n,
        next,
      )
    }
    await remove('/home/u/B', '/home/u/C')
    assert.equal(await s.page.evaluate(() => document.activeElement.matches('[data-remove-folder]')), true)
    await remove('/home/u/C', '/home/u/A')
    await remove('/home/u/A', 'settings-watch-add')
    assert.deepEqual((await s.calls('update_settings')).at(-1).settings.watchFolders, [])
  },
)

// The tab bar by arrows: the left and right arrows move to the tab beside (round at both ends), Home and
// End to the first and the last; the tab reached is chosen at once and is the bar's one Tab stop.
for (const lang of ['ru', 'en']) {
  screen(`settings-tabs-arrows-${lang}`, { storage: { 'zaltrin.lang': lang }, answers: { ...FOLDER_ANSWERS, ...SEARCH_ANSWERS } }, async (s) => {
    await openSettings(s)
    const bar = () =>
      s.page.evaluate(() => ({
        focused: document.activeElement?.id,
        ring: document.activeElement?.matches(':focus-visible'),
        selected: [...document.querySelectorAll('[role=tab][aria-selected=true]')].map((t) => t.id),
        stops: [...document.querySelectorAll('[role=tab]')].filter((t) => t.tabIndex === 0).map((t) => t.id),
        panel: document.getElementById('settings-tab-panel').dataset.tab,
      }))
    await s.page.locator('#settings-tab-processing').focus()
    const steps = [
      ['ArrowRight', 'search'],
      ['ArrowRight', 'output'],
      ['End', 'app'],
      ['ArrowRight', 'folders'],
      ['ArrowLeft', 'app'],
      ['Home', 'folders'],
      ['ArrowLeft', 'app'],
      ['ArrowLeft', 'output'],
    ]
    for (const [key, tab] of steps) {
      await s.page.keyboard.press(key)
      const id = `settings-tab-${tab}`
      assert.deepEqual(await bar(), { focused: id, ring: true, selected: [id], stops: [id], panel: tab }, `${key} to ${tab}`)
    }
    await s.shot(`settings-tabs-arrows-${lang}`)
    // Up and Down leave the bar alone; Tab goes into the panel, Shift+Tab comes back to the chosen tab.
    await s.page.keyboard.press('ArrowDown')
    assert.equal((await bar()).focused, 'settings-tab-output')
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => Boolean(document.activeElement.closest('#settings-tab-panel'))), true)
    await s.page.keyboard.press('Shift+Tab')
    assert.equal((await bar()).focused, 'settings-tab-output')
    // With the advanced tab listed, End reaches it.
    for (let i = 0; i < 10; i++) await s.page.locator('#logo').click()
    await s.page.locator('#settings-button').click()
    await s.page.locator('#settings-tab-processing').focus()
    await s.page.keyboard.press('End')
    assert.deepEqual((await bar()).selected, ['settings-tab-advanced'])
    await s.page.keyboard.press('ArrowRight')
    assert.deepEqual((await bar()).selected, ['settings-tab-folders'])
  })
}

// The presets editor by keys: the focus stays on a control. Add by Enter hands it to the name field (the
// button goes off with the emptied name); a preset removed by its cross hands it to the next preset's
// cross, else the one before, else to the name field.
screen(
  'settings-presets-keyboard',
  (() => {
    let presets = [
      { id: 'brief', name: 'Кратко', instruction: '' },
      { id: 'meet', name: 'Встреча', instruction: '' },
    ]
    return {
      answers: {
        list_presets: () => ({ ok: { presets, defaultId: 'brief' } }),
        create_preset: ({ name, instruction }) => {
          presets = [...presets, { id: `p${presets.length}`, name, instruction }]
          return { ok: null }
        },
        delete_preset: ({ id }) => {
          presets = presets.filter((p) => p.id !== id)
          return { ok: null }
        },
      },
      dialogs: { confirm: [true, true, true, true] },
    }
  })(),
  async (s) => {
    await openSettings(s)
    await s.page.locator('#settings-summary-toggle').click()
    await s.page.locator('#settings-presets li').first().waitFor()
    const focused = () =>
      s.page.evaluate(() => {
        const el = document.activeElement
        const row = el?.closest('#settings-presets li')
        return row ? `cross ${row.textContent}` : (el?.id ?? null)
      })
    const names = () => s.page.locator('#settings-presets li').allTextContents()
    await s.page.locator('#settings-preset-name').focus()
    await s.page.keyboard.type('Протокол')
    await s.page.keyboard.press('Tab')
    await s.page.keyboard.type('По пунктам')
    await s.page.keyboard.press('Tab')
    assert.equal(await focused(), 'settings-preset-add')
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => document.querySelectorAll('#settings-presets li').length === 3)
    await s.page.waitForFunction(() => document.getElementById('settings-preset-name').value === '')
    assert.equal(await focused(), 'settings-preset-name')
    assert.deepEqual(await s.calls('create_preset'), [{ name: 'Протокол', instruction: 'По пунктам' }])
    await s.shot('settings-presets-added-ru')
    const cases = [
      ['Кратко', 'cross Встреча', ['Встреча', 'Протокол']],
      ['Протокол', 'cross Встреча', ['Встреча']],
      ['Встреча', 'settings-preset-name', []],
    ]
    for (const [removed, next, left] of cases) {
      await s.page.locator('#settings-presets li', { hasText: removed }).locator('[data-remove-preset]').focus()
      await s.page.keyboard.press('Enter')
      await s.page.waitForFunction((n) => document.querySelectorAll('#settings-presets li').length === n, left.length)
      await s.page.waitForFunction((n) => {
        const el = document.activeElement
        const row = el?.closest('#settings-presets li')
        return (row ? `cross ${row.textContent}` : el?.id) === n
      }, next)
      assert.deepEqual(await names(), left, `after removing ${removed}`)
      if (removed === 'Кратко') {
        assert.equal(await s.page.evaluate(() => document.activeElement.matches('[data-remove-preset]:focus-visible')), true)
        await s.shot('settings-presets-removed-ru')
      }
    }
  },
)
