// The queue list by the keyboard: Back from a job opened far down the list finds the list where it was,
// with the focus on the row that opened the job; the keys on a row card move the focus from row to row and
// keep it on a drawn row; a row removed, and the selection bar closing, hand the focus on to a row; what a
// screen reader finds in the list.
import assert from 'node:assert/strict'
import { CLOCK_START, screen } from './harness.mjs'
import { DETAIL_ANSWERS, job } from './fixtures.mjs'

const NOW = new Date(CLOCK_START).getTime()
const HOUR = 3_600_000

// `count` jobs, ten a day, the newest last in the snapshot; some with a note (a taller row).
const jobs = (count) =>
  Array.from({ length: count }, (_, i) =>
    job({
      id: `j${i}`,
      createdAt: NOW - (count - i) * 2.4 * HOUR,
      status: i % 4 ? 'done' : 'queued',
      progress: i % 4 ? 1 : 0,
      hasTranscript: i % 4 !== 0,
      note: i % 9 === 0 ? 'Заметка' : null,
    }),
  )

const active = (s) =>
  s.page.evaluate(() => {
    const el = document.activeElement
    return { row: el?.closest('[data-row]')?.dataset.row ?? null, card: el?.matches('[data-card]') ?? false, id: el?.id || null }
  })
const scrollTop = (s) => s.page.evaluate(() => document.querySelector('#queue-scroll').scrollTop)
// Whether the element with the focus lies wholly inside the scrolling area's view.
const focusInView = (s) =>
  s.page.evaluate(() => {
    const area = document.querySelector('#queue-scroll').getBoundingClientRect()
    const box = document.activeElement.getBoundingClientRect()
    return box.top >= area.top - 1 && box.bottom <= area.bottom + 1
  })
// The first row wholly in view, once the list has drawn the rows there: a scroll reaches the list by its
// event, so for a moment the rows drawn are still those of the place it left.
const firstRowInView = async (s) =>
  (
    await s.page.waitForFunction(() => {
      const area = document.querySelector('#queue-scroll').getBoundingClientRect()
      const rows = [...document.querySelectorAll('[data-row]')]
      return rows.find((r) => r.getBoundingClientRect().top >= area.top)?.dataset.row ?? null
    })
  ).jsonValue()
const opener = (s, id) => s.page.locator(`[data-row="${id}"] [data-player] button`).first()

for (const [count, offset] of [
  [100, 6000],
  [3000, 20000],
]) {
  screen(`queue-keyboard-back-${count}`, { answers: { list_jobs: { ok: { jobs: jobs(count), state: 'idle' } }, ...DETAIL_ANSWERS }, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
    await s.open()
    await s.page.locator('[data-row]').first().waitFor()
    await s.page.locator('#queue-scroll').evaluate((el, top) => (el.scrollTop = top), offset)
    await s.page.waitForFunction(() => document.querySelector('#queue-scroll').scrollTop > 0)
    const id = await firstRowInView(s)
    await opener(s, id).focus()
    // The area moves a little just before the job opens (as when Tab brings a row into view): no scroll
    // event reaches the list before it leaves.
    const before = await s.page.evaluate((row) => {
      const area = document.querySelector('#queue-scroll')
      area.scrollTop -= 8
      const button = document.querySelector(`[data-row="${row}"] [data-player] button`)
      const at = { top: area.scrollTop, y: button.getBoundingClientRect().y }
      button.click()
      return at
    }, id)
    await s.page.locator('#detail-screen').waitFor()

    // Meanwhile a new job arrives at the top of the list.
    const more = [...jobs(count), job({ id: 'new', createdAt: NOW })]
    await s.answer('list_jobs', { ok: { jobs: more, state: 'idle' } })
    await s.emit('queue:changed')
    await s.page.waitForFunction(() => window.__standIn.state.calls.filter((c) => c.cmd === 'list_jobs').length >= 2)

    await s.page.locator('#back-button').focus()
    await s.page.keyboard.press('Enter')
    await s.page.waitForFunction((row) => document.activeElement?.closest('[data-row]')?.dataset.row === row, id)
    assert.equal(await opener(s, id).evaluate((el) => el === document.activeElement), true)
    // The same row stands where it stood; the list above it grew by the new row.
    const y = (await opener(s, id).boundingBox()).y
    assert.ok(Math.abs(y - before.y) <= 2, `the row moved from ${before.y} to ${y}`)
    assert.ok((await scrollTop(s)) > before.top, 'the new row above pushed the list down')
    await s.shot(`queue-keyboard-back-${count}`)
  })
}

