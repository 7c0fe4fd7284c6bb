// The note colours, in their order, and the look of each: a strip (light tint, slightly darker border,
// very dark text of the hue), a dot and an icon colour. Any other stored value reads as amber.
import type { NoteColor } from './bridge'

export const NOTE_COLORS: readonly NoteColor[] = ['amber', 'emerald', 'sky', 'violet', 'rose', 'slate']
export const DEFAULT_NOTE_COLOR: NoteColor = 'amber'

export function noteColorOf(value: string | null | undefined): NoteColor {
  return NOTE_COLORS.includes(value as NoteColor) ? (value as NoteColor) : DEFAULT_NOTE_COLOR
}

export interface NoteLook {
  strip: string
  dot: string
  icon: string
}

// Whole class names, so that the style sheet generator finds them.
export const NOTE_LOOKS: Record<NoteColor, NoteLook> = {
  amber: { strip: 'bg-amber-50 border-amber-200 text-amber-950', dot: 'bg-amber-400', icon: 'text-amber-500' },
  emerald: {
    strip: 'bg-emerald-50 border-emerald-200 text-emerald-950',
    dot: 'bg-emerald-500',
    icon: 'text-emerald-600',
  },
  sky: { strip: 'bg-sky-50 border-sky-200 text-sky-950', dot: 'bg-sky-500', icon: 'text-sky-600' },
  violet: { strip: 'bg-violet-50 border-violet-200 text-violet-950', dot: 'bg-violet-500', icon: 'text-violet-600' },
  rose: { strip: 'bg-rose-50 border-rose-200 text-rose-950', dot: 'bg-rose-500', icon: 'text-rose-600' },
  slate: { strip: 'bg-slate-100 border-slate-300 text-slate-900', dot: 'bg-slate-500', icon: 'text-slate-600' },
}
