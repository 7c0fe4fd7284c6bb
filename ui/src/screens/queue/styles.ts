// Button looks shared by the queue screen's bars.
import { cn } from '../../lib/cn'

export const toolButton = cn(
  'inline-flex h-8 items-center gap-1.5 rounded-md px-2.5 text-sm font-medium outline-none',
  'focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50',
)
export const iconButton = cn(
  'inline-flex size-8 items-center justify-center rounded-md outline-none hover:bg-muted',
  'focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50',
)
