import { describe, expect, it } from 'vitest'
import { translate, type TextKey } from '../../i18n/texts'
import type { Job } from '../../lib/bridge'
import {
  backendTag,
  diarizationApplies,
  elapsedMs,
  layoutBands,
  presetName,
  progressBands,
  shortPresetName,
  speakerChoices,
  speakerLabel,
  stageKey,
  summaryWillRun,
  toneOf,
} from './row-model'

const t = (key: TextKey, vars?: Record<string, string | number>) => translate('en', key, vars)

describe('progress bands', () => {
  type Case = [string, Job['status'], { parallel: boolean; diarizes: boolean; summarizes: boolean }, string]
  const cases: Case[] = [
    ['done', 'done', { parallel: true, diarizes: true, summarizes: true }, 'emerald 0-1'],
    ['parallel', 'queued', { parallel: true, diarizes: true, summarizes: false }, 'gradient 0-0.85'],
    ['parallel with a summary', 'running', { parallel: true, diarizes: true, summarizes: true }, 'gradient 0-0.85, violet 0.85-1'],
    ['sequential', 'running', { parallel: false, diarizes: true, summarizes: false }, 'emerald 0-0.7, sky 0.7-0.85'],
    ['sequential with a summary', 'failed', { parallel: false, diarizes: true, summarizes: true }, 'emerald 0-0.7, sky 0.7-0.85, violet 0.85-1'],
    ['no diarization', 'queued', { parallel: false, diarizes: false, summarizes: false }, 'emerald 0-0.7'],
    ['no diarization, summary', 'queued', { parallel: false, diarizes: false, summarizes: true }, 'emerald 0-0.7, violet 0.85-1'],
  ]
  it.each(cases)('%s', (_, status, options, bands) => {
    const text = progressBands({ status }, options)
      .map((b) => `${b.tone} ${b.start}-${b.end}`)
      .join(', ')
    expect(text).toBe(bands)
  })

  const three = progressBands({ status: 'running' }, { parallel: false, diarizes: true, summarizes: true })
  const round = (v: number) => Math.round(v * 1000) / 1000
  type Layout = [string, number, boolean, 'emerald' | 'sky' | 'violet', number[], number[], number]
  const layouts: Layout[] = [
    // widths, fills, active index (-1: none)
    ['running in sky: sky takes 90 %', 0.775, true, 'sky', [0.05, 0.9, 0.05], [1, 0.5, 0], 1],
    ['running in emerald', 0.35, true, 'emerald', [0.9, 0.05, 0.05], [0.5, 0, 0], 0],
    ['running in violet', 0.925, true, 'violet', [0.05, 0.05, 0.9], [1, 1, 0.5], 2],
    ['not running: equal shares', 0.775, false, 'emerald', [1 / 3, 1 / 3, 1 / 3], [1, 0.5, 0], -1],
  ]
  it.each(layouts)('layout %s', (_, progress, running, tone, widths, fills, active) => {
    const laid = layoutBands(three, progress, running, tone)
    expect(laid.map((b) => round(b.width))).toEqual(widths.map(round))
    expect(laid.map((b) => round(b.fill))).toEqual(fills)
    expect(laid.findIndex((b) => b.active)).toBe(active)
    expect(round(laid[2].left)).toBe(round(widths[0] + widths[1]))
  })

  it('gives a single band the whole bar and the first band the lead when no tone matches', () => {
    const single = layoutBands([{ tone: 'emerald', start: 0, end: 1 }], 0.4, true, 'sky')
    expect(single.map((b) => [b.width, b.fill, b.active])).toEqual([[1, 0.4, true]])
    const parallel = layoutBands(
      progressBands({ status: 'running' }, { parallel: true, diarizes: true, summarizes: true }),
      0.5,
      true,
      'emerald',
    )
    expect(parallel.map((b) => [b.tone, b.width, b.active])).toEqual([
      ['gradient', 0.9, true],
      ['violet', 0.1, false],
    ])
  })
})

describe('row values', () => {
  it.each([
    [true, null, true],
    [true, 3, true],
    [true, 0, false],
    [false, null, false],
  ])('diarization %s with count %s applies: %s', (on, count, applies) =>
    expect(diarizationApplies(on, { speakerCount: count })).toBe(applies),
  )

  it.each([
    ['p', true, true],
    ['p', false, false],
    [null, true, false],
  ])('preset %s, model installed %s: summary %s', (presetId, installed, runs) =>
    expect(summaryWillRun({ presetId }, installed)).toBe(runs),
  )

  it.each([
    ['summarize', false, 'violet'],
    ['summarize', true, 'violet'],
    ['diarize', false, 'sky'],
    ['diarize', true, 'emerald'],
    ['transcribe', false, 'emerald'],
    [null, false, 'emerald'],
  ] as const)('stage %s, parallel %s: tone %s', (stage, parallel, tone) =>
    expect(toneOf({ stage }, parallel)).toBe(tone),
  )

  it.each([
    [null, false, 'stage.prepare'],
    ['decode', true, 'stage.decode'],
    ['transcribe', false, 'stage.transcribe'],
    ['transcribe', true, 'stage.transcribe_diarize'],
    ['diarize', false, 'stage.diarize'],
    ['diarize', true, 'stage.transcribe_diarize'],
    ['summarize', true, 'stage.summarize'],
  ] as const)('stage %s, parallel %s: %s', (stage, parallel, key) => expect(stageKey({ stage }, parallel)).toBe(key))

  it.each([
    ['CPU', 'CPU'],
    ['GPU+CPU', 'GPU+CPU'],
    ['Vulkan', 'GPU'],
    ['CUDA', 'GPU'],
  ])('backend %s is tagged %s', (backend, tag) => expect(backendTag(backend)).toBe(tag))

  it('labels speakers and presets', () => {
    expect([null, 0, 4].map((n) => speakerLabel(t, n))).toEqual(['Auto', 'Off', '4'])
    const presets = [{ id: 'a', name: 'Кратко', instruction: '' }]
    expect(presetName(t, presets, 'a')).toBe('Кратко')
    expect(presetName(t, presets, 'gone')).toBe('Off')
    expect(presetName(t, presets, null)).toBe('Off')
    expect(shortPresetName('Кратко')).toBe('Кратк…')
    expect(shortPresetName('Итоги')).toBe('Итоги')
    expect(shortPresetName('😀😀😀😀😀😀')).toBe('😀😀😀😀😀…')
  })

  it('offers the job\'s own speaker count above six', () => {
    expect(speakerChoices(8)).toEqual([1, 2, 3, 4, 5, 6, 8])
    expect(speakerChoices(6)).toEqual([1, 2, 3, 4, 5, 6])
    expect(speakerChoices(null)).toEqual([1, 2, 3, 4, 5, 6])
  })

  it('counts the elapsed time from the summary stage or the start', () => {
    expect(elapsedMs({ stage: 'transcribe', stageStartedAt: 5000, startedAt: 1000 }, 9000)).toBe(8000)
    expect(elapsedMs({ stage: 'summarize', stageStartedAt: 5000, startedAt: 1000 }, 9000)).toBe(4000)
    expect(elapsedMs({ stage: 'summarize', stageStartedAt: null, startedAt: 1000 }, 9000)).toBe(8000)
    expect(elapsedMs({ stage: null, stageStartedAt: null, startedAt: null }, 9000)).toBeNull()
    expect(elapsedMs({ stage: null, stageStartedAt: null, startedAt: 10_000 }, 9000)).toBe(0)
  })
})
