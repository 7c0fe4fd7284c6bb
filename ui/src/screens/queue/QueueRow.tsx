// One row of the queue list: the note strip above a card with the row player, the speaker and preset
// choices (or chips while running), the status column, the actions and the progress bar. The row calls
// no command itself: every change goes through its callbacks, and a change the back end refused shows
// its failure under the card.
import { memo, useCallback, useEffect, useMemo, useState } from 'react'
import { useI18n } from '../../i18n/provider'
import type { Job, Preset } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { reportFailure } from '../../lib/failure'
import { audioFacts, errorKey, jobName, shortDateTime, type EstimateInputs } from '../../lib/format'
import { useNow } from '../../lib/hooks'
import { NOTE_LOOKS, noteColorOf } from '../../lib/note-colors'
import { RowPlayer } from '../../player/RowPlayer'
import { FailureLine, useFailure } from './failure'
import { NoteStrip } from './NoteStrip'
import { ProgressBar } from './ProgressBar'
import { probeRender } from './probe'
import { RowActions } from './RowActions'
import { RowChips, RowChoices } from './RowChoices'
import { RunningStatus, StatusPill } from './RowStatus'
import { diarizationApplies, progressBands, summaryWillRun, toneOf } from './row-model'
import { useNoteEditor } from './useNoteEditor'
import { useRowActivation } from './useRowActivation'

// The row's callbacks; those that run a command settle when it has answered and reject with its text.
export interface RowCallbacks {
  start: (id: string) => Promise<void>
  stop: () => Promise<void>
  remove: (id: string, shift: boolean, hasTranscript: boolean) => Promise<void>
  setPreset: (id: string, presetId: string | null) => Promise<void>
  setSpeakerCount: (id: string, count: number | null) => Promise<void>
  setNote: (id: string, note: string | null, color: string | null) => Promise<void>
  open: (id: string) => void
  toggleSelection: (id: string) => void
  enterSelection: (id: string) => void
}

export interface QueueRowProps {
  job: Job
  busy: boolean
  presets: Preset[]
  summaryInstalled: boolean
  diarization: boolean
  backend: string | null
  estimate: EstimateInputs
  canStart: boolean
  selectionMode: boolean
  selected: boolean
  callbacks: RowCallbacks
}

// A refused stop shows nothing and the button keeps reading "stopping" until the job leaves `running`:
// the next snapshot shows whether it still runs.
const stopRefused = reportFailure('stop_current')

