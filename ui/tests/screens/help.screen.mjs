// The help and FAQ screens.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'

const TITLES = {
  ru: [
    'Аппаратные и программные требования',
    'Первый запуск',
    'Быстрый старт',
    'Форматы и ограничения',
    'Модели распознавания',
    'Очередь и этапы',
    'Прослушивание записей',
    'Даты, группы и календарь',
    'Поиск',
    'Страница результатов обработки записи',
    'Слежение за папками, хранилище',
    'Работа в фоне',
    'Настройки',
    'Импорт моделей без интернета',
    'Данные и резервная копия',
    'Возможные проблемы и решения',
    'Компоненты и лицензии',
  ],
  en: [
    'Hardware and software requirements',
    'First run',
    'Quick start',
    'Formats and limits',
    'Recognition models',
    'Queue and stages',
    'Listening',
    'Dates, groups and calendar',
    'Search',
    'Result page',
    'Folder watching, storage',
    'Background work',
    'Settings',
    'Importing models without the internet',
    'Data and backup',
    'Possible problems and solutions',
    'Components and licenses',
  ],
}
const HEAD = {
  ru: { title: 'Справка', faq: 'Частые вопросы', contents: 'Содержание', intro: 'О программе', back: 'Назад' },
  en: { title: 'Help', faq: 'FAQ', contents: 'Contents', intro: 'About', back: 'Back' },
}
const num = (i) => String(i).padStart(2, '0')

async function show(s, item) {
  await s.page.locator('#help-button').click()
  await s.page.locator(item).click()
}

