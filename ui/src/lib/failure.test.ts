// The one failure path: a shown failure reaches its screen as the back end's text; one that no screen
// shows is written to the console under the call's name.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { failureText, reportFailure } from './failure'

afterEach(() => vi.restoreAllMocks())

describe('reportFailure', () => {
  it('hands the text to the screen that shows it and writes nothing', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const shown: string[] = []
    reportFailure('set_job_note', (text) => shown.push(text))('note too long')
    expect(shown).toEqual(['note too long'])
    expect(warn).not.toHaveBeenCalled()
  })

  it('writes a failure that no screen shows to the console with the call', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    await Promise.reject('no mail program').catch(reportFailure('open_url'))
    expect(warn).toHaveBeenCalledWith('open_url failed: no mail program')
  })

  it.each([
    ['a text as it arrived', 'file_missing', 'file_missing'],
    ['an error by its string', new TypeError('x is undefined'), 'TypeError: x is undefined'],
    ['anything else as a string', 42, '42'],
  ])('reads %s', (_name, reason, text) => {
    expect(failureText(reason)).toBe(text)
  })
})