export const QueueRow = memo(function QueueRow(props: QueueRowProps) {
  const { job, busy, presets, summaryInstalled, diarization, backend, estimate, canStart } = props
  const { selectionMode, selected, callbacks } = props
  const { t, lang } = useI18n()
  probeRender('row', job.id)
  const running = job.status === 'running'
  const now = useNow(running)
  const [stopping, setStopping] = useState(false)
  const failure = useFailure()
  const { clear, report } = failure
  const note = useNoteEditor(job, callbacks.setNote, useMemo(() => ({ clear, report }), [clear, report]))

  useEffect(() => {
    if (!running) setStopping(false)
  }, [running])

  // Every command of the row: the last failure goes when the next attempt starts.
  const attempt = useCallback(
    (run: () => Promise<void>) => {
      clear()
      run().catch(report)
    },
    [clear, report],
  )

  const diarizes = diarizationApplies(diarization, job)
  const parallel = estimate.parallel && diarizes
  const summarizes = summaryWillRun(job, summaryInstalled)
  const tone = toneOf(job, parallel)
  const name = jobName(job)
  const subtitle = job.errorCode ? t(errorKey(job.errorCode)) : audioFacts(lang, job).join(' · ')
  const stamp = shortDateTime(lang, job.recordedAt ?? job.createdAt)

  const { enterSelection, toggleSelection, open } = callbacks
  const cardHandlers = useRowActivation({ jobId: job.id, running, selectionMode, open, toggleSelection, enterSelection })

  const stripColor = note.editing ? note.color : noteColorOf(job.noteColor)
  const hasNote = job.note !== null && job.note !== ''

  return (
    <div data-row={job.id} data-status={job.status}>
      {(note.editing || hasNote) && (
        <NoteStrip
          note={job.note}
          color={stripColor}
          editing={note.editing}
          text={note.text}
          onText={note.setText}
          onColor={note.setColor}
          onOpen={note.open}
          onSave={note.save}
          onDiscard={note.discard}
        />
      )}
      <div
        role="group"
        tabIndex={0}
        aria-label={name}
        aria-selected={selectionMode ? selected : undefined}
        data-card
        {...cardHandlers}
        className={cn(
          // Where the row is short of room (twice the text size), its parts wrap onto further lines.
          'relative flex min-h-[76px] scroll-my-2 flex-wrap items-center gap-3 rounded-lg border bg-card py-2 pr-2 pl-3 outline-none',
          'focus-visible:ring-[3px] focus-visible:ring-ring',
          (note.editing || hasNote) && 'rounded-t-none',
          selected && selectionMode
            ? 'border-emerald-500 bg-emerald-50/70'
            : running
              ? 'row-running overflow-hidden'
              : job.status === 'done'
                ? 'border-emerald-200/70 bg-emerald-50/30'
                : undefined,
        )}
      >
        {running && !(selected && selectionMode) && (
          <div className="pointer-events-none absolute inset-0 overflow-hidden rounded-[inherit]" aria-hidden>
            <div className="animate-row-wave absolute inset-y-0 w-1/2 bg-gradient-to-r from-transparent via-emerald-100/50 to-transparent" />
          </div>
        )}
        {selectionMode && (
          <input
            type="checkbox"
            className="size-4 shrink-0 accent-emerald-600"
            checked={selected}
            disabled={running}
            aria-label={name}
            onClick={(e) => e.stopPropagation()}
            onChange={() => toggleSelection(job.id)}
          />
        )}
        <RowPlayer
          jobId={job.id}
          durationMs={job.durationMs}
          name={name}
          subtitle={subtitle}
          subtitleTitle={job.errorMessage || subtitle}
          subtitleError={Boolean(job.errorCode)}
          stamp={stamp}
          onOpen={() => open(job.id)}
        />

        <div className="flex shrink-0 items-center gap-1.5">
          {running ? (
            <RowChips job={job} presets={presets} diarizes={diarizes} summarizes={summarizes} />
          ) : (
            <RowChoices
              job={job}
              presets={presets}
              diarization={diarization}
              summaryInstalled={summaryInstalled}
              onSpeakerCount={(count) => attempt(() => callbacks.setSpeakerCount(job.id, count))}
              onPreset={(presetId) => attempt(() => callbacks.setPreset(job.id, presetId))}
            />
          )}
        </div>

        {running ? (
          <RunningStatus job={job} now={now} backend={backend} estimate={estimate} parallel={parallel} tone={tone} />
        ) : (
          <StatusPill job={job} />
        )}

        <RowActions
          job={job}
          name={name}
          stopping={stopping}
          startDisabled={busy || !canStart}
          modelReady={canStart}
          noteIconClass={hasNote || note.editing ? NOTE_LOOKS[stripColor].icon : 'text-muted-foreground'}
          noteButtonRef={note.buttonRef}
          onStart={() => attempt(() => callbacks.start(job.id))}
          onStop={() => {
            setStopping(true)
            callbacks.stop().catch(stopRefused)
          }}
          onNote={note.open}
          onRemove={(shift) => attempt(() => callbacks.remove(job.id, shift, job.hasTranscript))}
        />
        <ProgressBar
          bands={progressBands(job, { parallel, diarizes, summarizes })}
          progress={job.progress ?? 0}
          running={running}
          done={job.status === 'done'}
          tone={tone}
        />
      </div>
      <FailureLine text={failure.text} className="px-3 pt-1" />
    </div>
  )
})
