// The job detail screen: one recording's result to read, search, correct and export. From the top: the
// header (back, file name, export, open folder), the note strip, the summary panel with the separator that
// sizes it, the find bar and the results by meaning, the transcript (errors, speakers, paragraphs) and
// the player bar. Keys while it is shown: Ctrl+F finds, Ctrl+H opens the replace field, Ctrl+Z in the
// transcript (outside a text field) undoes the latest change to it, Space plays or pauses where the focus
// is on no control (a focused button takes Space itself), the left and right arrows jump 5 s (all in
// screenKeys.ts; the transcript's own keys are in Transcript.tsx); the arrows, Home, End and Enter move the
// focused summary separator. Opened by keys, the screen takes the focus itself, since the control that
// opened it is gone: Space plays from there, and Tab goes on to the back button.
//
// Its parts: the header (DetailHeader.tsx), the summary's separator (SummaryArea.tsx), what stands above
// the paragraphs (AboveTranscript.tsx), the paragraphs and where they stand (paragraphs.ts), the player's time
// and following playback (follow.ts).
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { useEffect, useMemo, useRef } from 'react'
import { useI18n } from '../../i18n/provider'
import { confirmDialog, type Job } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { useFocusReturn } from '../../lib/focus'
import { REGION_RING } from '../../lib/rings'
import { NOTE_LOOKS, noteColorOf } from '../../lib/note-colors'
import { queries, queryKeys } from '../../lib/queries'
import { PlayerBar } from '../../player/PlayerBar'
import { AboveTranscript } from './AboveTranscript'
import { DetailHeader, TITLE_ID } from './DetailHeader'
import { LiveText } from './LiveText'
import { useExport } from './Export'
import { FindBar } from './Find'
import { SensePanel } from './SensePanel'
import { useFind } from './useFind'
import { useFollowPlayback, usePlaybackPlace } from './follow'
import { speakerList } from './model'
import { useParagraphs } from './paragraphs'
import { useParagraphEditor } from './edit/ParagraphEditor'
import { ReplaceBar, ReplaceToggle, useReplace } from './edit/ReplaceBar'
import { useTranscriptEdits } from './edits'
import { useFocusOnOpening, useScreenKeys } from './screenKeys'
import { SummaryArea } from './SummaryArea'
import { Transcript } from './Transcript'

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

export function DetailScreen({ jobId, job, exportSummary, startMs, onBack }: DetailScreenProps) {
  const { t } = useI18n()
  const client = useQueryClient()
  useFocusReturn()
  const screen = useRef<HTMLDivElement>(null)
  useFocusOnOpening(screen)
  const detail = useQuery(queries.job(jobId))
  const summary = useQuery(queries.summary(jobId))
  // A detail that can no longer be read (the job was removed meanwhile, say) shows only its error.
  const loaded = detail.isError ? undefined : detail.data
  const record = loaded?.job
  const segments = loaded?.segments
  const { paragraphs, placed } = useParagraphs(segments)
  const speakers = useMemo(() => speakerList(segments ?? []), [segments])
  const place = usePlaybackPlace(jobId)
  const { restored, player } = place

  // A job that leaves the queue's list was removed: its detail is read again, and so shows it gone.
  const listed = job !== undefined
  const wasListed = useRef(listed)
  useEffect(() => {
    if (wasListed.current && !listed) void client.invalidateQueries({ queryKey: queryKeys.job(jobId) })
    wasListed.current = listed
  }, [client, jobId, listed])

  const find = useFind({ jobId, paragraphs: placed, reveal: place.reveal })
  const exporter = useExport(jobId, exportSummary)
  const edits = useTranscriptEdits(jobId)
  // Editing a paragraph keeps the view where it is while playback goes on.
  const editor = useParagraphEditor(segments, edits, place.stopFollowing)
  const replace = useReplace({ jobId, find, paragraphs, edits })
  const { current, onParagraph } = useFollowPlayback(place, paragraphs)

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

  // Until its transcript is stored, a running job shows the text recognised so far.
  const live = record?.status === 'running' && record.stage !== 'summarize'
  const noteLook = NOTE_LOOKS[noteColorOf(record?.noteColor)]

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
      <DetailHeader record={record} exporter={exporter} hasSummary={summary.data != null} onBack={() => void leave()} />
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
        <LiveText jobId={jobId} onPlay={place.onPlayFrom} />
      ) : (
        <Transcript
          labelledBy={TITLE_ID}
          above={
            <AboveTranscript
              detail={detail}
              record={record}
              empty={paragraphs.length === 0}
              speakers={speakers}
              edits={edits}
            />
          }
          paragraphs={paragraphs}
          placed={placed}
          speakers={speakers}
          edits={edits}
          editor={editor}
          onSeek={place.onSeek}
          current={current}
          ringed={find.ringed}
          marked={find.markedWords}
          onParagraph={onParagraph}
          onBrowse={place.stopFollowing}
          onScroller={place.onScroller}
          restoreTopMs={restored?.topMs ?? null}
          onTop={place.onTop}
        />
      )}
      {record && (
        <PlayerBar
          ref={player}
          jobId={jobId}
          durationMs={record.durationMs}
          startMs={restored?.playMs ?? startMs}
          onTime={place.onTime}
          onPlay={() => place.setFollow(true)}
        />
      )}
    </div>
  )
}