// On a row card the keys move the focus along the drawn rows; the focused row stays drawn when the list is
// scrolled away from it.
screen('queue-keyboard-rows', { answers: { list_jobs: { ok: { jobs: jobs(100), state: 'idle' } } }, storage: { 'zaltrin.lang': 'ru' } }, async (s) => {
  await s.open()
  const first = s.page.locator('[data-row="j99"] [data-card]')
  await first.waitFor()
  await first.focus()
  await s.page.keyboard.press('PageDown')
  const one = await active(s)
  assert.equal(one.card, true)
  assert.notEqual(one.row, 'j99')
  assert.ok(await focusInView(s))
  await s.page.keyboard.press('PageDown')
  const two = await active(s)
  assert.equal(two.card, true)
  assert.ok(Number(two.row.slice(1)) < Number(one.row.slice(1)), `${one.row} then ${two.row}`)
  assert.ok(await focusInView(s))
  assert.ok((await scrollTop(s)) > 0)
  await s.shot('queue-keyboard-rows-paged')
  // Down and Up pass over the day headers.
  await s.page.keyboard.press('ArrowDown')
  assert.equal((await active(s)).row, `j${Number(two.row.slice(1)) - 1}`)
  await s.page.keyboard.press('ArrowUp')
  assert.equal((await active(s)).row, two.row)
  await s.page.keyboard.press('End')
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-row]')?.dataset.row === 'j0')
  assert.ok(await focusInView(s))
  await s.page.keyboard.press('PageUp')
  assert.equal((await active(s)).card, true)
  assert.ok(await focusInView(s))
  await s.page.keyboard.press('Home')
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-row]')?.dataset.row === 'j99')
  assert.ok(await focusInView(s))

  // Scrolled far away by the wheel, the focused card stays in the page and the keys go on from it.
  const area = await s.page.locator('#queue-scroll').boundingBox()
  await s.page.mouse.move(area.x + area.width / 2, area.y + area.height / 2)
  await s.page.mouse.wheel(0, 20_000)
  await s.page.waitForFunction(() => document.querySelector('[data-row="j0"]'))
  assert.deepEqual(await active(s), { row: 'j99', card: true, id: null })
  await s.page.keyboard.press('ArrowDown')
  assert.equal((await active(s)).row, 'j98')
  assert.ok(await focusInView(s))
})

// A row removed with its cross hands the focus to the row now in its place, else the one before it, else
// to "Add files".
screen('queue-keyboard-remove', { storage: { 'zaltrin.lang': 'en' }, answers: (() => {
  let list = jobs(3).map((j) => ({ ...j, hasTranscript: false }))
  return {
    list_jobs: () => ({ ok: { jobs: list, state: 'idle' } }),
    remove_job: ({ id }) => {
      list = list.filter((j) => j.id !== id)
      return { ok: null }
    },
  }
})() }, async (s) => {
  await s.open()
  // Newest first: j2, j1, j0.
  const remove = async (id) => {
    await s.page.locator(`[data-row="${id}"] [data-action="remove"]`).focus()
    await s.page.keyboard.press('Enter')
    await s.page.locator(`[data-row="${id}"]`).waitFor({ state: 'detached' })
  }
  await s.page.locator('[data-row="j0"]').waitFor()
  await remove('j1')
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-row]')?.dataset.row === 'j0')
  assert.equal((await active(s)).card, true)
  await s.shot('queue-keyboard-removed')
  await remove('j0')
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-row]')?.dataset.row === 'j2')
  await remove('j2')
  await s.page.waitForFunction(() => document.activeElement?.id === 'add-files')
})

