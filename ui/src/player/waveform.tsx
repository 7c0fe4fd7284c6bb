// The waveform drawn behind the players' seek sliders: the envelope of the job's peak levels (0..255),
// mirrored around the centre line, in a box as wide as the number of values and 100 high that is
// stretched to the seek area.
import { memo } from 'react'

// Value i has the height value / 255 x 50: the path runs along the top edge from the first value to the
// last, back along the bottom edge and closes. Heights with one decimal, indexes as whole numbers.
export function waveformPath(values: readonly number[]): string {
  if (values.length === 0) return ''
  const height = (v: number) => (v / 255) * 50
  const top = values.map((v, i) => `${i === 0 ? 'M' : 'L'}${i},${(50 - height(v)).toFixed(1)}`)
  const bottom = values.map((v, i) => `L${i},${(50 + height(v)).toFixed(1)}`).reverse()
  return [...top, ...bottom, 'Z'].join(' ')
}

// The centre line always; the envelope when one is held (green, at the given opacity).
export const Waveform = memo(function Waveform({
  values,
  opacity,
}: {
  values: readonly number[] | null
  opacity: number
}) {
  return (
    <>
      <div className="pointer-events-none absolute inset-x-0 top-1/2 h-px -translate-y-1/2 bg-emerald-700/30" />
      {values && values.length > 0 && (
        <svg
          className="pointer-events-none absolute inset-0 h-full w-full"
          viewBox={`0 0 ${values.length} 100`}
          preserveAspectRatio="none"
          data-waveform
          aria-hidden
        >
          <path d={waveformPath(values)} fill="#10b981" fillOpacity={opacity} />
        </svg>
      )}
    </>
  )
})
