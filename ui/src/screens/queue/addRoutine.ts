// The queue's add routine: every way of adding recordings (the window's file drop, the Add buttons) hands
// its paths to it. It calls `add_paths`, shows the files it skipped on the queue screen (whichever screen
// is shown at the time) and refreshes the queue; a failing add changes nothing on screen. It works
// inside the QueueProvider, so what it keeps outlives the queue screen.
import { useMemo } from 'react'
import { openDialog, pathList, type OpenDialogOptions } from '../../lib/bridge'
import { reportFailureAs } from '../../lib/failure'
import { useQueueUi } from './QueueProvider'

export type AddRoutine = (paths: string[]) => Promise<void>

export const AUDIO_FILTER = { name: 'Audio', extensions: ['wav', 'flac', 'mp3', 'm4a', 'ogg'] }

export function useAddRoutine(): AddRoutine {
  return useQueueUi().add
}

// A dialog the shell cannot show counts as cancelled: nothing is added.
async function choose(options: OpenDialogOptions): Promise<string[]> {
  return pathList(await openDialog(options).catch(reportFailureAs('dialog.open', null)))
}

// The two Add buttons: the chosen files, or folders, go to the add routine.
export function useAddDialogs(): { addFiles: () => Promise<void>; addFolder: () => Promise<void> } {
  const add = useAddRoutine()
  return useMemo(
    () => ({
      addFiles: async () => add(await choose({ multiple: true, filters: [AUDIO_FILTER] })),
      addFolder: async () => add(await choose({ multiple: true, directory: true })),
    }),
    [add],
  )
}
