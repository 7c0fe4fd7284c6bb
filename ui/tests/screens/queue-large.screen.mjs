// A queue of 10,000 jobs: the DOM holds only the rows in view and the overscan, wherever the list is
// scrolled; a stream of progress events redraws the one running row and fetches no list.
import assert from 'node:assert/strict'
import { CLOCK_START, screen } from './harness.mjs'
import { job } from './fixtures.mjs'

const NOW = new Date(CLOCK_START).getTime()
const COUNT = 10_000
const OVERSCAN = 6

// A hundred jobs a day over a hundred days; the newest one runs.
const JOBS = Array.from({ length: COUNT }, (_, i) =>
  job({
    id: `big-${i}`,
    createdAt: NOW - (COUNT - i) * 864_000,
    status: i === COUNT - 1 ? 'running' : i % 3 ? 'done' : 'queued',
    stage: i === COUNT - 1 ? 'transcribe' : null,
    progress: i === COUNT - 1 ? 0.1 : i % 3 ? 1 : 0,
    startedAt: i === COUNT - 1 ? NOW - 60_000 : null,
    stageStartedAt: i === COUNT - 1 ? NOW - 50_000 : null,
    note: i % 7 === 0 ? 'Заметка, которая делает строку выше' : null,
  }),
)
const RUNNING = JOBS[COUNT - 1]

// Ten thousand jobs cross from Node into the page on every look at the list: slow on a busy machine.
const LARGE = {
  answers: { list_jobs: () => ({ ok: { jobs: JOBS, state: 'running' } }) },
  storage: { 'zaltrin.lang': 'en' },
}

// The items drawn, and how many of them intersect the scrolling area.
const drawn = (s) =>
  s.page.evaluate(() => {
    const area = document.querySelector('#queue-scroll').getBoundingClientRect()
    const items = [...document.querySelectorAll('[data-key]')]
    const inView = items.filter((el) => {
      const r = el.getBoundingClientRect()
      return r.bottom > area.top && r.top < area.bottom
    })
    return { all: items.length, inView: inView.length, rows: document.querySelectorAll('[data-row]').length }
  })

screen(
  'queue-large-virtual',
  LARGE,
  async (s) => {
    await s.open()
    await s.page.locator(`[data-row="${RUNNING.id}"]`).waitFor()
    const top = await drawn(s)
    assert.ok(top.inView >= 4, JSON.stringify(top))
    // Only the items in view and six below (nothing lies above the first one).
    assert.ok(top.all <= top.inView + OVERSCAN, JSON.stringify(top))

    for (const fraction of [0.5, 1]) {
      await s.page.evaluate((f) => {
        const area = document.querySelector('#queue-scroll')
        area.scrollTop = (area.scrollHeight - area.clientHeight) * f
      }, fraction)
      await s.page.waitForFunction(() => !document.querySelector(`[data-row="big-9999"]`))
      await s.settled()
      const there = await drawn(s)
      assert.ok(there.all <= there.inView + 2 * OVERSCAN, `${fraction}: ${JSON.stringify(there)}`)
      assert.ok(there.rows < 40, `${fraction}: ${JSON.stringify(there)}`)
    }
    // The oldest job is at the bottom, and rows with a note were measured taller.
    await s.page.locator('[data-row="big-0"]').waitFor()
    await s.shot('queue-large-bottom')
  },
)

screen(
  'queue-large-progress-stream',
  LARGE,
  async (s) => {
    await s.open()
    const row = s.page.locator(`[data-row="${RUNNING.id}"]`)
    await row.waitFor()
    await s.settled()
    const before = await s.calls()
    await s.page.evaluate(() => {
      window.__zaltrinRenders = {}
    })
    const started = Date.now()
    for (let step = 1; step <= 40; step++) {
      await s.emit('job:updated', { ...RUNNING, progress: 0.1 + step * 0.01 })
    }
    // Parallel diarization: one band from 0 to 0.85, filled to 0.5 / 0.85.
    await s.page.waitForFunction(
      () => document.querySelector('[data-row="big-9999"] [data-band] [data-fill]')?.dataset.fill === '0.588',
    )
    const renders = await s.page.evaluate(() => window.__zaltrinRenders)
    const clockTicks = Math.max(5, Math.ceil((Date.now() - started) / 1000) + 1)
    assert.deepEqual(Object.keys(renders), [`row:${RUNNING.id}`])
    // Once per event at most, besides its one-second clock.
    assert.ok(renders[`row:${RUNNING.id}`] >= 1 && renders[`row:${RUNNING.id}`] <= 40 + clockTicks, JSON.stringify(renders))
    // No list was fetched, nor anything else. (The frame's update check, 8 s after the page opened, and the
    // storage folder's state, every 15 s, run on timers of their own, which a slow machine may reach by now.)
    const timed = new Set(['check_update', 'storage_state'])
    const after = (await s.calls()).slice(before.length).filter((c) => !timed.has(c.cmd))
    assert.deepEqual(after, [])
  },
)
