// Selection mode's bar: the select-all box over the visible jobs that are not running, the restart of the
// selected jobs (asking first when one is done) and their removal one after another (always asking).
// Escape leaves selection mode. A refused restart or removal keeps the selection and reports its text.
import { useEffect, useMemo } from 'react'
import { useI18n } from '../../i18n/provider'
import { confirmDialog, type Job } from '../../lib/bridge'
import { useActions } from '../../lib/hooks'
import { inRange, jobDay } from './days'
import { isModelMissing, useFailure, type Failure } from './failure'
import { useQueueUi } from './QueueProvider'

export interface Selection {
  allSelected: boolean
  someSelected: boolean
  toggleAll: () => void
  restartSelected: () => Promise<void>
  removeSelected: (shift: boolean) => Promise<void>
  failure: Failure
}

export function useSelection(jobs: Job[]): Selection {
  const { t } = useI18n()
  const actions = useActions()
  const { groupBy, range, selected, selectionMode, setSelected, leaveSelection } = useQueueUi()
  const failure = useFailure()
  const selectedSet = useMemo(() => new Set(selected), [selected])

  useEffect(() => {
    if (!selectionMode) return
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') leaveSelection()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [selectionMode, leaveSelection])

  const { clear } = failure
  useEffect(() => {
    if (!selectionMode) clear()
  }, [selectionMode, clear])

  // Only selection mode's bar reads them: outside it a new snapshot costs no pass over the jobs here.
  const selectable = useMemo(
    () =>
      selectionMode
        ? jobs.filter((j) => j.status !== 'running' && inRange(jobDay(j, groupBy), range)).map((j) => j.id)
        : [],
    [selectionMode, jobs, groupBy, range],
  )
  const selectedVisible = selectable.filter((id) => selectedSet.has(id)).length
  const allSelected = selectable.length > 0 && selectedVisible === selectable.length
  const someSelected = selectedVisible > 0 && !allSelected

  const toggleAll = () => {
    if (allSelected) {
      const drop = new Set(selectable)
      setSelected(selected.filter((id) => !drop.has(id)))
    } else {
      setSelected([...selected, ...selectable.filter((id) => !selectedSet.has(id))])
    }
  }

  // In snapshot order, whatever the display order.
  const restartSelected = async () => {
    const chosen = jobs.filter((j) => selectedSet.has(j.id))
    if (chosen.length === 0) return
    const done = chosen.filter((j) => j.status === 'done')
    if (done.length > 0) {
      // Processing again replaces the user's corrections of a transcript: the question says so.
      const edited = done.some((j) => typeof j.editedAt === 'number')
      const message = edited ? t('row.rerunEdited') : t('queue.restartSelectedMessage', { n: chosen.length })
      const ok = await confirmDialog(message, {
        title: t('queue.restartSelectedTitle'),
        kind: 'warning',
        okLabel: t('queue.restartSelected'),
        cancelLabel: t('action.cancel'),
      })
      if (!ok) return
    }
    failure.clear()
    try {
      await actions.startJobs(chosen.map((j) => j.id))
      leaveSelection()
    } catch (reason) {
      if (!isModelMissing(reason)) failure.report(reason)
    }
  }

  const removeSelected = async (shift: boolean) => {
    const ids = [...selected]
    if (ids.length === 0) return
    const ok = await confirmDialog(
      t(shift ? 'queue.removeSelectedFilesMessage' : 'queue.removeSelectedMessage', { n: ids.length }),
      { title: t('queue.removeSelectedTitle'), kind: 'warning', okLabel: t('action.delete'), cancelLabel: t('action.cancel') },
    )
    if (!ok) return
    failure.clear()
    try {
      await actions.removeJobs(ids, shift)
      leaveSelection()
    } catch (reason) {
      failure.report(reason)
    }
  }

  return { allSelected, someSelected, toggleAll, restartSelected, removeSelected, failure }
}
