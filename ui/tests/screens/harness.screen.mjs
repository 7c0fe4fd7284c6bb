// The stand-in bridge itself, driven through window.__zaltrin as the page's code would drive it.
import assert from 'node:assert/strict'
import { screen } from './harness.mjs'

const call = (s, cmd, args) =>
  s.page.evaluate(
    ([c, a]) =>
      window.__zaltrin.invoke(c, a).then(
        (ok) => ({ ok }),
        (err) => ({ err }),
      ),
    [cmd, args],
  )

screen(
  'harness-answers',
  {
    answers: {
      list_models: [{ err: 'database is locked' }, { ok: [] }],
      search_archive: ({ query }) => ({ ok: { total: query.length, hits: [] } }),
      job_detail: { pending: true },
      diagnostics: { ok: 'report', delayMs: 5000 },
    },
    dialogs: { open: [['/a.wav', '/b.wav']], confirm: [true] },
    clock: true,
  },
  async (s) => {
    await s.open()
    // A sequence answers one entry per call, the last repeating; arguments are recorded as sent.
    assert.deepEqual(await call(s, 'list_models'), { err: 'database is locked' })
    assert.deepEqual(await call(s, 'list_models'), { ok: [] })
    assert.deepEqual(await call(s, 'list_models'), { ok: [] })
    // A function answers on the Node side from the arguments.
    assert.deepEqual(await call(s, 'search_archive', { query: 'план', filter: {} }), { ok: { total: 4, hits: [] } })
    assert.deepEqual(await s.calls('search_archive'), [{ query: 'план', filter: {} }])
    // A pending answer waits for the test.
    const detail = s.page.evaluate(() =>
      window.__zaltrin.invoke('job_detail', { id: 'j' }).catch((e) => `rejected: ${e}`),
    )
    await s.settle('job_detail', { err: 'задача не найдена' })
    assert.equal(await detail, 'rejected: задача не найдена')
    // A delayed answer follows the page's clock.
    await s.page.evaluate(() => {
      window.__report = null
      window.__zaltrin.invoke('diagnostics').then((r) => (window.__report = r))
    })
    await s.clock.runFor(4999)
    assert.equal(await s.page.evaluate(() => window.__report), null)
    await s.clock.runFor(1)
    assert.equal(await s.page.evaluate(() => window.__report), 'report')
    // Dialogs answer from the script, then as cancelled.
    const dialogs = await s.page.evaluate(async () => {
      const d = window.__zaltrin.dialog
      return [
        await d.open({ multiple: true }),
        await d.open({ directory: true }),
        await d.confirm('Удалить?', { kind: 'warning' }),
        await d.confirm('x'),
      ]
    })
    assert.deepEqual(dialogs, [['/a.wav', '/b.wav'], null, true, false])
    const asked = (await s.dialogs()).map((d) => [d.op, d.message])
    assert.deepEqual(asked, [
      ['open', null],
      ['open', null],
      ['confirm', 'Удалить?'],
      ['confirm', 'x'],
    ])
    // A command without an answer rejects and is reported.
    assert.deepEqual(await call(s, 'open_notices'), { err: 'stand-in bridge: no answer for open_notices' })
    assert.deepEqual(await s.page.evaluate(() => window.__standIn.state.unanswered.splice(0)), ['open_notices'])
  },
)

// The window's frame listens to drops too (and hands them to add_paths).
screen('harness-events', { answers: { add_paths: { ok: { added: 0, skipped: [] } } } }, async (s) => {
  await s.open()
  await s.page.evaluate(async () => {
    window.__got = []
    window.__unlisten = await window.__zaltrin.listen('model:progress', (p) => window.__got.push(p.state))
    window.__unDrop = await window.__zaltrin.onFileDrop((e) => window.__got.push(e.type + ':' + e.paths.join()))
  })
  assert.equal(await s.emit('model:progress', { id: 'turbo', state: 'downloading' }), 1)
  assert.equal(await s.drop(['/a.wav']), 2)
  await s.page.evaluate(() => window.__unlisten())
  assert.equal(await s.emit('model:progress', { id: 'turbo', state: 'done' }), 0)
  assert.equal(await s.listeners('model:progress'), 0)
  assert.deepEqual(await s.page.evaluate(() => window.__got), ['downloading', 'drop:/a.wav'])
})
