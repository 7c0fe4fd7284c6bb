// The archive search's state for the life of the page: the mode, one input text per mode, the query
// taken from the active text after a pause, the filter's `showAll` and the model download's latest
// progress (kept while the queue screen listens for it). It outlives the queue screen, so the results are there again when the user comes back from a
// job opened from them.
import { useQueryClient } from '@tanstack/react-query'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { events, type EmbeddingsDownloadProgress, type SearchFilter } from '../../../lib/bridge'
import { useSubscription } from '../../../lib/hooks'
import { isSearchQuery, type SearchMode } from '../../../lib/queries'
import { reactions } from '../../../lib/reactions'
import { useQueueDateFilter } from '../QueueProvider'
import { searchFilter } from './model'

// The pause after the last change of the active text before it becomes the query.
export const QUERY_WAIT_MS = 250

// The query as searched: the mode it belongs to and the active text, trimmed.
export interface SettledQuery {
  mode: SearchMode
  query: string
}

export interface ArchiveSearch {
  // The mode the box shows.
  mode: SearchMode
  setMode: (mode: SearchMode) => void
  texts: Record<SearchMode, string>
  setText: (mode: SearchMode, text: string) => void
  // What the results show; follows the box after the pause.
  settled: SettledQuery
  // The settled query has at least two characters: the results take the list's place.
  active: boolean
  filter: SearchFilter
  toggleShowAll: () => void
  download: EmbeddingsDownloadProgress | null
  setDownload: (progress: EmbeddingsDownloadProgress | null) => void
}

const SearchContext = createContext<ArchiveSearch | null>(null)
// Whether a search is active, on its own: the frame reads only this, so typing does not redraw the screen.
const ActiveContext = createContext(false)

export function SearchProvider({ children }: { children?: ReactNode }) {
  const dateRange = useQueueDateFilter()
  const [mode, setModeState] = useState<SearchMode>('words')
  const [texts, setTexts] = useState<Record<SearchMode, string>>({ words: '', sense: '' })
  const [settled, setSettled] = useState<SettledQuery>({ mode: 'words', query: '' })
  const [showAll, setShowAll] = useState(false)
  const [download, setDownload] = useState<EmbeddingsDownloadProgress | null>(null)

  // A new text becomes the query once it has rested for the wait; a mode switch whose text gives the
  // query already settled changes only the mode, at once.
  const settledQuery = useRef(settled.query)
  settledQuery.current = settled.query
  const activeText = texts[mode]
  useEffect(() => {
    const query = activeText.trim()
    if (query === settledQuery.current) {
      setSettled((s) => (s.mode === mode ? s : { mode, query }))
      return
    }
    const timer = setTimeout(() => setSettled({ mode, query }), QUERY_WAIT_MS)
    return () => clearTimeout(timer)
  }, [mode, activeText])

  const setMode = useCallback((next: SearchMode) => setModeState(next), [])
  const setText = useCallback((which: SearchMode, text: string) => setTexts((t) => ({ ...t, [which]: text })), [])
  const toggleShowAll = useCallback(() => setShowAll((v) => !v), [])

  const filter = useMemo(() => searchFilter(dateRange, showAll), [dateRange, showAll])
  const active = isSearchQuery(settled.query)
  const value = useMemo<ArchiveSearch>(
    () => ({ mode, setMode, texts, setText, settled, active, filter, toggleShowAll, download, setDownload }),
    [mode, setMode, texts, setText, settled, active, filter, toggleShowAll, download],
  )
  return (
    <SearchContext.Provider value={value}>
      <ActiveContext.Provider value={active}>{children}</ActiveContext.Provider>
    </SearchContext.Provider>
  )
}

export function useSearchActive(): boolean {
  return useContext(ActiveContext)
}

export function useArchiveSearch(): ArchiveSearch {
  const value = useContext(SearchContext)
  if (!value) throw new Error('SearchProvider is missing')
  return value
}

// The search's events, while the queue screen shows the box: the model download's progress, and a
// change of the model or its vectors (the embeddings status and the searches are read again). Away
// from the queue screen nothing listens; its queries are read afresh when it comes back.
export function useArchiveSearchEvents(): void {
  const client = useQueryClient()
  const { setDownload } = useArchiveSearch()
  useSubscription(events.embeddingsDownload, setDownload)
  useSubscription(events.embeddingsChanged, () => reactions.embeddingsChangedForSearch(client))
}
