// The help button of the header and its menu: Help, FAQ and About. The menu closes when an item is
// chosen or on a click anywhere outside it (a transparent layer over the window catches that click).
import { CircleHelp } from 'lucide-react'
import { useEffect, useId, useRef, type KeyboardEvent } from 'react'
import { useI18n } from '../i18n/provider'
import { cn } from '../lib/cn'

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

  // The open menu takes the focus on its first item.
  useEffect(() => {
    if (open) menu.current?.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus()
  }, [open])

  const choose = (action: () => void) => {
    onOpenChange(false)
    action()
  }
  // Arrow keys move between the items.
  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return
    e.preventDefault()
    const items = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>('[role="menuitem"]'))
    const at = items.indexOf(document.activeElement as HTMLButtonElement)
    const step = e.key === 'ArrowDown' ? 1 : -1
    items[(at + step + items.length) % items.length]?.focus()
  }

  const label = t('help.title')
  const items: [string, string, () => void][] = [
    ['help-menu-help', t('help.title'), onHelp],
    ['help-menu-faq', t('faq.title'), onFaq],
    ['help-menu-about', t('about.title'), onAbout],
  ]
  return (
    <div className="relative">
      <button
        type="button"
        id="help-button"
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => onOpenChange(!open)}
        className={cn(
          'relative z-50 inline-flex size-8 items-center justify-center rounded-md outline-none',
          'hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring',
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
            onKeyDown={onMenuKey}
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
                  'flex w-full items-center rounded-sm px-2 py-1.5 text-left text-sm outline-none',
                  'hover:bg-muted focus-visible:bg-muted',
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
