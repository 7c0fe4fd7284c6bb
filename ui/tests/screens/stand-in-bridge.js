// The stand-in for the desktop shell's page bridge, installed into the page before its own scripts
// (Playwright's addInitScript). It must stay self-contained: Playwright sends its source text.
//
// config.answers: command name -> answer, where an answer is
//   {ok: value}               resolve with a copy of value (null when absent)
//   {err: 'text'}             reject with the text, as the real bridge does
//   {ok | err, delayMs: n}    the same after n ms of the page's clock
//   {pending: true}           stay pending until the test settles it (__standIn.settle)
//   {node: true}              ask the test's function on the Node side (__standInNode)
//   [answer, answer, ...]     one per call, the last one repeating
// config.dialogs: {open: [...answers], confirm: [...answers]}, used in order; when they run out, open
// answers null and confirm false (what a cancelled dialog gives).
// config.storage: page storage entries written before the first page load of the test.
export function installStandIn(config) {
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)))
  const state = {
    answers: config.answers || {},
    served: {},
    answeredOnNode: {},
    calls: [],
    unanswered: [],
    listeners: new Map(),
    pending: new Map(),
    dialogs: {
      open: [...((config.dialogs && config.dialogs.open) || [])],
      confirm: [...((config.dialogs && config.dialogs.confirm) || [])],
    },
    dropHandlers: new Set(),
  }

  if (config.storage && !sessionStorage.getItem('__standInSeeded')) {
    for (const [key, value] of Object.entries(config.storage)) localStorage.setItem(key, value)
    sessionStorage.setItem('__standInSeeded', '1')
  }

  function pendingOf(cmd) {
    if (!state.pending.has(cmd)) state.pending.set(cmd, [])
    return state.pending.get(cmd)
  }

  function settle(cmd, answer, args) {
    if (answer.node)
      return window.__standInNode(cmd, args).then((result) => {
        state.answeredOnNode[cmd] = (state.answeredOnNode[cmd] || 0) + 1
        return settle(cmd, result, args)
      })
    if (answer.pending) return new Promise((resolve, reject) => pendingOf(cmd).push({ resolve, reject }))
    const run = () => ('err' in answer ? Promise.reject(answer.err) : Promise.resolve(copy(answer.ok ?? null)))
    if (answer.delayMs) return new Promise((r) => setTimeout(r, answer.delayMs)).then(run)
    return run()
  }

  function answer(cmd, args) {
    const spec = state.answers[cmd]
    const count = state.served[cmd] || 0
    state.served[cmd] = count + 1
    if (spec === undefined || spec === null) {
      state.unanswered.push(cmd)
      return Promise.reject(`stand-in bridge: no answer for ${cmd}`)
    }
    const one = Array.isArray(spec) ? spec[Math.min(count, spec.length - 1)] : spec
    return settle(cmd, one, args)
  }

  function listen(event, handler) {
    if (!state.listeners.has(event)) state.listeners.set(event, new Set())
    const entry = (payload) => handler(payload)
    state.listeners.get(event).add(entry)
    return Promise.resolve(() => state.listeners.get(event).delete(entry))
  }

  function dialogCall(op, message, options) {
    state.calls.push({ kind: 'dialog', op, message, options: copy(options || {}) })
  }

  window.__zaltrin = {
    invoke(cmd, args) {
      const sent = args === undefined ? {} : args
      state.calls.push({ kind: 'invoke', cmd, args: copy(sent) })
      return answer(cmd, sent)
    },
    listen,
    ready() {
      state.ready = true
    },
    dialog: {
      open(options) {
        dialogCall('open', null, options)
        return Promise.resolve(state.dialogs.open.length ? copy(state.dialogs.open.shift()) : null)
      },
      confirm(message, options) {
        dialogCall('confirm', String(message), options)
        return Promise.resolve(state.dialogs.confirm.length ? Boolean(state.dialogs.confirm.shift()) : false)
      },
      message(message, options) {
        dialogCall('message', String(message), options)
        return Promise.resolve()
      },
    },
    assetUrl: (path) => '/__asset/' + encodeURIComponent(String(path)),
    onFileDrop(handler) {
      const entry = (e) => handler(e)
      state.dropHandlers.add(entry)
      return Promise.resolve(() => state.dropHandlers.delete(entry))
    },
  }

  // What the test drives from the Node side through page.evaluate.
  window.__standIn = {
    state,
    emit(event, payload) {
      const handlers = Array.from(state.listeners.get(event) || [])
      for (const handler of handlers) handler(copy(payload))
      return handlers.length
    },
    drop(paths, position) {
      const handlers = Array.from(state.dropHandlers)
      for (const handler of handlers) handler({ type: 'drop', paths: copy(paths), position: copy(position) })
      return handlers.length
    },
    listenerCount: (event) => (state.listeners.get(event) || new Set()).size,
    setAnswer(cmd, spec) {
      state.answers[cmd] = spec
      state.served[cmd] = 0
    },
    settle(cmd, result) {
      const waiting = pendingOf(cmd).shift()
      if (!waiting) return false
      if ('err' in result) waiting.reject(result.err)
      else waiting.resolve(copy(result.ok ?? null))
      return true
    },
  }
}
