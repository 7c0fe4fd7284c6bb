// The window frame: header, help menu, status line, screen switch, key filter, file drop, advanced mode.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'
import { DETAIL_ANSWERS, LLM_INFO, RUNTIME, SETTINGS, STORAGE_SPACE, job } from './fixtures.mjs'

const text = (s, css) => s.page.locator(css).textContent()
const shown = (s) => s.page.locator('#screen').getAttribute('data-screen')
const count = (s, css) => s.page.locator(css).count()
// The colour a utility class gives, read from a probe element.
const classColour = (s, cls) =>
  s.page.evaluate((c) => {
    const probe = document.body.appendChild(Object.assign(document.createElement('span'), { className: c }))
    const colour = getComputedStyle(probe).color
    probe.remove()
    return colour
  }, cls)
const colour = (s, css) => s.page.locator(css).evaluate((e) => getComputedStyle(e).color)

for (const lang of ['ru', 'en']) {
  const COPYING = lang === 'ru' ? 'Копирование' : 'Copying'
  const CANCEL = lang === 'ru' ? 'Отмена' : 'Cancel'
  // The copy indicator takes the header slot while a copy runs; cancelling asks nothing, and a failed
  // cancel leaves the indicator until copy:done.
  screen(
    `header-copy-${lang}`,
    {
      storage: { 'zaltrin.lang': lang },
      answers: { cancel_copy: { err: 'poisoned lock: another task failed inside' } },
    },
    async (s) => {
      await s.open()
      await s.page.locator('#welcome').waitFor()
      assert.equal(await count(s, '#copy-indicator'), 0)
      const name = '<b>Совещание</b> отдела продаж, запись с диктофона, длинное имя.wav'
      await s.emit('copy:progress', { name, done: 420, total: 1000 })
      assert.equal(await text(s, '#copy-indicator'), `${COPYING} 42%${name}${CANCEL}`)
      // Back-end text as text; the name cut at 160 px with the whole name as tooltip.
      assert.equal(await count(s, '#copy-indicator b'), 0)
      assert.equal(await s.page.locator('#copy-name').getAttribute('title'), name)
      const box = await s.page.locator('#copy-name').boundingBox()
      assert.ok(box.width <= 160, `name width ${box.width}`)
      await s.shot(`header-copying-${lang}`)
      await s.emit('copy:progress', { name: 'b.wav', done: 0, total: 0 })
      assert.match(await text(s, '#copy-indicator'), new RegExp(`^${COPYING} 0%b.wav`))
      await s.page.locator('#copy-cancel').click()
      assert.deepEqual(await s.calls('cancel_copy'), [{}])
      assert.equal(await count(s, '#copy-indicator'), 1)
      assert.equal(await s.dialogs().then((d) => d.length), 0)
      await s.emit('copy:done')
      assert.equal(await count(s, '#copy-indicator'), 0)
    },
  )
}

// The help menu: 224 px under the help button, aligned to its right edge; an item shows its screen and
// closes the menu; a click outside closes it, and so does Escape, which gives the focus to the help button.
for (const lang of ['ru', 'en']) {
  const ITEMS = lang === 'ru' ? ['Справка', 'Частые вопросы', 'О программе'] : ['Help', 'FAQ', 'About']
  screen(`help-menu-${lang}`, { storage: { 'zaltrin.lang': lang } }, async (s) => {
    await s.open()
    const button = s.page.getByRole('button', { name: ITEMS[0], exact: true })
    assert.equal(await button.getAttribute('title'), ITEMS[0])
    await button.click()
    assert.deepEqual(await s.page.getByRole('menuitem').allTextContents(), ITEMS)
    const menu = await s.page.getByRole('menu').boundingBox()
    const at = await button.boundingBox()
    assert.equal(Math.round(menu.width), 224)
    assert.equal(Math.round(menu.x + menu.width), Math.round(at.x + at.width))
    assert.ok(menu.y >= at.y + at.height)
    await s.shot(`help-menu-open-${lang}`)
    await s.page.keyboard.press('Escape')
    assert.equal(await count(s, '[role=menu]'), 0)
    assert.equal(await s.page.evaluate(() => document.activeElement?.id), 'help-button')
    await button.click()
    await s.page.mouse.click(300, 400)
    assert.equal(await count(s, '[role=menu]'), 0)
    assert.equal(await shown(s), 'queue')
    // The help button opens and closes it.
    await button.click()
    await button.click()
    assert.equal(await count(s, '[role=menu]'), 0)
    for (const [item, screenName] of [
      ['#help-menu-help', 'help'],
      ['#help-menu-faq', 'faq'],
    ]) {
      await button.click()
      await s.page.locator(item).click()
      assert.equal(await count(s, '[role=menu]'), 0)
      assert.equal(await shown(s), screenName)
    }
    await button.click()
    await s.page.locator('#help-menu-about').click()
    await s.page.locator('#about-dialog').waitFor()
    assert.equal(await shown(s), 'faq')
  })
}

