import { describe, expect, it } from 'vitest'
import { isBlockedKey, type KeyPress } from './inputRules'
import { START_SCREEN, screenReducer } from './navigation'
import { en } from '../i18n/en'
import { ru } from '../i18n/ru'
import { freeSpaceTone, modelDisplayName, sizeText, storageWarning, summarySizeLabel } from './statusText'

describe('free space in the status line', () => {
  it.each([
    [2047, 'red'],
    [2048, 'amber'],
    [10239, 'amber'],
    [10240, 'muted'],
    [0, 'red'],
  ] as const)('%i MiB free is %s', (freeMb, tone) => {
    expect(freeSpaceTone(freeMb)).toBe(tone)
  })

  it.each([
    [1536, 'en', '2 GB'],
    [1023, 'en', '1023 MB'],
    [1024, 'en', '1 GB'],
    [850, 'en', '850 MB'],
    [204800, 'en', '200 GB'],
    [1907000, 'en', '1862 GB'],
    [1536, 'ru', '2 ГБ'],
    [1023, 'ru', '1023 МБ'],
    [0, 'ru', '0 МБ'],
  ] as const)('%i MiB in %s reads %s', (mb, lang, text) => {
    expect(sizeText(mb, lang)).toBe(text)
  })
})

describe('the storage warning', () => {
  it('says nothing while copies go in, and names every other state in both languages', () => {
    expect(storageWarning(null)).toBeNull()
    expect(storageWarning('ready')).toBeNull()
    const states = ['missing', 'unrecognized', 'away', 'other_mark', 'unreadable', 'waiting'] as const
    const labels = new Set<string>()
    for (const state of states) {
      const warning = storageWarning(state)
      expect(warning, state).not.toBeNull()
      for (const texts of [en, ru] as unknown as Record<string, string>[]) {
        expect(texts[warning!.label], state).toBeTruthy()
        expect(texts[warning!.hint], state).toBeTruthy()
      }
      labels.add(warning!.label)
    }
    expect(labels.size).toBe(states.length)
    expect(storageWarning('away')?.label).toBe('storage.away')
    expect(en['storage.away']).toBe('Storage drive not connected')
    expect(ru['storage.away']).toBe('Диск хранилища не подключён')
  })
})

describe('model names in the status line', () => {
  it.each([
    ['gigaam', 'GigaAM'],
    ['GigaAM', 'GigaAM'],
    ['Parakeet v2', 'Parakeet v2'],
    ['Parakeet v3', 'Parakeet v3'],
    ['turbo-q5', 'Whisper turbo q5'],
    ['turbo', 'Whisper turbo'],
    ['large', 'Whisper large'],
    ['medium', 'Whisper medium'],
    ['base', 'Whisper base'],
    ['constructor', 'Whisper constructor'],
  ])('%s reads %s', (model, name) => {
    expect(modelDisplayName(model)).toBe(name)
  })

  it.each([
    ['qwen7b', '7B'],
    ['qwen17b', '1.7B'],
    ['other', ''],
    [undefined, ''],
  ])('summary model %s is labelled %j', (selected, label) => {
    expect(summarySizeLabel(selected)).toBe(label)
  })
})

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
})

describe('the key filter', () => {
  const ctrl = { ctrlKey: true }
  const blocked: [string, KeyPress][] = [
    ['F5', press('F5')],
    ['F7', press('F7')],
    ['F12', press('F12')],
    ...['r', 'p', 'u', 's', 'o', 'f', '+', '-', '=', '0'].map((k): [string, KeyPress] => [`Ctrl+${k}`, press(k, ctrl)]),
    ['Cmd+R', press('R', { metaKey: true })],
    ['Ctrl+Shift+R', press('R', { ctrlKey: true, shiftKey: true })],
    ['Ctrl+Shift+I', press('I', { ctrlKey: true, shiftKey: true })],
    ['Ctrl+Shift+J', press('J', { ctrlKey: true, shiftKey: true })],
    ['Ctrl+Shift+C', press('C', { ctrlKey: true, shiftKey: true })],
    ['Alt+Left', press('ArrowLeft', { altKey: true })],
    ['Alt+Right', press('ArrowRight', { altKey: true })],
  ]
  const free: [string, KeyPress][] = [
    ['r', press('r')],
    ['F1', press('F1')],
    ['Ctrl+K', press('k', ctrl)],
    ['Ctrl+C', press('c', ctrl)],
    ['Ctrl+V', press('v', ctrl)],
    ['Ctrl+A', press('a', ctrl)],
    ['Shift+I', press('I', { shiftKey: true })],
    ['Cmd+Shift+I', press('I', { metaKey: true, shiftKey: true })],
    ['Alt+Up', press('ArrowUp', { altKey: true })],
    ['Left', press('ArrowLeft')],
    ['Escape', press('Escape')],
  ]
  it.each(blocked)('blocks %s', (_, e) => expect(isBlockedKey(e)).toBe(true))
  it.each(free)('lets %s through', (_, e) => expect(isBlockedKey(e)).toBe(false))
})

describe('the screen switch', () => {
  it('opens the settings at a tab and focus, anew each time, and back clears the focus', () => {
    let s = screenReducer(START_SCREEN, { type: 'settings', tab: 'app', focus: 'performance' })
    expect(s).toMatchObject({ screen: 'settings', settingsTab: 'app', settingsFocus: 'performance', settingsVisit: 1 })
    s = screenReducer(s, { type: 'settings', tab: 'processing', focus: null })
    expect(s).toMatchObject({ settingsTab: 'processing', settingsFocus: null, settingsVisit: 2 })
    s = screenReducer({ ...s, settingsFocus: 'model' }, { type: 'back' })
    expect(s).toMatchObject({ screen: 'queue', settingsFocus: null })
  })

  it('opens a job from its start or at a hit, and every back returns to the queue', () => {
    let s = screenReducer(START_SCREEN, { type: 'job', id: 'a', startMs: null })
    expect(s).toMatchObject({ screen: 'detail', detailJobId: 'a', detailStartMs: null })
    s = screenReducer(s, { type: 'job', id: 'b', startMs: 61_000 })
    expect(s).toMatchObject({ detailJobId: 'b', detailStartMs: 61_000 })
    for (const type of ['help', 'faq'] as const) {
      s = screenReducer(s, { type })
      expect(s.screen).toBe(type)
      expect(screenReducer(s, { type: 'back' }).screen).toBe('queue')
    }
  })
})
