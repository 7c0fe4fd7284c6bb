import { describe, expect, it } from 'vitest'
import { translate } from '../../i18n/texts'
import type { ExportFormat } from '../../lib/bridge'
import {
  WATCH_INTERVALS_S,
  applyChange,
  downloadPercent,
  indexBarPercent,
  intervalLabel,
  isInsideFolder,
  isSameFolder,
  speakerChoices,
  toggleFormat,
} from './rules'

describe('the same watched folder', () => {
  it.each([
    ['/home/u/Rec/', '/home/u/Rec', true],
    // A backslash is part of a name, not a separator.
    ['/home/u/Rec\\', '/home/u/Rec', false],
    // Letter case tells folders apart, as the file system does.
    ['/home/u/Rec//', '/HOME/U/REC', false],
    ['/home/u/Rec', '/home/u/Records', false],
    ['/home/u/Rec', '/home/u/Rec/Store', false],
    ['', '/', true],
  ])('%s and %s: %s', (a, b, same) => {
    expect(isSameFolder(a, b)).toBe(same)
    expect(isSameFolder(b, a)).toBe(same)
  })
})

describe('storage inside a watched folder', () => {
  it.each([
    ['/home/u/Rec/Store', '/home/u/Rec', true],
    ['/home/u/Rec/Store/', '/home/u/Rec/', true],
    ['/home/u/Rec/Store/', '/home/u/rec/', false],
    ['/home/u/Records', '/home/u/Rec', false],
    ['/home/u/Rec', '/home/u/Rec/Store', false],
    // Only '/' separates: a backslash is part of a name.
    ['/home/u/Rec\\Store', '/home/u/Rec', false],
    ['/home/u/Rec\\old/Store', '/home/u/Rec', false],
    ['/home/u/Rec/Store', '/home/u/Rec\\', false],
    // An empty watched path contains nothing.
    ['/home/u/Rec', '', false],
    ['/home/u/Rec', '  ', false],
    ['', '', false],
    ['/home/u/Rec', '/', true],
  ])('%s inside %s: %s', (inner, outer, inside) => {
    expect(isInsideFolder(inner, outer)).toBe(inside)
  })
})

describe('check interval labels', () => {
  it('reads 5 s to 30 min in both languages', () => {
    const labels = (lang: 'ru' | 'en') =>
      WATCH_INTERVALS_S.map((s) => {
        const { key, n } = intervalLabel(s)
        return translate(lang, key, { n })
      })
    expect(labels('ru')).toEqual(['5 с', '10 с', '30 с', '1 мин', '5 мин', '15 мин', '30 мин'])
    expect(labels('en')).toEqual(['5s', '10s', '30s', '1 min', '5 min', '15 min', '30 min'])
  })
})

describe('auto-save format ticks', () => {
  it('keeps the order of ticking and removes on unticking', () => {
    const steps: [ExportFormat, boolean][] = [
      ['docx', true],
      ['md', true],
      ['txt', true],
      ['md', false],
      ['md', true],
      ['json', false],
    ]
    const seen: ExportFormat[][] = []
    steps.reduce<ExportFormat[]>((list, [f, on]) => {
      const next = toggleFormat(list, f, on)
      seen.push(next)
      return next
    }, [])
    expect(seen).toEqual([
      ['docx'],
      ['docx', 'md'],
      ['docx', 'md', 'txt'],
      ['docx', 'txt'],
      ['docx', 'txt', 'md'],
      ['docx', 'txt', 'md'],
    ])
  })

  it('does not list a format twice', () => {
    expect(toggleFormat(['md'], 'md', true)).toEqual(['md'])
  })
})

describe('the smaller rules', () => {
  it('offers 1 to 6 speakers and a stored count above 6', () => {
    expect(speakerChoices(null)).toEqual([1, 2, 3, 4, 5, 6])
    expect(speakerChoices(4)).toEqual([1, 2, 3, 4, 5, 6])
    expect(speakerChoices(8)).toEqual([1, 2, 3, 4, 5, 6, 8])
  })

  it.each([
    [50, 200, 25],
    [0, null, 0],
    [10, 0, 0],
    [300, 200, 100],
  ])('download %i of %s is %i %%', (done, total, percent) => {
    expect(downloadPercent(done, total)).toBe(percent)
  })

  it.each([
    [0, 5, true, 4],
    [0, 5, false, 0],
    [1, 3, true, 33],
    [0, 0, true, 4],
    [0, 0, false, 0],
    [5, 5, false, 100],
  ])('index bar %i of %i (indexing %s) is %i %%', (indexed, total, indexing, percent) => {
    expect(indexBarPercent(indexed, total, indexing)).toBe(percent)
  })

  it('applies a change given as fields or as a function of the record', () => {
    const record = { watchFolders: [{ path: '/a' }], watchEnabled: false } as never
    expect(applyChange(record, { watchEnabled: true })).toMatchObject({ watchEnabled: true })
    const added = applyChange(record, (s) => ({ watchFolders: [...s.watchFolders, { path: '/b' } as never] }))
    expect(added.watchFolders.map((f) => f.path)).toEqual(['/a', '/b'])
  })
})
