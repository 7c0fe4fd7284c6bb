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
import { Undo2 } from 'lucide-react'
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
import { cn } from '../../lib/cn'
import type { TranscriptEdits } from './edits'
import { DROP_FLIGHT_MS, MERGE_DELAY_MS, dragActive, speakerLook, speakerName } from './model'
import { SpeakerChip } from './SpeakerChip'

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