for (const lang of ['ru', 'en']) {
  screen(
    `help-${lang}`,
    { storage: { 'zaltrin.lang': lang }, answers: { open_notices: { err: 'no such file' } } },
    async (s) => {
      await s.open()
      await show(s, '#help-menu-help')
      const h = HEAD[lang]
      assert.equal(await s.page.locator('#help-screen h1').textContent(), h.title)
      const back = s.page.locator('#back-button')
      assert.deepEqual([await back.textContent(), await back.getAttribute('title')], [h.back, h.back])
      // The contents: the introduction as 01, then every section.
      assert.equal(await s.page.locator('#help-contents h2').textContent(), h.contents)
      const entries = await s.page.locator('#help-contents li').allTextContents()
      assert.deepEqual(
        entries,
        [h.intro, ...TITLES[lang]].map((t, i) => num(i + 1) + t),
      )
      // The sections: numbered from 02, each open but the last.
      const sections = await s.page.evaluate(() =>
        [...document.querySelectorAll('#help-screen section[id^=help-section] > button')].map((b) => [
          b.textContent,
          b.getAttribute('aria-expanded'),
        ]),
      )
      assert.deepEqual(
        sections,
        TITLES[lang].map((t, i) => [num(i + 2) + t, i === 16 ? 'false' : 'true']),
      )
      // The introduction's lead and note.
      assert.match(
        await s.page.locator('#help-intro').textContent(),
        lang === 'ru' ? /^Zaltrin автоматизирует/ : /^Zaltrin automates/,
      )
      await s.shot(`help-top-${lang}`)

      // Inline markup: a known label as a red chip, an amber drive, code; an unknown quote stays text.
      const stop = s.page.locator(`#help-section-07 [data-label="${lang === 'ru' ? 'Стоп' : 'Stop'}"]`)
      assert.equal(await stop.getAttribute('data-danger'), 'true')
      assert.equal(await s.page.locator('#help-section-12 [data-icon=disk][data-tone=amber]').count(), 1)
      assert.equal(await s.page.locator('#help-section-12 [data-icon=disk][data-tone=red]').count(), 1)
      assert.ok((await s.page.locator('#help-section-16 code').allTextContents()).includes('zlt.db'))
      const quoted = lang === 'ru' ? '«Скачать»' : '“Download”'
      assert.ok((await s.page.locator('#help-section-03').textContent()).includes(quoted))
      await s.page.locator('#help-section-07').evaluate((e) => e.scrollIntoView())
      await s.shot(`help-markup-${lang}`)

      // A contents entry scrolls its target to the top of the view.
      const scroller = s.page.locator('#help-screen')
      const topOf = (id) =>
        s.page.evaluate((i) => {
          const box = document.getElementById('help-screen').getBoundingClientRect()
          return Math.round(document.getElementById(i).getBoundingClientRect().top - box.top)
        }, id)
      await s.page.locator('#help-contents li button').nth(2).click()
      await s.page.waitForFunction(() => {
        const box = document.getElementById('help-screen').getBoundingClientRect()
        return Math.abs(document.getElementById('help-section-03').getBoundingClientRect().top - box.top) <= 10
      })
      await scroller.evaluate((e) => e.scrollTo({ top: 0 }))
      await s.page.locator('#help-contents li button').nth(1).click()
      await s.page.waitForFunction(() => {
        const box = document.getElementById('help-screen').getBoundingClientRect()
        return Math.abs(document.getElementById('help-section-02').getBoundingClientRect().top - box.top) <= 10
      })
      assert.ok(Math.abs(await topOf('help-section-02')) <= 10)
      await scroller.evaluate((e) => e.scrollTo({ top: 0 }))
      await s.page.locator('#help-contents li button').first().click()
      await s.page.waitForFunction(() => {
        const box = document.getElementById('help-screen').getBoundingClientRect()
        return Math.abs(document.getElementById('help-intro').getBoundingClientRect().top - box.top) <= 10
      })

      // The last section opens from the keyboard; its notices button calls open_notices, whose failure
      // changes nothing.
      const last = s.page.locator('#help-section-18 > button')
      await last.focus()
      await s.page.keyboard.press('Enter')
      assert.equal(await last.getAttribute('aria-expanded'), 'true')
      const notices = s.page.getByRole('button', {
        name: lang === 'ru' ? 'Открыть полный список лицензий' : 'Open the full list of licenses',
      })
      await notices.click()
      await s.page.waitForFunction(() => window.__standIn.state.calls.some((c) => c.cmd === 'open_notices'))
      assert.deepEqual(await s.calls('open_notices'), [{}])
      await notices.scrollIntoViewIfNeeded()
      await s.shot(`help-licenses-${lang}`)
      // A section closes on its heading.
      const first = s.page.locator('#help-section-02 > button')
      await first.click()
      assert.equal(await first.getAttribute('aria-expanded'), 'false')
      assert.equal(await s.page.locator('#help-section-02-body').count(), 0)

      // Back to the queue; the next visit starts from the default open states.
      await back.click()
      assert.equal(await s.page.locator('#screen').getAttribute('data-screen'), 'queue')
      await show(s, '#help-menu-help')
      assert.equal(await s.page.locator('#help-section-02 > button').getAttribute('aria-expanded'), 'true')
      assert.equal(await s.page.locator('#help-section-18 > button').getAttribute('aria-expanded'), 'false')
    },
  )

  screen(`faq-${lang}`, { storage: { 'zaltrin.lang': lang } }, async (s) => {
    await s.open()
    await show(s, '#help-menu-faq')
    assert.equal(await s.page.locator('#faq-screen h1').textContent(), HEAD[lang].faq)
    const questions = await s.page.locator('#faq-screen section h2').allTextContents()
    assert.equal(questions.length, 9)
    assert.equal(
      questions[0],
      lang === 'ru' ? 'Программа отправляет записи в интернет?' : 'Does the app send recordings to the internet?',
    )
    // Answers keep their line breaks and draw _italics_.
    const answer = s.page.locator('#faq-screen section p').nth(5)
    assert.equal(await answer.evaluate((e) => getComputedStyle(e).whiteSpace), 'pre-line')
    assert.equal(await answer.locator('em').textContent(), lang === 'ru' ? 'только' : 'only')
    await s.page.locator('#back-button').click()
    assert.equal(await s.page.locator('#screen').getAttribute('data-screen'), 'queue')
  })
}

