// The job detail screen: one recording's result to read, search, correct and export. From the top: the
// header (back, file name, export, open folder), the note strip, the summary panel with the separator that
// sizes it, the find bar and the results by meaning, the transcript (errors, speakers, paragraphs) and
// the player bar. Keys while it is shown: Ctrl+F finds, Ctrl+H opens the replace field, Ctrl+Z in the
// transcript (outside a text field) undoes the latest change to it, Space plays or pauses where the focus
// is on no control (a focused button takes Space itself), the left and right arrows jump 5 s (the
// transcript's own keys are in Transcript.tsx); the arrows, Home, End and Enter move the focused summary
// separator. Opened
// by keys, the screen takes the focus itself, since the control that opened it is gone: Space plays from
// there, and Tab goes on to the back button.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { ArrowLeft, FolderOpen } from 'lucide-react'
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent,
  type RefObject,
} from 'react'
import { Button } from '../../components/ui/button'
import { keepDetailPlace, restoredDetailPlace } from '../../frame/place'
import { useI18n } from '../../i18n/provider'
import { confirmDialog, type Job } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { reportFailure } from '../../lib/failure'
import { focusCameByKeys, focusIsLost, useFocusReturn } from '../../lib/focus'
import { BUTTON_RING, REGION_RING } from '../../lib/rings'
import { errorKey, jobName } from '../../lib/format'
import { useActions } from '../../lib/hooks'
import { NOTE_LOOKS, noteColorOf } from '../../lib/note-colors'
import { queries, queryKeys } from '../../lib/queries'
import { PlayerBar, type PlayerBarHandle } from '../../player/PlayerBar'
import { LiveText } from './LiveText'
import { ExportButton, ExportLine, useExport } from './Export'
import { FindBar, SensePanel, useFind } from './Find'
import {
  SUMMARY_DEFAULT_PX,
  currentParagraph,
  groupParagraphs,
  speakerList,
  SUMMARY_MIN_PX,
  summaryHeightAt,
  summaryHeightByKey,
  summaryHeightLimit,
  type Paragraph,
} from './model'
import { useParagraphEditor } from './edit/ParagraphEditor'
import { ReplaceBar, ReplaceToggle, useReplace } from './edit/ReplaceBar'
import { useTranscriptEdits } from './edits'
import { SpeakersBlock } from './Speakers'
import { SummaryPanel } from './summary/SummaryPanel'
import { Transcript, type Scroller } from './Transcript'

export interface DetailScreenProps {
  jobId: string
  // The job's record from the cached queue; absent when the job is not in it.
  job: Job | undefined
  // The settings' `exportSummary`, true when the settings lack it.
  exportSummary: boolean
  // Where the player starts (ms), when a search hit opened the screen.
  startMs: number | null
  onBack: () => void
}

const JUMP_SECONDS = 5
// The file name's heading, which names the transcript's list.
const TITLE_ID = 'detail-title'

