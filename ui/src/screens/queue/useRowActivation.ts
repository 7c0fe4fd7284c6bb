// How a row's card is activated: a click (not on a control, nor the one a long press leaves behind) or Enter
// opens the job, or in selection mode ticks it (a running job cannot be ticked); Space ticks it in
// selection mode, else enters selection mode with it; a long press enters selection mode too.
import type { KeyboardEvent, MouseEvent } from 'react'
import { isOnControl, useLongPress } from './useLongPress'

interface Activation {
  jobId: string
  running: boolean
  selectionMode: boolean
  open: (id: string) => void
  toggleSelection: (id: string) => void
  enterSelection: (id: string) => void
}

export function useRowActivation({ jobId, running, selectionMode, open, toggleSelection, enterSelection }: Activation) {
  const longPress = useLongPress(!selectionMode && !running, () => enterSelection(jobId))
  const activate = () => {
    if (!selectionMode) open(jobId)
    else if (!running) toggleSelection(jobId)
  }
  return {
    ...longPress.handlers,
    onClick(e: MouseEvent<HTMLDivElement>) {
      if (isOnControl(e.target) || longPress.takeMark()) return
      activate()
    },
    onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
      if (e.target !== e.currentTarget) return
      if (e.key === 'Enter') {
        e.preventDefault()
        activate()
      } else if (e.key === ' ') {
        e.preventDefault()
        if (selectionMode) activate()
        else if (!running) enterSelection(jobId)
      }
    },
  }
}
