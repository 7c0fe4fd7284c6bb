// The summary panel of the job detail screen. A placeholder until it lands: the title and the stored
// summary's text in the content area the detail screen sizes.
import { useQuery } from '@tanstack/react-query'
import { useI18n } from '../../../i18n/provider'
import type { Job } from '../../../lib/bridge'
import { queries } from '../../../lib/queries'

export interface SummaryPanelProps {
  jobId: string
  // The job's record from the cached queue; absent when the job is not in it.
  job: Job | undefined
}

export function SummaryPanel({ jobId }: SummaryPanelProps) {
  const { t } = useI18n()
  const summary = useQuery(queries.summary(jobId))
  return (
    <section id="summary-panel" className="px-4 pb-1">
      <h2 className="text-sm font-semibold">{t('summary.title')}</h2>
      <div data-summary-content className="max-h-[26vh] overflow-auto text-sm whitespace-pre-wrap select-text">
        {summary.data?.summary ?? ''}
      </div>
    </section>
  )
}
