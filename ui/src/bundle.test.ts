// The built front end as it is embedded into the program: every text of the table in both languages,
// and nothing of the screen tests' stand-in bridge.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { TEXTS } from './i18n/texts'

const dist = resolve(process.env.ZALTRIN_UI_DIST ?? join(__dirname, '../../build/ui-dist'))
const assets = join(dist, 'assets')
const scripts = existsSync(assets) ? readdirSync(assets).filter((f) => f.endsWith('.js')) : []

// A text as it can stand in a script: as written, or with quotes and line breaks escaped.
function written(text: string): string[] {
  return [text, JSON.stringify(text).slice(1, -1), text.replaceAll("'", "\\'")]
}

describe.skipIf(scripts.length === 0)(`the built bundle in ${dist}`, () => {
  const bundle = scripts.map((f) => readFileSync(join(assets, f), 'utf8')).join('\n')

  it.each(['ru', 'en'] as const)('holds every %s text of the table', (lang) => {
    const missing = Object.entries(TEXTS[lang])
      .filter(([, text]) => !written(text).some((form) => bundle.includes(form)))
      .map(([key]) => key)
    expect(missing).toEqual([])
  })

  it('holds no test code', () => {
    expect(bundle).not.toContain('__standIn')
    expect(bundle).not.toMatch(/vitest|playwright/)
  })
})
