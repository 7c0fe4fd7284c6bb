import { describe, expect, it } from 'vitest'
import { waveformPath } from './waveform'

describe('waveformPath', () => {
  it.each([
    [[], ''],
    [[0], 'M0,50.0 L0,50.0 Z'],
    [[255, 0, 51], 'M0,0.0 L1,50.0 L2,40.0 L2,60.0 L1,50.0 L0,100.0 Z'],
    [[128, 64], 'M0,24.9 L1,37.5 L1,62.5 L0,75.1 Z'],
  ])('%o', (values, path) => expect(waveformPath(values)).toBe(path))

  it('draws 400 values with 801 points', () => {
    const path = waveformPath(Array.from({ length: 400 }, (_, i) => i % 256))
    expect(path.split(' ')).toHaveLength(801)
    expect(path.startsWith('M0,50.0 L1,49.8')).toBe(true)
  })
})