screen('help-menu-keyboard', { storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await s.open()
  const focused = () => s.page.evaluate(() => document.activeElement?.id)
  await s.page.keyboard.press('Tab')
  await s.page.keyboard.press('Tab')
  assert.equal(await focused(), 'help-button')
  await s.page.keyboard.press('Enter')
  assert.equal(await focused(), 'help-menu-help')
  await s.page.keyboard.press('ArrowDown')
  assert.equal(await focused(), 'help-menu-faq')
  await s.page.keyboard.press('ArrowUp')
  await s.page.keyboard.press('ArrowUp')
  assert.equal(await focused(), 'help-menu-about')
  // Tab goes on past the menu, which closes instead of staying open over the queue.
  await s.page.keyboard.press('Tab')
  assert.equal(await focused(), 'language-switch')
  assert.equal(await count(s, '[role=menu]'), 0)
  await s.page.locator('#help-button').focus()
  await s.page.keyboard.press('Enter')
  await s.page.keyboard.press('ArrowDown')
  await s.page.keyboard.press('Space')
  assert.equal(await shown(s), 'faq')
  // The FAQ's back button comes first in its screen.
  await s.page.locator('#back-button').focus()
  await s.page.keyboard.press('Enter')
  assert.equal(await shown(s), 'queue')
})

// About, opened from the help menu by keys, gives the focus back to the help button when it closes, by
// Escape or by its close button; the settings give it back to the control that opened them.
screen(
  'focus-returns-to-opener',
  { storage: { 'zaltrin.lang': 'en' }, answers: { runtime_info: { ok: { ...RUNTIME, modelReady: false } } } },
  async (s) => {
    await s.open()
    await s.page.locator('#no-model').waitFor()
    const focused = () => s.page.evaluate(() => document.activeElement?.id)
    const about = async () => {
      await s.page.locator('#help-button').focus()
      await s.page.keyboard.press('Enter')
      await s.page.keyboard.press('ArrowUp')
      await s.page.keyboard.press('Enter')
      await s.page.locator('#about-dialog').waitFor()
    }
    await about()
    await s.page.keyboard.press('Escape')
    assert.equal(await count(s, '#about-dialog'), 0)
    assert.equal(await focused(), 'help-button')
    await about()
    await s.page.locator('#about-close').focus()
    await s.page.keyboard.press('Enter')
    assert.equal(await count(s, '#about-dialog'), 0)
    assert.equal(await focused(), 'help-button')
    await s.shot('focus-about-closed')

    // The settings button, a status line item and the no-model notice's button (drawn anew with the queue).
    // An opener that stays keeps the focus; the notice's, gone with the queue, leaves it to the chosen tab.
    for (const [opener, held] of [
      ['settings-button', 'settings-button'],
      ['status-model', 'status-model'],
      ['no-model-action', 'settings-tab-processing'],
    ]) {
      await s.page.locator(`#${opener}`).focus()
      await s.page.keyboard.press('Enter')
      await s.page.locator('#settings-tab-panel').waitFor()
      await s.page.waitForFunction((id) => document.activeElement?.id === id, held)
      await s.page.locator('#back-button').focus()
      await s.page.keyboard.press('Enter')
      await s.page.locator('#queue-screen').waitFor()
      await s.page.waitForFunction((id) => document.activeElement?.id === id, opener)
    }
  },
)

