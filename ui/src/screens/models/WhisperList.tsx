// The universal Whisper models: one row per catalogue entry with its download, its deletion and the
// radio button that makes it the recognition model (active while the engine setting is `whisper`).
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { useI18n } from '../../i18n/provider'
import { events, type WhisperModelEntry } from '../../lib/bridge'
import { reportFailure } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { reactions } from '../../lib/reactions'
import { Radio } from '../settings/controls'
import { useSettingsEditor } from '../settings/editor'
import { DownloadSide, LoadState, NoteLine, RowButton, RowFrame, confirmDelete, useDownloads, type Downloads } from './parts'
import { bytesToMb, downloadView, gpuShortfall, whisperName, whisperNote } from './rules'

export function WhisperList({ active }: { active: boolean }) {
  const client = useQueryClient()
  const models = useQuery(queries.models())
  const selected = useQuery(queries.selectedModel())
  const runtime = useQuery(queries.runtime())
  const downloads = useDownloads(events.modelProgress, (p) => p.id, (p) => reactions.modelProgress(client, p))

  if (!models.data) return <LoadState id="engine-whisper-error" error={models.error} />
  return (
    <ul id="engine-whisper-list" className="space-y-2">
      {models.data.map((m) => (
        <WhisperRow
          key={m.id}
          model={m}
          on={active && selected.data === m.id}
          downloads={downloads}
          vramMb={runtime.data?.vramMb ?? null}
        />
      ))}
    </ul>
  )
}

interface WhisperRowProps {
  model: WhisperModelEntry
  on: boolean
  downloads: Downloads
  vramMb: number | null
}

function WhisperRow({ model: m, on, downloads, vramMb }: WhisperRowProps) {
  const { t, lang } = useI18n()
  const actions = useActions()
  const { save } = useSettingsEditor()
  const view = downloadView(downloads.byKey[m.id])
  const tight = gpuShortfall(lang, m.gpuMb, vramMb)
  const id = `whisper-${m.id}`
  const name = whisperName(m.id)

  const remove = async () => {
    if (!(await confirmDelete(t, m.id))) return
    // The engine setting stays as it is.
    await actions.deleteModel(m.id).catch(reportFailure('delete_model'))
  }

  return (
    <RowFrame
      id={id}
      tone={on ? 'chosen' : 'plain'}
      radio={
        <Radio
          id={`${id}-radio`}
          name="asr-model"
          label={name}
          checked={on}
          locked={!m.installed}
          onChoose={() => {
            void save({ engine: 'whisper' })
            void actions.selectModel(m.id).catch(reportFailure('select_model'))
          }}
        />
      }
      body={
        <>
          <p className="text-sm font-medium">{name}</p>
          <NoteLine id={id} failed={m.installed ? null : view.failed} note={t(whisperNote(m.id))} />
          {tight && (
            <p id={`${id}-gpu`} className="text-xs text-amber-700">
              {t('models.gpuTight', tight)}
            </p>
          )}
        </>
      }
      side={<DownloadSide id={id} view={view} installed={m.installed} installedMb={bytesToMb(m.sizeBytes)} hintMb={m.sizeHintMb} />}
      button={
        <RowButton
          id={id}
          view={view}
          installed={m.installed}
          onDownload={() => void downloads.start(m.id, 'download_model', () => actions.downloadModel(m.id))}
          onCancel={() => void downloads.cancel(m.id, 'cancel_model_download', () => actions.cancelModelDownload(m.id))}
          onDelete={() => void remove()}
        />
      }
    />
  )
}
