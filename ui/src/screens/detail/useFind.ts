// Finding inside one recording, its state: the inputs of both modes, the debounced query, the match
// position by words and the result chosen by meaning, and what the keys in an input do. `FindBar`
// (Find.tsx) and `SensePanel` draw it.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { events, type SenseHit } from '../../lib/bridge'
import { reportFailure } from '../../lib/failure'
import { useActions, useLatest, useSubscription } from '../../lib/hooks'
import { isSearchQuery, queries, queryKeys } from '../../lib/queries'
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
  // The paragraphs as placed (paragraphs.ts): the matches depend only on where they stand.
  paragraphs: Paragraph[]
  // Turns following off and centres the paragraph.
  reveal: (index: number) => void
}

export function useFind({ jobId, paragraphs, reveal }: FindInputs) {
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

  const { searching, hits, embeddings, installed, sense, matches } = useFindAnswers(jobId, mode, query, paragraphs)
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

// The answers to the query: the paragraphs matched by words, the embedding model's status and the results
// by meaning once it is installed.
function useFindAnswers(jobId: string, mode: FindMode, query: string, paragraphs: Paragraph[]) {
  const client = useQueryClient()
  const searching = isSearchQuery(query)
  const hits = useQuery(queries.find(jobId, query, { enabled: mode === 'words' }))
  const embeddings = useQuery(queries.embeddings())
  const installed = embeddings.data?.installed === true
  const sense = useQuery(queries.findSense(jobId, query, { enabled: mode === 'sense' && installed }))
  useSubscription(events.embeddingsChanged, () => void client.invalidateQueries({ queryKey: queryKeys.embeddings }))

  const matches = useMemo(() => matchParagraphs(paragraphs, hits.data ?? []), [paragraphs, hits.data])
  return { searching, hits, embeddings, installed, sense, matches }
}
