// What stands above the paragraphs in the transcript's scrolling area: the detail's load error, the job's
// error, the empty states and the speakers block.
import type { UseQueryResult } from '@tanstack/react-query'
import { useI18n } from '../../i18n/provider'
import type { Job, JobDetail } from '../../lib/bridge'
import { errorKey } from '../../lib/format'
import type { TranscriptEdits } from './edits'
import { SpeakersBlock } from './Speakers'

interface AboveTranscriptProps {
  detail: UseQueryResult<JobDetail>
  // The job's record as read with its detail.
  record: Job | undefined
  empty: boolean
  speakers: string[]
  edits: TranscriptEdits
}

export function AboveTranscript({ detail, record, empty, speakers, edits }: AboveTranscriptProps) {
  const { t } = useI18n()
  const done = record?.status === 'done'
  return (
    <>
      {detail.isError && (
        <p id="detail-load-error" className="mb-2 text-sm text-red-600 select-text">
          {t('detail.loadFailed')}: {String(detail.error)}
        </p>
      )}
      {record?.errorCode && (
        <div id="detail-job-error" className="mb-2 text-sm text-red-600">
          <p>{t(errorKey(record.errorCode))}</p>
          {record.errorMessage && <p className="mt-0.5 font-mono text-xs break-words">{record.errorMessage}</p>}
        </div>
      )}
      {record && empty && !record.errorCode && (
        <p id="detail-empty" className="py-6 text-center text-sm text-muted-foreground">
          {t(done ? 'detail.noSpeech' : 'detail.pending')}
        </p>
      )}
      {record && <SpeakersBlock speakers={speakers} edits={edits} />}
    </>
  )
}
