// One speaker's chip in the speakers block: its drag handle and its name input.
import { GripVertical } from 'lucide-react'
import {
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react'
import { useI18n } from '../../i18n/provider'
import { BUTTON_RING } from '../../lib/rings'
import { cn } from '../../lib/cn'
import type { TranscriptEdits } from './edits'

export interface ChipProps {
  label: string
  look: string
  name: string
  handle: boolean
  dragged: boolean
  target: boolean
  // Taken up by keys for a merge.
  picked: boolean
  edits: TranscriptEdits
  onHandleDown: (e: ReactPointerEvent) => void
  onHandleKey: (e: ReactKeyboardEvent<HTMLButtonElement>) => void
  onHandleFocus: (focused: boolean) => void
  onRename: (to: string) => Promise<boolean>
}

export function SpeakerChip(props: ChipProps) {
  const { label, look, name, handle, dragged, target, picked, edits, onHandleDown, onHandleKey, onHandleFocus, onRename } =
    props
  const { t } = useI18n()
  const [text, setText] = useState('')
  const input = useRef<HTMLInputElement>(null)
  edits.useRefocus({ kind: 'speaker', label }, input)
  return (
    <div
      data-speaker={label}
      data-target={target || undefined}
      role="group"
      aria-label={name}
      className={cn(
        'flex items-center gap-1 rounded-md border py-0.5 pr-1 pl-0.5 focus-within:ring-2 focus-within:ring-ring',
        look,
        dragged && 'border-dashed opacity-50',
        target && 'ring-2 ring-sky-400 focus-within:ring-sky-400',
      )}
    >
      {handle && (
        <button
          type="button"
          data-drag-handle
          title={t('speaker.dragHandle')}
          aria-pressed={picked}
          className={cn('cursor-grab touch-none rounded p-0.5 text-muted-foreground hover:bg-black/5', BUTTON_RING)}
          onPointerDown={onHandleDown}
          onKeyDown={onHandleKey}
          onFocus={() => onHandleFocus(true)}
          onBlur={() => onHandleFocus(false)}
        >
          <GripVertical className="size-3.5" aria-hidden />
        </button>
      )}
      <input
        ref={input}
        value={text}
        placeholder={name}
        aria-label={name}
        size={Math.max(8, Math.min(24, Math.max(name.length, text.length) + 1))}
        onChange={(e) => setText(e.currentTarget.value)}
        onBlur={async () => {
          const to = text.trim()
          if (to === '' || to === label) return
          if (await onRename(to)) setText('')
        }}
        className="bg-transparent px-1 text-sm outline-none placeholder:text-foreground/80 focus:placeholder:text-foreground/40"
      />
    </div>
  )
}
