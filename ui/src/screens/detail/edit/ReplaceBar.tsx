// Replacing in the transcript from the find bar. Ctrl+H, or the find bar's replace button in its words
// mode, opens a replace field under the find input: Replace changes the current match's paragraph, Replace
// all the whole transcript, both through the back end's one rule, which takes the words input literally,
// with the Match case and Whole word toggles. The find marks other forms of a word too; the field says how
// many places a replace would change, or why there are none (only other forms found, none in the current
// match's paragraph), and a button with nothing to replace is off. The result says how many were
// replaced. Escape in the field closes it and goes back to the words input.
import { useQuery } from '@tanstack/react-query'
import { Replace, X } from 'lucide-react'
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { Button } from '../../../components/ui/button'
import { useI18n } from '../../../i18n/provider'
import type { LiteralCount } from '../../../lib/bridge'
import { cn } from '../../../lib/cn'
import { queries } from '../../../lib/queries'
import { BUTTON_RING, FIELD_RING } from '../../../lib/rings'
import type { TranscriptEdits } from '../edits'
import type { FindState } from '../useFind'
import type { Paragraph } from '../model'

type Result = { count: number } | { error: string }

interface ReplaceInputs {
  jobId: string
  find: FindState
  paragraphs: Paragraph[]
  edits: TranscriptEdits
}

// How many places of the segments [first, first + count) the counts name.
function countIn(counts: readonly LiteralCount[], first: number, count: number): number {
  let n = 0
  for (const c of counts) if (c.index >= first && c.index < first + count) n += c.count
  return n
}

export function useReplace({ jobId, find, paragraphs, edits }: ReplaceInputs) {
  const { t } = useI18n()
  const [shown, setShown] = useState(false)
  const [text, setText] = useState('')
  const [matchCase, setMatchCase] = useState(false)
  const [wholeWord, setWholeWord] = useState(false)
  const [result, setResult] = useState<Result | null>(null)
  const [busy, setBusy] = useState(false)
  const input = useRef<HTMLInputElement>(null)
  // The field to focus once the bar is drawn.
  const [focusAfter, setFocusAfter] = useState<'find' | 'replace' | null>(null)
  const findText = find.inputs.words.trim()
  const how = useMemo(() => ({ matchCase, wholeWords: wholeWord }), [matchCase, wholeWord])
  const open = shown && find.mode === 'words'
  // The paragraph of the current match, while the words mode shows one.
  const current = find.mode === 'words' && find.ringed >= 0 ? paragraphs[find.ringed] : undefined

  // What a replace would change, for the words as the find last took them (not while they are typed).
  const counted = useQuery(queries.toReplace(jobId, find.query, how, { enabled: open }))
  const counts = open && find.query === findText && counted.isSuccess ? counted.data : null
  const total = counts === null ? 0 : countIn(counts, 0, Number.MAX_SAFE_INTEGER)
  const here = counts === null || current === undefined ? 0 : countIn(counts, current.firstSegment, current.segmentCount)

  // What the field says before a replace: the places a replace changes, or why there are none.
  let found = ''
  if (counts !== null && total === 0) found = t(find.matchCount > 0 ? 'replace.otherForms' : 'replace.none')
  else if (counts !== null && current !== undefined && here === 0) found = t('replace.notHere', { n: total })
  else if (counts !== null) found = t('replace.found', { n: total })

  // What the field says is brought into view (a short window scrolls what stands above the transcript).
  const status = useRef<HTMLSpanElement>(null)
  useEffect(() => {
    status.current?.scrollIntoView({ block: 'nearest' })
  }, [result, found])

  // New words or toggles: the last result no longer stands beside them.
  useEffect(() => {
    setResult(null)
  }, [findText, how])

  useEffect(() => {
    if (focusAfter === null) return
    setFocusAfter(null)
    const el = focusAfter === 'find' ? find.wordsInput.current : input.current
    el?.focus()
    el?.select()
  }, [focusAfter, find.wordsInput])

  const run = async (change: () => Promise<Result>) => {
    setBusy(true)
    setResult(await change())
    setBusy(false)
  }

  return {
    shown: open,
    text,
    matchCase,
    wholeWord,
    result,
    found,
    busy,
    input,
    status,
    canReplace: !busy && here > 0,
    canReplaceAll: !busy && total > 0,
    setText,
    setMatchCase,
    setWholeWord,
    // Opens the bar in the words mode: the focus goes to the words input while it is empty, else here.
    open() {
      find.setMode('words')
      setShown(true)
      setFocusAfter(findText === '' ? 'find' : 'replace')
    },
    close() {
      setShown(false)
      setResult(null)
      find.wordsInput.current?.focus()
    },
    replaceOne() {
      if (current === undefined || here === 0 || busy) return
      const p = current
      void run(() => edits.replace(findText, text, how, p))
    },
    replaceAll() {
      if (total === 0 || busy) return
      void run(() => edits.replace(findText, text, how))
    },
  }
}

