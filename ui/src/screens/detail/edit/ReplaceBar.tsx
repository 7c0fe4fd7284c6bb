// Replacing in the transcript from the find bar. Ctrl+H, or the find bar's replace button in its words
// mode, opens a replace field under the find input: Replace changes the current match's paragraph, Replace
// all the whole transcript, both taking the words input literally, with the Match case and Whole word
// toggles; the result says how many were replaced. Escape in the field closes it and goes back to the
// words input.
import { Replace, X } from 'lucide-react'
import { useEffect, useRef, useState, type KeyboardEvent } from 'react'
import { Button } from '../../../components/ui/button'
import { useI18n } from '../../../i18n/provider'
import type { Segment } from '../../../lib/bridge'
import { cn } from '../../../lib/cn'
import { BUTTON_RING, FIELD_RING } from '../../../lib/rings'
import type { TranscriptEdits } from '../edits'
import type { FindState } from '../Find'
import type { Paragraph } from '../model'
import { replaceInSegments } from './replace'

type Result = { count: number } | { error: string }

interface ReplaceInputs {
  find: FindState
  paragraphs: Paragraph[]
  segments: readonly Segment[] | undefined
  edits: TranscriptEdits
}

export function useReplace({ find, paragraphs, segments, edits }: ReplaceInputs) {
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
  const how = { matchCase, wholeWords: wholeWord }
  // The paragraph of the current match, while the words mode shows one.
  const current = find.mode === 'words' && find.ringed >= 0 ? paragraphs[find.ringed] : undefined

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
    shown: shown && find.mode === 'words',
    text,
    matchCase,
    wholeWord,
    result,
    busy,
    input,
    canReplace: !busy && findText !== '' && current !== undefined,
    canReplaceAll: !busy && findText !== '',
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
      if (current === undefined || !segments || findText === '') return
      const p = current
      const { edits: changes, count } = replaceInSegments(segments, p.firstSegment, p.segmentCount, findText, text, how)
      void run(async () => {
        if (changes.length === 0) return { count }
        const refused = await edits.editText(p.startMs, changes)
        return refused === null ? { count } : { error: refused }
      })
    },
    replaceAll() {
      if (findText === '') return
      void run(() => edits.replaceAll(findText, text, matchCase, wholeWord))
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
      <span id="replace-result" role="status" className={cn('text-xs', result && 'error' in result ? 'text-red-600' : 'text-muted-foreground')}>
        {result === null ? '' : 'error' in result ? result.error : t('replace.done', { n: result.count })}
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
