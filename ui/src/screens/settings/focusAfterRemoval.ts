// Where the focus goes when a list entry is removed with its own remove button: the button goes with the
// entry, and the focus would fall to the page.
import { useEffect, useState } from 'react'

// Returns `removing(key)`, to be called as the entry `key` is removed. Once `keys` no longer holds it, and
// the focus went with it, the focus goes to the remove button (found by `removeButtons`, a selector) of the
// entry now in its place, or of the one before, or to the element with the id `fallback` when none is left.
export function useFocusAfterRemoval(keys: string[], removeButtons: string, fallback: string) {
  const [removed, setRemoved] = useState<{ key: string; index: number } | null>(null)
  useEffect(() => {
    if (removed === null || keys.includes(removed.key)) return
    setRemoved(null)
    if (document.activeElement !== null && document.activeElement !== document.body) return
    const buttons = document.querySelectorAll<HTMLElement>(removeButtons)
    const next = buttons[Math.min(removed.index, buttons.length - 1)] ?? document.getElementById(fallback)
    next?.focus()
  }, [keys, removed, removeButtons, fallback])
  return (key: string) => setRemoved({ key, index: keys.indexOf(key) })
}
