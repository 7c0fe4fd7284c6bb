// The help button of the header and its menu: Help, FAQ and About. The menu closes when an item is
// chosen, on a click anywhere outside it (a transparent layer over the window catches that click), on
// Escape, and when the focus leaves the button and the menu: a menu left open by the keyboard would
// hide the controls under it that Tab goes on to. Choosing an item and Escape give the focus back to the
// button, so that the About dialog, which returns the focus to where it was, returns it there, and help
// and FAQ, which take the focus when they open, give it back there on Back.
import { CircleHelp } from 'lucide-react'
import { useEffect, useId, useRef, type FocusEvent, type KeyboardEvent } from 'react'
import { focusOpeningItem, focusLeft, moveAmongItems } from '../components/menu'
import { useI18n } from '../i18n/provider'
import { cn } from '../lib/cn'
import { BUTTON_RING } from '../lib/rings'

export interface HelpMenuProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  onHelp: () => void
  onFaq: () => void
  onAbout: () => void
}

export function HelpMenu({ open, onOpenChange, onHelp, onFaq, onAbout }: HelpMenuProps) {
  const { t } = useI18n()
  const menuId = useId()
  const menu = useRef<HTMLDivElement>(null)
  const button = useRef<HTMLButtonElement>(null)

  // The open menu takes the focus on its first item.
  useEffect(() => {
    if (open) focusOpeningItem(menu.current)
  }, [open])

  const closeToButton = () => {
    button.current?.focus()
    onOpenChange(false)
  }
  const choose = (action: () => void) => {
    closeToButton()
    action()
  }
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!open || e.key !== 'Escape') return
    e.preventDefault()
    e.stopPropagation()
    closeToButton()
  }
  // The focus moved on to a control outside the button and the menu.
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (open && focusLeft(e)) onOpenChange(false)
  }

  const label = t('help.title')
  const items: [string, string, () => void][] = [
    ['help-menu-help', t('help.title'), onHelp],
    ['help-menu-faq', t('faq.title'), onFaq],
    ['help-menu-about', t('about.title'), onAbout],
  ]
  return (
    <div className="relative" onKeyDown={onKeyDown} onBlur={onBlur}>
      <button
        ref={button}
        type="button"
        id="help-button"
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => onOpenChange(!open)}
        className={cn(
          'relative z-50 inline-flex size-8 items-center justify-center rounded-md',
          'hover:bg-muted',
          BUTTON_RING,
          open && 'bg-muted',
        )}
      >
        <CircleHelp className="size-4" aria-hidden />
      </button>
      {open && (
        <>
          <div id="help-menu-layer" className="fixed inset-0 z-40" aria-hidden onClick={() => onOpenChange(false)} />
          <div
            ref={menu}
            id={menuId}
            role="menu"
            aria-label={label}
            onKeyDown={moveAmongItems}
            className="absolute top-full right-0 z-50 mt-1 w-56 rounded-md border bg-popover p-1 shadow-md"
          >
            {items.map(([id, text, action]) => (
              <button
                key={id}
                id={id}
                type="button"
                role="menuitem"
                onClick={() => choose(action)}
                className={cn(
                  'flex w-full items-center rounded-sm px-2 py-1.5 text-left text-sm',
                  'hover:bg-muted focus-visible:bg-muted',
                  BUTTON_RING,
                )}
              >
                {text}
              </button>
            ))}
          </div>
        </>
      )}
    </div>
  )
}
