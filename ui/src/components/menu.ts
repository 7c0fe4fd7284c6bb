// What the header's small menus (help, interface language) share.
import type { KeyboardEvent } from 'react'

// The arrow keys move the focus between the menu's items, round at both ends. Answers whether the key was
// one of them.
export function moveAmongItems(e: KeyboardEvent<HTMLElement>): boolean {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return false
  e.preventDefault()
  const items = Array.from(e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]'))
  const at = items.indexOf(document.activeElement as HTMLElement)
  const step = e.key === 'ArrowDown' ? 1 : -1
  items[(at + step + items.length) % items.length]?.focus()
  return true
}
