// The queue's add routine: every way of adding recordings (the window's file drop, the Add buttons)
// hands its paths to it. It is called by the frame, so what it keeps outlives the queue screen.
import { useCallback } from 'react'
import { useActions } from '../../lib/hooks'

export type AddRoutine = (paths: string[]) => void

export function useAddRoutine(): AddRoutine {
  const actions = useActions()
  return useCallback(
    (paths: string[]) => {
      if (paths.length === 0) return
      // A failing add changes nothing on screen.
      actions.addPaths(paths).catch(() => {})
    },
    [actions],
  )
}
