// Finding inside one recording: by words (the matched paragraphs, walked with Enter and the arrows, the
// words marked in the text) or by meaning (a panel of results that jump to their paragraph). The inputs,
// the debounced query and the match position live in `useFind`; `FindBar` and `SensePanel` draw them.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { ChevronDown, ChevronUp, CircleHelp, Download, X } from 'lucide-react'
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { fragmentWord } from '../../i18n/words'
import { events, type SenseHit } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { reportFailure } from '../../lib/failure'
import { timeStamp } from '../../lib/format'
import { useActions, useLatest, useSubscription } from '../../lib/hooks'
import { isSearchQuery, queries, queryKeys } from '../../lib/queries'
import { BUTTON_RING } from '../../lib/rings'
import {
  FIND_DEBOUNCE_MS,
  jumpTarget,
  matchParagraphs,
  stepMatch,
  type FindMode,
  type Paragraph,
} from './model'

interface FindInputs {
  jobId: string
  paragraphs: Paragraph[]
  // Turns following off and centres the paragraph.
  reveal: (index: number) => void
}

export function useFind({ jobId, paragraphs, reveal }: FindInputs) {
  const client = useQueryClient()
  const actions = useActions()
  const [mode, setModeState] = useState<FindMode>('words')
  const [inputs, setInputs] = useState<Record<FindMode, string>>({ words: '', sense: '' })
  const [query, setQueryState] = useState('')
  const [position, setPosition] = useState(0)
  const [help, setHelp] = useState<FindMode | null>(null)
  const [chosen, setChosen] = useState<SenseHit | null>(null)
  const wordsInput = useRef<HTMLInputElement>(null)
  const senseInput = useRef<HTMLInputElement>(null)
  const wordsButton = useRef<HTMLButtonElement>(null)
  const senseButton = useRef<HTMLButtonElement>(null)
  // The control that held the focus when Ctrl+F took it to an input: Escape gives it back there.
  const beforeFind = useRef<HTMLElement | null>(null)
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)

  // The query as last set, for a new one to compare with before the next drawing.
  const lastQuery = useRef('')
  const setQuery = (next: string) => {
    if (timer.current) clearTimeout(timer.current)
    timer.current = null
    if (lastQuery.current !== next) {
      lastQuery.current = next
      setPosition(0)
      setChosen(null)
    }
    setQueryState(next)
  }

  // The active input's text becomes the query 200 ms after the last keystroke.
  const active = inputs[mode]
  useEffect(() => {
    timer.current = setTimeout(() => setQuery(active.trim()), FIND_DEBOUNCE_MS)
    return () => {
      if (timer.current) clearTimeout(timer.current)
    }
  }, [active, mode])

  const searching = isSearchQuery(query)
  const hits = useQuery(queries.find(jobId, query, { enabled: mode === 'words' }))
  const embeddings = useQuery(queries.embeddings())
  const installed = embeddings.data?.installed === true
  const sense = useQuery(queries.findSense(jobId, query, { enabled: mode === 'sense' && installed }))
  useSubscription(events.embeddingsChanged, () => void client.invalidateQueries({ queryKey: queryKeys.embeddings }))

  const matches = useMemo(() => matchParagraphs(paragraphs, hits.data ?? []), [paragraphs, hits.data])
  const wordsActive = mode === 'words' && searching && hits.isSuccess
  const matchCount = wordsActive ? matches.matched.length : 0
  const matchIndex = matchCount > 0 ? matches.matched[Math.min(position, matchCount - 1)] : -1

  // The current match is shown whenever it changes (a new reveal function from the caller shows nothing).
  const latestReveal = useLatest(reveal)
  useEffect(() => {
    if (matchIndex >= 0) latestReveal.current(matchIndex)
  }, [matchIndex, query, latestReveal])

  const senseResults = mode === 'sense' && searching && installed && sense.isSuccess ? sense.data : []
  const chosenIndex = mode === 'sense' && chosen ? jumpTarget(paragraphs, chosen.startMs) : -1

  const jump = (hit: SenseHit) => {
    const index = jumpTarget(paragraphs, hit.startMs)
    if (index < 0) return
    setChosen(hit)
    reveal(index)
  }

  const step = (by: number) => {
    if (matchCount === 0) return
    setPosition((p) => stepMatch(Math.min(p, matchCount - 1), by, matchCount))
  }

  const inputOf = (m: FindMode) => (m === 'words' ? wordsInput : senseInput)
  const modeButtonOf = (m: FindMode) => (m === 'words' ? wordsButton : senseButton)

  return {
    mode,
    inputs,
    query,
    help,
    chosen,
    searching,
    hits,
    embeddings,
    installed,
    sense,
    senseResults,
    wordsInput,
    senseInput,
    wordsButton,
    senseButton,
    matchCount,
    position: Math.min(position, Math.max(0, matchCount - 1)),
    // The paragraph with the ring, and the words marked per paragraph.
    ringed: mode === 'words' ? matchIndex : chosenIndex,
    markedWords: wordsActive ? matches.words : null,
    setHelp,
    setMode(next: FindMode) {
      if (next === mode) return
      setModeState(next)
      setHelp(null)
      setChosen(null)
    },
    setInput(m: FindMode, text: string) {
      setInputs((all) => ({ ...all, [m]: text }))
    },
    clear(m: FindMode) {
      setInputs((all) => ({ ...all, [m]: '' }))
      setQuery('')
    },
    step,
    jump,
    // Ctrl+F: the active mode's input, focused with its text selected.
    focusInput() {
      const el = inputOf(mode).current
      const before = document.activeElement
      if (el && before !== el && before instanceof HTMLElement && before !== document.body) beforeFind.current = before
      el?.focus()
      el?.select()
    },
    // The input is left: the control before Ctrl+F is forgotten.
    onInputBlur() {
      beforeFind.current = null
    },
    onKey(m: FindMode, e: KeyboardEvent<HTMLInputElement>) {
      if (e.nativeEvent.isComposing) return
      if (e.key === 'Escape') {
        e.preventDefault()
        setInputs((all) => ({ ...all, [m]: '' }))
        setQuery('')
        setHelp(null)
        // The input is left for the control that held the focus before Ctrl+F, else for its mode's button.
        const back = beforeFind.current
        if (back?.isConnected) back.focus()
        else modeButtonOf(m).current?.focus()
        return
      }
      if (e.key !== 'Enter') return
      e.preventDefault()
      const typed = e.currentTarget.value.trim()
      if (m === 'words') {
        if (typed !== query) setQuery(typed)
        else step(e.shiftKey ? -1 : 1)
      } else if (typed === query) {
        if (senseResults.length > 0) jump(senseResults[0])
      } else {
        setQuery(typed)
      }
    },
    // A refused download shows nothing; the panel changes once the model arrives.
    download() {
      actions.downloadEmbeddings(embeddings.data?.model ?? '').catch(reportFailure('download_embeddings'))
    },
  }
}