// The status line, item by item, and where each item leads.
const statusItems = (s) =>
  s.page.evaluate(() =>
    [...document.querySelectorAll('#status-line > [id]')].map((e) => ({
      id: e.id,
      text: e.textContent,
      title: e.getAttribute('title'),
    })),
  )
const faded = (s, css) =>
  s.page.locator(css).evaluate((e) => [...e.querySelectorAll('*')].some((c) => getComputedStyle(c).opacity === '0.3'))

screen(
  'status-line-ru',
  {
    answers: {
      runtime_info: { ok: { ...RUNTIME, model: 'medium', backend: 'Vulkan' } },
      get_settings: { ok: { ...SETTINGS, diarizationSpeakers: 3, diarizationOnCpu: true, summaryOnCpu: true } },
      llm_info: { ok: { ...LLM_INFO, models: LLM_INFO.models.map((m) => ({ ...m, installed: true })) } },
    },
  },
  async (s) => {
    await s.open()
    await s.page.locator('#status-summary').waitFor()
    assert.deepEqual(await statusItems(s), [
      { id: 'status-version', text: '1.4.7', title: 'Версия 1.4.7' },
      { id: 'status-language', text: 'RU', title: null },
      { id: 'status-backend', text: 'GPU', title: null },
      { id: 'status-model', text: 'Whisper medium', title: null },
      { id: 'status-speakers', text: '3(cpu)', title: 'Диаризация включена' },
      { id: 'status-parallel', text: '||', title: 'Разметка параллельно с распознаванием' },
      { id: 'status-summary', text: '7B(cpu)', title: 'Конспект включён' },
      { id: 'status-free', text: '50 ГБ', title: 'Хранилище /home: свободно 50 ГБ из 200 ГБ' },
    ])
    assert.equal(await faded(s, '#status-summary'), false)
    assert.equal(await faded(s, '#status-speakers'), false)
    await s.shot('status-line-items-ru')
    // Each setup item opens the settings at its section.
    const targets = [
      ['#status-language', 'processing', 'language'],
      ['#status-backend', 'app', 'performance'],
      ['#status-model', 'processing', 'model'],
      ['#status-speakers', 'processing', 'speakers'],
      ['#status-parallel', 'processing', 'parallel'],
      ['#status-summary', 'processing', 'summary'],
    ]
    for (const [item, tab, focus] of targets) {
      await s.page.locator(item).click()
      const settings = s.page.locator('#settings-screen')
      assert.deepEqual(
        [await settings.getAttribute('data-tab'), await settings.getAttribute('data-focus')],
        [tab, focus],
      )
    }
    // Leaving the settings clears the focus; the settings button opens the processing tab without one.
    await s.page.locator('#back-button').click()
    assert.equal(await shown(s), 'queue')
    await s.page.locator('#settings-button').click()
    const settings = s.page.locator('#settings-screen')
    assert.deepEqual(
      [await settings.getAttribute('data-tab'), await settings.getAttribute('data-focus')],
      ['processing', ''],
    )
  },
)

