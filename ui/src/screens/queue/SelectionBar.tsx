// The selection bar: select all, the count, Cancel, restart and remove of the selected jobs. When selection
// mode ends while the bar holds the focus (Cancel, Escape, a restart or a removal done), the focus goes to
// the first row in view.
import { RotateCw, Trash2 } from 'lucide-react'
import { useEffect, useRef } from 'react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { FailureLine } from './failure'
import { focusFirstRowInView } from './QueueList'
import { useQueueUi } from './QueueProvider'
import { iconButton, toolButton } from './styles'
import type { Selection } from './useSelection'

export function SelectionBar({ selection, modelReady }: { selection: Selection; modelReady: boolean }) {
  const { t } = useI18n()
  const { selected, leaveSelection } = useQueueUi()
  const { allSelected, someSelected, toggleAll, restartSelected, removeSelected, failure } = selection
  const selectAll = useRef<HTMLInputElement>(null)
  useEffect(() => {
    if (selectAll.current) selectAll.current.indeterminate = someSelected
  }, [someSelected])
  const restartTitle = modelReady ? t('queue.restartSelectedHint') : t('queue.noModel')
  const holding = useRef(false)
  useEffect(
    () => () => {
      if (holding.current && (document.activeElement === null || document.activeElement === document.body)) {
        focusFirstRowInView()
      }
    },
    [],
  )

  return (
    <div
      id="selection-bar"
      className="mx-4 mb-2 rounded-lg border bg-muted/40 px-3 py-1.5 text-sm"
      onFocus={() => {
        holding.current = true
      }}
      onBlur={(e) => {
        if (e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) holding.current = false
      }}
    >
      <div className="flex items-center gap-3">
        <label className="flex items-center gap-2">
          <input
            ref={selectAll}
            type="checkbox"
            className="size-4 accent-emerald-600"
            checked={allSelected}
            onChange={toggleAll}
          />
          {t('queue.selectAll')}
        </label>
        <span className="text-muted-foreground" data-selected-count>
          {t('queue.selectedCount', { n: selected.length })}
        </span>
        <div className="ml-auto flex items-center gap-1">
          <button type="button" className={cn(toolButton, 'h-7 hover:bg-muted')} onClick={leaveSelection}>
            {t('action.cancel')}
          </button>
          <button
            type="button"
            data-action="restart-selected"
            className={cn(iconButton, 'size-7 text-emerald-700')}
            title={restartTitle}
            aria-label={restartTitle}
            disabled={selected.length === 0 || !modelReady}
            onClick={() => void restartSelected()}
          >
            <RotateCw className="size-4" />
          </button>
          <button
            type="button"
            data-action="remove-selected"
            className={cn(iconButton, 'size-7 text-red-600 hover:bg-red-50')}
            title={t('queue.removeSelectedHint')}
            aria-label={t('queue.removeSelectedHint')}
            disabled={selected.length === 0}
            onClick={(e) => void removeSelected(e.shiftKey)}
          >
            <Trash2 className="size-4" />
          </button>
        </div>
      </div>
      <FailureLine id="selection-failure" text={failure.text} className="pt-1" />
    </div>
  )
}