// By keys: a contents entry gives the focus to its part's heading, so that Tab goes on from there; Back
// from help and from the FAQ gives the focus back to the help button.
for (const lang of ['ru', 'en']) {
  screen(`help-keyboard-${lang}`, { storage: { 'zaltrin.lang': lang } }, async (s) => {
    await s.open()
    const focused = () => s.page.evaluate(() => document.activeElement?.closest('section')?.id ?? document.activeElement?.id)
    await s.page.locator('#help-button').focus()
    await s.page.keyboard.press('Enter')
    await s.page.keyboard.press('Enter')
    await s.page.locator('#help-screen').waitFor()
    const entry = (n) => s.page.locator('#help-contents li button').nth(n - 1)
    await entry(11).focus()
    await s.page.keyboard.press('Enter')
    assert.equal(await focused(), 'help-section-11')
    assert.equal(await s.page.evaluate(() => document.activeElement.matches('#help-section-11 > button:focus-visible')), true)
    // The scroll goes on smoothly: wait until the heading has come to the top.
    await s.page.waitForFunction(() => {
      const top = document.querySelector('#help-section-11').getBoundingClientRect().top
      return Math.abs(top - document.querySelector('#help-screen').getBoundingClientRect().top) < 12
    })
    await s.shot(`help-keyboard-section-${lang}`)
    const scrolled = await s.page.locator('#help-screen').evaluate((el) => el.scrollTop)
    assert.ok(scrolled > 1000)
    // Tab goes on into the section, not back to the contents.
    await s.page.keyboard.press('Tab')
    assert.notEqual(await s.page.evaluate(() => Boolean(document.activeElement.closest('#help-contents'))), true)
    assert.ok((await s.page.locator('#help-screen').evaluate((el) => el.scrollTop)) >= scrolled - 50)
    // Entry 01: the introduction.
    await entry(1).focus()
    await s.page.keyboard.press('Enter')
    assert.equal(await focused(), 'help-intro')
    await s.page.keyboard.press('Tab')
    assert.equal(await focused(), 'help-section-02')

    await s.page.locator('#back-button').focus()
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => document.activeElement?.id === 'help-button')
    await s.page.keyboard.press('Enter')
    await s.page.keyboard.press('ArrowDown')
    await s.page.keyboard.press('Enter')
    await s.page.locator('#faq-screen').waitFor()
    await s.page.locator('#back-button').focus()
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => document.activeElement?.id === 'help-button')
  })
}

// Help and FAQ opened from the help menu take the focus on their page, a Tab stop with a ring (drawn inside
// it): PageDown scrolls it at once, and the next Tab reaches Back. Help chosen again while it is shown
// opens it anew with the focus; the introduction reached from the contents shows the ring too.
for (const lang of ['ru', 'en']) {
  screen(`help-faq-page-keys-${lang}`, { storage: { 'zaltrin.lang': lang }, viewport: { width: 1100, height: 560 } }, async (s) => {
    await s.open()
    const page = (id) =>
      s.page.evaluate((i) => {
        const el = document.getElementById(i)
        return {
          focused: document.activeElement === el,
          ring: el.matches(':focus-visible') && getComputedStyle(el).boxShadow.includes('inset'),
          role: el.getAttribute('role'),
          name: el.getAttribute('aria-label'),
          scrolled: el.scrollTop > 0,
        }
      }, id)
    const title = { help: HEAD[lang].title, faq: HEAD[lang].faq }
    for (const [item, id, key] of [
      ['help-menu-help', 'help-screen', 'help'],
      ['help-menu-faq', 'faq-screen', 'faq'],
      ['help-menu-help', 'help-screen', 'help'],
      ['help-menu-help', 'help-screen', 'help'],
    ]) {
      await s.page.locator('#help-button').focus()
      await s.page.keyboard.press('Enter')
      await s.page.locator(`#${item}`).focus()
      await s.page.keyboard.press('Enter')
      await s.page.waitForFunction((i) => document.activeElement?.id === i, id)
      const opened = { focused: true, ring: true, role: 'region', name: title[key], scrolled: false }
      assert.deepEqual(await page(id), opened, `${item} opened`)
      await s.shot(`help-page-focus-${key}-${lang}`)
      await s.page.keyboard.press('PageDown')
      await s.page.waitForFunction((i) => document.getElementById(i).scrollTop > 0, id)
      assert.deepEqual(await page(id), { ...opened, scrolled: true }, `${item} after PageDown`)
    }
    await s.page.keyboard.press('Tab')
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'back-button')
    // By the pointer the page takes the focus without a ring.
    await s.page.locator('#help-button').click()
    await s.page.locator('#help-menu-faq').click()
    await s.page.waitForFunction(() => document.activeElement?.id === 'faq-screen')
    assert.equal((await page('faq-screen')).ring, false)
    // The introduction, reached from the contents by keys, shows the ring.
    await s.page.locator('#help-button').focus()
    await s.page.keyboard.press('Enter')
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction(() => document.activeElement?.id === 'help-screen')
    await s.page.locator('#help-contents li button').first().focus()
    await s.page.keyboard.press('Enter')
    assert.deepEqual(
      await s.page.evaluate(() => {
        const el = document.activeElement
        return [el.id, el.matches(':focus-visible'), getComputedStyle(el).boxShadow !== 'none']
      }),
      ['help-intro', true, true],
    )
    await s.shot(`help-intro-ring-${lang}`)
  })
}
