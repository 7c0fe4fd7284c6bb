// Speaker editing on the job detail screen: the speakers block (a chip per speaker with its name input
// and drag handle, the undo button, the drag hint), merging by dragging one chip onto another, and the
// speaker selector of a paragraph row. A refused edit shows nothing: the screen keeps what it showed (a
// refused rename leaves its text in the input). After an undo the focus goes to the item whose edit was
// undone, once the job has been read again: a speaker's name here, a paragraph's selector by the
// transcript (Transcript.tsx), which draws the paragraph and brings it into view wherever it lies.
//
// Merging by keys: the drag handle is a button. Enter or Space on it takes its speaker up (the chip looks
// dragged); the left and right arrows move between the handles, and Enter or Space on another speaker's
// handle merges the speaker taken up into that one. Escape, the same handle again or the focus leaving
// the block puts it down. When the merge takes the handles away (one speaker is left) the focus goes to
// the name input of the speaker merged into.
import { GripVertical, Undo2 } from 'lucide-react'
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent as ReactFocusEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react'
import { focusLeft } from '../../components/menu'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { focusIsLost } from '../../lib/focus'
import { BUTTON_RING, FIELD_RING } from '../../lib/rings'
import { cn } from '../../lib/cn'
import type { TranscriptEdits } from './edits'
import {
  DROP_FLIGHT_MS,
  MERGE_DELAY_MS,
  dragActive,
  keptOrder,
  speakerLook,
  speakerName,
  walkOptions,
  type Paragraph,
} from './model'

// ---- the block ------------------------------------------------------------------------------------------

interface Drag {
  source: string
  x: number
  y: number
  // The pointer's latest position.
  px: number
  py: number
  active: boolean
  merging: boolean
}

// Where the focus is in the block: the element and the speaker of its chip (none for the undo button).
interface FocusIn {
  el: HTMLElement
  label: string | null
}

