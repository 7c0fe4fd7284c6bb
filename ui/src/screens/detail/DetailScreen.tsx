// The job detail screen (transcript, player, summary, export). A placeholder until it lands.
import type { Job } from '../../lib/bridge'
import { BackHeader } from '../../components/BackHeader'

export interface DetailScreenProps {
  jobId: string
  // The job's record from the cached queue; absent when the job is not in it.
  job: Job | undefined
  // The settings' `exportSummary`, true when the settings lack it.
  exportSummary: boolean
  // Where the player starts (ms), when a search hit opened the screen.
  startMs: number | null
  onBack: () => void
}

export function DetailScreen({ jobId, job, onBack }: DetailScreenProps) {
  return (
    <div id="detail-screen" data-job={jobId} className="flex min-h-0 flex-1 flex-col">
      <BackHeader onBack={onBack} title={job ? (job.sourcePath.split(/[\\/]/).pop() ?? '') : ''} />
    </div>
  )
}
