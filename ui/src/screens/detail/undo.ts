// The one undo of the latest change to the transcript (the speakers block's button, Ctrl+Z in the
// transcript) and where the focus goes after it: the item the undone change changed, once the job has been
// read again.
import { useQueryClient } from '@tanstack/react-query'
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react'
import { reportFailureAs } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { queryKeys } from '../../lib/queries'
import { sameItem, usePendingFocus, type EditedItem } from './focus'

export function useEditHistory(jobId: string) {
  const actions = useActions()
  const client = useQueryClient()
  const [undoShown, setUndoShown] = useState(false)
  const { refocus, setRefocus, refocused } = usePendingFocus()
  const lastEdited = useRef<EditedItem | null>(null)

  // The reading of the job that a change or an undo started, awaited (not started again).
  const readAgain = useCallback(
    () => client.invalidateQueries({ queryKey: queryKeys.job(jobId) }, { cancelRefetch: false }),
    [client, jobId],
  )

  // A change was made: an undo takes it back and gives the focus to its item (none for a replace across
  // the transcript).
  const changed = useCallback((item: EditedItem | null) => {
    lastEdited.current = item
    setUndoShown(true)
  }, [])

  const undo = useCallback(async () => {
    const undone = await actions.undoSpeakerChange(jobId).catch(reportFailureAs('undo_speaker_change', false))
    if (!undone) return
    setUndoShown(false)
    await readAgain()
    setRefocus(lastEdited.current)
  }, [actions, jobId, readAgain, setRefocus])

  return {
    undoShown,
    refocus,
    setRefocus,
    refocused,
    readAgain,
    changed,
    undo,
    // Focuses the element once it stands for the item whose change was undone (a speaker's name: the
    // speakers block is always drawn).
    useRefocus(item: EditedItem, element: RefObject<HTMLElement | null>) {
      useEffect(() => {
        if (refocus === null || !sameItem(refocus, item) || !element.current) return
        element.current.focus()
        setRefocus(null)
      })
    },
  }
}
