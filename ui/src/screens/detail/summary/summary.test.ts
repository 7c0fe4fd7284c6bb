import { describe, expect, it } from 'vitest'
import type { Job } from '../../../lib/bridge'
import {
  actionOf,
  barPercent,
  etaText,
  isSummarising,
  rejectionText,
  summaryParagraphs,
  summaryView,
} from './summary-model'

const NOW = 1_800_000_000_000

function live(fields: Partial<Job> = {}) {
  return {
    status: 'running',
    stage: 'summarize',
    progress: 0.925,
    stageStartedAt: NOW - 30_000,
    durationMs: 180_000,
    ...fields,
  } as Pick<Job, 'status' | 'stage' | 'progress' | 'stageStartedAt' | 'durationMs'>
}

describe('summary split', () => {
  it.each([
    ['A\n\nB', ['A', 'B']],
    ['  one  \n\n\n\n two \r\n\r\nthree', ['one', 'two', 'three']],
    ['line\n   \n\t\nnext', ['line', 'next']],
    ['single', ['single']],
    ['', []],
    ['\n\n', []],
  ])('%j', (text, paragraphs) => {
    expect(summaryParagraphs(text)).toEqual(paragraphs)
  })

  it('shows only the parts that have content', () => {
    expect(
      summaryView({ headline: '', summary: 'A\n\nB', key_points: ['x'], people: ['Анна', 'Олег'], follow_ups: [] }),
    ).toEqual({ headline: null, paragraphs: ['A', 'B'], keyPoints: ['x'], people: 'Анна, Олег', followUps: [] })
    expect(
      summaryView({ headline: 'Итог', summary: '', key_points: [], people: [], follow_ups: ['позвонить'] }),
    ).toEqual({ headline: 'Итог', paragraphs: [], keyPoints: [], people: null, followUps: ['позвонить'] })
  })
})

describe('rejection texts', () => {
  it.each([
    ['canceled', 'ru', null],
    ['summary canceled by the user', 'en', null],
    ['bad_output', 'ru', 'Модель вернула нечитаемый ответ. Попробуйте собрать заново.'],
    ['model_missing', 'ru', 'Модель для конспекта не скачана. Скачайте её в настройках.'],
    ['engine_missing', 'en', 'The summary engine is missing. Reinstall the application.'],
    // Only the whole text names a code; anything else is shown as it came.
    ['bad_output: truncated', 'ru', 'bad_output: truncated'],
    ['engine_failed: exit 1', 'ru', 'engine_failed: exit 1'],
    ['not implemented: summarize_job', 'en', 'not implemented: summarize_job'],
  ] as const)('%j (%s)', (error, lang, shown) => {
    expect(rejectionText(lang, error)).toBe(shown)
  })
})

describe('action button', () => {
  it.each([
    // summarising, in flight, done, has summary -> state, disabled
    [true, false, false, false, 'stop', false],
    [true, true, true, true, 'stop', false],
    [false, true, false, false, 'cancel', false],
    [false, true, true, true, 'cancel', false],
    [false, false, true, false, 'generate', false],
    [false, false, true, true, 'regenerate', false],
    [false, false, false, false, 'generate', true],
    [false, false, false, true, 'regenerate', true],
  ] as const)('summarising %s, in flight %s, done %s, summary %s -> %s', (s, f, d, h, state, disabled) => {
    const action = actionOf(s, f, d, h)
    expect(action.state).toBe(state)
    expect(action.disabled).toBe(disabled)
  })

  it('labels each state', () => {
    expect(actionOf(true, false, true, true).label).toBe('summary.stop')
    expect(actionOf(false, true, true, true).label).toBe('status.queued')
    expect(actionOf(false, false, true, true).label).toBe('summary.regenerate')
    expect(actionOf(false, false, true, false).label).toBe('summary.generate')
  })
})

describe('progress while summarising', () => {
  it('is summarising only when running at the summary stage', () => {
    expect(isSummarising(live())).toBe(true)
    expect(isSummarising(live({ status: 'done' }))).toBe(false)
    expect(isSummarising(live({ stage: 'diarize' }))).toBe(false)
    expect(isSummarising(undefined)).toBe(false)
  })

  it.each([
    [null, 0],
    [0.5, 0],
    [0.85, 0],
    [0.925, 50],
    [0.9, 33],
    [1, 100],
    [1.2, 100],
  ])('bar at progress %s is %s %%', (progress, percent) => {
    expect(barPercent(progress)).toBe(percent)
  })

  it.each([
    [live(), 'ru', '~30 с'],
    [live(), 'en', '~30s'],
    // Half done after 20 minutes: as long again.
    [live({ stageStartedAt: NOW - 1_200_000 }), 'ru', '~20 мин'],
    // No start time, or too little done for an estimate.
    [live({ stageStartedAt: null }), 'ru', 'Работаем…'],
    [live({ progress: 0.854 }), 'en', 'Working…'],
    [live({ progress: 0.85 }), 'ru', 'Работаем…'],
  ] as const)('%j (%s) -> %s', (job, lang, text) => {
    expect(etaText(lang, job, NOW)).toBe(text)
  })
})
