// The About dialog and the support letter.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'
import { BRAND, LLM_INFO } from './fixtures.mjs'

const text = (s, css) => s.page.locator(css).textContent()
const count = (s, css) => s.page.locator(css).count()

async function openAbout(s) {
  await s.page.locator('#help-button').click()
  await s.page.locator('#help-menu-about').click()
  await s.page.locator('#about-dialog').waitFor()
}

const detailRows = (s) =>
  s.page.evaluate(() =>
    [...document.querySelectorAll('#about-details dt')].map((dt) => [
      dt.textContent,
      dt.nextElementSibling.textContent,
      dt.nextElementSibling.querySelectorAll('button').length,
    ]),
  )

// Every command of the dialog fails (the back end has not built them yet): each place shows what it
// shows for an absent or failed answer.
const NOT_BUILT = (name) => ({ err: `not implemented: ${name}` })
screen(
  'about-failing-commands-ru',
  {
    answers: Object.fromEntries(
      [
        'app_info',
        'runtime_info',
        'llm_info',
        'diagnostics',
        'copy_text',
        'open_folder',
        'open_url',
        'check_update',
        'install_update',
      ].map((c) => [c, NOT_BUILT(c)]),
    ),
  },
  async (s) => {
    await s.open()
    await s.page.locator('#status-language').waitFor()
    await openAbout(s)
    assert.equal(await text(s, '#about-version'), 'Версия —')
    assert.deepEqual(await detailRows(s), [
      ['Распознавание', 'не выбрано', 0],
      ['Конспект', 'не выбрано', 0],
      ['Данные', '—', 0],
      ['Результаты', '/home/user/Documents/Zaltrin', 1],
      ['Хранилище', '/home/user/Documents/Zaltrin/Записи', 1],
    ])
    // A failed copy shows nothing; a failed folder or link changes nothing.
    await s.page.locator('#about-copy-details').click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'copy_text'))
    assert.deepEqual(await s.calls('copy_text'), [
      {
        text: 'Zaltrin —\nРаспознавание: не выбрано\nКонспект: не выбрано\nДанные: —\nРезультаты: /home/user/Documents/Zaltrin\nХранилище: /home/user/Documents/Zaltrin/Записи',
      },
    ])
    assert.equal(await text(s, '#about-copied'), '')
    await s.page.getByRole('button', { name: 'Открыть папку' }).first().click()
    assert.deepEqual(await s.calls('open_folder'), [{ path: '/home/user/Documents/Zaltrin' }])
    await s.page.locator('#about-site button').click()
    assert.deepEqual(await s.calls('open_url'), [{ url: 'https://example.org' }])
    // The check fails: in normal mode it reads as the latest version.
    await s.page.locator('#about-check').click()
    await s.page.locator('#about-update-status').waitFor()
    assert.equal(await text(s, '#about-update-status'), 'У вас последняя версия')
    assert.equal(await s.page.locator('#about-check').isDisabled(), false)
    // The diagnostics fail: the block says so and the button becomes the copy of the details.
    await s.page.locator('#about-diagnostics').click()
    await s.page.locator('#about-report').waitFor()
    assert.equal(await text(s, '#about-report'), 'Не удалось собрать диагностику')
    assert.equal(await count(s, '#about-diagnostics'), 0)
    assert.equal(await text(s, '#about-copy-all'), 'Скопировать сведения')
    const width = await s.page.locator('#about-dialog').evaluate((e) => e.getBoundingClientRect().width)
    assert.equal(width, 640)
    await s.shot('about-failing-ru')
    // The letter gets an empty report.
    await s.page.locator('#about-write').click()
    await s.page.waitForFunction(() => document.querySelector('#support-letter')?.value)
    assert.equal(
      await s.page.locator('#support-letter').inputValue(),
      'Здравствуйте!\n\nОпишите проблему: что вы делали, что ожидали и что получилось. Если на экране было сообщение об ошибке — скопируйте его сюда.\n\nНиже автоматически добавлены сведения о системе — они помогут найти причину.\n\n---\n',
    )
    await s.page.locator('#support-copy-address').click()
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'copy_text').length === 2)
    assert.equal(await text(s, '#support-copy-address'), 'Копировать')
    await s.shot('support-failing-ru')
  },
)

const WORKING = {
  runtime_info: { ok: { model: 'turbo', backend: 'Vulkan', vramMb: 4096, modelReady: true } },
  llm_info: { ok: { ...LLM_INFO, gpu: true } },
  diagnostics: { ok: 'OS: Debian GNU/Linux 12\nCPU: 8 cores\n<script>alert(1)</script>' },
  copy_text: { ok: null },
  open_url: { ok: null },
}

