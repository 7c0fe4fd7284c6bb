// The two speaker-detection models beside the speaker settings: their download (with its progress,
// cancel and failure), their removal, and while speaker detection is on without them the note that it
// is off. Downloaded like every other model, so a download started here goes on when the tab is left.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { useI18n } from '../../i18n/provider'
import { events } from '../../lib/bridge'
import { useActions } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { reactions } from '../../lib/reactions'
import { DownloadSide, LoadState, NoteLine, RowButton, RowFrame, confirmDelete, runSteps, useDownloads } from '../models/parts'
import { bytesToMb, downloadView } from '../models/rules'

const KEY = 'diarization'
const ID = 'settings-diarization-models'

export function SpeakerModels({ diarization }: { diarization: boolean }) {
  const { t } = useI18n()
  const client = useQueryClient()
  const actions = useActions()
  const info = useQuery(queries.diarizationModels())
  const downloads = useDownloads(events.diarizationProgress, () => KEY, (p) => reactions.diarizationProgress(client, p))
  if (!info.data) return <LoadState id={`${ID}-error`} error={info.error} />
  const { installed, sizeBytes, sizeHintMb } = info.data
  const progress = downloads.byKey[KEY] ?? null
  const view = downloadView(progress)
  const failed = !installed && progress?.state === 'error' ? (progress.error ?? '') : null
  const remove = async () => {
    if (await confirmDelete(t, t('settings.diarizationModels'))) {
      await runSteps([['delete_diarization_models', actions.deleteDiarizationModels]])
    }
  }
  return (
    <div className="space-y-1">
      <ul>
        <RowFrame
          id={ID}
          tone={installed ? 'plain' : diarization ? 'missing' : 'plain'}
          radio={null}
          body={
            <>
              <p className="text-sm font-medium">{t('settings.diarizationModels')}</p>
              <NoteLine id={ID} failed={failed} note={t('settings.diarizationModelsNote')} />
            </>
          }
          side={<DownloadSide id={ID} view={view} installed={installed} installedMb={bytesToMb(sizeBytes)} hintMb={sizeHintMb} />}
          button={
            <RowButton
              id={ID}
              view={view}
              installed={installed}
              onDownload={() =>
                void downloads.start(KEY, 'download_diarization_models', actions.downloadDiarizationModels)
              }
              onCancel={() =>
                void downloads.cancel(KEY, 'cancel_diarization_download', actions.cancelDiarizationDownload)
              }
              onDelete={() => void remove()}
            />
          }
        />
      </ul>
      {diarization && !installed && (
        <p id={`${ID}-missing`} className="text-xs text-red-600">
          {t('settings.diarizationModelsMissing')}
        </p>
      )}
    </div>
  )
}
