// The summary models: one row per language model with its download and deletion, and the radio button
// that makes it the summary model (allowed for a model not downloaded yet; its row then turns red). A
// download that finishes here makes its model the summary model.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { useI18n } from '../../i18n/provider'
import { events, type LlmModelEntry } from '../../lib/bridge'
import { reportFailure } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { queries, queryKeys } from '../../lib/queries'
import { ErrorText, Radio } from '../settings/controls'
import { useSettingsEditor } from '../settings/editor'
import { DownloadSide, NoteLine, RowButton, RowFrame, confirmDelete, useDownloads, type Downloads } from './parts'
import { downloadView, gpuShortfall, llmNote } from './rules'

export function SummaryModelList() {
  const client = useQueryClient()
  const { save } = useSettingsEditor()
  const llm = useQuery(queries.llm())
  const runtime = useQuery(queries.runtime())
  // Each choice goes through the screen's saving routine, so it is built on any change still on its way.
  const choose = (id: string) => save({ llmModel: id }, { refresh: [queryKeys.llm] })
  const downloads = useDownloads(events.llmProgress, (p) => p.id, (p) => {
    void client.invalidateQueries({ queryKey: queryKeys.llm })
    if (p.state === 'done') void choose(p.id)
  })

  if (!llm.data) return llm.error ? <ErrorText id="llm-error" text={String(llm.error)} /> : null
  const { models, selected } = llm.data
  return (
    <ul id="llm-list" className="space-y-2">
      {models.map((m) => (
        <LlmRow
          key={m.id}
          model={m}
          selected={m.id === selected}
          downloads={downloads}
          vramMb={runtime.data?.vramMb ?? null}
          onChoose={() => void choose(m.id)}
        />
      ))}
    </ul>
  )
}

interface LlmRowProps {
  model: LlmModelEntry
  selected: boolean
  downloads: Downloads
  vramMb: number | null
  onChoose: () => void
}

function LlmRow({ model: m, selected, downloads, vramMb, onChoose }: LlmRowProps) {
  const { t, lang } = useI18n()
  const actions = useActions()
  const view = downloadView(downloads.byKey[m.id])
  const tight = gpuShortfall(lang, m.gpuMb, vramMb)
  const id = `llm-${m.id}`

  const remove = async () => {
    if (!(await confirmDelete(t, m.name))) return
    await actions.deleteLlm(m.id).catch(reportFailure('delete_llm'))
  }

  return (
    <RowFrame
      id={id}
      tone={selected ? (m.installed ? 'chosen' : 'missing') : 'plain'}
      radio={<Radio id={`${id}-radio`} name="llm-model" label={m.name} checked={selected} onChoose={onChoose} />}
      body={
        <>
          <p className="text-sm font-medium">{m.name}</p>
          <NoteLine id={id} failed={m.installed ? null : view.failed} note={t(llmNote(m.id))} />
          {tight && (
            <p id={`${id}-gpu`} className="text-xs text-amber-700">
              {t('llm.gpuPartial', tight)}
            </p>
          )}
        </>
      }
      side={<DownloadSide id={id} view={view} installed={m.installed} installedMb={null} hintMb={m.sizeHintMb} />}
      button={
        <RowButton
          id={id}
          view={view}
          installed={m.installed}
          onDownload={() => void downloads.start(m.id, 'download_llm', () => actions.downloadLlm(m.id))}
          onCancel={() => void downloads.cancel(m.id, 'cancel_llm_download', () => actions.cancelLlmDownload(m.id))}
          onDelete={() => void remove()}
        />
      }
    />
  )
}