screen('about-details-en', { clock: true, storage: { 'zaltrin.lang': 'en' }, answers: WORKING }, async (s) => {
  await s.open()
  await s.clock.runFor(100)
  await openAbout(s)
  await s.clock.runFor(10)
  assert.equal(await text(s, '#about-dialog h2'), 'Zaltrin')
  assert.equal(await text(s, '#about-version'), 'Version 1.4.7')
  assert.deepEqual(await detailRows(s), [
    ['Recognition', 'turbo', 0],
    ['Summary', 'Qwen2.5 7B (not downloaded) · GPU', 0],
    ['Data', '/home/user/.local/share/ru.zaltrin.desktop', 1],
    ['Results', '/home/user/Documents/Zaltrin', 1],
    ['Storage', '/home/user/Documents/Zaltrin/Записи', 1],
  ])
  const width = await s.page.locator('#about-dialog').evaluate((e) => e.getBoundingClientRect().width)
  assert.equal(width, 520)
  // Icon-only buttons carry their tooltip as accessible name.
  assert.equal(await s.page.getByRole('button', { name: 'Close' }).first().getAttribute('title'), 'Close')
  assert.equal(await s.page.getByRole('button', { name: 'Copy details' }).first().getAttribute('title'), 'Copy details')
  assert.equal(await s.page.getByRole('button', { name: 'Open folder' }).count(), 3)
  // Links: the site without its scheme and trailing slash opens the full address; support opens mail.
  assert.equal(await text(s, '#about-site'), 'Developer site: example.org')
  assert.equal(await text(s, '#about-support'), 'Support: support@example.org')
  await s.page.locator('#about-support button').click()
  await s.page.locator('#about-site button').click()
  await s.clock.runFor(10)
  assert.deepEqual(await s.calls('open_url'), [{ url: 'mailto:support@example.org' }, { url: 'https://example.org' }])
  await s.shot('about-en')
  // A copy shows "Copied" in the footer for 1500 ms after the attempt.
  await s.page.locator('#about-copy-details').click()
  await s.clock.runFor(10)
  assert.equal(await text(s, '#about-copied'), 'Copied')
  await s.clock.runFor(1480)
  assert.equal(await text(s, '#about-copied'), 'Copied')
  await s.clock.runFor(20)
  assert.equal(await text(s, '#about-copied'), '')
  // The report, as text, then "Copy details" copies the details, a blank line and the report.
  await s.page.locator('#about-diagnostics').click()
  await s.clock.runFor(10)
  assert.equal(await text(s, '#about-report'), WORKING.diagnostics.ok)
  assert.equal(await count(s, '#about-report script'), 0)
  await s.shot('about-report-en')
  await s.page.locator('#about-copy-all').click()
  await s.clock.runFor(10)
  const details =
    'Zaltrin 1.4.7\nRecognition: turbo\nSummary: Qwen2.5 7B (not downloaded) · GPU\nData: /home/user/.local/share/ru.zaltrin.desktop\n' +
    'Results: /home/user/Documents/Zaltrin\nStorage: /home/user/Documents/Zaltrin/Записи'
  assert.deepEqual(await s.calls('copy_text'), [{ text: details }, { text: `${details}\n\n${WORKING.diagnostics.ok}` }])
  // Escape closes it; so does a click on the backdrop.
  await s.page.keyboard.press('Escape')
  assert.equal(await count(s, '#about-dialog'), 0)
  await openAbout(s)
  await s.page.mouse.click(20, 360)
  assert.equal(await count(s, '#about-dialog'), 0)
})

// After a check that finds nothing the button rests 60 s; closing and reopening ends the rest.
screen('about-update-pause', { clock: true, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await s.open()
  await s.clock.runFor(9000)
  assert.equal((await s.calls('check_update')).length, 1)
  await openAbout(s)
  const check = s.page.locator('#about-check')
  await check.click()
  await s.clock.runFor(10)
  assert.equal((await s.calls('check_update')).length, 2)
  assert.equal(await text(s, '#about-update-status'), 'You have the latest version')
  assert.equal(await check.isDisabled(), true)
  await s.clock.runFor(59_980)
  assert.equal(await check.isDisabled(), true)
  await s.clock.runFor(20)
  assert.equal(await check.isDisabled(), false)
  await check.click()
  await s.clock.runFor(10)
  assert.equal(await check.isDisabled(), true)
  await s.page.locator('#about-close').click()
  await openAbout(s)
  assert.equal(await s.page.locator('#about-check').isDisabled(), false)
  assert.equal(await count(s, '#about-update-status'), 0)
})