// The selection bar closing while it holds the focus (Cancel, a restart done) hands the focus to the first
// row in view.
screen('queue-keyboard-selection', { answers: { list_jobs: { ok: { jobs: jobs(20), state: 'idle' } }, start_jobs: { ok: null } }, dialogs: { confirm: [true] }, storage: { 'zaltrin.lang': 'en' } }, async (s) => {
  await s.open()
  const card = s.page.locator('[data-row="j18"] [data-card]')
  await card.waitFor()
  await card.focus()
  await s.page.keyboard.press('Space')
  await s.page.locator('#selection-bar').waitFor()
  await s.page.locator('#selection-bar button', { hasText: 'Cancel' }).focus()
  await s.page.keyboard.press('Enter')
  await s.page.waitForFunction(() => document.activeElement?.closest('[data-row]')?.dataset.row === 'j19')
  assert.equal(await s.page.locator('#selection-bar').count(), 0)
  assert.deepEqual(await active(s), { row: 'j19', card: true, id: null })

  await s.page.keyboard.press('ArrowDown')
  await s.page.keyboard.press('Space')
  await s.page.locator('[data-action="restart-selected"]').focus()
  await s.page.keyboard.press('Enter')
  await s.page.waitForFunction(() => !document.querySelector('#selection-bar') && document.activeElement?.matches('[data-card]'))
  assert.deepEqual(await s.calls('start_jobs'), [{ ids: ['j18'] }])
  assert.deepEqual(await active(s), { row: 'j19', card: true, id: null })
})

// A screen reader finds a list named by its text, each drawn row a list item with its place among all the
// rows (the day headers are headings between them, not items) and their number: at the top, far down the
// list, and sorted the other way round.
for (const [lang, name] of [
  ['ru', 'Очередь'],
  ['en', 'Queue'],
]) {
  screen(`queue-keyboard-reader-${lang}`, { answers: { list_jobs: { ok: { jobs: jobs(100), state: 'idle' } } }, storage: { 'zaltrin.lang': lang } }, async (s) => {
    await s.open()
    const list = s.page.getByRole('list', { name, exact: true })
    await list.locator('[data-row]').first().waitFor()
    assert.equal(await list.evaluate((el) => el.id), 'queue-list')
    // Each drawn item: its job (or its header), role, place and size.
    const drawn = () =>
      s.page.locator('#queue-list > li').evaluateAll((els) =>
        els.map((li) => [
          li.querySelector('[data-row]')?.dataset.row ?? (li.querySelector('h3') ? 'header' : null),
          li.getAttribute('role'),
          li.getAttribute('aria-posinset'),
          li.getAttribute('aria-setsize'),
        ]),
      )
    // The place of job j<i> among `count` jobs, newest (highest i) first, or oldest first.
    const check = async (count, newestFirst, what) => {
      const items = await drawn()
      assert.ok(items.filter(([id]) => id !== 'header').length > 4, `${what}: rows drawn`)
      assert.ok(items.some(([id]) => id === 'header'), `${what}: headers drawn`)
      const expected = items.map(([id]) => {
        if (id === 'header') return [id, 'none', null, null]
        const i = Number(id.slice(1)) - (100 - count)
        return [id, 'listitem', String(newestFirst ? count - i : i + 1), String(count)]
      })
      assert.deepEqual(items, expected, what)
      assert.equal(await list.getByRole('listitem').count(), items.filter(([id]) => id !== 'header').length, what)
      assert.ok((await list.getByRole('heading').count()) > 0, what)
    }
    await check(100, true, 'at the top')
    await s.page.locator('[data-row="j99"] [data-card]').focus()
    await s.page.keyboard.press('End')
    await s.page.waitForFunction(() => document.activeElement?.closest('[data-row]')?.dataset.row === 'j0')
    await check(100, true, 'at the end')
    await s.shot(`queue-keyboard-reader-end-${lang}`)
    await s.page.locator('#queue-sort').click()
    await s.page.locator('#queue-scroll').evaluate((el) => (el.scrollTop = 0))
    await s.page.waitForFunction(() => document.querySelector('[data-row="j0"]'))
    await check(100, false, 'oldest first')
  })
}