screen(
  'status-line-en',
  {
    storage: { 'zaltrin.lang': 'en' },
    answers: {
      get_settings: {
        ok: { ...SETTINGS, language: 'auto', diarization: false, summarize: false, llmModel: 'qwen17b' },
      },
      llm_info: { ok: { ...LLM_INFO, selected: 'qwen17b' } },
      storage_space: { ok: { root: '/', freeMb: 1536, totalMb: 1023 } },
    },
  },
  async (s) => {
    await s.open()
    await s.page.locator('#status-summary').waitFor()
    assert.deepEqual(await statusItems(s), [
      { id: 'status-version', text: '1.4.7', title: 'Version 1.4.7' },
      { id: 'status-language', text: 'Auto', title: null },
      { id: 'status-backend', text: 'CPU', title: null },
      { id: 'status-model', text: 'GigaAM', title: null },
      { id: 'status-speakers', text: 'off', title: 'Diarization off' },
      { id: 'status-summary', text: '1.7B', title: 'Summary off' },
      { id: 'status-free', text: '2 GB', title: 'Storage /: 2 GB free of 1023 MB' },
    ])
    assert.equal(await faded(s, '#status-speakers'), true)
    assert.equal(await faded(s, '#status-summary'), true)
    await s.shot('status-line-items-en')
  },
)

// While the storage folder takes no copies, the status line says so before the free space, with the way
// out in its title, in either language; a click opens the storage box of the settings.
const STORAGE_WARNINGS = {
  ru: {
    missing: [
      'Хранилище не найдено',
      'Папки хранилища нет на месте: подключён ли её диск? Новые записи ждут, ничего не копируется. Подключите диск или выберите другую папку в настройках.',
    ],
    unrecognized: [
      'Хранилище не распознано',
      'В папке хранилища нет её метки (файла .zaltrin-storage), поэтому в неё ничего не копируется и новые записи ждут. Если это нужная папка, выберите её снова кнопкой «Изменить» в настройках.',
    ],
    away: [
      'Диск хранилища не подключён',
      'Папка по пути хранилища не на том диске, где было хранилище: диск не подключён, на его месте только пустая точка подключения. Новые записи ждут, ничего не копируется. Подключите диск или выберите другую папку в настройках.',
    ],
    other_mark: [
      'Хранилище другого архива',
      'В папке хранилища лежит метка хранилища другого архива (файл .zaltrin-storage), а не этого, поэтому в неё ничего не копируется и новые записи ждут. Если этот архив должен пользоваться ею, выберите её снова кнопкой «Изменить» в настройках.',
    ],
    unreadable: [
      'Метка хранилища не читается',
      'Не удаётся прочитать метку хранилища (файл .zaltrin-storage): проверьте права доступа к ней и диск. Новые записи ждут, пока её не удастся прочитать.',
    ],
    waiting: [
      'Хранилище не отвечает',
      'Папка хранилища не отвечает: её диск или сетевая папка заняты или недоступны. Новые записи ждут, пока она не ответит.',
    ],
  },
  en: {
    missing: [
      'Storage not found',
      'The storage folder is not there: is its drive connected? New recordings wait and nothing is copied. Connect the drive, or choose another folder in settings.',
    ],
    unrecognized: [
      'Storage not recognized',
      'The folder at the storage path lacks its storage mark (the file .zaltrin-storage), so nothing is copied into it and new recordings wait. If it is the right folder, choose it again with “Change” in settings.',
    ],
    away: [
      'Storage drive not connected',
      'The folder at the storage path is not on the drive the storage folder was on: the drive is not connected and only its empty mount point stands there. New recordings wait and nothing is copied. Connect the drive, or choose another folder in settings.',
    ],
    other_mark: [
      'Storage of another archive',
      'The folder at the storage path holds the storage mark of another archive (the file .zaltrin-storage), not this one’s, so nothing is copied into it and new recordings wait. If this archive should use it, choose it again with “Change” in settings.',
    ],
    unreadable: [
      'Storage mark unreadable',
      'The storage mark (the file .zaltrin-storage) cannot be read: check its access rights and the drive. New recordings wait until it can be read.',
    ],
    waiting: [
      'Storage not answering',
      'The storage folder does not answer: its drive or network share is busy or gone. New recordings wait until it answers.',
    ],
  },
}
for (const lang of ['ru', 'en']) {
  for (const state of ['missing', 'unrecognized', 'away', 'other_mark', 'unreadable', 'waiting']) {
    screen(
      `status-line-storage-${state}-${lang}`,
      { storage: { 'zaltrin.lang': lang }, answers: { storage_state: { ok: state } } },
      async (s) => {
        await s.open()
        const warning = s.page.locator('#status-storage-warning')
        await warning.waitFor()
        const [shown, hint] = STORAGE_WARNINGS[lang][state]
        const items = await statusItems(s)
        assert.deepEqual(items.slice(-2), [
          { id: 'status-storage-warning', text: shown, title: hint },
          items.at(-1),
        ])
        assert.equal(items.at(-1).id, 'status-free')
        assert.equal(await warning.evaluate((e) => e.tagName), 'BUTTON')
        await s.shot(`status-line-storage-${state}-${lang}-shown`)
        await warning.focus()
        await s.page.keyboard.press('Enter')
        const settings = s.page.locator('#settings-screen')
        await settings.waitFor()
        assert.deepEqual(
          [await settings.getAttribute('data-tab'), await settings.getAttribute('data-focus')],
          ['folders', 'storage'],
        )
        await s.page.locator('#settings-storage-warning').waitFor()
        assert.equal(await s.page.locator('#settings-storage-warning').textContent(), hint)
      },
    )
  }
}

