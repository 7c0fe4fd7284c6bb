// The interface language switch of the window header: the current language in capitals with a chevron;
// a small menu under it offers the other languages. Shown only when the brand offers more than one.
import { ChevronDown } from 'lucide-react'
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react'
import { brandLanguages } from '../i18n/languages'
import { useI18n } from '../i18n/provider'
import type { Lang } from '../i18n/texts'
import type { BrandInfo } from '../lib/bridge'
import { cn } from '../lib/cn'
import { BUTTON_RING } from '../lib/rings'
import { focusOpeningItem, moveAmongItems } from './menu'

export function LanguageSwitch({ brand }: { brand: BrandInfo | undefined }) {
  const { lang, setLang, t } = useI18n()
  const [open, setOpen] = useState(false)
  const root = useRef<HTMLDivElement>(null)
  const trigger = useRef<HTMLButtonElement>(null)
  const menuId = useId()
  const offered = brandLanguages(brand)
  const others = offered.filter((code) => code !== lang)

  // A press anywhere outside the switch and its menu closes the menu.
  useEffect(() => {
    if (!open) return
    const onPointerDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false)
    }
    document.addEventListener('pointerdown', onPointerDown)
    return () => document.removeEventListener('pointerdown', onPointerDown)
  }, [open])

  // Opened from the keyboard or the mouse, the menu takes the focus on its first item (it lists only the
  // languages not in use, none of them ticked).
  useEffect(() => {
    if (open) focusOpeningItem(root.current)
  }, [open])

  if (offered.length < 2) return null

  const close = (refocus: boolean) => {
    setOpen(false)
    if (refocus) trigger.current?.focus()
  }
  const choose = (code: Lang) => {
    setLang(code)
    close(true)
  }
  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (moveAmongItems(e)) return
    if (e.key === 'Escape') {
      e.preventDefault()
      close(true)
    } else if (e.key === 'Tab') {
      close(false)
    }
  }

  const label = t('language.interface')
  return (
    <div ref={root} className="relative">
      <button
        ref={trigger}
        type="button"
        id="language-switch"
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => setOpen((v) => !v)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' && !open) {
            e.preventDefault()
            setOpen(true)
          } else if (e.key === 'Escape' && open) {
            e.preventDefault()
            close(true)
          }
        }}
        className={cn(
          'inline-flex h-8 items-center gap-1 rounded-md px-2 text-xs font-medium',
          'hover:bg-muted',
          BUTTON_RING,
          open && 'bg-muted',
        )}
      >
        {lang.toUpperCase()}
        <ChevronDown className={cn('size-3.5 transition-transform', open && 'rotate-180')} aria-hidden />
      </button>
      {open && (
        <div
          id={menuId}
          role="menu"
          aria-label={label}
          onKeyDown={onMenuKey}
          className={cn(
            'animate-in fade-in slide-in-from-top-1 absolute top-full right-0 z-50 mt-1 w-20',
            'rounded-md border bg-popover p-1 shadow-md',
          )}
        >
          {others.map((code) => (
            <button
              key={code}
              type="button"
              role="menuitem"
              lang={code}
              onClick={() => choose(code)}
              className={cn(
                'flex w-full items-center rounded-sm px-2 py-1.5 text-xs font-medium',
                'hover:bg-muted focus-visible:bg-muted',
                BUTTON_RING,
              )}
            >
              {code.toUpperCase()}
            </button>
          ))}
        </div>
      )}
    </div>
  )
}
