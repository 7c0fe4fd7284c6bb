import { describe, expect, it } from 'vitest'
import { replaceInSegments, replaceLiteral } from './replace'

// The same cases as the back end's (tests/util/text_replace_test.cpp): both sides must find alike.
describe('replaceLiteral', () => {
  const ANY = { matchCase: false, wholeWords: false }
  const CASE = { matchCase: true, wholeWords: false }
  const WORDS = { matchCase: false, wholeWords: true }
  it.each([
    ['Бюджет и бюджет, БЮДЖЕТ', 'бюджет', 'смета', ANY, 'смета и смета, смета', 3],
    ['Бюджет и бюджет, БЮДЖЕТ', 'бюджет', 'смета', CASE, 'Бюджет и смета, БЮДЖЕТ', 1],
    ['Ёлка и ёлка', 'ЁЛКА', 'ель', ANY, 'ель и ель', 2],
    ['кот и котлета', 'кот', 'пёс', ANY, 'пёс и пёслета', 2],
    ['кот и котлета, скот', 'кот', 'пёс', WORDS, 'пёс и котлета, скот', 1],
    ['a1 a a\u0306', 'a', 'b', WORDS, 'a1 b a\u0306', 1],
    ['x, y ,z', ', ', ';', WORDS, 'x;y ,z', 1],
    ['ab -cd', '-cd', '!', WORDS, 'ab !', 1],
    ['aaaa', 'aa', 'b', ANY, 'bb', 2],
    ['aaa', 'aa', 'b', WORDS, 'aaa', 0],
    ['AbcAbc', 'bca', '-', ANY, 'A-bc', 1],
    ['İstanbul', 'i', 'I', ANY, 'Istanbul', 1],
    ['😀 and 😀', '😀', ':)', WORDS, ':) and :)', 2],
    ['text', '', 'x', ANY, 'text', 0],
  ])('%s: %s', (text, find, replacement, how, expected, count) => {
    expect(replaceLiteral(text, find, replacement, how)).toEqual({ text: expected, count })
  })
})

describe('replaceInSegments', () => {
  const seg = (text: string) => ({ startMs: 0, endMs: 1, text, speaker: null })
  it('edits only the segments of the range whose text changes', () => {
    const segments = [seg('Иван'), seg('Иван и Иван'), seg('Пётр'), seg('Иван')]
    expect(replaceInSegments(segments, 1, 2, 'иван', 'Олег', { matchCase: false, wholeWords: true })).toEqual({
      edits: [{ index: 1, from: 'Иван и Иван', to: 'Олег и Олег' }],
      count: 2,
    })
    expect(replaceInSegments(segments, 0, 1, 'Иван', 'Иван', { matchCase: true, wholeWords: false })).toEqual({
      edits: [],
      count: 1,
    })
  })
})
