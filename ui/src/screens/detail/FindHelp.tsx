// The help popover of a find mode, under its help button.
import { X } from 'lucide-react'
import { useCallback, useEffect, useRef, type RefObject } from 'react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { BUTTON_RING } from '../../lib/rings'
import type { FindMode } from './model'

// Closed by Escape or its close button, it gives the focus back to its help button; a click outside
// just closes it.
export function HelpPopover({ mode, setHelp, opener }: { mode: FindMode; setHelp: (m: FindMode | null) => void; opener: RefObject<HTMLButtonElement | null> }) {
  const { t } = useI18n()
  const box = useRef<HTMLDivElement>(null)
  const closeToOpener = useCallback(() => {
    setHelp(null)
    opener.current?.focus()
  }, [setHelp, opener])
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      const target = e.target as Element
      if (!box.current?.contains(target) && !target.closest?.('[data-help-button]')) setHelp(null)
    }
    const escape = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') closeToOpener()
    }
    document.addEventListener('mousedown', outside)
    document.addEventListener('keydown', escape)
    return () => {
      document.removeEventListener('mousedown', outside)
      document.removeEventListener('keydown', escape)
    }
  }, [setHelp, closeToOpener])
  return (
    <div
      ref={box}
      role="dialog"
      data-help={mode}
      className="absolute top-full left-0 z-30 mt-1 flex w-72 items-start gap-2 rounded-md border bg-background p-3 text-xs shadow-lg"
    >
      <p className="flex-1">{t(mode === 'words' ? 'search.helpWords' : 'search.helpSense')}</p>
      <button
        type="button"
        title={t('action.cancel')}
        aria-label={t('action.cancel')}
        className={cn('rounded p-0.5 hover:bg-muted', BUTTON_RING)}
        onClick={closeToOpener}
      >
        <X className="size-3.5" aria-hidden />
      </button>
    </div>
  )
}