// A summary that is on but whose model is not downloaded is faded, with no (cpu); parallel off fades the
// bars.
screen(
  'status-line-summary-not-installed',
  { answers: { get_settings: { ok: { ...SETTINGS, summaryOnCpu: true, parallelDiarization: false } } } },
  async (s) => {
    await s.open()
    await s.page.locator('#status-summary').waitFor()
    assert.equal(await text(s, '#status-summary'), '7B')
    assert.equal(await s.page.locator('#status-summary').getAttribute('title'), 'Конспект включён')
    assert.equal(await faded(s, '#status-summary'), true)
    assert.equal(await s.page.locator('#status-parallel').getAttribute('title'), 'Разметка после распознавания')
    assert.equal(await faded(s, '#status-parallel'), true)
  },
)

// Free space: red below 2048 MiB, amber below 10240, muted from there; refetched every 60 s; absent when
// the answer is null. Before runtime_info answers there is no processor or model item.
const FREE = [
  [2047, 'text-red-600', '2 ГБ'],
  [2048, 'text-amber-600', '2 ГБ'],
  [10239, 'text-amber-600', '10 ГБ'],
  [10240, 'text-muted-foreground', '10 ГБ'],
  [1023, 'text-red-600', '1023 МБ'],
]
screen(
  'status-line-free-space',
  {
    clock: true,
    answers: {
      storage_space: FREE.map(([freeMb]) => ({ ok: { ...STORAGE_SPACE, freeMb } })).concat([{ ok: null }]),
      runtime_info: { pending: true },
    },
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(100)
    const free = s.page.locator('#status-free')
    for (const [freeMb, tone, shownText] of FREE) {
      assert.equal(await free.textContent(), shownText, `${freeMb}`)
      assert.equal(await colour(s, '#status-free'), await classColour(s, tone), `${freeMb}`)
      await s.clock.runFor(60_000)
    }
    assert.equal(await count(s, '#status-free'), 0)
    assert.equal(await count(s, '#status-backend'), 0)
    assert.equal(await count(s, '#status-model'), 0)
    await s.settle('runtime_info', { ok: RUNTIME })
    await s.clock.runFor(10)
    assert.equal(await text(s, '#status-model'), 'GigaAM')
  },
)

