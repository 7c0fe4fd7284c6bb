// The action bar: "Add files" and "Add folder" on the left, the queue button on the right (Stop queue
// while the queue is busy, Start queue otherwise). A refused start or stop shows its text under the bar;
// a start refused for a missing model shows nothing (the no-model notice comes with the runtime answer).
import { FilePlus, FolderPlus } from 'lucide-react'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { useActions } from '../../lib/hooks'
import { useAddDialogs } from './addRoutine'
import { FailureLine, isModelMissing, useFailure } from './failure'
import { useQueueUi, type QueueFacts } from './QueueProvider'
import { toolButton } from './styles'

export function ActionBar({ facts, modelReady }: { facts: QueueFacts; modelReady: boolean }) {
  const { t } = useI18n()
  const actions = useActions()
  const { stopping, setStopping } = useQueueUi()
  const { addFiles, addFolder } = useAddDialogs()
  const failure = useFailure()

  const stopAll = () => {
    failure.clear()
    setStopping(true)
    actions.stopQueue().catch((reason: unknown) => {
      // A refused stop leaves the button usable again.
      setStopping(false)
      failure.report(reason)
    })
  }
  const startAll = () => {
    failure.clear()
    actions.startQueue().catch((reason: unknown) => {
      if (!isModelMissing(reason)) failure.report(reason)
    })
  }

  return (
    <div className="px-4 pt-3 pb-2 short:pt-1.5 short:pb-1">
      <div className="flex items-center gap-2">
        <button
          type="button"
          id="add-files"
          title={t('queue.addFiles')}
          className={cn(toolButton, 'border hover:bg-muted')}
          onClick={() => void addFiles()}
        >
          <FilePlus className="size-4" aria-hidden />
          {/* A narrow window (twice the text size) shows the icons alone. */}
          <span className="max-sm:sr-only">{t('queue.addFiles')}</span>
        </button>
        <button
          type="button"
          id="add-folder"
          title={t('queue.addFolder')}
          className={cn(toolButton, 'border hover:bg-muted')}
          onClick={() => void addFolder()}
        >
          <FolderPlus className="size-4" aria-hidden />
          <span className="max-sm:sr-only">{t('queue.addFolder')}</span>
        </button>
        <div className="ml-auto">
          {facts.busy ? (
            <button
              type="button"
              id="queue-button"
              data-state="stop"
              className={cn(toolButton, 'bg-red-600 text-white hover:bg-red-700')}
              disabled={stopping}
              onClick={stopAll}
            >
              {stopping ? t('action.stopping') : t('queue.stopAll')}
            </button>
          ) : (
            <button
              type="button"
              id="queue-button"
              data-state="start"
              className={cn(toolButton, 'bg-emerald-600 text-white hover:bg-emerald-700')}
              disabled={!(facts.startable > 0 && modelReady)}
              onClick={startAll}
            >
              {t('queue.startAll')}
            </button>
          )}
        </div>
      </div>
      <FailureLine id="queue-failure" text={failure.text} className="pt-1 text-right" />
    </div>
  )
}