export function DetailScreen({ jobId, job, exportSummary, startMs, onBack }: DetailScreenProps) {
  const { t } = useI18n()
  const client = useQueryClient()
  const actions = useActions()
  useFocusReturn()
  const screen = useRef<HTMLDivElement>(null)
  useFocusOnOpening(screen)
  const detail = useQuery(queries.job(jobId))
  const summary = useQuery(queries.summary(jobId))
  // A detail that can no longer be read (the job was removed meanwhile, say) shows only its error.
  const loaded = detail.isError ? undefined : detail.data
  const record = loaded?.job
  const segments = loaded?.segments
  const paragraphs = useMemo(() => groupParagraphs(segments ?? []), [segments])
  const speakers = useMemo(() => speakerList(segments ?? []), [segments])

  // A page loaded again after its web process ended comes back to the transcript's place and the
  // player's time; the view stays where it was put until playback starts.
  const [restored] = useState(() => restoredDetailPlace(jobId))
  const player = useRef<PlayerBarHandle>(null)
  const [playbackMs, setPlaybackMs] = useState(0)
  const [follow, setFollow] = useState(restored?.topMs == null)
  const scroller = useRef<Scroller | null>(null)
  const onScroller = useCallback((fn: Scroller | null) => {
    scroller.current = fn
  }, [])
  const onTime = useCallback(
    (ms: number) => {
      setPlaybackMs(ms)
      keepDetailPlace(jobId, { playMs: ms })
    },
    [jobId],
  )
  const onTop = useCallback((topMs: number | null) => keepDetailPlace(jobId, { topMs }), [jobId])
  const reveal = useCallback((index: number) => {
    setFollow(false)
    scroller.current?.(index)
  }, [])

  // A job that leaves the queue's list was removed: its detail is read again, and so shows it gone.
  const listed = job !== undefined
  const wasListed = useRef(listed)
  useEffect(() => {
    if (wasListed.current && !listed) void client.invalidateQueries({ queryKey: queryKeys.job(jobId) })
    wasListed.current = listed
  }, [client, jobId, listed])

  const find = useFind({ jobId, paragraphs, reveal })
  const exporter = useExport(jobId, exportSummary)
  const edits = useTranscriptEdits(jobId)
  // Editing a paragraph keeps the view where it is while playback goes on.
  const stopFollowing = useCallback(() => setFollow(false), [])
  const editor = useParagraphEditor(segments, edits, stopFollowing)
  const replace = useReplace({ jobId, find, paragraphs, edits })
  const onSeek = useCallback((ms: number) => player.current?.seek(ms), [])

  // Playback: the current paragraph is kept in the middle while following. A paragraph played from by a
  // click stays where the pointer found it (a second click of a double click lands on it): the view
  // follows once playback has reached it and gone on to another.
  const current = currentParagraph(paragraphs, playbackMs)
  const playedFrom = useRef<{ index: number; reached: boolean } | null>(null)
  useEffect(() => {
    if (!follow || current < 0) return
    const from = playedFrom.current
    if (from !== null) {
      if (current === from.index) from.reached = true
      if (current === from.index || !from.reached) return
      playedFrom.current = null
    }
    scroller.current?.(current)
  }, [current, follow])
  useEffect(() => {
    if (!follow) playedFrom.current = null
  }, [follow])

  // Back with a correction typed and not saved asks first; staying goes back to its field.
  const leave = async () => {
    if (editor.unsaved) {
      const ok = await confirmDialog(t('edit.leaveMessage'), {
        title: t('edit.leaveTitle'),
        kind: 'warning',
        okLabel: t('edit.leaveOk'),
        cancelLabel: t('action.cancel'),
      })
      if (!ok) {
        editor.firstField.current?.focus()
        return
      }
    }
    onBack()
  }

  const keys = useRef({ find, replace, edits })
  keys.current = { find, replace, edits }
  useScreenKeys(keys, player)

  const done = record?.status === 'done'
  const onParagraph = useCallback(
    (p: Paragraph) => {
      playedFrom.current = { index: paragraphs.indexOf(p), reached: false }
      setFollow(true)
      player.current?.seek(p.startMs)
      player.current?.play()
    },
    [paragraphs],
  )

  // Until its transcript is stored, a running job shows the text recognised so far.
  const live = record?.status === 'running' && record.stage !== 'summarize'
  const onPlayFrom = useCallback((ms: number) => {
    player.current?.seek(ms)
    player.current?.play()
  }, [])

  const noteLook = NOTE_LOOKS[noteColorOf(record?.noteColor)]

  const above = (
    <>
      {detail.isError && (
        <p id="detail-load-error" className="mb-2 text-sm text-red-600 select-text">
          {t('detail.loadFailed')}: {String(detail.error)}
        </p>
      )}
      {record?.errorCode && (
        <div id="detail-job-error" className="mb-2 text-sm text-red-600">
          <p>{t(errorKey(record.errorCode))}</p>
          {record.errorMessage && <p className="mt-0.5 font-mono text-xs break-words">{record.errorMessage}</p>}
        </div>
      )}
      {record && paragraphs.length === 0 && !record.errorCode && (
        <p id="detail-empty" className="py-6 text-center text-sm text-muted-foreground">
          {t(done ? 'detail.noSpeech' : 'detail.pending')}
        </p>
      )}
      {record && <SpeakersBlock speakers={speakers} edits={edits} />}
    </>
  )

  return (
    <div
      ref={screen}
      id="detail-screen"
      data-job={jobId}
      role="region"
      aria-labelledby={TITLE_ID}
      tabIndex={-1}
      className={cn('flex min-h-0 flex-1 flex-col', REGION_RING)}
    >
      <header className="flex shrink-0 items-start gap-2 px-4 pt-3 pb-2 short:pt-1.5 short:pb-1">
        <Button
          id="back-button"
          variant="ghost"
          size="sm"
          title={t('detail.back')}
          aria-label={t('detail.back')}
          onClick={() => void leave()}
        >
          <ArrowLeft aria-hidden />
        </Button>
        <div className="min-w-0 flex-1">
          <h1 id={TITLE_ID} className="truncate text-base font-semibold" title={record?.sourcePath}>
            {record ? jobName(record) : '…'}
          </h1>
          <ExportLine x={exporter} />
        </div>
        <ExportButton x={exporter} done={done} hasSummary={summary.data != null} />
        <Button
          id="open-folder"
          variant="outline"
          title={t('detail.openFolder')}
          onClick={() => actions.openOutputDir().catch(reportFailure('open_output_dir'))}
        >
          <FolderOpen aria-hidden />
          {/* A narrow window (twice the text size) shows the icon alone. */}
          <span className="max-sm:sr-only">{t('detail.openFolder')}</span>
        </Button>
      </header>
      {/* What stands between the header and the transcript gives way when the screen is short (twice the
          text size): it scrolls in its own place, and the transcript keeps a few lines. */}
      <div id="detail-above" className="flex shrink-0 flex-col short:min-h-0 short:shrink short:overflow-y-auto">
        {record?.note && (
          <div
            id="detail-note"
            className={cn(
              'mx-4 mb-2 shrink-0 rounded-md border px-3 py-1 text-xs break-words whitespace-pre-wrap',
              noteLook.strip,
            )}
          >
            {record.note}
          </div>
        )}
        <SummaryArea jobId={jobId} job={job} />
        <FindBar f={find} extra={<ReplaceToggle r={replace} />} />
        <ReplaceBar r={replace} />
        <SensePanel f={find} />
      </div>
      {live ? (
        <LiveText jobId={jobId} onPlay={onPlayFrom} />
      ) : (
        <Transcript
          labelledBy={TITLE_ID}
          above={above}
          paragraphs={paragraphs}
          speakers={speakers}
          edits={edits}
          editor={editor}
          onSeek={onSeek}
          current={current}
          ringed={find.ringed}
          marked={find.markedWords}
          onParagraph={onParagraph}
          onBrowse={() => setFollow(false)}
          onScroller={onScroller}
          restoreTopMs={restored?.topMs ?? null}
          onTop={onTop}
        />
      )}
      {record && (
        <PlayerBar
          ref={player}
          jobId={jobId}
          durationMs={record.durationMs}
          startMs={restored?.playMs ?? startMs}
          onTime={onTime}
          onPlay={() => setFollow(true)}
        />
      )}
    </div>
  )
}