// The key filter: the browser's action of each listed key is prevented, every listener still receives
// the press; other keys pass untouched. Also the context menu and Ctrl+wheel.
const BLOCKED = [
  'F5',
  'F7',
  'F12',
  ...['r', 'p', 'u', 's', 'o', 'f', '+', '-', '=', '0'].map((k) => `Control+${k}`),
  'Meta+r',
  'Control+Shift+I',
  'Control+Shift+J',
  'Control+Shift+C',
  'Alt+ArrowLeft',
  'Alt+ArrowRight',
]
// (Ctrl+K is not among them: on the queue screen the search box takes it.)
const FREE_KEYS = ['Control+b', 'Control+a', 'Shift+I', 'Alt+ArrowUp', 'ArrowLeft', 'F1', 'x']
screen('key-filter', {}, async (s) => {
  await s.open()
  await s.page.evaluate(() => {
    window.__keys = []
    window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.defaultPrevented]))
  })
  for (const combo of [...BLOCKED, ...FREE_KEYS]) {
    await s.page.evaluate(() => (window.__keys = []))
    await s.page.keyboard.press(combo)
    const got = await s.page.evaluate(() => window.__keys)
    const last = got[got.length - 1]
    assert.ok(last, `${combo} reached no listener`)
    assert.equal(last[1], BLOCKED.includes(combo), `${combo}: prevented ${last[1]}`)
  }
  const prevented = await s.page.evaluate(() => {
    const seen = {}
    window.addEventListener('contextmenu', (e) => (seen.menu = e.defaultPrevented))
    window.addEventListener('wheel', (e) => (seen[e.ctrlKey ? 'ctrlWheel' : 'wheel'] = e.defaultPrevented), {
      passive: false,
    })
    const target = document.querySelector('#welcome')
    target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    target.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, ctrlKey: true, deltaY: 100 }))
    target.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100 }))
    return seen
  })
  assert.deepEqual(prevented, { menu: true, ctrlWheel: true, wheel: false })
  // Still the same page: nothing reloaded or navigated.
  assert.deepEqual(await s.calls('brand_info'), [{}])
})

// A drop goes to the queue's add routine whatever the screen; the screen stays.
screen(
  'drop-on-settings',
  { answers: { add_paths: { ok: { added: 1, skipped: [{ name: 'long.wav', reason: 'too_long' }] } } } },
  async (s) => {
    await s.open()
    await s.page.locator('#settings-button').click()
    assert.equal(await shown(s), 'settings')
    const before = (await s.calls('list_jobs')).length
    await s.drop(['/home/user/Записи/a.wav', '/home/user/Записи/папка'])
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'add_paths'))
    assert.deepEqual(await s.calls('add_paths'), [{ paths: ['/home/user/Записи/a.wav', '/home/user/Записи/папка'] }])
    await s.page.waitForFunction(
      (n) => window.__standIn.state.calls.filter((c) => c.cmd === 'list_jobs').length > n,
      before,
    )
    assert.equal(await shown(s), 'settings')
    // Drag events other than drop do nothing.
    await s.page.evaluate(() => {
      for (const handler of window.__standIn.state.dropHandlers) handler({ type: 'enter', paths: ['/x.wav'] })
    })
    assert.equal((await s.calls('add_paths')).length, 1)
    await s.shot('settings-placeholder-ru')
  },
)

// With firstRun true the queue's place shows the onboarding; help, FAQ and settings stay reachable and
// lead back to it.
for (const lang of ['ru', 'en']) {
  screen(
    `onboarding-routing-${lang}`,
    { storage: { 'zaltrin.lang': lang }, answers: { first_run_needed: { ok: true } } },
    async (s) => {
      await s.open()
      await s.page.locator('#onboarding-screen').waitFor()
      await s.shot(`onboarding-placeholder-${lang}`)
      await s.page.locator('#help-button').click()
      await s.page.locator('#help-menu-help').click()
      assert.equal(await shown(s), 'help')
      await s.page.locator('#back-button').click()
      assert.equal(await shown(s), 'onboarding')
      await s.page.locator('#settings-button').click()
      assert.equal(await shown(s), 'settings')
      await s.page.locator('#back-button').click()
      assert.equal(await shown(s), 'onboarding')
      assert.equal(await count(s, '#status-version'), 1)
    },
  )
}

