// The detail screen's window-wide keys (Ctrl+F, Ctrl+H, Ctrl+Z in the transcript, Space and the arrows for
// the player), and the focus it takes when opened by keys.
import { useEffect, useState, type RefObject } from 'react'
import { focusCameByKeys, focusIsLost } from '../../lib/focus'
import type { PlayerBarHandle } from '../../player/PlayerBar'

const JUMP_SECONDS = 5

// Opened by keys (Enter on a queue row, its name or a search hit), the screen takes the focus itself: the
// control that opened it left the page with the screen it stood on. The screen's element is no control,
// so Space plays there, and it stands before the back button, one Tab away; a screen reader reads it by
// the file name. Opened by the pointer, the focus stays where the pointer leaves it, where Space plays too.
export function useFocusOnOpening(screen: RefObject<HTMLElement | null>): void {
  // Read while the screen is first drawn, before the screen it replaces leaves the page.
  const [byKeys] = useState(focusCameByKeys)
  useEffect(() => {
    if (byKeys && focusIsLost()) screen.current?.focus()
  }, [byKeys, screen])
}

// Controls besides the fields that take Space themselves (a button presses, a box ticks) or keep it from
// playback (the separator).
const SPACE_TAKERS =
  'button, a[href], [role="button"], [role="checkbox"], [role="menuitem"], [role="menuitemcheckbox"], ' +
  '[role="menuitemradio"], [role="separator"], [role="switch"], [role="tab"]'

interface KeyTargets {
  find: { focusInput: () => void }
  replace: { open: () => void }
  edits: { undoShown: boolean; undo: () => Promise<void> }
}

// Window-wide keys while the screen is shown. A key a control has already taken (its default prevented)
// is not the screen's.
export function useScreenKeys(targets: { current: KeyTargets }, player: { current: PlayerBarHandle | null }): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const command = (e.ctrlKey || e.metaKey) && !e.altKey
      if (command && e.code === 'KeyF') {
        e.preventDefault()
        targets.current.find.focusInput()
        return
      }
      if (command && e.code === 'KeyH') {
        e.preventDefault()
        targets.current.replace.open()
        return
      }
      // The undo of the latest change, as the speakers block's button does; a text field keeps its own.
      if (command && !e.shiftKey && e.code === 'KeyZ' && inTranscript(e.target) && !inField(e.target)) {
        e.preventDefault()
        if (targets.current.edits.undoShown) void targets.current.edits.undo()
        return
      }
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || inField(e.target)) return
      if (e.key === ' ') {
        if (takesSpace(e.target)) return
        player.current?.toggle()
      } else if (e.key === 'ArrowLeft') player.current?.jump(-JUMP_SECONDS)
      else if (e.key === 'ArrowRight') player.current?.jump(JUMP_SECONDS)
      else return
      e.preventDefault()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [targets, player])
}

function inTranscript(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('#transcript') !== null
}

function inField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  return target.isContentEditable || ['INPUT', 'SELECT', 'TEXTAREA'].includes(target.tagName)
}

function takesSpace(target: EventTarget | null): boolean {
  return target instanceof Element && target.matches(SPACE_TAKERS)
}