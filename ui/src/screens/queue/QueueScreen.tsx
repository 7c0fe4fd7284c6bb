// The queue screen: the default screen of the window. It places the frame's update notice under its
// toolbar. Until the full queue lands it lists the recordings by name.
import { useQuery } from '@tanstack/react-query'
import { FolderOpen } from 'lucide-react'
import { UpdateNotice } from '../../frame/update'
import { useFrame } from '../../frame/navigation'
import { useI18n } from '../../i18n/provider'
import { queries } from '../../lib/queries'

export function QueueScreen() {
  const { t } = useI18n()
  const { openJob } = useFrame()
  const queue = useQuery(queries.queue())
  const jobs = queue.data?.jobs ?? []

  return (
    <div id="queue-screen" className="flex min-h-0 flex-1 flex-col gap-3 p-4">
      <UpdateNotice />
      {queue.isError && (
        <p id="queue-error" className="text-sm text-red-600 select-text">
          {`${t('queue.loadFailed')}: ${String(queue.error)}`}
        </p>
      )}
      {jobs.length === 0 ? (
        <div id="welcome" className="flex flex-1 flex-col items-center justify-center gap-1 text-center text-muted-foreground">
          <FolderOpen className="mb-2 size-12 opacity-30" aria-hidden />
          <p className="text-sm font-medium text-foreground">{t('queue.empty')}</p>
          <p className="text-xs">{t('queue.emptyHint')}</p>
        </div>
      ) : (
        <ul id="queue-list" className="min-h-0 flex-1 overflow-y-auto text-sm">
          {jobs.map((job) => (
            <li key={job.id}>
              <button
                type="button"
                className="w-full truncate rounded-sm px-2 py-1 text-left outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
                onClick={() => openJob(job.id)}
              >
                {fileName(job.sourcePath)}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  )
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() || path
}
