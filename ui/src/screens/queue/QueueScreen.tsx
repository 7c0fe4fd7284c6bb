// The queue screen, the main window's default screen: from top to bottom the action bar, the no-model
// notice, the frame's update notice, the list bar (sort, grouping, calendar, and the archive search box
// on the right), the calendar panel, the skipped-files notice, the selection bar and the scrolling area
// with the list (or the archive search results while a search is active).
import { useQuery } from '@tanstack/react-query'
import { FolderOpen, TriangleAlert } from 'lucide-react'
import { useEffect, useMemo, useRef, type ReactNode } from 'react'
import { useI18n } from '../../i18n/provider'
import type { Job } from '../../lib/bridge'
import { queries } from '../../lib/queries'
import { ActionBar } from './ActionBar'
import { dayCounts, listItems } from './days'
import { ListBar, SkippedNotice } from './ListBar'
import { QueueList } from './QueueList'
import { queueFacts, useQueueUi } from './QueueProvider'
import { SelectionBar } from './SelectionBar'
import { useRowCallbacks } from './useRowCallbacks'
import { useRowInputs } from './useRowInputs'
import { useSelection } from './useSelection'

export interface QueueScreenProps {
  // Shows the job detail screen for the job, from its start.
  onOpenJob: (id: string) => void
  // The no-model notice's button: the settings on tab `processing` at `model`.
  onChooseModel: () => void
  // The frame's update notice, placed under the no-model notice.
  updateNotice?: ReactNode
  // The archive search box, on the right of the list bar.
  searchBox?: ReactNode
  // The search results; while set (a search is active) they take the list's place.
  searchResults?: ReactNode | null
}

export function QueueScreen({ onOpenJob, onChooseModel, updateNotice, searchBox, searchResults }: QueueScreenProps) {
  const ui = useQueueUi()
  const queue = useQuery(queries.queue())
  const runtime = useQuery(queries.runtime())
  const scrollRef = useRef<HTMLDivElement>(null)

  const jobs: Job[] = useMemo(() => queue.data?.jobs ?? [], [queue.data])
  const facts = queueFacts(queue.data)
  const modelReady = runtime.data?.modelReady !== false
  const searchActive = searchResults !== undefined && searchResults !== null
  const { groupBy, newestFirst, range, selectionMode, selected, leaveSelection } = ui

  const items = useMemo(() => listItems(jobs, groupBy, newestFirst, range), [jobs, groupBy, newestFirst, range])
  const counts = useMemo(() => dayCounts(jobs, groupBy), [jobs, groupBy])
  const selectedSet = useMemo(() => new Set(selected), [selected])
  const callbacks = useRowCallbacks(onOpenJob)
  const inputs = useRowInputs({ busy: facts.busy, modelReady, selectionMode, callbacks })
  const selection = useSelection(jobs)

  // The area returns to the top, and selection mode ends, whenever a search starts or ends; the list's
  // place is forgotten then.
  const { listPlace } = ui
  const wasSearching = useRef(searchActive)
  useEffect(() => {
    if (wasSearching.current === searchActive) return
    wasSearching.current = searchActive
    listPlace.current = null
    scrollRef.current?.scrollTo({ top: 0 })
    if (searchActive) leaveSelection()
  }, [searchActive, leaveSelection, listPlace])
  useFocusAfterLastRow(jobs.length === 0)

  return (
    <div id="queue-screen" className="flex min-h-0 flex-1 flex-col">
      <ActionBar facts={facts} modelReady={modelReady} />
      {/* What stands between the bar and the list gives way when the screen is short (twice the text
          size): it scrolls in its own place, and the list keeps a few lines. */}
      <div id="queue-above" className="flex shrink-0 flex-col short:min-h-0 short:shrink short:overflow-y-auto">
        {!modelReady && <NoModelNotice onChooseModel={onChooseModel} />}
        {updateNotice}
        <ListBar counts={counts} searchBox={searchBox} />
        <SkippedNotice />
        {selectionMode && !searchActive && <SelectionBar selection={selection} modelReady={modelReady} />}
      </div>

      <div ref={scrollRef} id="queue-scroll" className="min-h-20 flex-1 overflow-y-auto px-4 pb-4">
        {searchActive ? (
          searchResults
        ) : (
          <>
            {queue.isError && <LoadFailure error={queue.error} />}
            {jobs.length === 0 ? (
              <Welcome />
            ) : (
              <QueueList
                items={items}
                selected={selectedSet}
                inputs={inputs}
                scrollRef={scrollRef}
                place={listPlace}
                onRunningScroller={ui.setRunningScroller}
              />
            )}
          </>
        )}
      </div>
    </div>
  )
}

// The last row gone while it held the focus (removed): the focus goes to "Add files" instead of the page.
function useFocusAfterLastRow(empty: boolean) {
  const was = useRef(empty)
  useEffect(() => {
    if (empty && !was.current && (document.activeElement === null || document.activeElement === document.body)) {
      document.getElementById('add-files')?.focus()
    }
    was.current = empty
  }, [empty])
}

function NoModelNotice({ onChooseModel }: { onChooseModel: () => void }) {
  const { t } = useI18n()
  return (
    <div
      id="no-model"
      className="mx-4 mb-2 flex items-center gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900"
    >
      <TriangleAlert className="size-4 shrink-0 text-amber-600" aria-hidden />
      <span className="flex-1">{t('queue.noModel')}</span>
      <button
        type="button"
        id="no-model-action"
        className="h-7 rounded-md border border-amber-300 bg-white px-2.5 text-xs font-medium outline-none hover:bg-amber-100 focus-visible:ring-[3px] focus-visible:ring-ring"
        onClick={onChooseModel}
      >
        {t('queue.noModelAction')}
      </button>
    </div>
  )
}

function LoadFailure({ error }: { error: unknown }) {
  const { t } = useI18n()
  return (
    <p id="queue-error" className="py-2 text-sm text-destructive select-text">
      {t('queue.loadFailed')}: {String(error)}
    </p>
  )
}

function Welcome() {
  const { t } = useI18n()
  return (
    <div id="welcome" className="flex h-full flex-col items-center justify-center gap-1 text-center text-muted-foreground">
      <FolderOpen className="mb-2 size-12 opacity-30" aria-hidden />
      <p className="text-sm font-medium text-foreground">{t('queue.empty')}</p>
      <p className="text-xs">{t('queue.emptyHint')}</p>
    </div>
  )
}
