import { describe, expect, it } from 'vitest'
import { translate } from '../../i18n/texts'
import type { DownloadProgress, GigaamProgress, TranscribeModelEntry } from '../../lib/bridge'
import {
  bytesToMb,
  cardChosen,
  cardFor,
  cardView,
  downloadView,
  gbText,
  gigaamDownload,
  gpuShortfall,
  packPercent,
  packResultText,
  whisperName,
} from './rules'

const MB = 1024 * 1024

const payload = (state: DownloadProgress['state'], downloaded: number, total: number | null, id = 'gigaam-ctc') =>
  ({ id, downloaded, total, state, error: state === 'error' ? 'HTTP 404' : null }) as DownloadProgress
const archive = (state: GigaamProgress['state'], downloaded: number, total: number | null): GigaamProgress => ({
  downloaded,
  total,
  state,
  error: null,
})

describe('a row from its last payload', () => {
  it.each([
    ['none', undefined, { downloading: false, percent: null, failed: null }],
    ['half', payload('downloading', 50, 100), { downloading: true, percent: 50, failed: null }],
    ['rounded', payload('downloading', 2, 3), { downloading: true, percent: 67, failed: null }],
    ['total null', payload('downloading', 50, null), { downloading: true, percent: null, failed: null }],
    ['total 0', payload('downloading', 50, 0), { downloading: true, percent: null, failed: null }],
    ['past the total', payload('downloading', 150, 100), { downloading: true, percent: 100, failed: null }],
    ['verifying', payload('verifying', 100, 100), { downloading: true, verifying: true, percent: 100 }],
    ['done', payload('done', 100, 100), { downloading: false, percent: null, failed: null }],
    ['canceled', payload('canceled', 10, null), { downloading: false, failed: null }],
    ['error', payload('error', 0, 100), { downloading: false, failed: 'HTTP 404' }],
  ])('%s', (_name, p, expected) => {
    expect(downloadView(p)).toMatchObject(expected)
  })
})

describe('GigaAM: the archive and its GGUF model as one download', () => {
  it.each([
    ['nothing', null, null, { downloading: false, percent: null }],
    ['both running: bytes summed', archive('downloading', 100, 300), payload('downloading', 50, 100), { downloading: true, percent: 38 }],
    ['an unknown total counts 0', archive('downloading', 100, null), payload('downloading', 50, 100), { percent: 100 }],
    ['both totals unknown', archive('downloading', 100, null), payload('downloading', 50, null), { downloading: true, percent: null }],
    ['the model done, the archive running', archive('downloading', 100, 300), payload('done', 100, 100), { downloading: true, percent: 50 }],
    ['the model verifying', archive('downloading', 100, 300), payload('verifying', 100, 100), { verifying: true }],
    ['extracting', archive('extracting', 300, 300), payload('done', 100, 100), { downloading: true, extracting: true }],
    ['both ended', archive('done', 300, 300), payload('done', 100, 100), { downloading: false }],
    ['archive failed, the model running', archive('error', 0, null), payload('downloading', 10, 100), { downloading: true, failed: null }],
  ])('%s', (_name, a, c, expected) => {
    expect(gigaamDownload(a, c)).toMatchObject(expected)
  })
})

describe('the recommended card per language', () => {
  it.each([
    ['ru', 'gigaam'],
    ['en', 'parakeet-v2'],
    ...['de', 'fr', 'es', 'it', 'pt', 'nl', 'pl', 'bg', 'hr', 'cs', 'da', 'et', 'fi', 'el', 'hu', 'lv', 'lt', 'mt', 'ro', 'sk', 'sl', 'sv'].map(
      (l) => [l, 'parakeet-v3'],
    ),
    ...['auto', 'kk', 'tr', 'zh', 'ja', 'ko', '', 'RU'].map((l) => [l, null]),
  ] as [string, string | null][])('%s: %s', (language, card) => {
    expect(cardFor(language)).toBe(card)
  })

  it.each([
    ['gigaam', 'gigaam', true],
    ['gigaam', 'gigaam-ctc', true],
    ['gigaam', 'whisper', false],
    ['parakeet-v2', 'parakeet-v2', true],
    ['parakeet-v3', 'parakeet-v2', false],
    ['parakeet-v3', '', false],
  ] as const)('card %s chosen with engine %s: %s', (card, engine, chosen) => {
    expect(cardChosen(card, engine)).toBe(chosen)
  })
})

