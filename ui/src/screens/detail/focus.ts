// Where the focus goes after a change to the transcript: the item the change changed takes it once it is on
// the screen again.
import { useCallback, useEffect, useState } from 'react'

// The item a change changed: a speaker's chip (by the label it had before the change), a paragraph's
// speaker selector, or a paragraph's text (by the start of the paragraph); none for a replace across the
// transcript.
export type EditedItem =
  | { kind: 'speaker'; label: string }
  | { kind: 'paragraph'; startMs: number }
  | { kind: 'text'; startMs: number }

// How long an undone change's item may take to come back (the job is read again) before the focus gives up.
const REFOCUS_WAIT_MS = 5000

export function sameItem(a: EditedItem, b: EditedItem): boolean {
  if (a.kind === 'speaker') return b.kind === 'speaker' && a.label === b.label
  return b.kind === a.kind && a.startMs === b.startMs
}

// The item that takes the focus once it is on the screen (after an undo, or after a paragraph's text
// was saved or left), until it has it.
export function usePendingFocus() {
  const [refocus, setRefocus] = useState<EditedItem | null>(null)
  const refocused = useCallback(() => setRefocus(null), [])

  useEffect(() => {
    if (refocus === null) return
    const timer = setTimeout(() => setRefocus(null), REFOCUS_WAIT_MS)
    return () => clearTimeout(timer)
  }, [refocus])

  return { refocus, setRefocus, refocused }
}