// Settings that cannot be read: the screen area shows their error once the cache gives up, in the error
// colour; header and status line stay usable.
screen(
  'settings-failed',
  { clock: true, answers: { get_settings: { err: 'database disk image is malformed' } } },
  async (s) => {
    await s.open()
    await s.clock.runFor(6000)
    assert.equal(await shown(s), 'waiting')
    assert.equal(await count(s, '#settings-error'), 0)
    await s.clock.runFor(2000)
    const error = s.page.locator('#settings-error')
    assert.equal(await error.textContent(), 'database disk image is malformed')
    assert.equal(await colour(s, '#settings-error'), await classColour(s, 'text-red-600'))
    assert.equal((await s.calls('get_settings')).length, 4)
    assert.equal(await count(s, '#status-language'), 0)
    assert.equal(await text(s, '#status-version'), '1.4.7')
    await s.shot('settings-failed-ru')
    await s.page.locator('#help-button').click()
    await s.page.locator('#help-menu-faq').click()
    assert.equal(await shown(s), 'faq')
    await s.page.locator('#back-button').click()
    assert.equal(await text(s, '#settings-error'), 'database disk image is malformed')
  },
)

// Ten clicks on the logo turn the advanced mode on for the life of the page; after a reload nine do
// nothing.
screen('advanced-mode', {}, async (s) => {
  await s.open()
  const advanced = async () => {
    await s.page.locator('#settings-button').click()
    const value = await s.page.locator('#settings-screen').getAttribute('data-advanced')
    await s.page.locator('#back-button').click()
    return value
  }
  const logo = s.page.locator('#logo')
  for (let i = 0; i < 9; i++) await logo.click()
  assert.equal(await advanced(), 'false')
  await logo.click()
  assert.equal(await advanced(), 'true')
  for (let i = 0; i < 12; i++) await logo.click()
  assert.equal(await advanced(), 'true')
  await s.reload()
  for (let i = 0; i < 9; i++) await logo.click()
  assert.equal(await advanced(), 'false')
})

// The queue's list opens a job's detail screen, which loads the job and shows its name.
screen(
  'open-job',
  { answers: { list_jobs: { ok: { jobs: [job({ id: 'j1' })], state: 'idle' } }, ...DETAIL_ANSWERS } },
  async (s) => {
    await s.open()
    await s.page.getByRole('button', { name: 'j1.wav' }).click()
    assert.equal(await shown(s), 'detail')
    assert.equal(await s.page.locator('#detail-screen').getAttribute('data-job'), 'j1')
    await s.page.locator('#detail-empty').waitFor()
    assert.equal(await text(s, '#detail-screen h1'), 'j1.wav')
    await s.page.locator('#back-button').click()
    assert.equal(await shown(s), 'queue')
  },
)

// The items of the header's menus, reached by keys, show the ring every button shows (the settings
// button's), not only a faint background.
for (const lang of ['ru', 'en']) {
  screen(`menu-item-ring-${lang}`, { storage: { 'zaltrin.lang': lang } }, async (s) => {
    await s.open()
    // Read once the transitions (the button's ring, the menu's entry) have run.
    const ring = () =>
      s.page.evaluate(async () => {
        const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        await Promise.all(finite.map((a) => a.finished))
        return getComputedStyle(document.activeElement).boxShadow
      })
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => document.activeElement?.id), 'settings-button')
    const buttonRing = await ring()
    assert.match(buttonRing, /rgb|oklch|lab/)
    await s.page.keyboard.press('Tab')
    await s.page.keyboard.press('Enter')
    await s.page.keyboard.press('ArrowDown')
    assert.equal(await s.page.evaluate(() => document.activeElement?.id), 'help-menu-faq')
    assert.equal(await ring(), buttonRing)
    await s.shot(`menu-item-ring-help-${lang}`)
    await s.page.keyboard.press('Escape')
    await s.page.keyboard.press('Tab')
    await s.page.keyboard.press('Enter')
    assert.equal(await s.page.evaluate(() => document.activeElement?.getAttribute('role')), 'menuitem')
    assert.equal(await ring(), buttonRing)
    await s.shot(`menu-item-ring-language-${lang}`)
  })
}
