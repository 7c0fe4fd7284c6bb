// The detail screen's header: the back button, the file name (which names the screen and the transcript's
// list) over the line of the last export, the export button and the button that opens the output folder.
import { ArrowLeft, FolderOpen } from 'lucide-react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import type { Job } from '../../lib/bridge'
import { reportFailure } from '../../lib/failure'
import { jobName } from '../../lib/format'
import { useActions } from '../../lib/hooks'
import { ExportButton, ExportLine, type ExportState } from './Export'

// The file name's heading, which names the transcript's list.
export const TITLE_ID = 'detail-title'

interface DetailHeaderProps {
  record: Job | undefined
  exporter: ExportState
  hasSummary: boolean
  onBack: () => void
}

export function DetailHeader({ record, exporter, hasSummary, onBack }: DetailHeaderProps) {
  const { t } = useI18n()
  const actions = useActions()
  return (
    <header className="flex shrink-0 items-start gap-2 px-4 pt-3 pb-2 short:pt-1.5 short:pb-1">
      <Button
        id="back-button"
        variant="ghost"
        size="sm"
        title={t('detail.back')}
        aria-label={t('detail.back')}
        onClick={onBack}
      >
        <ArrowLeft aria-hidden />
      </Button>
      <div className="min-w-0 flex-1">
        <h1 id={TITLE_ID} className="truncate text-base font-semibold" title={record?.sourcePath}>
          {record ? jobName(record) : '…'}
        </h1>
        <ExportLine x={exporter} />
      </div>
      <ExportButton x={exporter} done={record?.status === 'done'} hasSummary={hasSummary} />
      <Button
        id="open-folder"
        variant="outline"
        title={t('detail.openFolder')}
        onClick={() => actions.openOutputDir().catch(reportFailure('open_output_dir'))}
      >
        <FolderOpen aria-hidden />
        {/* A narrow window (twice the text size) shows the icon alone. */}
        <span className="max-sm:sr-only">{t('detail.openFolder')}</span>
      </Button>
    </header>
  )
}