export type ReplaceState = ReturnType<typeof useReplace>

// The find bar's button that opens the replace field.
export function ReplaceToggle({ r }: { r: ReplaceState }) {
  const { t } = useI18n()
  return (
    <Button
      id="replace-open"
      variant="ghost"
      size="icon-xs"
      title={`${t('replace.open')} (Ctrl+H)`}
      aria-label={t('replace.open')}
      aria-expanded={r.shown}
      aria-controls="replace-bar"
      onClick={() => (r.shown ? r.close() : r.open())}
    >
      <Replace aria-hidden />
    </Button>
  )
}

export function ReplaceBar({ r }: { r: ReplaceState }) {
  const { t } = useI18n()
  if (!r.shown) return null
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return
    if (e.key === 'Escape') {
      e.preventDefault()
      r.close()
    } else if (e.key === 'Enter') {
      e.preventDefault()
      if (e.ctrlKey || e.metaKey) r.replaceAll()
      else r.replaceOne()
    }
  }
  const result = r.result
  return (
    <div
      id="replace-bar"
      role="group"
      aria-label={t('replace.open')}
      className="flex shrink-0 flex-wrap items-center gap-2 px-4 pb-2"
    >
      <input
        ref={r.input}
        id="replace-input"
        value={r.text}
        placeholder={t('replace.with')}
        aria-label={t('replace.with')}
        onChange={(e) => r.setText(e.currentTarget.value)}
        onKeyDown={onKeyDown}
        className={cn('h-8 w-72 rounded-md border bg-background px-2 text-sm', FIELD_RING)}
      />
      <Button id="replace-one" variant="outline" size="sm" disabled={!r.canReplace} onClick={r.replaceOne}>
        {t('replace.one')}
      </Button>
      <Button id="replace-all" variant="outline" size="sm" disabled={!r.canReplaceAll} onClick={r.replaceAll}>
        {t('replace.all')}
      </Button>
      <Toggle id="replace-case" label={t('replace.matchCase')} checked={r.matchCase} onChange={r.setMatchCase} />
      <Toggle id="replace-word" label={t('replace.wholeWord')} checked={r.wholeWord} onChange={r.setWholeWord} />
      <span ref={r.status} id="replace-result" role="status" className={cn('text-xs', result && 'error' in result ? 'text-red-600' : 'text-muted-foreground')}>
        {result === null ? r.found : 'error' in result ? result.error : t('replace.done', { n: result.count })}
      </span>
      <button
        type="button"
        id="replace-close"
        title={t('replace.close')}
        aria-label={t('replace.close')}
        onClick={r.close}
        className={cn('rounded p-0.5 text-muted-foreground hover:bg-muted', BUTTON_RING)}
      >
        <X className="size-3.5" aria-hidden />
      </button>
    </div>
  )
}

function Toggle({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label htmlFor={id} className="inline-flex items-center gap-1.5 text-xs select-none">
      <input
        id={id}
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.currentTarget.checked)}
        className={cn('size-3.5', FIELD_RING)}
      />
      {label}
    </label>
  )
}