// A held update with its install: "busy" reads as after the task, in red; other failures as the latest
// version in normal mode and as their text in advanced mode, where the update stays held.
screen(
  'about-update-install-ru',
  {
    clock: true,
    answers: {
      check_update: [{ ok: null }, { ok: { version: '1.5.0', currentVersion: '1.4.7', notes: null } }],
      install_update: [{ err: 'busy' }, { err: 'signature mismatch' }],
    },
  },
  async (s) => {
    await s.open()
    await s.clock.runFor(9000)
    await openAbout(s)
    await s.page.locator('#about-check').click()
    await s.clock.runFor(10)
    assert.equal(await text(s, '#about-update-available'), 'Доступно обновление 1.5.0')
    assert.equal(await count(s, '#about-update-status'), 0)
    await s.page.locator('#about-install').click()
    await s.clock.runFor(10)
    assert.equal(await text(s, '#about-update-status'), 'Обновим после завершения текущей задачи')
    assert.equal(await count(s, '#about-update-available'), 0)
    await s.shot('about-update-busy-ru')
    // Advanced mode: the raw text, and the update stays.
    await s.page.locator('#about-close').click()
    for (let i = 0; i < 10; i++) await s.page.locator('#logo').click()
    await openAbout(s)
    await s.answer('check_update', { ok: { version: '1.5.0', currentVersion: '1.4.7', notes: null } })
    await s.page.locator('#about-check').click()
    await s.clock.runFor(10)
    await s.page.locator('#about-install').click()
    await s.clock.runFor(10)
    assert.equal(await text(s, '#about-update-status'), 'signature mismatch')
    assert.equal(await count(s, '#about-update-available'), 1)
    await s.emit('update:progress', { downloaded: 1, total: 3 })
    assert.match(await s.page.locator('#about-dialog').textContent(), /signature mismatch33%/)
  },
)

// An installation of the system's package manager: the check says where it is updated, in either mode,
// with no update and no button; the frame's own check shows no notice.
for (const [lang, expected] of [
  ['ru', 'Установлено менеджером пакетов системы: обновите программу через него'],
  ['en', "Installed by the system's package manager: update it there"],
]) {
  screen(
    `about-update-system-package-${lang}`,
    { clock: true, storage: { 'zaltrin.lang': lang }, answers: { check_update: { err: 'system_package' } } },
    async (s) => {
      await s.open()
      await s.clock.runFor(9000)
      assert.equal(await count(s, '#update-notice'), 0)
      await openAbout(s)
      await s.page.locator('#about-check').click()
      await s.clock.runFor(10)
      assert.equal(await text(s, '#about-update-status'), expected)
      assert.equal(await count(s, '#about-install'), 0)
      await s.shot(`about-update-system-package-normal-${lang}`)
      // Advanced mode shows the same text, not the code.
      await s.page.locator('#about-close').click()
      for (let i = 0; i < 10; i++) await s.page.locator('#logo').click()
      await openAbout(s)
      await s.page.locator('#about-check').click()
      await s.clock.runFor(10)
      assert.equal(await text(s, '#about-update-status'), expected)
      assert.equal(await count(s, '#about-install'), 0)
    },
  )
}

// A brand without a support address has no support line and no letter button.
screen(
  'about-no-support',
  { answers: { brand_info: { ok: { ...BRAND, support: '', developerSite: '' } } } },
  async (s) => {
    await s.open()
    await openAbout(s)
    assert.equal(await count(s, '#about-support'), 0)
    assert.equal(await count(s, '#about-site'), 0)
    assert.equal(await count(s, '#about-write'), 0)
    assert.equal(await count(s, '#about-diagnostics'), 1)
  },
)

