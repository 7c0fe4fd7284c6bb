// Draws help texts with their inline markup (markup.ts): bold, italics, inline code, small icon tiles
// and the button labels the help knows.
import {
  ArrowDownWideNarrow,
  Calendar,
  CircleHelp,
  EllipsisVertical,
  HardDrive,
  Pencil,
  Play,
  RefreshCw,
  Save,
  SquareCheck,
  Trash2,
  Undo2,
  X,
  type LucideIcon,
} from 'lucide-react'
import { Fragment } from 'react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { tokenize, tokenizeItalics, type HelpIcon, type HelpToken, type IconTone } from './markup'

const ICONS: Record<HelpIcon, LucideIcon> = {
  pencil: Pencil,
  x: X,
  play: Play,
  help: CircleHelp,
  calendar: Calendar,
  sort: ArrowDownWideNarrow,
  grip: EllipsisVertical,
  refresh: RefreshCw,
  undo: Undo2,
  save: Save,
  select: SquareCheck,
  trash: Trash2,
  disk: HardDrive,
}

const TONES: Record<IconTone, string> = {
  muted: 'text-muted-foreground',
  amber: 'text-amber-600',
  red: 'text-red-600',
}

// A help text with the full markup.
export function HelpText({ text }: { text: string }) {
  const { lang } = useI18n()
  return <Tokens tokens={tokenize(text, lang)} />
}

// A FAQ answer: only the italics.
export function FaqText({ text }: { text: string }) {
  return <Tokens tokens={tokenizeItalics(text)} />
}

function Tokens({ tokens }: { tokens: HelpToken[] }) {
  return (
    <>
      {tokens.map((token, i) => (
        <Fragment key={i}>{piece(token)}</Fragment>
      ))}
    </>
  )
}

function piece(token: HelpToken) {
  switch (token.kind) {
    case 'text':
      return token.text
    case 'bold':
      return <strong className="font-semibold text-foreground/90">{token.text}</strong>
    case 'italic':
      return <em>{token.text}</em>
    case 'code':
      return <code className="rounded bg-muted px-1 py-0.5 font-mono text-xs text-foreground">{token.text}</code>
    case 'icon':
      return <IconTile name={token.name} tone={token.tone} />
    case 'button':
      return <LabelChip label={token.label} {...token.style} />
  }
}

function IconTile({ name, tone }: { name: HelpIcon; tone: IconTone }) {
  const Icon = ICONS[name]
  if (name === 'play') {
    return (
      <span
        data-icon={name}
        className="inline-flex size-4 items-center justify-center rounded-full bg-emerald-500 align-[-3px] text-white"
      >
        <Play className="ml-px size-2.5 fill-current" aria-hidden />
      </span>
    )
  }
  return (
    <span
      data-icon={name}
      data-tone={tone}
      className={cn(
        'inline-flex size-4 items-center justify-center rounded border bg-background align-[-3px]',
        TONES[tone],
      )}
    >
      <Icon className="size-3" aria-hidden />
    </span>
  )
}

function LabelChip({
  label,
  plain,
  danger,
  icon,
}: {
  label: string
  plain?: boolean
  danger?: boolean
  icon?: HelpIcon
}) {
  if (plain) {
    return (
      <span data-label={label} className={cn('font-medium', danger ? 'text-red-600' : 'text-emerald-600')}>
        {label}
      </span>
    )
  }
  const Icon = icon ? ICONS[icon] : null
  return (
    <span
      data-label={label}
      data-danger={danger ? 'true' : undefined}
      className={cn(
        'inline-flex items-center gap-1 rounded border px-1.5 py-px align-baseline text-xs font-medium whitespace-nowrap',
        danger ? 'border-red-200 bg-red-50 text-red-600' : 'bg-background text-foreground',
      )}
    >
      {Icon && <Icon className="size-3" aria-hidden />}
      {label}
    </span>
  )
}
