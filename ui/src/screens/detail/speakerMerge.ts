// Merging speakers in the speakers block (Speakers.tsx): by dragging one chip's handle onto another chip,
// and by keys on the handles.
import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react'
import { DROP_FLIGHT_MS, MERGE_DELAY_MS, dragActive } from './model'

type Merge = (source: string, into: string) => void

// By keys: Enter or Space on a handle takes its speaker up; the left and right arrows move between the
// handles, Enter or Space on another speaker's handle merges the speaker taken up into that one, and
// Escape or the same handle again puts it down.
export function useKeyMerge(speakers: string[], section: RefObject<HTMLElement | null>, merge: Merge) {
  // The speaker taken up by keys for a merge (while it is still there), and the handle with the focus
  // (the drop target then).
  const [pickedLabel, setPicked] = useState<string | null>(null)
  const picked = pickedLabel !== null && speakers.includes(pickedLabel) ? pickedLabel : null
  const [handleFocus, setHandleFocus] = useState<string | null>(null)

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

  return {
    picked,
    setPicked,
    setHandleFocus,
    // The handle the speaker taken up would merge into.
    keyTarget: picked !== null && handleFocus !== picked ? handleFocus : null,
    onHandleKey,
  }
}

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

// By the pointer: a handle pressed and moved far enough drags a copy of its chip; let go over another
// chip, the copy flies into it and the speakers merge. `onStart` runs when a handle is pressed.
export function useDragMerge(merge: Merge, onStart: () => void) {
  const [dragging, setDragging] = useState<string | null>(null)
  const [target, setTarget] = useState<string | null>(null)
  const drag = useRef<Drag | null>(null)
  const floating = useRef<HTMLDivElement>(null)
  const ending = useRef<(() => void) | null>(null)

  // A drag still running when the block goes away ends with it.
  useEffect(() => () => ending.current?.(), [])

  const place = (x: number, y: number) => {
    const el = floating.current
    if (el) el.style.transform = `translate(${x}px, ${y}px) translate(-50%, -50%)`
  }

  const onHandleDown = (label: string, e: ReactPointerEvent) => {
    if (e.button !== 0 || drag.current) return
    e.preventDefault()
    onStart()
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

  return {
    dragging,
    target,
    onHandleDown,
    // The dragged copy's element: placed under the pointer as soon as it is drawn.
    floatingRef(el: HTMLDivElement | null) {
      floating.current = el
      if (el && drag.current && !drag.current.merging) place(drag.current.px, drag.current.py)
    },
  }
}
