// A paragraph's text corrected in place. Its Edit button (shown on hover and focus), a double click on
// its text or Enter on the focused paragraph turns its segments into text fields, one per segment beside
// its time; Ctrl+Enter or Save stores every changed field as one change, Escape or Cancel leaves it, and
// the focus comes back to the paragraph. A field emptied removes its segment. The player plays on; a
// field's time seeks there. One paragraph is open at a time, its drafts kept while its row is out of
// view; a refused save keeps the fields as they are and says why.
import { Pencil } from 'lucide-react'
import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react'
import { Button } from '../../../components/ui/button'
import { useI18n } from '../../../i18n/provider'
import { rejection, type Segment } from '../../../lib/bridge'
import { cn } from '../../../lib/cn'
import { timeStamp } from '../../../lib/format'
import { BUTTON_RING, FIELD_RING } from '../../../lib/rings'
import type { TranscriptEdits } from '../edits'
import type { Paragraph } from '../model'

// The most characters a segment's text may have (the back end refuses more).
export const SEGMENT_TEXT_MAX_CHARS = 100_000

// The paragraph open for editing, as it was read when it was opened.
interface Open {
  startMs: number // the paragraph's start, which finds its row
  first: number // the place of its first segment in the transcript's list
  times: number[] // each segment's start
  from: string[] // each segment's text as read
  drafts: string[]
  error: string | null
  saving: boolean
}

export function useParagraphEditor(segments: readonly Segment[] | undefined, edits: TranscriptEdits, onOpen: () => void) {
  const [open, setOpen] = useState<Open | null>(null)
  const latest = useRef(open)
  latest.current = open
  // The open editor's first field, which takes the focus when another paragraph is asked for meanwhile.
  const firstField = useRef<HTMLTextAreaElement | null>(null)

  const changed = (o: Open) => o.drafts.some((d, i) => d !== o.from[i])

  const openParagraph = useCallback(
    (p: Paragraph) => {
      const current = latest.current
      if (current !== null && current.startMs !== p.startMs && changed(current)) {
        firstField.current?.focus()
        return
      }
      if (!segments || current?.startMs === p.startMs) return
      const list = segments.slice(p.firstSegment, p.firstSegment + p.segmentCount)
      setOpen({
        startMs: p.startMs,
        first: p.firstSegment,
        times: list.map((s) => s.startMs),
        from: list.map((s) => s.text),
        drafts: list.map((s) => s.text),
        error: null,
        saving: false,
      })
      onOpen()
    },
    [segments, onOpen],
  )

  const cancel = useCallback(() => {
    const current = latest.current
    if (current === null) return
    setOpen(null)
    edits.focusText(current.startMs)
  }, [edits])

  const save = useCallback(async () => {
    const current = latest.current
    if (current === null || current.saving) return
    const changes = current.drafts
      .map((to, i) => ({ index: current.first + i, from: current.from[i], to }))
      .filter((e) => e.to !== e.from)
    if (changes.length === 0) {
      cancel()
      return
    }
    setOpen({ ...current, saving: true, error: null })
    const refused = await edits.editText(current.startMs, changes)
    if (refused === null) {
      setOpen(null)
      edits.focusText(current.startMs)
    } else {
      setOpen((o) => (o === null ? o : { ...o, saving: false, error: refused }))
    }
  }, [edits, cancel])

  return {
    open,
    firstField,
    // Text typed and not yet saved.
    unsaved: open !== null && changed(open),
    isOpen: (p: Paragraph) => open !== null && open.startMs === p.startMs,
    openParagraph,
    setDraft: (index: number, text: string) =>
      setOpen((o) => (o === null ? o : { ...o, drafts: o.drafts.map((d, i) => (i === index ? text : d)) })),
    save,
    cancel,
  }
}

export type ParagraphEditorState = ReturnType<typeof useParagraphEditor>