for (const lang of ['ru', 'en']) {
  const T = {
    ru: {
      copy: 'Копировать',
      copied: 'Скопировано',
      letter: 'Скопировать письмо',
      subject: 'Zaltrin: обращение в поддержку',
    },
    en: { copy: 'Copy', copied: 'Copied', letter: 'Copy the letter', subject: 'Zaltrin: support request' },
  }[lang]
  screen(
    `support-dialog-${lang}`,
    {
      clock: true,
      storage: { 'zaltrin.lang': lang },
      answers: { ...WORKING, diagnostics: { ok: 'REPORT', delayMs: 300 } },
    },
    async (s) => {
      await s.open()
      await s.clock.runFor(100)
      await openAbout(s)
      await s.page.locator('#about-write').click()
      // Until the report is in, the letter buttons wait.
      assert.equal(await s.page.locator('#support-copy-letter').isDisabled(), true)
      assert.equal(await s.page.locator('#support-open-client').isDisabled(), true)
      await s.clock.runFor(300)
      const letter = await s.page.locator('#support-letter').inputValue()
      assert.ok(letter.endsWith('\n\n---\nREPORT'), letter)
      assert.equal(await s.page.locator('#support-letter').getAttribute('spellcheck'), 'false')
      const box = await s.page.locator('#support-dialog').boundingBox()
      assert.equal(box.width, 600)
      assert.equal(await text(s, '#support-address'), 'support@example.org')
      assert.equal(await text(s, '#support-subject'), T.subject)
      await s.shot(`support-letter-${lang}`)
      // Copying marks the button for 1500 ms.
      await s.page.locator('#support-copy-subject').click()
      await s.clock.runFor(10)
      assert.equal(await text(s, '#support-copy-subject'), T.copied)
      assert.equal(await text(s, '#support-copy-address'), T.copy)
      await s.page.locator('#support-copy-letter').click()
      await s.clock.runFor(10)
      assert.equal(await text(s, '#support-copy-letter'), T.copied)
      assert.equal(await text(s, '#support-copy-subject'), T.copy)
      await s.clock.runFor(1500)
      assert.equal(await text(s, '#support-copy-letter'), T.letter)
      // The edited letter goes to the mail program.
      await s.page.locator('#support-letter').fill('Hi & bye')
      await s.page.locator('#support-open-client').click()
      await s.clock.runFor(10)
      const subject = encodeURIComponent(T.subject)
      assert.deepEqual((await s.calls('open_url')).at(-1), {
        url: `mailto:support@example.org?subject=${subject}&body=Hi%20%26%20bye`,
      })
      assert.deepEqual(
        (await s.calls('copy_text')).map((c) => c.text),
        [T.subject, letter],
      )
      // Escape closes the letter first, then the About dialog.
      await s.page.keyboard.press('Escape')
      assert.equal(await count(s, '#support-dialog'), 0)
      assert.equal(await count(s, '#about-dialog'), 1)
      await s.page.keyboard.press('Escape')
      assert.equal(await count(s, '#about-dialog'), 0)
    },
  )
}

// The dialogs keep Tab inside themselves.
screen('about-keyboard', { storage: { 'zaltrin.lang': 'en' }, answers: WORKING }, async (s) => {
  await s.open()
  await openAbout(s)
  const ids = []
  for (let i = 0; i < 14; i++) {
    await s.page.keyboard.press('Tab')
    ids.push(await s.page.evaluate(() => (document.activeElement.closest('#about-dialog') ? 'in' : 'out')))
  }
  assert.ok(
    ids.every((v) => v === 'in'),
    ids.join(),
  )
  await s.page.locator('#about-write').focus()
  await s.page.keyboard.press('Enter')
  await s.page.locator('#support-dialog').waitFor()
  await s.page.keyboard.press('Shift+Tab')
  assert.equal(await s.page.evaluate(() => Boolean(document.activeElement.closest('#support-dialog'))), true)
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'about-write')
})

// By keys, the update check and the diagnostics keep the focus while they are off: the check button through
// its check and its rest, the diagnostics button as it turns into the copy button.
screen(
  'about-keyboard-focus',
  { clock: true, storage: { 'zaltrin.lang': 'en' }, answers: { ...WORKING, check_update: [{ ok: null }, { ok: null, delayMs: 500 }], diagnostics: { ok: 'report', delayMs: 500 } } },
  async (s) => {
    await s.open()
    await s.clock.runFor(9000)
    await openAbout(s)
    const check = s.page.locator('#about-check')
    const focused = () => s.page.evaluate(() => document.activeElement?.id)
    await check.focus()
    await s.page.keyboard.press('Enter')
    assert.equal(await check.textContent(), 'Checking…')
    assert.equal(await check.isDisabled(), true)
    assert.equal(await focused(), 'about-check')
    await s.clock.runFor(500)
    await s.page.locator('#about-update-status').waitFor()
    assert.equal(await check.isDisabled(), true)
    assert.equal(await focused(), 'about-check')
    // Resting, it answers no key.
    await s.page.keyboard.press('Enter')
    assert.equal((await s.calls('check_update')).length, 2)
    await s.clock.runFor(60_000)
    assert.equal(await check.isDisabled(), false)
    assert.equal(await focused(), 'about-check')

    await s.page.locator('#about-diagnostics').focus()
    await s.page.keyboard.press('Enter')
    assert.equal(await s.page.locator('#about-diagnostics').isDisabled(), true)
    assert.equal(await focused(), 'about-diagnostics')
    await s.clock.runFor(500)
    await s.page.locator('#about-report').waitFor()
    assert.equal(await focused(), 'about-copy-all')
  },
)
