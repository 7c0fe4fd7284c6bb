// The queue screen, the main window's default screen: from top to bottom the action bar, the no-model
// notice, the frame's update notice, the list bar (sort, grouping, calendar, and the archive search box
// on the right), the calendar panel, the skipped-files notice, the selection bar and the scrolling area
// with the list (or the archive search results while a search is active).
import { useQuery } from '@tanstack/react-query'
import {
  ArrowDownWideNarrow,
  ArrowUpNarrowWide,
  CalendarDays,
  FilePlus,
  FolderOpen,
  FolderPlus,
  RotateCw,
  Trash2,
  TriangleAlert,
  X,
} from 'lucide-react'
import { useEffect, useMemo, useRef, type ReactNode } from 'react'
import { useI18n } from '../../i18n/provider'
import { commands, confirmDialog, openDialog, pathList, type Job, type Preset } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { useActions } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { Calendar } from './Calendar'
import { dayCounts, dayStart, jobDate, listItems, pickDay, rangeLabel, inRange } from './days'
import { QueueList, type RowInputs } from './QueueList'
import { queueFacts, useQueueUi } from './QueueProvider'
import type { RowCallbacks } from './QueueRow'

export const AUDIO_FILTER = { name: 'Audio', extensions: ['wav', 'flac', 'mp3', 'm4a', 'ogg'] }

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

const NO_PRESETS: Preset[] = []

const toolButton = cn(
  'inline-flex h-8 items-center gap-1.5 rounded-md px-2.5 text-sm font-medium outline-none',
  'focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50',
)
const iconButton = cn(
  'inline-flex size-8 items-center justify-center rounded-md outline-none hover:bg-muted',
  'focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50',
)