export function SpeakersBlock({ speakers, edits }: { speakers: string[]; edits: TranscriptEdits }) {
  const { t } = useI18n()
  const [dragging, setDragging] = useState<string | null>(null)
  const [target, setTarget] = useState<string | null>(null)
  const drag = useRef<Drag | null>(null)
  const floating = useRef<HTMLDivElement>(null)
  const ending = useRef<(() => void) | null>(null)
  const shownName = (label: string) => speakerName(label, (n) => t('speaker.label', { n }))
  // The speaker taken up by keys for a merge (while it is still there), and the handle with the focus
  // (the drop target then).
  const [pickedLabel, setPicked] = useState<string | null>(null)
  const picked = pickedLabel !== null && speakers.includes(pickedLabel) ? pickedLabel : null
  const [handleFocus, setHandleFocus] = useState<string | null>(null)
  const section = useRef<HTMLElement>(null)
  const focusIn = useRef<FocusIn | null>(null)

  // A drag still running when the block goes away ends with it.
  useEffect(() => () => ending.current?.(), [])

  // The speakers changed and took the control holding the focus with them (a merge took the handles away):
  // that speaker's chip takes it, on its handle if it has one, else on its name input.
  useLayoutEffect(() => {
    const at = focusIn.current
    if (at === null || at.label === null || at.el.isConnected || !focusIsLost()) return
    const chip = section.current?.querySelector(`[data-speaker="${CSS.escape(at.label)}"]`)
    chip?.querySelector<HTMLElement>('[data-drag-handle], input')?.focus()
  }, [speakers])

  // A merge moves the focus's place to the speaker merged into, whose chip stays.
  const merge = (source: string, into: string) => {
    if (focusIn.current?.label === source) focusIn.current.label = into
    void edits.merge(source, into)
  }

  const onHandleKey = (label: string, e: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault()
      const handles = Array.from(section.current?.querySelectorAll<HTMLElement>('[data-drag-handle]') ?? [])
      handles[handles.indexOf(e.currentTarget) + (e.key === 'ArrowRight' ? 1 : -1)]?.focus()
    } else if (e.key === 'Escape' && picked !== null) {
      e.preventDefault()
      e.stopPropagation()
      setPicked(null)
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault()
      if (picked === null) setPicked(label)
      else if (picked === label) setPicked(null)
      else {
        setPicked(null)
        merge(picked, label)
      }
    }
  }

  const place = (x: number, y: number) => {
    const el = floating.current
    if (el) el.style.transform = `translate(${x}px, ${y}px) translate(-50%, -50%)`
  }

  const onHandleDown = (label: string, e: ReactPointerEvent) => {
    if (e.button !== 0 || drag.current) return
    e.preventDefault()
    setPicked(null)
    const [x, y] = [e.clientX, e.clientY]
    drag.current = { source: label, x, y, px: x, py: y, active: false, merging: false }
    const body = document.body.style
    const before = { cursor: body.cursor, userSelect: body.userSelect }
    body.cursor = 'grabbing'
    body.userSelect = 'none'

    const chipAt = (x: number, y: number): string | null => {
      const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-speaker]')
      return el?.dataset.speaker ?? null
    }
    const finish = () => {
      window.removeEventListener('pointermove', onMove)
      window.removeEventListener('pointerup', onUp)
      window.removeEventListener('pointercancel', onCancel)
      body.cursor = before.cursor
      body.userSelect = before.userSelect
      drag.current = null
      ending.current = null
      setDragging(null)
      setTarget(null)
    }
    const onMove = (ev: PointerEvent) => {
      const d = drag.current
      if (!d || d.merging) return
      d.px = ev.clientX
      d.py = ev.clientY
      if (!d.active) {
        if (!dragActive(ev.clientX - d.x, ev.clientY - d.y)) return
        d.active = true
        setDragging(d.source)
      }
      place(ev.clientX, ev.clientY)
      const over = chipAt(ev.clientX, ev.clientY)
      setTarget(over !== null && over !== d.source ? over : null)
    }
    const onUp = (ev: PointerEvent) => {
      const d = drag.current
      if (!d || d.merging) return
      const over = d.active ? chipAt(ev.clientX, ev.clientY) : null
      if (over === null || over === d.source) {
        finish()
        return
      }
      d.merging = true
      setTarget(over)
      const chip = document.querySelector<HTMLElement>(`[data-speaker="${CSS.escape(over)}"]`)
      const el = floating.current
      if (chip && el) {
        const box = chip.getBoundingClientRect()
        el.style.transition = `transform ${DROP_FLIGHT_MS}ms ease-in, opacity ${DROP_FLIGHT_MS}ms ease-in`
        const [cx, cy] = [box.left + box.width / 2, box.top + box.height / 2]
        el.style.transform = `translate(${cx}px, ${cy}px) translate(-50%, -50%) scale(0.25)`
        el.style.opacity = '0'
      }
      const source = d.source
      const timer = setTimeout(() => {
        finish()
        merge(source, over)
      }, MERGE_DELAY_MS)
      ending.current = () => {
        clearTimeout(timer)
        finish()
      }
    }
    const onCancel = () => {
      if (drag.current && !drag.current.merging) finish()
    }
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    window.addEventListener('pointercancel', onCancel)
    ending.current = finish
  }

  if (speakers.length === 0) return null
  const several = speakers.length > 1
  const keyTarget = picked !== null && handleFocus !== picked ? handleFocus : null

  return (
    <section
      ref={section}
      id="speakers"
      className="mb-3 rounded-lg border bg-muted/30 px-3 py-2"
      onFocus={(e) => {
        const el = e.target as HTMLElement
        focusIn.current = { el, label: el.closest<HTMLElement>('[data-speaker]')?.dataset.speaker ?? null }
      }}
      onBlur={(e: ReactFocusEvent<HTMLElement>) => {
        // A control that is still in the page lost the focus: it went elsewhere, not with the control.
        if ((e.target as Node).isConnected) focusIn.current = null
        if (focusLeft(e)) setPicked(null)
      }}
    >
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="mr-1 text-xs font-semibold text-muted-foreground uppercase">{t('speaker.title')}</h2>
        {speakers.map((label) => (
          <SpeakerChip
            key={label}
            label={label}
            look={speakerLook(speakers, label).box}
            name={shownName(label)}
            handle={several}
            dragged={dragging === label || picked === label}
            target={target === label || keyTarget === label}
            picked={picked === label}
            edits={edits}
            onHandleDown={(e) => onHandleDown(label, e)}
            onHandleKey={(e) => onHandleKey(label, e)}
            onHandleFocus={(focused) => setHandleFocus(focused ? label : null)}
            onRename={(to) => edits.rename(label, to)}
          />
        ))}
        {edits.undoShown && (
          <Button id="speaker-undo" variant="outline" size="xs" onClick={() => void edits.undo()}>
            <Undo2 aria-hidden />
            {t('speaker.undo')}
          </Button>
        )}
      </div>
      {several && <p className="mt-1.5 text-xs text-muted-foreground">{t('speaker.dragHint')}</p>}
      {dragging !== null && (
        <div
          ref={(el) => {
            floating.current = el
            if (el && drag.current && !drag.current.merging) place(drag.current.px, drag.current.py)
          }}
          data-drag-copy
          className={cn(
            'pointer-events-none fixed top-0 left-0 z-50 rounded-md border px-2 py-1 text-xs shadow-lg',
            speakerLook(speakers, dragging).box,
          )}
        >
          {shownName(dragging)}
        </div>
      )}
    </section>
  )
}

interface ChipProps {
  label: string
  look: string
  name: string
  handle: boolean
  dragged: boolean
  target: boolean
  // Taken up by keys for a merge.
  picked: boolean
  edits: TranscriptEdits
  onHandleDown: (e: ReactPointerEvent) => void
  onHandleKey: (e: ReactKeyboardEvent<HTMLButtonElement>) => void
  onHandleFocus: (focused: boolean) => void
  onRename: (to: string) => Promise<boolean>
}

