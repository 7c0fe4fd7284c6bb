// What the small menus (help, interface language, the detail screen's export options) share.
import type { FocusEvent, KeyboardEvent } from 'react'

// A menu's items: plain, one of a group (a format), or a switch (a checkbox).
const MENU_ITEMS = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]'

// The items the focus can take, in order: those that are not disabled.
function itemsOf(menu: Element): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>(MENU_ITEMS)).filter((item) => !item.matches(':disabled'))
}

// The item a key moves the focus to, from item `at` of `count` (-1: none has the focus), in a ring of
// items laid out along `axis` (a menu's items down, the settings screen's tabs across): the arrows of that
// axis go round at both ends, Home and End go to the first and the last item. Null for other keys.
export function ringTarget(key: string, at: number, count: number, axis: 'down' | 'across' = 'down'): number | null {
  if (count === 0) return null
  const [next, previous] = axis === 'down' ? ['ArrowDown', 'ArrowUp'] : ['ArrowRight', 'ArrowLeft']
  switch (key) {
    case next:
      return at < 0 ? 0 : (at + 1) % count
    case previous:
      return at < 0 ? count - 1 : (at - 1 + count) % count
    case 'Home':
      return 0
    case 'End':
      return count - 1
    default:
      return null
  }
}

// The arrows, Home and End move the focus between the menu's items. Answers whether the key was one of
// them.
export function moveAmongItems(e: KeyboardEvent<HTMLElement>): boolean {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return false
  const items = itemsOf(e.currentTarget)
  const to = ringTarget(e.key, items.indexOf(document.activeElement as HTMLElement), items.length)
  if (to === null) return false
  e.preventDefault()
  items[to].focus()
  return true
}

// Gives the focus to the item a menu opens on: the ticked one of its group (the chosen format), else its
// first item.
export function focusOpeningItem(menu: Element | null): void {
  if (!menu) return
  const items = itemsOf(menu)
  const ticked = items.find((item) => item.matches('[role="menuitemradio"][aria-checked="true"]'))
  ;(ticked ?? items[0])?.focus()
}

// Whether the focus moved on from the element (a menu with its button) to a control outside it: a menu
// left open by the keyboard would hide the controls under it that Tab goes on to. A focus lost with the
// window, or to the page, is not that.
export function focusLeft(e: FocusEvent<HTMLElement>): boolean {
  const next = e.relatedTarget
  return next instanceof Node && !e.currentTarget.contains(next)
}
