import { describe, expect, it } from 'vitest'
import { detailsLines, developerSiteText, letterMailUrl, summaryModel, supportMailUrl } from './aboutText'

describe('developer site', () => {
  it.each([
    ['https://example.org/', 'example.org'],
    ['http://example.org', 'example.org'],
    ['HTTPS://Example.org/a/', 'Example.org/a'],
    ['https://example.org//', 'example.org/'],
    ['example.org', 'example.org'],
    ['ftp://example.org/', 'ftp://example.org'],
    ['https://example.org/https://x', 'example.org/https://x'],
  ])('%s reads %s', (url, text) => {
    expect(developerSiteText(url)).toBe(text)
  })
})

describe('mail addresses', () => {
  it('opens the support address', () => {
    expect(supportMailUrl('help@example.org')).toBe('mailto:help@example.org')
  })

  it('percent-encodes subject and letter as URI components', () => {
    expect(letterMailUrl('help@example.org', 'Zaltrin: обращение', 'a & b\n---\n100% = ok?')).toBe(
      'mailto:help@example.org?subject=Zaltrin%3A%20%D0%BE%D0%B1%D1%80%D0%B0%D1%89%D0%B5%D0%BD%D0%B8%D0%B5' +
        '&body=a%20%26%20b%0A---%0A100%25%20%3D%20ok%3F',
    )
  })
})

describe('About details', () => {
  const llm = {
    models: [
      { id: 'qwen17b', name: 'Qwen3 1.7B', sizeHintMb: 1100, installed: true, gpuMb: 1800 },
      { id: 'qwen7b', name: 'Qwen2.5 7B', sizeHintMb: 4700, installed: false, gpuMb: 5600 },
    ],
    selected: 'qwen7b',
    gpu: true,
  }

  it('finds the selected summary model, or none', () => {
    expect(summaryModel(llm)).toEqual({ name: 'Qwen2.5 7B', installed: false, gpu: true })
    expect(summaryModel({ ...llm, selected: 'nope' })).toBeNull()
    expect(summaryModel(undefined)).toBeNull()
  })

  it('copies the product, its version and one line per detail, with a dash for what is missing', () => {
    const rows = [
      { label: 'Распознавание', value: 'gigaam' },
      { label: 'Данные', value: null },
      { label: 'Хранилище', value: '' },
    ]
    expect(detailsLines('1.4.7', rows)).toBe('Zaltrin 1.4.7\nРаспознавание: gigaam\nДанные: —\nХранилище: —')
    expect(detailsLines(null, [])).toBe('Zaltrin —')
  })
})
