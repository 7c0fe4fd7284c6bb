// The queue's add routine: every way of adding recordings (the window's file drop, the Add buttons) hands
// its paths to it. It calls `add_paths`, shows the files it skipped on the queue screen (whichever screen
// is shown at the time) and refreshes the queue; a failing add changes nothing on screen. It works
// inside the QueueProvider, so what it keeps outlives the queue screen.
import { useQueueUi } from './QueueProvider'

export type AddRoutine = (paths: string[]) => Promise<void>

export function useAddRoutine(): AddRoutine {
  return useQueueUi().add
}