// The summary panel and the separator under it. The height the separator sets goes to the panel's content
// area (the element marked `data-summary-content`) as `contentHeight`; none leaves the panel its own height.
// While the panel shows its content the separator is a Tab stop: the up and down arrows move it by a step,
// Home and End to its bounds, Enter gives the automatic height back as a double click does; it tells a
// screen reader the content's height and the bounds. While the panel is collapsed there is no height to
// set by keys, and the separator is no Tab stop.
function SummaryArea({ jobId, job }: { jobId: string; job: Job | undefined }) {
  const { t } = useI18n()
  const [height, setHeight] = useState<number | null>(null)
  const [reading, setReading] = useState({ shown: true, now: SUMMARY_DEFAULT_PX, max: SUMMARY_DEFAULT_PX })
  const slot = useRef<HTMLDivElement>(null)
  const separator = useRef<HTMLDivElement>(null)

  // Whether the panel shows its content, the content's height now (the default while it shows none) and
  // the largest the separator allows from there.
  const bounds = useCallback(() => {
    const content = slot.current?.querySelector<HTMLElement>('[data-summary-content]')
    const h0 = content ? content.getBoundingClientRect().height : SUMMARY_DEFAULT_PX
    const top = separator.current?.getBoundingClientRect().top ?? 0
    return { shown: Boolean(content), h0, limit: summaryHeightLimit(h0, window.innerHeight, top) }
  }, [])

  useLayoutEffect(() => {
    const measure = () => {
      const { shown, h0, limit } = bounds()
      const max = Math.round(limit)
      const now = Math.min(max, Math.max(SUMMARY_MIN_PX, Math.round(h0)))
      setReading((r) => (r.shown === shown && r.now === now && r.max === max ? r : { shown, now, max }))
    }
    measure()
    const observer = new ResizeObserver(measure)
    if (slot.current) observer.observe(slot.current)
    window.addEventListener('resize', measure)
    return () => {
      observer.disconnect()
      window.removeEventListener('resize', measure)
    }
  }, [bounds])

  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return
    e.preventDefault()
    const { h0, limit } = bounds()
    const y0 = e.clientY
    const move = (ev: globalThis.MouseEvent) => setHeight(Math.round(summaryHeightAt(h0, ev.clientY - y0, limit)))
    const up = () => {
      window.removeEventListener('mousemove', move)
      window.removeEventListener('mouseup', up)
    }
    window.addEventListener('mousemove', move)
    window.addEventListener('mouseup', up)
  }

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return
    const { shown, h0, limit } = bounds()
    if (!shown) return
    if (e.key === 'Enter') {
      e.preventDefault()
      setHeight(null)
      return
    }
    const next = summaryHeightByKey(e.key, h0, limit)
    if (next === null) return
    e.preventDefault()
    setHeight(Math.round(next))
  }

  return (
    <>
      <div ref={slot} data-summary-slot data-summary-height={height ?? undefined} className="shrink-0">
        <SummaryPanel jobId={jobId} job={job} contentHeight={height} />
      </div>
      <div
        ref={separator}
        id="summary-resize"
        role="separator"
        tabIndex={reading.shown ? 0 : undefined}
        aria-orientation="horizontal"
        aria-controls="summary-panel"
        aria-valuemin={reading.shown ? SUMMARY_MIN_PX : undefined}
        aria-valuemax={reading.shown ? reading.max : undefined}
        aria-valuenow={reading.shown ? reading.now : undefined}
        title={t('detail.resize')}
        onMouseDown={onMouseDown}
        onDoubleClick={() => setHeight(null)}
        onKeyDown={onKeyDown}
        className={cn('group flex h-2 shrink-0 cursor-row-resize items-center rounded-sm px-4', BUTTON_RING)}
      >
        <div className="h-px w-full bg-border group-hover:h-0.5 group-hover:bg-emerald-400 group-focus-visible:h-0.5 group-focus-visible:bg-emerald-400" />
      </div>
    </>
  )
}