export type FindState = ReturnType<typeof useFind>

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

// Closed by Escape or its close button, it gives the focus back to its help button; a click outside
// just closes it.
function HelpPopover({ mode, setHelp, opener }: { mode: FindMode; setHelp: (m: FindMode | null) => void; opener: RefObject<HTMLButtonElement | null> }) {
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

export function SensePanel({ f }: { f: FindState }) {
  const { t } = useI18n()
  if (f.mode !== 'sense' || !f.searching) return null
  let body
  if (f.embeddings.isPending) {
    body = <p className="text-xs text-muted-foreground">{t('search.searching')}</p>
  } else if (!f.installed) {
    body = (
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <span>{t('search.senseModelHint')}</span>
        <Button id="sense-download" variant="outline" size="xs" onClick={f.download}>
          <Download aria-hidden />
          {t('search.senseDownload')}
        </Button>
      </div>
    )
  } else if (f.sense.isPending) {
    body = <p className="text-xs text-muted-foreground">{t('search.searching')}</p>
  } else if (f.senseResults.length === 0) {
    body = <p className="text-xs text-muted-foreground">{t('detail.senseEmpty')}</p>
  } else {
    body = (
      <ul className="max-h-32 overflow-auto">
        {f.senseResults.map((hit, i) => (
          <li key={i}>
            <button
              type="button"
              data-sense-result={i}
              data-chosen={f.chosen === hit || undefined}
              onClick={() => f.jump(hit)}
              className={cn(
                'flex w-full items-start gap-2 rounded px-1.5 py-1 text-left text-xs hover:bg-muted',
                BUTTON_RING,
                f.chosen === hit && 'bg-emerald-50',
              )}
            >
              <span className="shrink-0 font-mono text-muted-foreground tabular-nums">{timeStamp(hit.startMs)}</span>
              <span className="line-clamp-2">{hit.text}</span>
            </button>
          </li>
        ))}
      </ul>
    )
  }
  return (
    <div id="sense-panel" className="mx-4 mb-2 shrink-0 rounded-md border bg-muted/20 p-2">
      {body}
    </div>
  )
}
