// The queue screen: the default screen of the window. It places the frame's update notice under its
// toolbar. Until the full queue lands it lists the recordings by name (a virtual list: only the rows in
// view are drawn).
import { useQuery } from '@tanstack/react-query'
import { useVirtualizer } from '@tanstack/react-virtual'
import { FolderOpen } from 'lucide-react'
import { useRef } from 'react'
import { UpdateNotice } from '../../frame/update'
import { useFrame } from '../../frame/navigation'
import { useI18n } from '../../i18n/provider'
import { queries } from '../../lib/queries'

export function QueueScreen() {
  const { t } = useI18n()
  const { openJob } = useFrame()
  const queue = useQuery(queries.queue())
  const jobs = queue.data?.jobs ?? []
  const scroller = useRef<HTMLDivElement>(null)
  const rows = useVirtualizer({
    count: jobs.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 6,
    getItemKey: (i) => jobs[i].id,
  })

  return (
    <div id="queue-screen" className="flex min-h-0 flex-1 flex-col gap-3 p-4">
      <UpdateNotice />
      {queue.isError && (
        <p id="queue-error" className="text-sm text-red-600 select-text">
          {`${t('queue.loadFailed')}: ${String(queue.error)}`}
        </p>
      )}
      {jobs.length === 0 ? (
        <div
          id="welcome"
          className="flex flex-1 flex-col items-center justify-center gap-1 text-center text-muted-foreground"
        >
          <FolderOpen className="mb-2 size-12 opacity-30" aria-hidden />
          <p className="text-sm font-medium text-foreground">{t('queue.empty')}</p>
          <p className="text-xs">{t('queue.emptyHint')}</p>
        </div>
      ) : (
        <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto text-sm">
          <ul id="queue-list" data-count={jobs.length} className="relative" style={{ height: rows.getTotalSize() }}>
            {rows.getVirtualItems().map((row) => {
              const job = jobs[row.index]
              return (
                <li key={row.key} className="absolute inset-x-0" style={{ top: row.start, height: ROW_PX }}>
                  <button
                    type="button"
                    className="w-full truncate rounded-sm px-2 py-1 text-left outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
                    onClick={() => openJob(job.id)}
                  >
                    {fileName(job.sourcePath)}
                  </button>
                </li>
              )
            })}
          </ul>
        </div>
      )}
    </div>
  )
}

const ROW_PX = 28

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() || path
}