export function QueueScreen({ onOpenJob, onChooseModel, updateNotice, searchBox, searchResults }: QueueScreenProps) {
  const { t, lang } = useI18n()
  const ui = useQueueUi()
  const actions = useActions()
  const queue = useQuery(queries.queue())
  const runtime = useQuery(queries.runtime())
  const presets = useQuery(queries.presets())
  const llm = useQuery(queries.llm())
  const settings = useQuery(queries.settings())
  const scrollRef = useRef<HTMLDivElement>(null)
  const calendarPanel = useRef<HTMLDivElement>(null)
  const calendarToggle = useRef<HTMLButtonElement>(null)

  const jobs: Job[] = useMemo(() => queue.data?.jobs ?? [], [queue.data])
  const facts = queueFacts(queue.data)
  const modelReady = runtime.data?.modelReady !== false
  const searchActive = searchResults !== undefined && searchResults !== null
  const { groupBy, newestFirst, range, selectionMode, selected } = ui

  const items = useMemo(() => listItems(jobs, groupBy, newestFirst, range), [jobs, groupBy, newestFirst, range])
  const counts = useMemo(() => dayCounts(jobs, groupBy), [jobs, groupBy])
  const selectedSet = useMemo(() => new Set(selected), [selected])

  // ---- what every row gets: unchanged objects while their contents do not change ----
  const latest = useRef({ onOpenJob })
  latest.current = { onOpenJob }
  const { enterSelection, toggleSelected } = ui
  const callbacks = useMemo<RowCallbacks>(
    () => ({
      start: (id) => void actions.startJob(id).catch(() => {}),
      stop: () => void actions.stopCurrent().catch(() => {}),
      remove: (id, shift, hasTranscript) => void removeOne(id, shift, hasTranscript),
      setPreset: (id, presetId) => void actions.setJobPreset(id, presetId).catch(() => {}),
      setSpeakerCount: (id, count) => void actions.setJobSpeakerCount(id, count).catch(() => {}),
      setNote: (id, note, color) => void actions.setJobNote(id, note, color).catch(() => {}),
      open: (id) => latest.current.onOpenJob(id),
      toggleSelection: toggleSelected,
      enterSelection,
    }),
    // removeOne reads only `t` and `actions`.
    [actions, t, enterSelection, toggleSelected],
  )
  async function removeOne(id: string, shift: boolean, hasTranscript: boolean) {
    if (shift || hasTranscript) {
      const ok = await confirmDialog(t(shift ? 'row.removeShiftMessage' : 'row.removeMessage'), {
        title: t('row.removeTitle'),
        kind: 'warning',
        okLabel: t('action.delete'),
        cancelLabel: t('action.cancel'),
      })
      if (!ok) return
    }
    await actions.removeJob(id, shift).catch(() => {})
  }

  const rt = runtime.data
  const estimate = useMemo(
    () => ({
      parallel: settings.data?.parallelDiarization !== false,
      asrRtfPar: rt?.asrRtfPar ?? null,
      asrRtfSeq: rt?.asrRtfSeq ?? null,
      diarizeRtfPar: rt?.diarizeRtfPar ?? null,
      diarizeRtfSeq: rt?.diarizeRtfSeq ?? null,
    }),
    [settings.data?.parallelDiarization, rt?.asrRtfPar, rt?.asrRtfSeq, rt?.diarizeRtfPar, rt?.diarizeRtfSeq],
  )
  const summaryInstalled = Boolean(llm.data?.models.find((m) => m.id === llm.data?.selected)?.installed)
  const inputs = useMemo<RowInputs>(
    () => ({
      busy: facts.busy,
      presets: presets.data?.presets ?? NO_PRESETS,
      summaryInstalled,
      diarization: settings.data?.diarization ?? true,
      backend: rt?.backend ?? null,
      estimate,
      canStart: modelReady,
      selectionMode,
      callbacks,
    }),
    [facts.busy, presets.data, summaryInstalled, settings.data?.diarization, rt?.backend, estimate, modelReady, selectionMode, callbacks],
  )

  // ---- search: the area returns to the top and selection mode ends whenever it starts or ends ----
  const { leaveSelection } = ui
  useEffect(() => {
    scrollRef.current?.scrollTo({ top: 0 })
    if (searchActive) leaveSelection()
  }, [searchActive, leaveSelection])

  // ---- Escape leaves selection mode ----
  useEffect(() => {
    if (!selectionMode) return
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') leaveSelection()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [selectionMode, leaveSelection])

  // ---- a press outside the open calendar (and outside its toggle) closes it ----
  const { calendarOpen, setCalendarOpen } = ui
  useEffect(() => {
    if (!calendarOpen) return
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node
      if (calendarPanel.current?.contains(target) || calendarToggle.current?.contains(target)) return
      setCalendarOpen(false)
    }
    document.addEventListener('pointerdown', onDown)
    return () => document.removeEventListener('pointerdown', onDown)
  }, [calendarOpen, setCalendarOpen])

  // ---- adding ----
  const addFiles = async () => {
    const answer = await openDialog({ multiple: true, filters: [AUDIO_FILTER] }).catch(() => null)
    await ui.add(pathList(answer))
  }
  const addFolder = async () => {
    const answer = await openDialog({ multiple: true, directory: true }).catch(() => null)
    await ui.add(pathList(answer))
  }

  // ---- the queue button ----
  const stopAll = () => {
    ui.setStopping(true)
    // A refused stop leaves the button usable again.
    actions.stopQueue().catch(() => ui.setStopping(false))
  }
  const startAll = () => void actions.startQueue().catch(() => {})

  // ---- selection ----
  const visibleSelectable = useMemo(
    () => jobs.filter((j) => j.status !== 'running' && inRange(dayStart(jobDate(j, groupBy)), range)).map((j) => j.id),
    [jobs, groupBy, range],
  )
  const selectedVisible = visibleSelectable.filter((id) => selectedSet.has(id)).length
  const allSelected = visibleSelectable.length > 0 && selectedVisible === visibleSelectable.length
  const someSelected = selectedVisible > 0 && !allSelected
  const selectAll = useRef<HTMLInputElement>(null)
  useEffect(() => {
    if (selectAll.current) selectAll.current.indeterminate = someSelected
  })
  const toggleAll = () => {
    if (allSelected) {
      const drop = new Set(visibleSelectable)
      ui.setSelected(selected.filter((id) => !drop.has(id)))
    } else {
      ui.setSelected([...selected, ...visibleSelectable.filter((id) => !selectedSet.has(id))])
    }
  }
  const restartSelected = async () => {
    const chosen = jobs.filter((j) => selectedSet.has(j.id))
    if (chosen.length === 0) return
    if (chosen.some((j) => j.status === 'done')) {
      const ok = await confirmDialog(t('queue.restartSelectedMessage', { n: chosen.length }), {
        title: t('queue.restartSelectedTitle'),
        kind: 'warning',
        okLabel: t('queue.restartSelected'),
        cancelLabel: t('action.cancel'),
      })
      if (!ok) return
    }
    try {
      await actions.startJobs(chosen.map((j) => j.id))
      leaveSelection()
    } catch {
      // The runtime answer shows a missing model; the selection stays.
    }
  }
  // One after another, each awaited; a failure ends the run with the selection kept.
  const removeSelected = async (shift: boolean) => {
    const ids = [...selected]
    if (ids.length === 0) return
    const ok = await confirmDialog(
      t(shift ? 'queue.removeSelectedFilesMessage' : 'queue.removeSelectedMessage', { n: ids.length }),
      { title: t('queue.removeSelectedTitle'), kind: 'warning', okLabel: t('action.delete'), cancelLabel: t('action.cancel') },
    )
    if (!ok) return
    try {
      for (const id of ids) await commands.removeJob(id, shift)
      leaveSelection()
    } catch {
      // The jobs removed so far stay removed.
    }
    void queue.refetch()
  }

  const now = Date.now()
  const calendarLit = calendarOpen || range !== null

  return (
    <div id="queue-screen" className="flex min-h-0 flex-1 flex-col">
      {/* the action bar */}
      <div className="flex items-center gap-2 px-4 pt-3 pb-2">
        <button
          type="button"
          id="add-files"
          className={cn(toolButton, 'border hover:bg-muted')}
          onClick={() => void addFiles()}
        >
          <FilePlus className="size-4" aria-hidden />
          {t('queue.addFiles')}
        </button>
        <button
          type="button"
          id="add-folder"
          className={cn(toolButton, 'border hover:bg-muted')}
          onClick={() => void addFolder()}
        >
          <FolderPlus className="size-4" aria-hidden />
          {t('queue.addFolder')}
        </button>
        <div className="ml-auto">
          {facts.busy ? (
            <button
              type="button"
              id="queue-button"
              data-state="stop"
              className={cn(toolButton, 'bg-red-600 text-white hover:bg-red-700')}
              disabled={ui.stopping}
              onClick={stopAll}
            >
              {ui.stopping ? t('action.stopping') : t('queue.stopAll')}
            </button>
          ) : (
            <button
              type="button"
              id="queue-button"
              data-state="start"
              className={cn(toolButton, 'bg-emerald-600 text-white hover:bg-emerald-700')}
              disabled={!(facts.startable > 0 && modelReady)}
              onClick={startAll}
            >
              {t('queue.startAll')}
            </button>
          )}
        </div>
      </div>

      {!modelReady && (
        <div
          id="no-model"
          className="mx-4 mb-2 flex items-center gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900"
        >
          <TriangleAlert className="size-4 shrink-0 text-amber-600" aria-hidden />
          <span className="flex-1">{t('queue.noModel')}</span>
          <button
            type="button"
            className="h-7 rounded-md border border-amber-300 bg-white px-2.5 text-xs font-medium outline-none hover:bg-amber-100 focus-visible:ring-[3px] focus-visible:ring-ring"
            onClick={onChooseModel}
          >
            {t('queue.noModelAction')}
          </button>
        </div>
      )}

      {updateNotice}

      {/* the list bar */}
      <div className="flex items-center gap-2 px-4 pb-2" id="list-bar">
        <button
          type="button"
          id="queue-sort"
          className={iconButton}
          title={t(newestFirst ? 'queue.sortNewest' : 'queue.sortOldest')}
          aria-label={t(newestFirst ? 'queue.sortNewest' : 'queue.sortOldest')}
          onClick={ui.toggleSort}
        >
          {newestFirst ? <ArrowDownWideNarrow className="size-4" /> : <ArrowUpNarrowWide className="size-4" />}
        </button>
        <div className="inline-flex rounded-md border p-0.5" role="group" id="queue-grouping">
          {(['recorded', 'added'] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              aria-pressed={groupBy === mode}
              data-group={mode}
              onClick={() => ui.setGroupBy(mode)}
              className={cn(
                'h-6 rounded-sm px-2 text-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring',
                groupBy === mode ? 'bg-muted font-medium text-foreground' : 'text-muted-foreground hover:text-foreground',
              )}
            >
              {t(mode === 'recorded' ? 'queue.group.recorded' : 'queue.group.added')}
            </button>
          ))}
        </div>
        <button
          ref={calendarToggle}
          type="button"
          id="calendar-toggle"
          className={cn(iconButton, calendarLit && 'bg-emerald-100 text-emerald-700 hover:bg-emerald-200')}
          title={t('queue.calendar')}
          aria-label={t('queue.calendar')}
          aria-expanded={calendarOpen}
          aria-controls="queue-calendar"
          onClick={() => setCalendarOpen(!calendarOpen)}
        >
          <CalendarDays className="size-4" fill={calendarLit ? 'currentColor' : 'none'} fillOpacity={0.15} />
        </button>
        {range && (
          <span
            id="range-chip"
            className="inline-flex h-7 items-center gap-1 rounded-full border border-emerald-200 bg-emerald-50 pr-1 pl-2.5 text-xs text-emerald-900"
          >
            <span data-range-label>{rangeLabel(lang, range, now)}</span>
            <button
              type="button"
              className="inline-flex size-5 items-center justify-center rounded-full outline-none hover:bg-emerald-100 focus-visible:ring-2 focus-visible:ring-ring"
              title={t('calendar.reset')}
              aria-label={t('calendar.reset')}
              onClick={() => {
                ui.setRange(null)
                setCalendarOpen(false)
              }}
            >
              <X className="size-3" />
            </button>
          </span>
        )}
        <div className="ml-auto flex min-w-0 items-center">{searchBox}</div>
      </div>

      <Calendar
        open={calendarOpen}
        panelRef={calendarPanel}
        now={now}
        monthOffset={ui.monthOffset}
        onMonthOffset={ui.setMonthOffset}
        counts={counts}
        range={range}
        onPick={(day) => ui.setRange(pickDay(range, day))}
        onReset={() => {
          ui.setRange(null)
          setCalendarOpen(false)
        }}
      />

      {ui.skipped.length > 0 && (
        <div id="skipped" className="mx-4 mb-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-900">
          <ul className="space-y-0.5">
            {ui.skipped.map((file, i) => (
              <li key={i} className="break-all select-text">
                {file.name} — {t(`skip.${file.reason}`)}
              </li>
            ))}
          </ul>
          <button
            type="button"
            className="mt-1 rounded-sm underline underline-offset-2 outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
            onClick={ui.hideSkipped}
          >
            {t('skip.hide')}
          </button>
        </div>
      )}

      {selectionMode && !searchActive && (
        <div id="selection-bar" className="mx-4 mb-2 flex items-center gap-3 rounded-lg border bg-muted/40 px-3 py-1.5 text-sm">
          <label className="flex items-center gap-2">
            <input
              ref={selectAll}
              type="checkbox"
              className="size-4 accent-emerald-600"
              checked={allSelected}
              onChange={toggleAll}
            />
            {t('queue.selectAll')}
          </label>
          <span className="text-muted-foreground" data-selected-count>
            {t('queue.selectedCount', { n: selected.length })}
          </span>
          <div className="ml-auto flex items-center gap-1">
            <button type="button" className={cn(toolButton, 'h-7 hover:bg-muted')} onClick={leaveSelection}>
              {t('action.cancel')}
            </button>
            <button
              type="button"
              data-action="restart-selected"
              className={cn(iconButton, 'size-7 text-emerald-700')}
              title={modelReady ? t('queue.restartSelectedHint') : t('queue.noModel')}
              aria-label={modelReady ? t('queue.restartSelectedHint') : t('queue.noModel')}
              disabled={selected.length === 0 || !modelReady}
              onClick={() => void restartSelected()}
            >
              <RotateCw className="size-4" />
            </button>
            <button
              type="button"
              data-action="remove-selected"
              className={cn(iconButton, 'size-7 text-red-600 hover:bg-red-50')}
              title={t('queue.removeSelectedHint')}
              aria-label={t('queue.removeSelectedHint')}
              disabled={selected.length === 0}
              onClick={(e) => void removeSelected(e.shiftKey)}
            >
              <Trash2 className="size-4" />
            </button>
          </div>
        </div>
      )}

      <div ref={scrollRef} id="queue-scroll" className="min-h-0 flex-1 overflow-y-auto px-4 pb-4">
        {searchActive ? (
          searchResults
        ) : (
          <>
            {queue.isError && (
              <p id="queue-error" className="py-2 text-sm text-destructive select-text">
                {t('queue.loadFailed')}: {String(queue.error)}
              </p>
            )}
            {jobs.length === 0 ? (
              <div
                id="welcome"
                className="flex h-full flex-col items-center justify-center gap-1 text-center text-muted-foreground"
              >
                <FolderOpen className="mb-2 size-12 opacity-30" aria-hidden />
                <p className="text-sm font-medium text-foreground">{t('queue.empty')}</p>
                <p className="text-xs">{t('queue.emptyHint')}</p>
              </div>
            ) : (
              <QueueList
                items={items}
                selected={selectedSet}
                inputs={inputs}
                scrollRef={scrollRef}
                onRunningScroller={ui.setRunningScroller}
              />
            )}
          </>
        )}
      </div>
    </div>
  )
}