describe('card installed and size', () => {
  const rows = (ctc: boolean, v2: boolean): TranscribeModelEntry[] => [
    { id: 'gigaam-ctc', sizeHintMb: 240, sizeBytes: ctc ? 230 * MB : 0, installed: ctc },
    { id: 'parakeet-v2', sizeHintMb: 650, sizeBytes: v2 ? 640.4 * MB : 0, installed: v2 },
  ]
  const gigaam = (installed: boolean) => ({ installed, sizeBytes: installed ? 255 * MB : 0, sizeHintMb: 250 })
  const view = (id: 'gigaam' | 'parakeet-v2', gpu: boolean, g: boolean, ctc: boolean, v2 = false) =>
    cardView(id, { gpu, gigaam: gigaam(g), rows: rows(ctc, v2), gigaamProgress: null, transcribeProgress: {} })

  it.each([
    ['GPU on, nothing', true, false, false, false, 490],
    ['GPU on, archive only', true, true, false, false, 255 + 240],
    ['GPU on, both', true, true, true, true, 255 + 230],
    ['GPU off, archive only', false, true, false, true, 255 + 240],
    ['GPU off, nothing', false, false, false, false, 490],
  ])('%s', (_name, gpu, g, ctc, installed, sizeMb) => {
    expect(view('gigaam', gpu, g, ctc)).toMatchObject({ installed, sizeMb })
  })

  it('a Parakeet card: its file size when installed, else the hint', () => {
    expect(view('parakeet-v2', true, false, false, true)).toMatchObject({ installed: true, sizeMb: 640 })
    expect(view('parakeet-v2', true, false, false, false)).toMatchObject({ installed: false, sizeMb: 650 })
  })
})

describe('MB and GB texts', () => {
  it.each([
    [0, 0],
    [524287, 0],
    [524288, 1],
    [1.4 * MB, 1],
    [1536 * MB, 1536],
  ])('%d bytes: %d MB', (bytes, mb) => {
    expect(bytesToMb(bytes)).toBe(mb)
  })

  it.each([
    ['en', 2800, '2.7'],
    ['en', 2048, '2.0'],
    ['ru', 2800, '2,7'],
    ['en', 5600, '5.5'],
  ] as const)('%s: %d MB is %s GB', (lang, mb, text) => {
    expect(gbText(lang, mb)).toBe(text)
  })

  it('the GPU line shows only when the need is above a known memory', () => {
    expect(gpuShortfall('en', 2800, 2048)).toEqual({ need: '2.7', have: '2.0' })
    expect(translate('en', 'models.gpuTight', gpuShortfall('en', 2800, 2048)!)).toBe(
      'Needs ~2.7 GB on GPU, you have 2.0 GB — will run on CPU',
    )
    expect(gpuShortfall('en', 2800, null)).toBeNull()
    expect(gpuShortfall('en', 2048, 2048)).toBeNull()
    expect(gpuShortfall('en', 1800, 4096)).toBeNull()
  })

  it.each([
    ['turbo-q5', 'turbo q5'],
    ['turbo', 'turbo'],
    ['large', 'large'],
  ])('Whisper %s shows as %s', (id, name) => {
    expect(whisperName(id)).toBe(name)
  })
})

describe('pack import texts', () => {
  it.each([
    [{ done: 5, total: 10 }, 50],
    [{ done: 1, total: 3 }, 33],
    [{ done: 3, total: 0 }, 0],
  ])('%o: %d %%', (p, percent) => {
    expect(packPercent(p)).toBe(percent)
  })

  it.each([
    ['ru', { installed: 3, skipped: 1, unknown: 2 }, 'Установлено: 3, пропущено: 1 · Неизвестных файлов: 2'],
    ['ru', { installed: 3, skipped: 0, unknown: 0 }, 'Установлено: 3, пропущено: 0'],
    ['en', { installed: 1, skipped: 2, unknown: 1 }, 'Installed: 1, skipped: 2 · Unknown files: 1'],
  ] as const)('%s %o', (lang, result, text) => {
    expect(packResultText((k, v) => translate(lang, k, v), result)).toBe(text)
  })
})
