// The queue screen's state that outlives the screen: it lives in memory while the page is loaded and
// survives switching to other screens and back (only the grouping mode is kept in page storage). The
// frame places the provider around its screens; the add routine and the header's queue indicator work
// through it whichever screen is shown.
import { useQuery } from '@tanstack/react-query'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import type { QueueState, SkippedFile } from '../../lib/bridge'
import { reportFailure, reportFailureAs } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { DAY_END_MS, type DayRange, type GroupBy } from './days'
import type { ListPlace } from './listPlace'

export const GROUP_BY_STORAGE_KEY = 'zaltrin.groupBy'

// Without page storage the grouping starts as `recorded` and a choice lasts as long as the page.
function readGroupBy(): GroupBy {
  try {
    return window.localStorage.getItem(GROUP_BY_STORAGE_KEY) === 'added' ? 'added' : 'recorded'
  } catch (e) {
    return reportFailureAs<GroupBy>('reading the grouping', 'recorded')(e)
  }
}

function storeGroupBy(value: GroupBy): void {
  try {
    window.localStorage.setItem(GROUP_BY_STORAGE_KEY, value)
  } catch (e) {
    reportFailure('storing the grouping')(e)
  }
}

// What the queue snapshot says about the queue as a whole.
export interface QueueFacts {
  // The snapshot's state is "running" or a job runs.
  busy: boolean
  // Jobs queued or running, in the whole queue.
  remaining: number
  // Jobs that are not done.
  startable: number
}

export function queueFacts(queue: QueueState | undefined): QueueFacts {
  const jobs = queue?.jobs ?? []
  let running = 0
  let remaining = 0
  let startable = 0
  for (const job of jobs) {
    if (job.status === 'running') running++
    if (job.status === 'running' || job.status === 'queued') remaining++
    if (job.status !== 'done') startable++
  }
  return { busy: queue?.state === 'running' || running > 0, remaining, startable }
}

export interface QueueUi {
  groupBy: GroupBy
  setGroupBy: (value: GroupBy) => void
  newestFirst: boolean
  toggleSort: () => void
  calendarOpen: boolean
  setCalendarOpen: (open: boolean) => void
  monthOffset: number
  setMonthOffset: (offset: number) => void
  range: DayRange | null
  setRange: (range: DayRange | null) => void
  skipped: SkippedFile[]
  hideSkipped: () => void
  selectionMode: boolean
  // In the order the ids were added.
  selected: string[]
  enterSelection: (id: string) => void
  toggleSelected: (id: string) => void
  setSelected: (ids: string[]) => void
  leaveSelection: () => void
  stopping: boolean
  setStopping: (value: boolean) => void
  // The add routine: the Add buttons and the window's file drop hand it their paths.
  add: (paths: string[]) => Promise<void>
  // The remaining counter's click: the list shows its first running job in the middle.
  scrollToRunning: () => void
  setRunningScroller: (scroll: (() => void) | null) => void
  // Where the list was scrolled when another screen took its place.
  listPlace: { current: ListPlace | null }
}

const QueueUiContext = createContext<QueueUi | null>(null)

export function QueueProvider({ children }: { children?: ReactNode }) {
  const actions = useActions()
  const queue = useQuery(queries.queue())
  const [groupBy, setGroupByState] = useState<GroupBy>(readGroupBy)
  const [newestFirst, setNewestFirst] = useState(true)
  const [calendarOpen, setCalendarOpen] = useState(false)
  const [monthOffset, setMonthOffset] = useState(0)
  const [range, setRange] = useState<DayRange | null>(null)
  const [skipped, setSkipped] = useState<SkippedFile[]>([])
  const [selectionMode, setSelectionMode] = useState(false)
  const [selected, setSelected] = useState<string[]>([])
  const [stopping, setStopping] = useState(false)
  const scroller = useRef<(() => void) | null>(null)
  const listPlace = useRef<ListPlace | null>(null)

  const setGroupBy = useCallback((value: GroupBy) => {
    setGroupByState(value)
    storeGroupBy(value)
  }, [])
  const toggleSort = useCallback(() => setNewestFirst((v) => !v), [])
  const hideSkipped = useCallback(() => setSkipped([]), [])
  const enterSelection = useCallback((id: string) => {
    setSelectionMode(true)
    setSelected([id])
  }, [])
  const toggleSelected = useCallback(
    (id: string) => setSelected((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id])),
    [],
  )
  const leaveSelection = useCallback(() => {
    setSelectionMode(false)
    setSelected([])
  }, [])
  // A failing add changes nothing on screen.
  const add = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return
      try {
        const result = await actions.addPaths(paths)
        setSkipped(result?.skipped ?? [])
      } catch (e) {
        reportFailure('add_paths')(e)
      }
    },
    [actions],
  )
  const scrollToRunning = useCallback(() => scroller.current?.(), [])
  const setRunningScroller = useCallback((scroll: (() => void) | null) => {
    scroller.current = scroll
  }, [])

  // Every new snapshot drops the selected ids of jobs that are gone, and clears the stopping mark once no
  // job runs and the queue is not busy (also when Stop was pressed before any job had started).
  const snapshot = queue.data
  useEffect(() => {
    if (!snapshot) return
    setSelected((current) => {
      if (current.length === 0) return current
      const ids = new Set(snapshot.jobs.map((j) => j.id))
      return current.every((id) => ids.has(id)) ? current : current.filter((id) => ids.has(id))
    })
  }, [snapshot])
  useEffect(() => {
    if (stopping && snapshot && !queueFacts(snapshot).busy) setStopping(false)
  }, [stopping, snapshot])

  const value = useMemo<QueueUi>(
    () => ({
      groupBy,
      setGroupBy,
      newestFirst,
      toggleSort,
      calendarOpen,
      setCalendarOpen,
      monthOffset,
      setMonthOffset,
      range,
      setRange,
      skipped,
      hideSkipped,
      selectionMode,
      selected,
      enterSelection,
      toggleSelected,
      setSelected,
      leaveSelection,
      stopping,
      setStopping,
      add,
      scrollToRunning,
      setRunningScroller,
      listPlace,
    }),
    [
      groupBy,
      setGroupBy,
      newestFirst,
      toggleSort,
      calendarOpen,
      monthOffset,
      range,
      skipped,
      hideSkipped,
      selectionMode,
      selected,
      enterSelection,
      toggleSelected,
      leaveSelection,
      stopping,
      add,
      scrollToRunning,
      setRunningScroller,
    ],
  )
  return <QueueUiContext.Provider value={value}>{children}</QueueUiContext.Provider>
}

export function useQueueUi(): QueueUi {
  const value = useContext(QueueUiContext)
  if (!value) throw new Error('QueueProvider is missing')
  return value
}

// The date range as the archive search takes it: the range's first day start and the last millisecond of
// its last day, or nulls without a range.
export function useQueueDateFilter(): { from: number | null; to: number | null } {
  const { range } = useQueueUi()
  return useMemo(() => (range ? { from: range.from, to: range.to + DAY_END_MS } : { from: null, to: null }), [range])
}
