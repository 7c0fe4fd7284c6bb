// The note strip above a row card: the note (two lines at most) in its colour's look, and the editor with
// a two-line text box and six colour dots. Enter saves, Shift+Enter breaks the line, Escape discards; the
// focus leaving the strip saves.
import { useEffect, useRef, type KeyboardEvent } from 'react'
import { useI18n } from '../../i18n/provider'
import type { NoteColor } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { NOTE_COLORS, NOTE_LOOKS } from '../../lib/note-colors'

export interface NoteStripProps {
  note: string | null
  color: NoteColor
  editing: boolean
  text: string
  onText: (text: string) => void
  onColor: (color: NoteColor) => void
  onOpen: () => void
  // Closes the editor; `keyboard` when a key closed it, so the focus can go back to the row.
  onSave: (keyboard: boolean) => void
  onDiscard: () => void
}

export function NoteStrip({ note, color, editing, text, onText, onColor, onOpen, onSave, onDiscard }: NoteStripProps) {
  const { t } = useI18n()
  const box = useRef<HTMLTextAreaElement>(null)
  const look = NOTE_LOOKS[color]

  useEffect(() => {
    if (!editing) return
    const el = box.current
    if (!el) return
    el.focus()
    el.setSelectionRange(el.value.length, el.value.length)
  }, [editing])

  if (!editing) {
    return (
      <div
        role="button"
        tabIndex={0}
        title={t('row.note')}
        data-note-strip
        onClick={onOpen}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault()
            onOpen()
          }
        }}
        className={cn(
          'mb-px line-clamp-2 cursor-text rounded-t-lg border border-b-0 px-3 py-1 text-xs break-words whitespace-pre-wrap',
          'outline-none focus-visible:ring-[3px] focus-visible:ring-ring',
          look.strip,
        )}
      >
        {note}
      </div>
    )
  }

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault()
      onSave(true)
    } else if (e.key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      onDiscard()
    }
  }

  return (
    <div
      data-note-strip
      data-editing
      className={cn('mb-px rounded-t-lg border border-b-0 px-2 py-1.5', look.strip)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) onSave(false)
      }}
    >
      <textarea
        ref={box}
        rows={2}
        value={text}
        placeholder={t('note.placeholder')}
        aria-label={t('row.note')}
        onChange={(e) => onText(e.currentTarget.value)}
        onKeyDown={onKey}
        className="block w-full resize-none bg-transparent text-xs outline-none select-text placeholder:text-current/50"
      />
      <div className="mt-1 flex items-center gap-1.5">
        {NOTE_COLORS.map((c) => {
          const name = t(`note.color.${c}`)
          return (
            <button
              key={c}
              type="button"
              title={name}
              aria-label={name}
              aria-pressed={c === color}
              data-color={c}
              onClick={() => {
                onColor(c)
                box.current?.focus()
              }}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  e.preventDefault()
                  e.stopPropagation()
                  onDiscard()
                }
              }}
              className={cn(
                'size-3.5 rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ring',
                NOTE_LOOKS[c].dot,
                c === color ? 'ring-2 ring-current ring-offset-1' : 'opacity-40 hover:opacity-80',
              )}
            />
          )
        })}
        <span className="ml-auto text-[11px] opacity-70">{t('note.hint')}</span>
      </div>
    </div>
  )
}
