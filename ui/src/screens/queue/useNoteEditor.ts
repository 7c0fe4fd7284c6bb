// The row's note editor: opening takes the stored note and colour, Enter or the focus leaving saves,
// Escape discards. Saving sends the note only when it changed; a note the back end refused opens the
// editor again with what the user wrote, and the failure is reported.
import { useCallback, useRef, useState } from 'react'
import type { Job, NoteColor } from '../../lib/bridge'
import { noteColorOf } from '../../lib/note-colors'
import type { Failure } from './failure'

export interface NoteEditor {
  editing: boolean
  text: string
  setText: (text: string) => void
  color: NoteColor
  setColor: (color: NoteColor) => void
  open: () => void
  // `keyboard`: a key closed the editor, so the focus goes back to the note button.
  save: (keyboard: boolean) => void
  discard: () => void
  buttonRef: React.RefObject<HTMLButtonElement | null>
}

// What saving sends: nothing when the note stays as stored, null and null to delete it.
export function noteChange(
  job: Pick<Job, 'note' | 'noteColor'>,
  editText: string,
  editColor: NoteColor,
): { note: string | null; color: string | null } | null {
  const text = editText.trim()
  const stored = job.note ?? ''
  const storedColor = job.noteColor ?? 'amber'
  if (text === stored && (text === '' || editColor === storedColor)) return null
  return text === '' ? { note: null, color: null } : { note: text, color: editColor }
}

export function useNoteEditor(
  job: Job,
  setNote: (id: string, note: string | null, color: string | null) => Promise<void>,
  failure: Pick<Failure, 'report' | 'clear'>,
): NoteEditor {
  const [editing, setEditing] = useState(false)
  const [text, setText] = useState('')
  const [color, setColor] = useState<NoteColor>('amber')
  const editingRef = useRef(false)
  const buttonRef = useRef<HTMLButtonElement>(null)

  const begin = useCallback((withText: string, withColor: NoteColor) => {
    setText(withText)
    setColor(withColor)
    editingRef.current = true
    setEditing(true)
  }, [])
  const open = useCallback(() => begin(job.note ?? '', noteColorOf(job.noteColor)), [begin, job.note, job.noteColor])
  const close = useCallback((keyboard: boolean) => {
    editingRef.current = false
    setEditing(false)
    // Not when the editor opened again meanwhile (a refused note).
    if (keyboard) requestAnimationFrame(() => editingRef.current || buttonRef.current?.focus())
  }, [])
  const save = useCallback(
    (keyboard: boolean) => {
      if (!editingRef.current) return
      close(keyboard)
      const change = noteChange(job, text, color)
      if (!change) return
      const typed = text
      const typedColor = color
      failure.clear()
      setNote(job.id, change.note, change.color).catch((reason: unknown) => {
        failure.report(reason)
        begin(typed, typedColor)
      })
    },
    [close, job, text, color, setNote, failure, begin],
  )
  const discard = useCallback(() => {
    setText(job.note ?? '')
    close(true)
  }, [close, job.note])

  return { editing, text, setText, color, setColor, open, save, discard, buttonRef }
}