// The Edit button of a paragraph row: a Tab stop only with the row's, seen on hover and focus.
export function EditButton({ p, tabStop, onOpen }: { p: Paragraph; tabStop: boolean; onOpen: () => void }) {
  const { t } = useI18n()
  return (
    <Button
      variant="ghost"
      size="xs"
      data-edit-paragraph
      tabIndex={tabStop ? 0 : -1}
      aria-label={t('edit.editAt', { time: timeStamp(p.startMs) })}
      title={t('edit.editAt', { time: timeStamp(p.startMs) })}
      onClick={(e) => {
        e.stopPropagation()
        onOpen()
      }}
      className="self-start opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 focus-visible:opacity-100"
    >
      <Pencil aria-hidden />
      {t('edit.edit')}
    </Button>
  )
}

// The open paragraph's fields, one per segment beside its time, with Save and Cancel.
export function ParagraphEditor({ editor, onSeek }: { editor: ParagraphEditorState; onSeek: (ms: number) => void }) {
  const { t } = useI18n()
  const open = editor.open!
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.nativeEvent.isComposing) return
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault()
      void editor.save()
    } else if (e.key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      editor.cancel()
    }
  }
  const error = open.error === null ? null : rejection.isTranscriptChanged(open.error) ? t('edit.stale') : open.error
  return (
    // Clicks inside do not play from the paragraph.
    <div
      data-editor
      role="group"
      aria-label={t('edit.editAt', { time: timeStamp(open.startMs) })}
      aria-describedby="edit-keys"
      className="flex min-w-0 flex-1 flex-col gap-1.5"
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={onKeyDown}
    >
      {open.drafts.map((draft, i) => (
        <div key={i} className="flex items-start gap-2">
          <button
            type="button"
            data-seek={open.times[i]}
            title={t('edit.seek', { time: timeStamp(open.times[i]) })}
            aria-label={t('edit.seek', { time: timeStamp(open.times[i]) })}
            onClick={() => onSeek(open.times[i])}
            className={cn(
              'mt-1 shrink-0 rounded px-1 font-mono text-xs text-muted-foreground tabular-nums hover:bg-muted',
              BUTTON_RING,
            )}
          >
            {timeStamp(open.times[i])}
          </button>
          <SegmentField
            value={draft}
            label={t('edit.field', { time: timeStamp(open.times[i]) })}
            fieldRef={i === 0 ? editor.firstField : undefined}
            autoFocus={i === 0}
            disabled={open.saving}
            onChange={(text) => editor.setDraft(i, text)}
          />
        </div>
      ))}
      {error !== null && (
        <p role="alert" data-edit-error className="text-xs break-words text-red-600">
          {error}
        </p>
      )}
      {/* Held at the bottom of the transcript's view while the fields reach below it: a short window
          keeps Save and Cancel in sight above the player bar. */}
      <div className="sticky bottom-0 z-10 flex flex-wrap items-center gap-2 bg-background py-0.5">
        <Button size="xs" data-edit-save disabled={open.saving} onClick={() => void editor.save()}>
          {t('edit.save')}
        </Button>
        <Button size="xs" variant="outline" data-edit-cancel onClick={editor.cancel}>
          {t('action.cancel')}
        </Button>
        <span id="edit-keys" className="text-xs text-muted-foreground">
          {t('edit.keys')}
        </span>
      </div>
    </div>
  )
}

// A text field that grows with its text.
function SegmentField(props: {
  value: string
  label: string
  fieldRef?: { current: HTMLTextAreaElement | null }
  autoFocus: boolean
  disabled: boolean
  onChange: (text: string) => void
}) {
  const { value, label, fieldRef, autoFocus, disabled, onChange } = props
  const own = useRef<HTMLTextAreaElement | null>(null)
  useLayoutEffect(() => {
    const el = own.current
    if (!el) return
    el.style.height = 'auto'
    el.style.height = `${el.scrollHeight + 2}px`
  }, [value])
  return (
    <textarea
      ref={(el) => {
        own.current = el
        if (fieldRef) fieldRef.current = el
      }}
      value={value}
      rows={1}
      maxLength={SEGMENT_TEXT_MAX_CHARS}
      aria-label={label}
      autoFocus={autoFocus}
      readOnly={disabled}
      onChange={(e) => onChange(e.currentTarget.value)}
      className={cn(
        'min-w-0 flex-1 resize-none overflow-hidden rounded-md border bg-background px-2 py-1 text-sm leading-relaxed',
        FIELD_RING,
      )}
    />
  )
}