// Opened by keys (Enter on a queue row, its name or a search hit), the screen takes the focus itself: the
// control that opened it left the page with the screen it stood on. The screen's element is no control,
// so Space plays there, and it stands before the back button, one Tab away; a screen reader reads it by
// the file name. Opened by the pointer, the focus stays where the pointer leaves it, where Space plays too.
function useFocusOnOpening(screen: RefObject<HTMLElement | null>): void {
  // Read while the screen is first drawn, before the screen it replaces leaves the page.
  const [byKeys] = useState(focusCameByKeys)
  useEffect(() => {
    if (byKeys && focusIsLost()) screen.current?.focus()
  }, [byKeys, screen])
}

// Controls besides the fields that take Space themselves (a button presses, a box ticks) or keep it from
// playback (the separator).
const SPACE_TAKERS =
  'button, a[href], [role="button"], [role="checkbox"], [role="menuitem"], [role="menuitemcheckbox"], ' +
  '[role="menuitemradio"], [role="separator"], [role="switch"], [role="tab"]'

interface KeyTargets {
  find: { focusInput: () => void }
  replace: { open: () => void }
  edits: { undoShown: boolean; undo: () => Promise<void> }
}

// Window-wide keys while the screen is shown. A key a control has already taken (its default prevented)
// is not the screen's.
function useScreenKeys(targets: { current: KeyTargets }, player: { current: PlayerBarHandle | null }): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const command = (e.ctrlKey || e.metaKey) && !e.altKey
      if (command && e.code === 'KeyF') {
        e.preventDefault()
        targets.current.find.focusInput()
        return
      }
      if (command && e.code === 'KeyH') {
        e.preventDefault()
        targets.current.replace.open()
        return
      }
      // The undo of the latest change, as the speakers block's button does; a text field keeps its own.
      if (command && !e.shiftKey && e.code === 'KeyZ' && inTranscript(e.target) && !inField(e.target)) {
        e.preventDefault()
        if (targets.current.edits.undoShown) void targets.current.edits.undo()
        return
      }
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || inField(e.target)) return
      if (e.key === ' ') {
        if (takesSpace(e.target)) return
        player.current?.toggle()
      } else if (e.key === 'ArrowLeft') player.current?.jump(-JUMP_SECONDS)
      else if (e.key === 'ArrowRight') player.current?.jump(JUMP_SECONDS)
      else return
      e.preventDefault()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [targets, player])
}

function inTranscript(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('#transcript') !== null
}

function inField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  return target.isContentEditable || ['INPUT', 'SELECT', 'TEXTAREA'].includes(target.tagName)
}

function takesSpace(target: EventTarget | null): boolean {
  return target instanceof Element && target.matches(SPACE_TAKERS)
}
