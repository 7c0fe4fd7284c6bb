// What the small menus (help, interface language, the detail screen's export options) share.
import type { FocusEvent, KeyboardEvent } from 'react'

// A menu's items: plain, one of a group (a format), or a switch (a checkbox).
const MENU_ITEMS = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]'

// The items the focus can take, in order: those that are not disabled.
function itemsOf(menu: Element): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>(MENU_ITEMS)).filter((item) => !item.matches(':disabled'))
}

// The arrow keys move the focus between the menu's items, round at both ends. Answers whether the key was
// one of them.
export function moveAmongItems(e: KeyboardEvent<HTMLElement>): boolean {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return false
  e.preventDefault()
  const items = itemsOf(e.currentTarget)
  const at = items.indexOf(document.activeElement as HTMLElement)
  const step = e.key === 'ArrowDown' ? 1 : -1
  items[(at + step + items.length) % items.length]?.focus()
  return true
}

// Gives the focus to the menu's first item.
export function focusFirstItem(menu: Element | null): void {
  if (menu) itemsOf(menu)[0]?.focus()
}

// Whether the focus moved on from the element (a menu with its button) to a control outside it: a menu
// left open by the keyboard would hide the controls under it that Tab goes on to. A focus lost with the
// window, or to the page, is not that.
export function focusLeft(e: FocusEvent<HTMLElement>): boolean {
  const next = e.relatedTarget
  return next instanceof Node && !e.currentTarget.contains(next)
}
