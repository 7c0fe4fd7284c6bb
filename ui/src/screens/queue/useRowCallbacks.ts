// The callbacks every row gets, one object for all rows that stays the same while its inputs do: each
// command goes through the actions (and their refreshes) and hands its rejection to the row, which shows
// it. A start refused for a missing model shows nothing: the refreshed runtime brings up the no-model
// notice.
import { useMemo } from 'react'
import { useI18n } from '../../i18n/provider'
import { confirmDialog } from '../../lib/bridge'
import { useActions, useLatest } from '../../lib/hooks'
import { isModelMissing } from './failure'
import { useQueueUi } from './QueueProvider'
import type { RowCallbacks } from './QueueRow'

const ignoreModelMissing = (reason: unknown) => {
  if (!isModelMissing(reason)) throw reason
}

export function useRowCallbacks(onOpenJob: (id: string) => void): RowCallbacks {
  const { t } = useI18n()
  const actions = useActions()
  const { enterSelection, toggleSelected } = useQueueUi()
  const openJob = useLatest(onOpenJob)

  return useMemo<RowCallbacks>(() => {
    // Without Shift a job without a transcript goes at once; otherwise the user confirms first.
    const remove = async (id: string, shift: boolean, hasTranscript: boolean) => {
      if (shift || hasTranscript) {
        const ok = await confirmDialog(t(shift ? 'row.removeShiftMessage' : 'row.removeMessage'), {
          title: t('row.removeTitle'),
          kind: 'warning',
          okLabel: t('action.delete'),
          cancelLabel: t('action.cancel'),
        })
        if (!ok) return
      }
      await actions.removeJob(id, shift)
    }
    return {
      start: (id) => actions.startJob(id).then(() => {}, ignoreModelMissing),
      stop: () => actions.stopCurrent().then(() => {}),
      remove,
      setPreset: (id, presetId) => actions.setJobPreset(id, presetId).then(() => {}),
      setSpeakerCount: (id, count) => actions.setJobSpeakerCount(id, count).then(() => {}),
      setNote: (id, note, color) => actions.setJobNote(id, note, color).then(() => {}),
      open: (id) => openJob.current(id),
      toggleSelection: toggleSelected,
      enterSelection,
    }
  }, [actions, t, enterSelection, toggleSelected, openJob])
}
