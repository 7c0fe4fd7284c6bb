// The queue state indicator and the remaining-files counter for the header slot next to the logo (the
// frame shows them whenever no copy into storage runs).
import { useQuery } from '@tanstack/react-query'
import { useI18n } from '../../i18n/provider'
import { fileWord, takesOneForm } from '../../i18n/words'
import { cn } from '../../lib/cn'
import { queries } from '../../lib/queries'
import { queueFacts, useQueueUi } from './QueueProvider'

export function QueueHeaderState() {
  const { t, lang } = useI18n()
  const { scrollToRunning } = useQueueUi()
  const queue = useQuery(queries.queue())
  const { busy, remaining } = queueFacts(queue.data)
  const left = takesOneForm(lang, remaining) ? 'queue.leftOne' : 'queue.left'
  return (
    <div id="queue-indicator" className="flex min-w-0 items-center gap-3 text-xs">
      <span className="flex shrink-0 items-center gap-1.5" data-state={busy ? 'running' : 'idle'}>
        <span
          className={cn('size-2 rounded-full', busy ? 'animate-pulse bg-sky-500' : 'bg-muted-foreground/40')}
          aria-hidden
        />
        <span className={busy ? 'text-foreground' : 'text-muted-foreground'}>
          {t(busy ? 'queue.running' : 'queue.idle')}
        </span>
      </span>
      {busy && remaining > 0 && (
        <button
          type="button"
          id="queue-left"
          title={t('queue.leftHint')}
          onClick={scrollToRunning}
          className="min-w-0 truncate rounded-sm text-muted-foreground underline-offset-2 outline-none hover:text-foreground hover:underline focus-visible:ring-[3px] focus-visible:ring-ring"
        >
          {t(left, { n: remaining, word: fileWord(lang, remaining) })}
        </button>
      )}
    </div>
  )
}