function SpeakerChip(props: ChipProps) {
  const { label, look, name, handle, dragged, target, picked, edits, onHandleDown, onHandleKey, onHandleFocus, onRename } =
    props
  const { t } = useI18n()
  const [text, setText] = useState('')
  const input = useRef<HTMLInputElement>(null)
  edits.useRefocus({ kind: 'speaker', label }, input)
  return (
    <div
      data-speaker={label}
      data-target={target || undefined}
      role="group"
      aria-label={name}
      className={cn(
        'flex items-center gap-1 rounded-md border py-0.5 pr-1 pl-0.5 focus-within:ring-2 focus-within:ring-ring',
        look,
        dragged && 'border-dashed opacity-50',
        target && 'ring-2 ring-sky-400 focus-within:ring-sky-400',
      )}
    >
      {handle && (
        <button
          type="button"
          data-drag-handle
          title={t('speaker.dragHandle')}
          aria-pressed={picked}
          className={cn('cursor-grab touch-none rounded p-0.5 text-muted-foreground hover:bg-black/5', BUTTON_RING)}
          onPointerDown={onHandleDown}
          onKeyDown={onHandleKey}
          onFocus={() => onHandleFocus(true)}
          onBlur={() => onHandleFocus(false)}
        >
          <GripVertical className="size-3.5" aria-hidden />
        </button>
      )}
      <input
        ref={input}
        value={text}
        placeholder={name}
        aria-label={name}
        size={Math.max(8, Math.min(24, Math.max(name.length, text.length) + 1))}
        onChange={(e) => setText(e.currentTarget.value)}
        onBlur={async () => {
          const to = text.trim()
          if (to === '' || to === label) return
          if (await onRename(to)) setText('')
        }}
        className="bg-transparent px-1 text-sm outline-none placeholder:text-foreground/80 focus:placeholder:text-foreground/40"
      />
    </div>
  )
}

// ---- the selector of a paragraph row ------------------------------------------------------------------------

export const NEW_SPEAKER = '__new'

// The keys that walk a closed selector's options. The selector shows where they lead, and the choice is
// made by Enter or by leaving the selector there; Escape goes back to the paragraph's own speaker. A
// choice in the open option list (pointer or keys) is made at once.
const WALK_KEYS = ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End']

export function SpeakerSelect({
  paragraph,
  speakers,
  edits,
  tabStop,
}: {
  paragraph: Paragraph
  speakers: string[]
  edits: TranscriptEdits
  // Reached with Tab: only the selector of the transcript's Tab stop is.
  tabStop: boolean
}) {
  const { t } = useI18n()
  const label = paragraph.speaker!
  // The option walked to but not chosen yet, and the order of the options while the selector has the
  // focus (an edit reorders the speakers by first appearance).
  const [walked, setWalked] = useState<string | null>(null)
  const [held, setHeld] = useState<string[] | null>(null)
  // A choice sent, for the paragraph as it was read: shown until the edit answers or the job is read
  // again, after which the selector shows the paragraph's stored speaker.
  const [sent, setSent] = useState<{ value: string; of: Paragraph } | null>(null)
  const pending = sent !== null && sent.of === paragraph ? sent.value : null
  // Letters pick an option by its first letter: that is a walk too.
  const typing = useRef(false)
  const options = [...keptOrder(held, speakers), NEW_SPEAKER]

  const choose = (value: string) => {
    setWalked(null)
    if (value === label) return
    setSent({ value, of: paragraph })
    void edits.assign(paragraph, value === NEW_SPEAKER ? null : value).finally(() => setSent(null))
  }
  const onKeyDown = (e: ReactKeyboardEvent<HTMLSelectElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return
    if (WALK_KEYS.includes(e.key)) {
      e.preventDefault()
      setWalked(walkOptions(options, walked ?? pending ?? label, e.key))
    } else if (e.key === 'Enter' && walked !== null) {
      e.preventDefault()
      choose(walked)
    } else if (e.key === 'Escape' && walked !== null) {
      e.preventDefault()
      e.stopPropagation()
      setWalked(null)
    } else if (e.key.length === 1 && e.key !== ' ') {
      typing.current = true
    }
  }

  return (
    <span className="inline-flex items-center gap-1" onClick={(e) => e.stopPropagation()}>
      <select
        data-speaker-select
        value={walked ?? pending ?? label}
        tabIndex={tabStop ? 0 : -1}
        title={t('speaker.change')}
        aria-label={t('speaker.change')}
        onKeyDown={onKeyDown}
        onKeyUp={() => {
          typing.current = false
        }}
        onChange={(e) => {
          const value = e.currentTarget.value
          if (typing.current) setWalked(value)
          else choose(value)
        }}
        onFocus={() => setHeld(speakers)}
        onBlur={() => {
          typing.current = false
          setHeld(null)
          if (walked !== null) choose(walked)
        }}
        className={cn(
          'h-6 max-w-40 rounded border px-1 text-xs',
          FIELD_RING,
          speakerLook(speakers, label).box,
        )}
      >
        {options.map((s) =>
          s === NEW_SPEAKER ? (
            <option key={s} value={s}>
              {t('speaker.new')}
            </option>
          ) : (
            <option key={s} value={s}>
              {speakerName(s, (n) => t('speaker.label', { n }))}
            </option>
          ),
        )}
      </select>
    </span>
  )
}
