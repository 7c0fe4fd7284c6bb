// The archive search box at the right end of the queue's list bar: a magnifier, then a grey pill with one
// segment per mode (mode button, help button, the mode's input). Only the active mode's input is open.
// Ctrl+K (Cmd+K) while the box is on screen puts the focus into the active input.
import { HelpCircle, Search, X } from 'lucide-react'
import { useEffect, useRef, useState, type RefObject } from 'react'
import { useI18n } from '../../../i18n/provider'
import type { TextKey } from '../../../i18n/texts'
import { cn } from '../../../lib/cn'
import type { SearchMode } from '../../../lib/queries'
import { useArchiveSearch, useArchiveSearchEvents } from './SearchProvider'

const MODES: readonly SearchMode[] = ['words', 'sense']

const TEXTS: Record<SearchMode, { label: TextKey; placeholder: TextKey; help: TextKey }> = {
  words: { label: 'search.byWords', placeholder: 'search.wordsPlaceholder', help: 'search.helpWords' },
  sense: { label: 'search.bySense', placeholder: 'search.sensePlaceholder', help: 'search.helpSense' },
}

// Ctrl+K, Cmd+K, and the same key on a Cyrillic layout.
function isFocusKey(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && (e.key.toLowerCase() === 'k' || e.code === 'KeyK')
}

const smallButton =
  'inline-flex shrink-0 items-center justify-center rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ring'

export function SearchBox() {
  const { t } = useI18n()
  const { mode, setMode, texts, setText } = useArchiveSearch()
  useArchiveSearchEvents()
  const [help, setHelp] = useState<SearchMode | null>(null)
  const inputs = useRef<Record<SearchMode, HTMLInputElement | null>>({ words: null, sense: null })
  const helpButtons = useRef<Record<SearchMode, HTMLButtonElement | null>>({ words: null, sense: null })

  // Ctrl+K: the browser's own action never runs; the active input takes the focus with its text selected.
  const activeMode = useRef(mode)
  activeMode.current = mode
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isFocusKey(e)) return
      e.preventDefault()
      const input = inputs.current[activeMode.current]
      input?.focus()
      input?.select()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [])

  // An open help popover closes on Escape and on a press anywhere outside it and its button. Escape and its
  // close button give the focus back to its help button.
  const closeHelpToButton = (m: SearchMode) => {
    setHelp(null)
    helpButtons.current[m]?.focus()
  }
  useEffect(() => {
    if (!help) return
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return
      setHelp(null)
      helpButtons.current[help]?.focus()
    }
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element
      if (target.closest?.('[data-search-help]')) return
      setHelp(null)
    }
    document.addEventListener('keydown', onKey)
    document.addEventListener('pointerdown', onDown)
    return () => {
      document.removeEventListener('keydown', onKey)
      document.removeEventListener('pointerdown', onDown)
    }
  }, [help])

  const chooseMode = (next: SearchMode) => {
    setMode(next)
    setHelp(null)
  }

  return (
    <div id="search-box" data-mode={mode} className="flex min-w-0 items-center gap-1.5">
      <Search className="size-4 shrink-0 text-muted-foreground" aria-hidden />
      <div className="flex min-w-0 items-center rounded-full bg-muted p-0.5">
        {MODES.map((m) => {
          const active = m === mode
          const text = texts[m]
          return (
            <div key={m} className={cn('relative flex items-center', active && 'min-w-0')} data-search-segment={m}>
              <button
                type="button"
                data-search-mode={m}
                aria-pressed={active}
                onClick={() => chooseMode(m)}
                className={cn(
                  'h-6 shrink-0 rounded-full px-2 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring',
                  active ? 'bg-background font-medium text-foreground shadow-sm' : 'text-muted-foreground hover:text-foreground',
                )}
              >
                <span className={cn(!active && 'underline decoration-dotted underline-offset-2')}>{t(TEXTS[m].label)}</span>
              </button>
              <button
                ref={(el) => {
                  helpButtons.current[m] = el
                }}
                type="button"
                data-search-help={m}
                className={cn(smallButton, 'size-5 text-muted-foreground hover:text-foreground')}
                title={t(TEXTS[m].help)}
                aria-label={t('search.help')}
                aria-expanded={help === m}
                onClick={() => setHelp(help === m ? null : m)}
              >
                <HelpCircle className="size-3.5" aria-hidden />
              </button>
              <ModeInput m={m} active={active} text={text} help={help} setHelp={setHelp} setText={setText} inputs={inputs} />
              {help === m && <HelpPopover m={m} onClose={() => closeHelpToButton(m)} />}
            </div>
          )
        })}
      </div>
    </div>
  )
}

interface ModeInputProps {
  m: SearchMode
  active: boolean
  text: string
  help: SearchMode | null
  setHelp: (help: SearchMode | null) => void
  setText: (m: SearchMode, text: string) => void
  inputs: RefObject<Record<SearchMode, HTMLInputElement | null>>
}

// A mode's input, open while the mode is active, with its clear button.
function ModeInput({ m, active, text, help, setHelp, setText, inputs }: ModeInputProps) {
  const { t } = useI18n()
  return (
    <div
      className={cn(
        'relative overflow-hidden transition-[width,opacity] duration-300',
        // The open input gives way where the bar is short of room (twice the text size).
        active ? 'w-64 min-w-24 shrink opacity-100' : 'w-0 opacity-0',
      )}
    >
      <input
        ref={(el) => {
          inputs.current[m] = el
        }}
        type="text"
        data-search-input={m}
        value={text}
        placeholder={t(TEXTS[m].placeholder)}
        aria-label={t(TEXTS[m].placeholder)}
        tabIndex={active ? 0 : -1}
        aria-hidden={!active}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => setText(m, e.target.value)}
        onKeyDown={(e) => {
          // Escape closes an open popover first, else empties the input; with neither to do it
          // goes on to the screen (selection mode's Escape).
          if (e.key !== 'Escape' || (!help && text === '')) return
          e.stopPropagation()
          if (help) setHelp(null)
          else setText(m, '')
        }}
        className="h-6 w-full rounded-full bg-background pr-7 pl-2.5 text-sm outline-none select-text placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset"
      />
      {active && text !== '' && (
        <button
          type="button"
          data-search-clear
          className={cn(smallButton, 'absolute top-0.5 right-1 size-5 text-muted-foreground hover:bg-muted hover:text-foreground')}
          title={t('search.clear')}
          aria-label={t('search.clear')}
          onClick={() => {
            setText(m, '')
            inputs.current[m]?.focus()
          }}
        >
          <X className="size-3.5" aria-hidden />
        </button>
      )}
    </div>
  )
}

// A mode's help popover; its close button gives the focus back to the help button.
function HelpPopover({ m, onClose }: { m: SearchMode; onClose: () => void }) {
  const { t } = useI18n()
  return (
    <div
        role="dialog"
        data-search-help={m}
        data-search-popover={m}
        className={cn(
          'animate-in fade-in slide-in-from-top-1 absolute top-full z-50 mt-2 flex w-72 items-start gap-2 rounded-lg border bg-popover p-3 text-xs text-popover-foreground shadow-md',
          m === 'words' ? 'left-0' : 'right-0',
        )}
      >
        <p className="flex-1 leading-relaxed">{t(TEXTS[m].help)}</p>
        <button
          type="button"
          className={cn(smallButton, 'size-5 text-muted-foreground hover:bg-muted hover:text-foreground')}
          title={t('search.clear')}
          aria-label={t('search.clear')}
          onClick={onClose}
        >
          <X className="size-3.5" aria-hidden />
        </button>
      </div>
  )
}
