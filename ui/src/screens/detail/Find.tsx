// Finding inside one recording: by words (the matched paragraphs, walked with Enter and the arrows, the
// words marked in the text) or by meaning (a panel of results that jump to their paragraph). The inputs,
// the debounced query and the match position live in `useFind` (useFind.ts); `FindBar` here and
// `SensePanel` (SensePanel.tsx) draw them.
import { ChevronDown, ChevronUp, CircleHelp, X } from 'lucide-react'
import { useRef, type ReactNode, type RefObject } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { fragmentWord } from '../../i18n/words'
import { cn } from '../../lib/cn'
import { BUTTON_RING } from '../../lib/rings'
import { HelpPopover } from './FindHelp'
import type { FindMode } from './model'
import type { FindState } from './useFind'

// The status beside the bar, or null when there is none.
function statusText(f: FindState, t: ReturnType<typeof useI18n>['t'], lang: ReturnType<typeof useI18n>['lang']) {
  if (!f.searching) return null
  if (f.mode === 'words') {
    if (f.matchCount === 0) return t('detail.findNone')
    return t('detail.findCount', { current: f.position + 1, total: f.matchCount })
  }
  if (!f.installed || f.sense.isPending) return null
  const n = f.senseResults.length
  return n === 0 ? t('detail.findNone') : t('detail.senseCount', { n, word: fragmentWord(lang, n) })
}

// `extra` stands after the words input while the words mode is shown (the replace field's button).
export function FindBar({ f, extra }: { f: FindState; extra?: ReactNode }) {
  const { t, lang } = useI18n()
  const status = statusText(f, t, lang)
  const modes: FindMode[] = ['words', 'sense']
  const wordsHelp = useRef<HTMLButtonElement>(null)
  const senseHelp = useRef<HTMLButtonElement>(null)
  const helpButtons = { words: wordsHelp, sense: senseHelp }
  return (
    <div id="find-bar" className="flex shrink-0 flex-wrap items-center gap-2 px-4 py-2">
      {modes.map((m) => (
        <div key={m} className="relative flex items-center">
          <button
            ref={m === 'words' ? f.wordsButton : f.senseButton}
            type="button"
            data-mode={m}
            aria-pressed={f.mode === m}
            onClick={() => f.setMode(m)}
            className={cn(
              'rounded px-1.5 py-0.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring',
              f.mode === m ? 'font-semibold' : 'text-muted-foreground underline decoration-dotted underline-offset-4',
            )}
          >
            {t(m === 'words' ? 'search.byWords' : 'search.bySense')}
          </button>
          <button
            ref={helpButtons[m]}
            type="button"
            data-help-button={m}
            title={t(m === 'words' ? 'search.helpWords' : 'search.helpSense')}
            aria-label={t('search.help')}
            aria-expanded={f.help === m}
            onClick={() => f.setHelp(f.help === m ? null : m)}
            className="rounded p-0.5 text-muted-foreground outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
          >
            <CircleHelp className="size-3.5" aria-hidden />
          </button>
          {f.help === m && <HelpPopover mode={m} setHelp={f.setHelp} opener={helpButtons[m]} />}
        </div>
      ))}
      {modes.map((m) => (
        <FindInput key={m} m={m} f={f} inputRef={m === 'words' ? f.wordsInput : f.senseInput} />
      ))}
      {f.mode === 'words' && extra}
      {status !== null && (
        <span id="find-status" className="text-xs text-muted-foreground tabular-nums">
          {status}
        </span>
      )}
      {f.mode === 'words' && f.matchCount > 1 && (
        <>
          <Button
            id="find-prev"
            variant="ghost"
            size="icon-xs"
            title={t('detail.findPrev')}
            aria-label={t('detail.findPrev')}
            onClick={() => f.step(-1)}
          >
            <ChevronUp aria-hidden />
          </Button>
          <Button
            id="find-next"
            variant="ghost"
            size="icon-xs"
            title={t('detail.findNext')}
            aria-label={t('detail.findNext')}
            onClick={() => f.step(1)}
          >
            <ChevronDown aria-hidden />
          </Button>
        </>
      )}
    </div>
  )
}

function FindInput({ m, f, inputRef }: { m: FindMode; f: FindState; inputRef: RefObject<HTMLInputElement | null> }) {
  const { t } = useI18n()
  const shown = f.mode === m
  const text = f.inputs[m]
  const placeholder = t(m === 'words' ? 'search.wordsPlaceholder' : 'search.sensePlaceholder')
  return (
    <div
      className={cn(
        'relative overflow-hidden transition-[width] duration-300',
        shown ? 'w-72' : 'invisible w-0',
      )}
    >
      <input
        ref={inputRef}
        data-find-input={m}
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => f.setInput(m, e.currentTarget.value)}
        onKeyDown={(e) => f.onKey(m, e)}
        onBlur={f.onInputBlur}
        className="h-8 w-72 rounded-md border bg-background pr-7 pl-2 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
      />
      {text !== '' && (
        <button
          type="button"
          data-find-clear={m}
          title={t('search.clear')}
          aria-label={t('search.clear')}
          onClick={() => {
            f.clear(m)
            inputRef.current?.focus()
          }}
          className={cn('absolute top-1.5 right-1.5 rounded p-0.5 text-muted-foreground hover:bg-muted', BUTTON_RING)}
        >
          <X className="size-3.5" aria-hidden />
        </button>
      )}
    </div>
  )
}
