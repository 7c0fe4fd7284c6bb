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
// the name input of the speaker merged into. The merging by the pointer and by keys: speakerMerge.ts.
import { Undo2 } from 'lucide-react'
import { useLayoutEffect, useRef, type FocusEvent as ReactFocusEvent } from 'react'
import { focusLeft } from '../../components/menu'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { focusIsLost } from '../../lib/focus'
import { cn } from '../../lib/cn'
import type { TranscriptEdits } from './edits'
import { speakerLook, speakerName } from './model'
import { SpeakerChip } from './SpeakerChip'
import { useDragMerge, useKeyMerge } from './speakerMerge'

// Where the focus is in the block: the element and the speaker of its chip (none for the undo button).
interface FocusIn {
  el: HTMLElement
  label: string | null
}

export function SpeakersBlock({ speakers, edits }: { speakers: string[]; edits: TranscriptEdits }) {
  const { t } = useI18n()
  const shownName = (label: string) => speakerName(label, (n) => t('speaker.label', { n }))
  const section = useRef<HTMLElement>(null)
  const focusIn = useRef<FocusIn | null>(null)

  // A merge moves the focus's place to the speaker merged into, whose chip stays.
  const merge = (source: string, into: string) => {
    if (focusIn.current?.label === source) focusIn.current.label = into
    void edits.merge(source, into)
  }
  const keys = useKeyMerge(speakers, section, merge)
  const { picked } = keys
  const { dragging, target, onHandleDown, floatingRef } = useDragMerge(merge, () => keys.setPicked(null))

  // The speakers changed and took the control holding the focus with them (a merge took the handles away):
  // that speaker's chip takes it, on its handle if it has one, else on its name input.
  useLayoutEffect(() => {
    const at = focusIn.current
    if (at === null || at.label === null || at.el.isConnected || !focusIsLost()) return
    const chip = section.current?.querySelector(`[data-speaker="${CSS.escape(at.label)}"]`)
    chip?.querySelector<HTMLElement>('[data-drag-handle], input')?.focus()
  }, [speakers])

  if (speakers.length === 0) return null
  const several = speakers.length > 1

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
        if (focusLeft(e)) keys.setPicked(null)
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
            target={target === label || keys.keyTarget === label}
            picked={picked === label}
            edits={edits}
            onHandleDown={(e) => onHandleDown(label, e)}
            onHandleKey={(e) => keys.onHandleKey(label, e)}
            onHandleFocus={(focused) => keys.setHandleFocus(focused ? label : null)}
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
          ref={floatingRef}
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
