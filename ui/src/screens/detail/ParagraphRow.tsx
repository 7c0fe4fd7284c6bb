// One paragraph of the transcript's list: its time stamp, its speaker selector, its text with the find
// words marked (or its editor while it is open) and its Edit button.
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { timeStamp } from '../../lib/format'
import { BUTTON_RING } from '../../lib/rings'
import type { TranscriptEdits } from './edits'
import { EditButton, ParagraphEditor, type ParagraphEditorState } from './edit/ParagraphEditor'
import { highlightPieces, paragraphName, speakerName, type Paragraph } from './model'
import { SpeakerSelect } from './SpeakerSelect'

export interface RowProps {
  p: Paragraph
  index: number
  // How many paragraphs the list holds, drawn or not.
  count: number
  current: boolean
  ringed: boolean
  words: string[] | null
  speakers: string[]
  edits: TranscriptEdits
  editor: ParagraphEditorState
  onSeek: (ms: number) => void
  // The list's one Tab stop: this paragraph, its selector and its Edit button are reached with Tab.
  tabStop: boolean
  onClick: () => void
}

export function ParagraphRow(props: RowProps) {
  const { p, index, count, current, ringed, words, speakers, edits, editor, onSeek, tabStop, onClick } = props
  const { t } = useI18n()
  const stamp = timeStamp(p.startMs)
  const speaker = p.speaker === null ? null : speakerName(p.speaker, (n) => t('speaker.label', { n }))
  const editing = editor.isOpen(p)
  return (
    <div
      data-paragraph={index}
      role="listitem"
      aria-posinset={index + 1}
      aria-setsize={count}
      aria-label={paragraphName(stamp, speaker, p.text)}
      aria-current={current || undefined}
      tabIndex={tabStop ? 0 : -1}
      data-current={current || undefined}
      data-ringed={ringed || undefined}
      onClick={() => {
        // Selecting text to copy it is not a click on the paragraph.
        if (editing || (window.getSelection()?.toString() ?? '') !== '') return
        onClick()
      }}
      className={cn(
        'group flex cursor-pointer scroll-my-1 gap-3 rounded-md px-2 py-1.5 hover:bg-muted/50',
        editing && 'cursor-auto',
        current && 'bg-emerald-50 hover:bg-emerald-50',
        ringed && 'ring-2 ring-emerald-500',
        BUTTON_RING,
      )}
    >
      <span className="w-14 shrink-0 pt-0.5 font-mono text-xs text-muted-foreground tabular-nums">{stamp}</span>
      <div className="min-w-0 flex-1">
        {p.speaker !== null && (
          <div className="mb-0.5">
            <SpeakerSelect paragraph={p} speakers={speakers} edits={edits} tabStop={tabStop} />
          </div>
        )}
        {editing ? (
          <ParagraphEditor editor={editor} onSeek={onSeek} />
        ) : (
          <ParagraphText text={p.text} words={words} onDoubleClick={() => editor.openParagraph(p)} />
        )}
      </div>
      {!editing && <EditButton p={p} tabStop={tabStop} onOpen={() => editor.openParagraph(p)} />}
    </div>
  )
}

// A paragraph's text, its find words marked.
function ParagraphText({ text, words, onDoubleClick }: { text: string; words: string[] | null; onDoubleClick: () => void }) {
  return (
    <p className="text-sm leading-relaxed break-words whitespace-pre-wrap" onDoubleClick={onDoubleClick}>
      {words && words.length > 0
        ? highlightPieces(text, words).map((piece, i) =>
            piece.marked ? (
              <mark key={i} className="rounded-sm bg-amber-200 text-inherit">
                {piece.text}
              </mark>
            ) : (
              piece.text
            ),
          )
        : text}
    </p>
  )
}
