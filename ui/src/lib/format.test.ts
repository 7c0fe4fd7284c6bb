import { describe, expect, it } from 'vitest'
import type { Job } from './bridge'
import {
  audioFacts,
  clockText,
  durationText,
  errorKey,
  fileName,
  jobName,
  formatNumber,
  NO_RATES,
  rateEstimate,
  remainingEstimate,
  shortDateTime,
  timeStamp,
  type EstimateInputs,
} from './format'

describe('timeStamp', () => {
  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [59_999, '0:59'],
    [60_000, '1:00'],
    [180_000, '3:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_661_000, '1:01:01'],
    [36_000_000 + 5_000, '10:00:05'],
    [-5000, '0:00'],
    [Number.NaN, '0:00'],
  ])('%d ms is %s', (ms, text) => expect(timeStamp(ms)).toBe(text))

  it('gives the players their clock in seconds', () => {
    expect(clockText(61.9)).toBe('1:01')
    expect(clockText(Number.POSITIVE_INFINITY)).toBe('0:00')
    expect(clockText(Number.NaN)).toBe('0:00')
  })
})

describe('durationText', () => {
  it.each([
    ['en', 0, '0s'],
    ['en', 499, '0s'],
    ['en', 500, '1s'],
    ['en', 59_499, '59s'],
    ['en', 59_500, '1 min'],
    ['en', 60_000, '1 min'],
    ['en', 89_000, '1 min'],
    ['en', 90_000, '2 min'],
    ['en', 3_569_000, '59 min'],
    ['en', 3_570_000, '1h 0m'],
    ['en', 3_900_000, '1h 5m'],
    ['ru', 45_000, '45 с'],
    ['ru', 300_000, '5 мин'],
    ['ru', 7_380_000, '2 ч 3 мин'],
  ] as const)('%s %d ms is %s', (lang, ms, text) => expect(durationText(lang, ms)).toBe(text))
})

describe('formatNumber', () => {
  it.each([
    ['ru', 44.1, 1, '44,1'],
    ['en', 44.1, 1, '44.1'],
    ['ru', 10, 1, '10'],
    ['en', 10.06, 1, '10.1'],
    ['en', 12345.678, 2, '12,345.68'],
    ['ru', 12345.678, 0, '12\u00a0346'],
  ] as const)('%s %d with %d digits is %s', (lang, value, digits, text) =>
    expect(formatNumber(lang, value, digits)).toBe(text),
  )
})

describe('audioFacts', () => {
  const facts = {
    sampleRate: 44100,
    bitsPerSample: 16,
    channels: 2,
    durationMs: 180_000,
    sizeBytes: 10_485_760,
  }
  it.each([
    ['ru', facts, '44,1 кГц · 16 бит · стерео · 3:00 · 10 МБ'],
    ['en', facts, '44.1 kHz · 16 bit · stereo · 3:00 · 10 MB'],
    ['ru', { ...facts, channels: 1 }, '44,1 кГц · 16 бит · моно · 3:00 · 10 МБ'],
    ['ru', { ...facts, channels: 6 }, '44,1 кГц · 16 бит · 6 кан. · 3:00 · 10 МБ'],
    ['en', { ...facts, sampleRate: 16000, bitsPerSample: null, channels: 0 }, '16 kHz · 3:00 · 10 MB'],
    [
      'en',
      { sampleRate: null, bitsPerSample: null, channels: null, durationMs: null, sizeBytes: 1_572_864 },
      '1.5 MB',
    ],
    ['en', { ...facts, durationMs: 0, sizeBytes: 0 }, '44.1 kHz · 16 bit · stereo · 0 MB'],
  ] as const)('%s %o', (lang, job, text) => expect(audioFacts(lang, job).join(' · ')).toBe(text))
})

describe('errorKey', () => {
  it.each([
    ['model_missing', 'error.model_missing'],
    ['audio_failed', 'error.audio_failed'],
    ['file_missing', 'error.file_missing'],
    ['disk_full', 'error.disk_full'],
    ['asr_failed', 'error.asr_failed'],
    ['internal', 'error.internal'],
    ['summaryModel', 'error.internal'],
    ['engine_failed: 3', 'error.internal'],
    ['', 'error.internal'],
  ])('%s reads %s', (code, key) => expect(errorKey(code)).toBe(key))
})

describe('fileName', () => {
  it.each([
    ['/home/user/Записи/встреча.wav', 'встреча.wav'],
    ['/rec/back\\slash.wav', 'back\\slash.wav'],
    ['/rec/dir\\a b.m4a', 'dir\\a b.m4a'],
    ['plain.ogg', 'plain.ogg'],
    ['/ends/with/', ''],
  ])('%s is %s', (path, name) => expect(fileName(path)).toBe(name))
})

describe('shortDateTime', () => {
  it('writes the day, the short month and the time in the interface locale', () => {
    const at = new Date(2026, 2, 3, 9, 5).getTime()
    expect(shortDateTime('ru', at)).toBe('3 мар., 09:05')
    expect(shortDateTime('en', at)).toBe('Mar 3, 09:05 AM')
  })
})

// ---- the remaining-time estimate -------------------------------------------------------------------------

const START = 1_000_000

function running(fields: Partial<Job>): Pick<Job, 'status' | 'stage' | 'stageStartedAt' | 'progress' | 'durationMs'> {
  return { status: 'running', stage: 'transcribe', stageStartedAt: START, progress: 0, durationMs: 600_000, ...fields }
}

const RATES: EstimateInputs = { parallel: true, asrRtfPar: 0.2, asrRtfSeq: 0.1, diarizeRtfPar: 0.3, diarizeRtfSeq: 0.05 }

