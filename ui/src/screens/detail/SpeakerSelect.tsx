// The speaker selector of a paragraph row.
import { useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react'
import { useI18n } from '../../i18n/provider'
import { FIELD_RING } from '../../lib/rings'
import { cn } from '../../lib/cn'
import type { TranscriptEdits } from './edits'
import { keptOrder, speakerLook, speakerName, walkOptions, type Paragraph } from './model'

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
