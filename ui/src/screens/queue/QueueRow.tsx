// One row of the queue list: the note strip above a card with the row player, the speaker and preset
// choices (or chips while running), the status column, the actions and the progress bar. The row calls
// no command itself: every change goes through its callbacks.
import { Clock, FileText, LoaderCircle, Pencil, RotateCw, Users, X } from 'lucide-react'
import { memo, useEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from 'react'
import { useI18n } from '../../i18n/provider'
import { confirmDialog, type Job, type NoteColor, type Preset } from '../../lib/bridge'
import { useNow } from '../../lib/hooks'
import { cn } from '../../lib/cn'
import {
  audioFacts,
  durationText,
  errorKey,
  fileName,
  remainingEstimate,
  shortDateTime,
  timeStamp,
  type EstimateInputs,
} from '../../lib/format'
import { NOTE_LOOKS, noteColorOf } from '../../lib/note-colors'
import { RowPlayer } from '../../player/RowPlayer'
import { NoteStrip } from './NoteStrip'
import { ProgressBar } from './ProgressBar'
import { probeRender } from './probe'
import {
  backendTag,
  diarizationApplies,
  elapsedMs,
  presetName,
  progressBands,
  shortPresetName,
  speakerChoices,
  speakerLabel,
  stageKey,
  summaryWillRun,
  toneOf,
  type Tone,
} from './row-model'

export interface RowCallbacks {
  start: (id: string) => void
  stop: () => void
  remove: (id: string, shift: boolean, hasTranscript: boolean) => void
  setPreset: (id: string, presetId: string | null) => void
  setSpeakerCount: (id: string, count: number | null) => void
  setNote: (id: string, note: string | null, color: string | null) => void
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

export const LONG_PRESS_MS = 500
const LONG_PRESS_SLOP_PX = 6
// A press on these starts no long press, and a click on them does not reach the card.
const CONTROLS = 'button, select, input, textarea, a, [role="button"], [data-note-strip]'

// One, two or three dots, cycling every 400 ms.
function CyclingDots() {
  const [n, setN] = useState(1)
  useEffect(() => {
    const timer = setInterval(() => setN((v) => (v % 3) + 1), 400)
    return () => clearInterval(timer)
  }, [])
  return <span data-dots={n}>{'.'.repeat(n)}</span>
}

const DOT_PALE: Record<Tone, string> = { emerald: 'bg-emerald-100', sky: 'bg-sky-100', violet: 'bg-violet-100' }
const DOT_SOLID: Record<Tone, string> = { emerald: 'bg-emerald-500', sky: 'bg-sky-500', violet: 'bg-violet-500' }

// Four squares that light up one after another; emerald and sky by turns while both stages run at once.
function PhaseDots({ tone, alternate }: { tone: Tone; alternate: boolean }) {
  return (
    <span className="ml-1.5 inline-flex shrink-0 gap-0.5" aria-hidden>
      {[0, 1, 2, 3].map((i) => {
        const dotTone: Tone = alternate && i % 2 === 1 ? 'sky' : tone
        return (
          <span key={i} className={cn('relative size-1.5 rounded-[1px]', DOT_PALE[dotTone])}>
            <span
              className={cn('phase-dot absolute inset-0 rounded-[1px]', DOT_SOLID[dotTone])}
              style={{ animationDelay: `${i * 0.4}s` }}
            />
          </span>
        )
      })}
    </span>
  )
}

const PILL: Record<string, string> = {
  done: 'bg-emerald-100 text-emerald-800',
  queued: 'bg-amber-100 text-amber-800',
  canceled: 'bg-muted text-muted-foreground',
}

function Chip({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <span
      title={title}
      aria-label={title}
      className="inline-flex max-w-24 items-center gap-1 rounded-md border bg-muted/50 px-1.5 py-0.5 text-xs"
    >
      {icon}
      <span className="truncate">{children}</span>
    </span>
  )
}

const selectClass = cn(
  'h-7 max-w-28 appearance-none truncate rounded-md border bg-background pr-1.5 pl-6 text-xs outline-none',
  'focus-visible:ring-[3px] focus-visible:ring-ring disabled:opacity-50',
)

export const QueueRow = memo(function QueueRow(props: QueueRowProps) {
  const { job, busy, presets, summaryInstalled, diarization, backend, estimate, canStart } = props
  const { selectionMode, selected, callbacks } = props
  const { t, lang } = useI18n()
  probeRender('row', job.id)
  const running = job.status === 'running'
  const now = useNow(running)
  const [stopping, setStopping] = useState(false)
  const [editing, setEditing] = useState(false)
  const [editText, setEditText] = useState('')
  const [editColor, setEditColor] = useState<NoteColor>('amber')
  const editingRef = useRef(false)
  const noteButton = useRef<HTMLButtonElement>(null)
  const press = useRef<{ timer: ReturnType<typeof setTimeout>; x: number; y: number } | null>(null)
  const longPressed = useRef(false)

  useEffect(() => {
    if (!running) setStopping(false)
  }, [running])

  const stopPress = () => {
    if (press.current) clearTimeout(press.current.timer)
    press.current = null
  }
  useEffect(() => stopPress, [])

  // ---- derived values ----
  const diarizes = diarizationApplies(diarization, job)
  const parallel = estimate.parallel && diarizes
  const summarizes = summaryWillRun(job, summaryInstalled)
  const tone = toneOf(job, parallel)
  const name = fileName(job.sourcePath)
  const subtitle = job.errorCode ? t(errorKey(job.errorCode)) : audioFacts(lang, job).join(' · ')
  const subtitleTitle = job.errorMessage || subtitle
  const stamp = shortDateTime(lang, job.recordedAt ?? job.createdAt)
  const speakers = speakerLabel(t, job.speakerCount)
  const preset = presetName(t, presets, job.presetId)
  const progress = job.progress ?? 0

  // ---- pointer rules of the card ----
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || selectionMode || running) return
    if ((e.target as Element).closest(CONTROLS)) return
    stopPress()
    const timer = setTimeout(() => {
      press.current = null
      longPressed.current = true
      callbacks.enterSelection(job.id)
    }, LONG_PRESS_MS)
    press.current = { timer, x: e.clientX, y: e.clientY }
  }
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current
    if (p && (Math.abs(e.clientX - p.x) > LONG_PRESS_SLOP_PX || Math.abs(e.clientY - p.y) > LONG_PRESS_SLOP_PX)) {
      stopPress()
    }
  }
  const activate = () => {
    if (selectionMode) {
      if (!running) callbacks.toggleSelection(job.id)
    } else {
      callbacks.open(job.id)
    }
  }
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if ((e.target as Element).closest(CONTROLS)) return
    if (longPressed.current) {
      longPressed.current = false
      return
    }
    activate()
  }

  // ---- the note editor ----
  const openEditor = () => {
    setEditText(job.note ?? '')
    setEditColor(noteColorOf(job.noteColor))
    editingRef.current = true
    setEditing(true)
  }
  const closeEditor = (keyboard: boolean) => {
    editingRef.current = false
    setEditing(false)
    if (keyboard) requestAnimationFrame(() => noteButton.current?.focus())
  }
  const saveNote = (keyboard: boolean) => {
    if (!editingRef.current) return
    closeEditor(keyboard)
    const text = editText.trim()
    const stored = job.note ?? ''
    const storedColor = job.noteColor ?? 'amber'
    if (text !== stored || (text !== '' && editColor !== storedColor)) {
      callbacks.setNote(job.id, text === '' ? null : text, text === '' ? null : editColor)
    }
  }
  const discardNote = () => {
    setEditText(job.note ?? '')
    closeEditor(true)
  }
  const stripColor = editing ? editColor : noteColorOf(job.noteColor)
  const hasNote = job.note !== null && job.note !== ''

  // ---- actions ----
  const startDisabled = busy || !canStart
  const startTitle = canStart ? undefined : t('queue.noModel')
  const rerun = async () => {
    const ok = await confirmDialog(t('row.rerunMessage', { name }), {
      title: t('row.rerunTitle'),
      kind: 'warning',
      okLabel: t('row.rerunOk'),
      cancelLabel: t('row.rerunCancel'),
    })
    if (ok) callbacks.start(job.id)
  }

  const label = t(stageKey(job, parallel))
  const tag = backend ? backendTag(backend) : null
  const elapsed = elapsedMs(job, now)
  const left = remainingEstimate(job, now, estimate, parallel)

  return (
    <div data-row={job.id} data-status={job.status}>
      {(editing || hasNote) && (
        <NoteStrip
          note={job.note}
          color={stripColor}
          editing={editing}
          text={editText}
          onText={setEditText}
          onColor={setEditColor}
          onOpen={openEditor}
          onSave={saveNote}
          onDiscard={discardNote}
        />
      )}
      <div
        role="group"
        tabIndex={0}
        aria-label={name}
        aria-selected={selectionMode ? selected : undefined}
        data-card
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={stopPress}
        onPointerLeave={stopPress}
        onPointerCancel={stopPress}
        onClick={onClick}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return
          if (e.key === 'Enter') {
            e.preventDefault()
            activate()
          } else if (e.key === ' ') {
            e.preventDefault()
            if (selectionMode) activate()
            else if (!running) callbacks.enterSelection(job.id)
          }
        }}
        className={cn(
          'relative flex min-h-[76px] items-center gap-3 rounded-lg border bg-card py-2 pr-2 pl-3 outline-none',
          'focus-visible:ring-[3px] focus-visible:ring-ring',
          (editing || hasNote) && 'rounded-t-none',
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
            onChange={() => callbacks.toggleSelection(job.id)}
          />
        )}
        <RowPlayer
          jobId={job.id}
          durationMs={job.durationMs}
          name={name}
          subtitle={subtitle}
          subtitleTitle={subtitleTitle}
          subtitleError={Boolean(job.errorCode)}
          stamp={stamp}
          onOpen={() => callbacks.open(job.id)}
        />

        <div className="flex shrink-0 items-center gap-1.5">
          {running ? (
            <>
              {diarizes && (
                <Chip icon={<Users className="size-3" />} title={`${t('row.speakersTitle')}: ${speakers}`}>
                  {speakers}
                </Chip>
              )}
              {summarizes && (
                <Chip icon={<FileText className="size-3" />} title={`${t('row.preset')}: ${preset}`}>
                  {shortPresetName(preset)}
                </Chip>
              )}
            </>
          ) : (
            <>
              <label className="relative">
                <Users className="pointer-events-none absolute top-1/2 left-1.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
                <select
                  data-control="speakers"
                  className={selectClass}
                  disabled={!diarization}
                  title={diarization ? `${t('row.speakersTitle')}: ${speakers}` : t('row.speakersDisabled')}
                  aria-label={diarization ? `${t('row.speakersTitle')}: ${speakers}` : t('row.speakersDisabled')}
                  value={job.speakerCount === null ? '' : String(job.speakerCount)}
                  onChange={(e) => {
                    const v = e.currentTarget.value
                    callbacks.setSpeakerCount(job.id, v === '' ? null : Number(v))
                  }}
                >
                  <option value="0">{t('speaker.off')}</option>
                  <option value="">{t('speaker.inherit')}</option>
                  {speakerChoices(job.speakerCount).map((n) => (
                    <option key={n} value={String(n)}>
                      {n}
                    </option>
                  ))}
                </select>
              </label>
              <label className="relative">
                <FileText className="pointer-events-none absolute top-1/2 left-1.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
                <select
                  data-control="preset"
                  className={selectClass}
                  disabled={!summaryInstalled}
                  title={summaryInstalled ? `${t('row.preset')}: ${preset}` : t('row.presetDisabledHint')}
                  aria-label={summaryInstalled ? `${t('row.preset')}: ${preset}` : t('row.presetDisabledHint')}
                  value={job.presetId ?? ''}
                  onChange={(e) => {
                    const v = e.currentTarget.value
                    callbacks.setPreset(job.id, v === '' ? null : v)
                  }}
                >
                  <option value="">{t('row.presetOff')}</option>
                  {presets.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                    </option>
                  ))}
                </select>
              </label>
            </>
          )}
        </div>

        {running ? (
          <div className="flex w-[280px] max-w-[300px] min-w-[200px] shrink-0 flex-col gap-0.5 text-xs" data-status-column>
            <div className="flex min-w-0 items-center gap-1.5">
              {elapsed !== null && <span className="font-mono tabular-nums">{timeStamp(elapsed)}</span>}
              <LoaderCircle className="size-3.5 shrink-0 animate-spin text-muted-foreground" aria-hidden />
              <span className="min-w-0 truncate" title={tag ? `${label} (${tag})` : label} data-stage>
                {label}
                {tag && (
                  <>
                    {' '}
                    <span className={tag === 'CPU' ? 'text-amber-600' : 'text-emerald-600'}>({tag})</span>
                  </>
                )}
              </span>
              <PhaseDots tone={tone} alternate={parallel && tone === 'emerald'} />
            </div>
            <div className="flex items-center gap-1 text-muted-foreground" data-estimate>
              {left !== null ? (
                <>
                  <Clock className="size-3" aria-hidden />
                  {t('eta.remaining', { time: durationText(lang, left) })}
                </>
              ) : (
                <span>
                  {t(job.stage === null ? 'stage.prepare' : 'eta.working')}
                  <CyclingDots />
                </span>
              )}
            </div>
          </div>
        ) : (
          <div className="flex w-[120px] shrink-0 items-center" data-status-column>
            <span
              className={cn(
                'inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium',
                PILL[job.status] ?? 'bg-red-100 text-red-800',
              )}
            >
              {t(`status.${job.status}`)}
              {job.status === 'done' && job.startedAt !== null && job.finishedAt !== null && (
                <span className="font-normal opacity-80">{timeStamp(job.finishedAt - job.startedAt)}</span>
              )}
            </span>
          </div>
        )}

        <div className="flex min-w-48 shrink-0 items-center justify-end gap-1">
          {running ? (
            <button
              type="button"
              data-action="stop"
              disabled={stopping}
              onClick={() => {
                setStopping(true)
                callbacks.stop()
              }}
              className="h-7 rounded-md bg-red-600 px-2.5 text-xs font-medium text-white outline-none hover:bg-red-700 focus-visible:ring-[3px] focus-visible:ring-red-300 disabled:opacity-60"
            >
              {stopping ? t('action.stopping') : t('row.stop')}
            </button>
          ) : job.status === 'done' ? (
            <button
              type="button"
              data-action="rerun"
              disabled={startDisabled}
              title={startTitle}
              onClick={() => void rerun()}
              className="inline-flex h-7 items-center gap-1 rounded-md bg-emerald-600 px-2.5 text-xs font-medium text-white outline-none hover:bg-emerald-700 focus-visible:ring-[3px] focus-visible:ring-emerald-300 disabled:opacity-50"
            >
              <RotateCw className="size-3.5" aria-hidden />
              {t('row.rerun')}
            </button>
          ) : (
            <button
              type="button"
              data-action="start"
              disabled={startDisabled}
              title={startTitle}
              onClick={() => callbacks.start(job.id)}
              className="h-7 rounded-md border border-emerald-600 px-2.5 text-xs font-medium text-emerald-700 outline-none hover:bg-emerald-50 focus-visible:ring-[3px] focus-visible:ring-emerald-300 disabled:opacity-50"
            >
              {t('row.start')}
            </button>
          )}
          <button
            ref={noteButton}
            type="button"
            data-action="note"
            title={t('row.note')}
            aria-label={t('row.note')}
            onClick={openEditor}
            className={cn(
              'inline-flex size-7 items-center justify-center rounded-md outline-none hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring',
              hasNote || editing ? NOTE_LOOKS[stripColor].icon : 'text-muted-foreground',
            )}
          >
            <Pencil className="size-3.5" />
          </button>
          <button
            type="button"
            data-action="remove"
            title={t('row.removeHint')}
            aria-label={t('row.removeHint')}
            disabled={running}
            onClick={(e) => callbacks.remove(job.id, e.shiftKey, job.hasTranscript)}
            className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground outline-none hover:bg-muted hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring disabled:opacity-40"
          >
            <X className="size-4" />
          </button>
        </div>
        <ProgressBar
          bands={progressBands(job, { parallel, diarizes, summarizes })}
          progress={progress}
          running={running}
          done={job.status === 'done'}
          tone={tone}
        />
      </div>
    </div>
  )
})
