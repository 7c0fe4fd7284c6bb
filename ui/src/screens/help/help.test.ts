import { describe, expect, it } from 'vitest'
import { FAQ } from './FaqScreen'
import { HELP, entryNumber } from './HelpScreen'
import { HELP_LABELS, tokenize, tokenizeItalics, type HelpToken } from './markup'

const text = (t: string): HelpToken => ({ kind: 'text', text: t })

describe('help markup', () => {
  it.each<[string, string, HelpToken[]]>([
    ['plain', 'just text', [text('just text')]],
    ['bold', 'a **b** c', [text('a '), { kind: 'bold', text: 'b' }, text(' c')]],
    ['italics', '_b_', [{ kind: 'italic', text: 'b' }]],
    ['code', 'open `zlt.db` now', [text('open '), { kind: 'code', text: 'zlt.db' }, text(' now')]],
    ['icon', '{{icon:pencil}}', [{ kind: 'icon', name: 'pencil', tone: 'muted' }]],
    ['amber icon', '{{icon:disk-amber}}', [{ kind: 'icon', name: 'disk', tone: 'amber' }]],
    ['red icon', 'x{{icon:trash-red}}y', [text('x'), { kind: 'icon', name: 'trash', tone: 'red' }, text('y')]],
    ['unknown icon', 'a {{icon:rocket}} b', [text('a {{icon:rocket}} b')]],
    ['unknown tone', '{{icon:disk-blue}}', [text('{{icon:disk-blue}}')]],
    ['not an icon name', '{{icon:Disk}}', [text('{{icon:Disk}}')]],
    ['known label', 'press «Стоп»', [text('press '), { kind: 'button', label: 'Стоп', style: { danger: true } }]],
    ['label with picture', '“Сохранить”', [{ kind: 'button', label: 'Сохранить', style: { icon: 'save' } }]],
    ['plain label', '«Запустить очередь»', [{ kind: 'button', label: 'Запустить очередь', style: { plain: true } }]],
    ['unknown label', 'press «Stopp» now', [text('press «Stopp» now')]],
    ['label of the other language', '«Stop»', [text('«Stop»')]],
    ['a token inside another stays text', '**a _b_ c**', [{ kind: 'bold', text: 'a _b_ c' }]],
    ['the first token wins', '_a **b_ c**', [{ kind: 'italic', text: 'a **b' }, text(' c**')]],
    ['code keeps underscores', '`THIRD_PARTY_NOTICES.txt`', [{ kind: 'code', text: 'THIRD_PARTY_NOTICES.txt' }]],
    ['unclosed markers', 'a ** b _ c `', [text('a ** b _ c `')]],
    ['empty', '', []],
  ])('%s', (_, input, tokens) => {
    expect(tokenize(input, 'ru')).toEqual(tokens)
  })

  it('knows the English labels in English', () => {
    expect(tokenize('“Stop queue” and “Restart”', 'en')).toEqual([
      { kind: 'button', label: 'Stop queue', style: { plain: true, danger: true } },
      text(' and '),
      { kind: 'button', label: 'Restart', style: { icon: 'refresh' } },
    ])
  })

  it('FAQ answers know only the italics', () => {
    expect(tokenizeItalics('**a** _b_\n`c`')).toEqual([text('**a** '), { kind: 'italic', text: 'b' }, text('\n`c`')])
  })
})

describe('help and FAQ content', () => {
  it('numbers the introduction 01 and the sections from 02', () => {
    expect([0, 1, 9, 17].map(entryNumber)).toEqual(['01', '02', '10', '18'])
  })

  it('has the seventeen sections in both languages, the last one starting closed', () => {
    for (const help of Object.values(HELP)) {
      expect(help.sections).toHaveLength(17)
      expect(help.sections.map((s) => s.defaultOpen !== false)).toEqual([...Array(16).fill(true), false])
    }
    expect(HELP.ru.sections[0].title).toBe('Аппаратные и программные требования')
    expect(HELP.en.sections[16].title).toBe('Components and licenses')
  })

  it('has nine questions in both languages', () => {
    expect(FAQ.ru).toHaveLength(9)
    expect(FAQ.en).toHaveLength(9)
    expect(FAQ.ru[8].question).toBe('Что означает «Конспект (GPU+CPU)»?')
    expect(FAQ.en[8].question).toBe('What does “Summary (GPU+CPU)” mean?')
  })

  it('uses only icons and markup the help knows', () => {
    for (const [lang, help] of Object.entries(HELP) as [keyof typeof HELP, (typeof HELP)['ru']][]) {
      const texts = help.sections.flatMap((s) =>
        s.blocks.flatMap((b) => ('items' in b ? b.items : 'text' in b ? [b.text] : [])),
      )
      for (const t of texts) {
        for (const token of tokenize(t, lang)) {
          if (token.kind === 'text') expect(token.text, t).not.toMatch(/\{\{|\*\*/)
        }
      }
      expect(Object.keys(HELP_LABELS[lang])).toHaveLength(12)
    }
  })
})
