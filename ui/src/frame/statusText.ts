// What the status line shows: sizes of the storage disk, the colour of the free space, the display name
// of the recognition model and the size label of the summary model.
import type { Lang, TextKey } from '../i18n/texts'
import type { StorageState } from '../lib/bridge'

// A size given in MiB: from 1024 up in gigabytes, else in megabytes, with no decimals and no digit
// grouping, in the interface language's unit names ("2 GB", "1023 MB"; "2 ГБ", "1023 МБ").
export function sizeText(mb: number, lang: Lang): string {
  const [value, unit] = mb >= 1024 ? [mb / 1024, 'gigabyte'] : [mb, 'megabyte']
  return new Intl.NumberFormat(lang, {
    style: 'unit',
    unit,
    unitDisplay: 'short',
    maximumFractionDigits: 0,
    useGrouping: false,
  }).format(value)
}

export type FreeSpaceTone = 'red' | 'amber' | 'muted'

// Red below 2 GiB, amber below 10 GiB.
export function freeSpaceTone(freeMb: number): FreeSpaceTone {
  if (freeMb < 2048) return 'red'
  if (freeMb < 10240) return 'amber'
  return 'muted'
}

const MODEL_NAMES: Record<string, string> = {
  gigaam: 'GigaAM',
  GigaAM: 'GigaAM',
  'Parakeet v2': 'Parakeet v2',
  'Parakeet v3': 'Parakeet v3',
  'turbo-q5': 'Whisper turbo q5',
  turbo: 'Whisper turbo',
  large: 'Whisper large',
}

// The runtime's model as the status line names it; any other value is a Whisper model.
export function modelDisplayName(model: string): string {
  return Object.hasOwn(MODEL_NAMES, model) ? MODEL_NAMES[model] : `Whisper ${model}`
}

// The size label of the selected summary model, or nothing.
export function summarySizeLabel(selected: string | null | undefined): string {
  if (selected === 'qwen7b') return '7B'
  if (selected === 'qwen17b') return '1.7B'
  return ''
}

// The storage folder takes no copies: the label and the hint the status line and the settings' storage box
// show for each state; none while copies go into it (or none is set).
const STORAGE_WARNINGS = {
  missing: ['storage.missing', 'storage.missingHint'],
  unrecognized: ['storage.unrecognized', 'storage.unrecognizedHint'],
  away: ['storage.away', 'storage.awayHint'],
  other_mark: ['storage.otherMark', 'storage.otherMarkHint'],
  unreadable: ['storage.unreadable', 'storage.unreadableHint'],
  waiting: ['storage.waiting', 'storage.waitingHint'],
} as const satisfies Record<Exclude<StorageState, 'ready'>, readonly [TextKey, TextKey]>

export function storageWarning(state: StorageState | null | undefined): { label: TextKey; hint: TextKey } | null {
  if (!state || state === 'ready' || !(state in STORAGE_WARNINGS)) return null
  const [label, hint] = STORAGE_WARNINGS[state]
  return { label, hint }
}
