// The changes to the transcript in one visit of the detail screen, its speakers and its text alike: the
// calls, the one undo of the latest change (the speakers block's button and Ctrl+Z in the transcript) and
// where the focus goes after an undo (undo.ts). A change, and an undo, answers once the job has been read
// again after it, so that what it changed is on the screen.
import { useCallback } from 'react'
import type { LiteralHow, SegmentEdit } from '../../lib/bridge'
import { reportFailure } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import type { EditedItem } from './focus'
import type { Paragraph } from './model'
import { useEditHistory } from './undo'

export type { EditedItem } from './focus'

export function useTranscriptEdits(jobId: string) {
  const actions = useActions()
  const history = useEditHistory(jobId)
  const { readAgain, setRefocus, changed } = history

  // Runs a speaker edit: true once done and read again; a refusal shows nothing (it is logged).
  const run = useCallback(
    async (item: EditedItem, call: string, change: () => Promise<unknown>): Promise<boolean> => {
      setRefocus(null)
      try {
        await change()
      } catch (e) {
        reportFailure(call)(e)
        return false
      }
      changed(item)
      await readAgain()
      return true
    },
    [readAgain, setRefocus, changed],
  )

  return {
    undoShown: history.undoShown,
    refocus: history.refocus,
    refocused: history.refocused,
    rename: (from: string, to: string) =>
      run({ kind: 'speaker', label: from }, 'rename_speaker', () => actions.renameSpeaker(jobId, from, to)),
    merge: (from: string, into: string) =>
      run({ kind: 'speaker', label: from }, 'merge_speakers', () => actions.mergeSpeakers(jobId, from, into)),
    assign: (p: Paragraph, speaker: string | null) =>
      run({ kind: 'paragraph', startMs: p.startMs }, 'assign_speaker', () =>
        actions.assignSpeaker(jobId, p.startMs, p.endMs, speaker),
      ),
    // A paragraph's text: the refusal's text goes back to the editor, which shows it.
    editText: async (startMs: number, edits: SegmentEdit[]): Promise<string | null> => {
      setRefocus(null)
      try {
        await actions.editSegments(jobId, edits)
      } catch (e) {
        return String(e)
      }
      changed({ kind: 'text', startMs })
      await readAgain()
      return null
    },
    // Replaces in the whole transcript, or in one paragraph's segments; answers how many replacements were
    // made, or the refusal's text.
    replace: async (
      find: string,
      replacement: string,
      how: LiteralHow,
      paragraph?: Paragraph,
    ): Promise<{ count: number } | { error: string }> => {
      setRefocus(null)
      const span = paragraph && { first: paragraph.firstSegment, count: paragraph.segmentCount }
      let count: number
      try {
        count = await actions.replaceInTranscript(jobId, find, replacement, how, span)
      } catch (e) {
        return { error: String(e) }
      }
      // Nothing replaced: nothing to take back.
      if (count > 0) changed(paragraph ? { kind: 'text', startMs: paragraph.startMs } : null)
      await readAgain()
      return { count }
    },
    undo: history.undo,
    // The paragraph that starts at `startMs` (or now holds that time) takes the focus once it is there.
    focusText: (startMs: number) => setRefocus({ kind: 'text', startMs }),
    useRefocus: history.useRefocus,
  }
}

export type TranscriptEdits = ReturnType<typeof useTranscriptEdits>
