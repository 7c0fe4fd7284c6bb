// The interface language switch in the window header.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'

const texts = (s) =>
  s.page.evaluate(() => ({
    lang: document.documentElement.lang,
    welcome: [...document.querySelectorAll('#welcome p')].map((p) => p.textContent),
    switch: document.querySelector('#language-switch').textContent,
    title: document.querySelector('#language-switch').title,
  }))

const RU = {
  lang: 'ru',
  welcome: ['Перетащите файлы сюда', 'или добавьте через кнопки в верхней части окна'],
  switch: 'RU',
  title: 'Язык интерфейса',
}
const EN = {
  lang: 'en',
  welcome: ['Drop files here', 'or add them with the buttons at the top of the window'],
  switch: 'EN',
  title: 'Interface language',
}

screen('language-switch-mouse', { locale: 'en-US' }, async (s) => {
  await s.open()
  assert.deepEqual(await texts(s), RU)
  await s.shot('language-ru')
  // The tooltip is also the accessible name.
  const toggle = s.page.getByRole('button', { name: 'Язык интерфейса' })
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false')
  await toggle.click()
  const items = s.page.getByRole('menuitem')
  assert.deepEqual(await items.allTextContents(), ['EN'])
  const menu = await s.page.getByRole('menu').boundingBox()
  assert.equal(Math.round(menu.width), 80)
  await s.shot('language-menu')
  // A click outside closes the menu and changes nothing.
  await s.page.mouse.click(300, 400)
  assert.equal(await s.page.getByRole('menu').count(), 0)
  assert.equal(await s.storage('zaltrin.lang'), null)

  await toggle.click()
  await items.first().click()
  assert.deepEqual(await texts(s), EN)
  assert.equal(await s.page.getByRole('menu').count(), 0)
  assert.equal(await s.storage('zaltrin.lang'), 'en')
  await s.shot('language-en')
  // Kept across a reload of the page.
  await s.reload()
  assert.deepEqual(await texts(s), EN)
  assert.deepEqual(await s.calls('brand_info'), [{}])
})

screen('language-switch-keyboard', { storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await s.open()
  assert.deepEqual(await texts(s), EN)
  const focused = () => s.page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent)
  // The header's controls in tab order: settings, help, language.
  for (const id of ['settings-button', 'help-button', 'language-switch']) {
    await s.page.keyboard.press('Tab')
    assert.equal(await focused(), id)
  }
  // Enter opens the menu with the focus on its first entry; Escape closes it and gives the focus back.
  await s.page.keyboard.press('Enter')
  assert.equal(await focused(), 'RU')
  await s.page.keyboard.press('Escape')
  assert.equal(await s.page.getByRole('menu').count(), 0)
  assert.equal(await focused(), 'language-switch')
  assert.deepEqual(await texts(s), EN)
  // Arrow down opens it too; Enter chooses.
  await s.page.keyboard.press('ArrowDown')
  assert.equal(await focused(), 'RU')
  await s.page.keyboard.press('Enter')
  assert.deepEqual(await texts(s), RU)
  assert.equal(await s.storage('zaltrin.lang'), 'ru')
  assert.equal(await focused(), 'language-switch')
  // Space works as on any button.
  await s.page.keyboard.press('Space')
  assert.deepEqual(await s.page.getByRole('menuitem').allTextContents(), ['EN'])
  await s.page.keyboard.press('Enter')
  assert.deepEqual(await texts(s), EN)
})