describe('rateEstimate', () => {
  it.each([
    [600_000, 10_000, 0.1, 50_000],
    [600_000, 60_000, 0.1, null],
    [600_000, 70_000, 0.1, null],
    [600_000, 0, null, null],
    [600_000, 0, 0, null],
    [600_000, 0, -0.1, null],
    [0, 0, 0.1, null],
    [-1, 0, 0.1, null],
  ])('D %d, e %d, k %s gives %s', (d, e, k, left) => expect(rateEstimate(d, e, k)).toBe(left))
})

describe('remainingEstimate', () => {
  type Case = [string, ReturnType<typeof running>, number, EstimateInputs, boolean, number | null]
  const cases: Case[] = [
    ['not running', { ...running({}), status: 'queued' }, 60_000, RATES, false, null],
    ['no stage start', running({ stageStartedAt: null }), 60_000, RATES, false, null],
    ['decode', running({ stage: 'decode', progress: 0.5 }), 60_000, RATES, false, null],
    // transcribe (any stage but decode, diarize and summarize) by its share of 0..0.7
    ['transcribe at 0.35 after 60 s', running({ progress: 0.35 }), 60_000, RATES, false, 60_000],
    ['no stage yet, by progress', running({ stage: null, progress: 0.35 }), 60_000, RATES, false, 60_000],
    ['transcribe past 0.7 is done', running({ progress: 0.8 }), 60_000, RATES, false, null],
    ['transcribe barely started', running({ progress: 0.02 }), 60_000, RATES, false, null],
    ['transcribe just past 3 %', running({ progress: 0.0217 }), 60_000, RATES, false, (60_000 * (1 - 0.0217 / 0.7)) / (0.0217 / 0.7)],
    // progress 0: the rates
    ['progress 0, sequential', running({}), 10_000, RATES, false, 600_000 * 0.1 - 10_000],
    ['progress 0, sequential, no rate', running({}), 10_000, NO_RATES, false, null],
    ['progress 0, parallel: the larger', running({}), 10_000, RATES, true, 600_000 * 0.3 - 10_000],
    [
      'progress 0, parallel, recognition slower',
      running({}),
      10_000,
      { ...RATES, asrRtfPar: 0.5 },
      true,
      600_000 * 0.5 - 10_000,
    ],
    ['progress 0, parallel, no recognition rate', running({}), 10_000, { ...RATES, asrRtfPar: null }, true, 170_000],
    ['progress 0, parallel, no diarization rate', running({}), 10_000, { ...RATES, diarizeRtfPar: null }, true, null],
    ['progress 0, no duration', running({ durationMs: null }), 10_000, RATES, false, null],
    // diarize by its share of 0.7..0.85
    ['diarize without a duration', running({ stage: 'diarize', durationMs: null, progress: 0.8 }), 1, RATES, false, null],
    ['diarize at 0.8495', running({ stage: 'diarize', progress: 0.8495 }), 60_000, NO_RATES, false, 500],
    ['diarize half way, no rate', running({ stage: 'diarize', progress: 0.775 }), 60_000, NO_RATES, false, 60_000],
    [
      'diarize half way, rate lower',
      running({ stage: 'diarize', progress: 0.775 }),
      20_000,
      RATES,
      false,
      Math.min(20_000, 600_000 * 0.05 - 20_000),
    ],
    ['diarize half way, rate over', running({ stage: 'diarize', progress: 0.775 }), 40_000, RATES, false, null],
    ['diarize half way, parallel rate', running({ stage: 'diarize', progress: 0.775 }), 40_000, RATES, true, 40_000],
    ['diarize, tiny remainder held at 500', running({ stage: 'diarize', progress: 0.775 }), 100, NO_RATES, false, 500],
    ['diarize at the start: by rate', running({ stage: 'diarize', progress: 0.7 }), 10_000, RATES, false, 20_000],
    ['diarize at the start, no rate', running({ stage: 'diarize', progress: 0.702 }), 10_000, NO_RATES, false, null],
    ['diarize, rate 0 counts as none', running({ stage: 'diarize', progress: 0.775 }), 60_000, { ...RATES, diarizeRtfSeq: 0 }, false, 60_000],
    // summarize by its share of 0.85..1
    ['summarize half way', running({ stage: 'summarize', progress: 0.925 }), 30_000, NO_RATES, false, 30_000],
    ['summarize barely started', running({ stage: 'summarize', progress: 0.854 }), 30_000, NO_RATES, false, null],
    ['summarize finished', running({ stage: 'summarize', progress: 1 }), 30_000, NO_RATES, false, null],
  ]
  it.each(cases)('%s', (_, job, e, inputs, parallel, left) => {
    const got = remainingEstimate(job, START + e, inputs, parallel)
    if (left === null) expect(got).toBeNull()
    else expect(got).toBeCloseTo(left, 3)
  })

  it('reads as the examples say', () => {
    const transcribe = remainingEstimate(running({ progress: 0.35 }), START + 60_000, NO_RATES, false)
    expect(durationText('en', transcribe!)).toBe('1 min')
    expect(durationText('ru', transcribe!)).toBe('1 мин')
    const diarize = remainingEstimate(running({ stage: 'diarize', progress: 0.8495 }), START + 5_000, NO_RATES, false)
    expect(durationText('en', diarize!)).toBe('1s')
  })
})

describe('jobName', () => {
  it.each([
    [{ sourcePath: '/store/a_b.wav', sourceName: 'a:b.wav' }, 'a:b.wav'],
    [{ sourcePath: '/store/rec (2).wav', sourceName: null }, 'rec (2).wav'],
  ])('%o shows %s', (job, name) => expect(jobName(job)).toBe(name))
})
