// Onboarding's Continue and the engine section's warning to choose a model read one state, whatever came
// before: here a GigaAM download that failed and then an offline pack that brought a Whisper model.
import { QueryObserver, type QueryClient } from '@tanstack/react-query'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { GigaamProgress, RuntimeInfo, Settings, ShellBridge } from '../../lib/bridge'
import { actions } from '../../lib/actions'
import { createQueryClient, queries } from '../../lib/queries'
import { reactions } from '../../lib/reactions'
import { modelChosenAndReady } from './rules'

describe('modelChosenAndReady', () => {
  it.each([
    ['nothing read yet', undefined, undefined, false],
    ['an engine, not ready', { engine: 'whisper' }, { modelReady: false }, false],
    // A runtime answer newer than the settings, read while the back end applies an engine of its own.
    ['no engine, ready', { engine: '' }, { modelReady: true }, false],
    ['an engine, its model ready', { engine: 'gigaam' }, { modelReady: true }, true],
  ])('%s', (_name, settings, runtime, expected) => {
    expect(modelChosenAndReady(settings, runtime)).toBe(expected)
  })
})

// A first start's back end: nothing installed, the settings not yet onboarded. `stored` is the engine the
// settings hold, or null while they hold none: the back end then applies the engine of the models on disk
// (Whisper once one of its models is there).
function firstStart(language: string, stored: string | null) {
  let whisperInstalled = false
  const engine = () => stored ?? (whisperInstalled ? 'whisper' : '')
  const answers: Record<string, () => unknown> = {
    get_settings: () => ({ language, engine: engine(), gpu: true, onboarded: false }),
    runtime_info: () => ({ modelReady: engine() === 'whisper' && whisperInstalled }),
    import_model_pack: () => {
      whisperInstalled = true
      return { installed: 1, skipped: 0, unknown: 0 }
    },
  }
  window.__zaltrin = {
    invoke: (cmd: string) => Promise.resolve(answers[cmd]?.() ?? null),
  } as unknown as ShellBridge
}

// The screen's view of the cache: Continue open, the warning shown.
function screenState(client: QueryClient) {
  const settings = client.getQueryData<Settings>(queries.settings().queryKey)
  const runtime = client.getQueryData<RuntimeInfo>(queries.runtime().queryKey)
  return {
    continueOpen: modelChosenAndReady(settings, runtime),
    warning: settings?.engine === '',
  }
}

const settled = (client: QueryClient) => vi.waitFor(() => expect(client.isFetching()).toBe(0))

afterEach(() => {
  delete window.__zaltrin
})

describe('onboarding after a failed GigaAM download and a Whisper pack', () => {
  it.each([
    // The brand's recording language, never chosen: the back end applies Whisper once the pack is in.
    ['Russian, the language as it came', 'ru', null, { continueOpen: true, warning: false }],
    // A language chosen on the screen leaves no engine chosen: the user picks the Whisper model first.
    ['English, chosen on the screen', 'en', '', { continueOpen: false, warning: true }],
    ['Russian, chosen on the screen', 'ru', '', { continueOpen: false, warning: true }],
  ])('%s', async (_name, language, stored, expected) => {
    firstStart(language, stored)
    const client = createQueryClient()
    // The screen shows the settings and the runtime answer (the frame reads it again every 4 s).
    const watched = [
      new QueryObserver(client, queries.settings()).subscribe(() => {}),
      new QueryObserver(client, queries.runtime()).subscribe(() => {}),
    ]
    await settled(client)
    expect(screenState(client)).toEqual({ continueOpen: false, warning: true })

    const failed: GigaamProgress = { downloaded: 0, total: null, state: 'error', error: 'connection refused' }
    reactions.gigaamProgress(client, failed)
    await settled(client)
    await actions(client).importModelPack('/home/user/Пакет моделей')
    await settled(client)
    // The frame's next reading of the runtime.
    await client.refetchQueries({ queryKey: queries.runtime().queryKey })
    await settled(client)

    expect(screenState(client)).toEqual(expected)
    watched.forEach((stop) => stop())
    client.clear()
  })
})
