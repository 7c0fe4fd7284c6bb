import { describe, expect, it } from 'vitest'
import { readsWholeFile } from './preload'

describe('readsWholeFile', () => {
  it.each([
    ['/home/a/запись.ogg', true],
    ['/home/a/VOICE.OGG', true],
    ['/home/a/note.opus', true],
    ['/home/a/x.ogg.wav', false],
    ['/home/a/ogg', false],
    ['/home/a/запись.m4a', false],
    ['/home/a/запись.mp3', false],
    ['/home/a/запись.flac', false],
    ['/home/a/запись.wav', false],
  ])('%s', (path, whole) => expect(readsWholeFile(path)).toBe(whole))
})
