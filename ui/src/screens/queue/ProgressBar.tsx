// The thin progress bar along a row card's bottom edge: one band per stage, each filled in its tone.
import { cn } from '../../lib/cn'
import { layoutBands, type Band, type BandTone, type Tone } from './row-model'

const PALE: Record<BandTone, string> = {
  emerald: 'bg-emerald-100',
  sky: 'bg-sky-100',
  violet: 'bg-violet-100',
  gradient: 'bg-gradient-to-r from-emerald-100 to-sky-100',
}

const SOLID: Record<BandTone, string> = {
  emerald: 'bg-emerald-500',
  sky: 'bg-sky-500',
  violet: 'bg-violet-500',
  gradient: 'bg-gradient-to-r from-emerald-500 to-sky-500',
}

export function ProgressBar({
  bands,
  progress,
  running,
  done,
  tone,
}: {
  bands: Band[]
  progress: number
  running: boolean
  done: boolean
  tone: Tone
}) {
  const laid = layoutBands(bands, progress, running, tone)
  return (
    <div className="absolute inset-x-0 bottom-0 h-1 overflow-hidden bg-muted" aria-hidden data-progress-bar>
      {laid.map((band, i) => (
        <div
          key={i}
          data-band={band.tone}
          className={cn('absolute inset-y-0 overflow-hidden transition-all duration-700', PALE[band.tone])}
          style={{ left: `${band.left * 100}%`, width: `${band.width * 100}%` }}
        >
          {running && progress <= 0 && band.active ? (
            <div className={cn('bar-indeterminate h-full', SOLID[band.tone])} />
          ) : (
            <div
              data-fill={band.fill.toFixed(3)}
              className={cn('h-full transition-[clip-path] duration-700', SOLID[band.tone], done && 'opacity-40')}
              style={{ clipPath: `inset(0 ${(1 - band.fill) * 100}% 0 0)` }}
            />
          )}
        </div>
      ))}
    </div>
  )
}
