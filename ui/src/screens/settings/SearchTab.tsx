// The search tab: the embedding model (download, cancel, delete), the semantic index's progress and
// rebuild, and background indexing on or off. A download or an indexing pass started here goes on in
// the back end when the tab is left.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { LoaderCircle, Trash2 } from 'lucide-react'
import { useState } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import {
  confirmDialog,
  events,
  type EmbeddingModel,
  type EmbeddingsDownloadProgress,
  type EmbeddingsStatus,
} from '../../lib/bridge'
import { useActions, useCommandError, useSubscription } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { reactions } from '../../lib/reactions'
import { ErrorText, Heading, Hint, Radio, Switch } from './controls'
import { useSettingsEditor } from './editor'
import { downloadPercent, indexBarPercent } from './rules'

function isDownloading(p: EmbeddingsDownloadProgress | null, model: string): boolean {
  return p !== null && p.model === model && (p.state === 'downloading' || p.state === 'verifying')
}

export function SearchTab() {
  const { t } = useI18n()
  const client = useQueryClient()
  const actions = useActions()
  const { settings, save } = useSettingsEditor()
  const status = useQuery(queries.embeddings())
  const models = useQuery(queries.embeddingModels())
  const [progress, setProgress] = useState<EmbeddingsDownloadProgress | null>(null)
  // Set while a delete or an index request runs.
  const [busy, setBusy] = useState(false)
  const [error, attempt] = useCommandError()
  useSubscription(events.embeddingsDownload, setProgress)
  useSubscription(events.embeddingsChanged, () => reactions.embeddingsChangedForSettings(client))

  // A delete or an index request marks the tab busy until it has answered, either way.
  const marked = async (command: () => Promise<unknown>) => {
    setBusy(true)
    await attempt(command)
    setBusy(false)
  }
  const reindex = () => marked(actions.reindexEmbeddings)

  const s = status.data
  const rows = models.data
  return (
    <div className="space-y-5">
      <div className="space-y-2">
        <Heading>{t('settings.semanticModel')}</Heading>
        {rows === undefined ? (
          <LoadState failed={models.isError} text={String(models.error ?? '')} />
        ) : (
          <ul className="space-y-2">
            {rows.map((m) => (
              <ModelRow
                key={m.id}
                model={m}
                chosen={m.id === settings.embeddingModel}
                choosable={rows.length > 1}
                progress={isDownloading(progress, m.id) ? progress : null}
                indexing={s?.indexing ?? false}
                busy={busy}
                onChoose={() => void save({ embeddingModel: m.id })}
                onDownload={() => void attempt(() => actions.downloadEmbeddings(m.id))}
                onCancel={() => void attempt(() => actions.cancelEmbeddingsDownload(m.id))}
                onBuild={() => void reindex()}
                onDelete={async () => {
                  const ok = await confirmDialog(t('settings.semanticDeleteMessage'), {
                    title: t('settings.semanticDeleteTitle'),
                    kind: 'warning',
                    okLabel: t('action.delete'),
                    cancelLabel: t('action.cancel'),
                  })
                  if (ok) {
                    await marked(() => actions.deleteEmbeddings(m.id))
                  }
                }}
              />
            ))}
          </ul>
        )}
        <ErrorText id="settings-semantic-error" text={error} />
      </div>
      <Switch
        id="settings-semantic-index"
        label={t('settings.semanticIndex')}
        hint={<Hint>{t('settings.semanticIndexHint')}</Hint>}
        checked={settings.semanticIndex}
        onChange={(on) => save({ semanticIndex: on })}
      />
      {s === undefined ? (
        <LoadState failed={status.isError} text={String(status.error ?? '')} />
      ) : (
        <IndexStatusLine status={s} busy={busy} onReindex={() => void reindex()} />
      )}
    </div>
  )
}

// A list or status not answered yet: a spinner; once the cache gives up, the back end's text.
function LoadState({ failed, text }: { failed: boolean; text: string }) {
  if (failed) return <ErrorText text={text} />
  return (
    <div role="status" aria-busy className="py-1 text-muted-foreground">
      <LoaderCircle aria-hidden className="size-4 animate-spin" />
    </div>
  )
}

interface ModelRowProps {
  model: EmbeddingModel
  chosen: boolean
  choosable: boolean
  progress: EmbeddingsDownloadProgress | null
  indexing: boolean
  busy: boolean
  onChoose: () => void
  onDownload: () => void
  onCancel: () => void
  onBuild: () => void
  onDelete: () => void
}

function ModelRow(p: ModelRowProps) {
  const { t } = useI18n()
  const m = p.model
  const needsIndex = p.chosen && m.installed && m.totalJobs > 0 && m.indexedJobs === 0
  return (
    <li id={`settings-semantic-${m.id}`} className="flex items-start gap-3 rounded-lg border border-border p-3">
      {p.choosable && (
        <Radio
          name="embedding-model"
          label={m.title}
          checked={p.chosen}
          locked={!m.installed || p.busy}
          onChoose={p.onChoose}
        />
      )}
      <div className="min-w-0 flex-1 space-y-0.5">
        <p className="text-sm font-medium">{m.title}</p>
        <p className="text-xs text-muted-foreground">{t('settings.semanticModelSize', { size: m.sizeMb, dims: m.dims })}</p>
        <p className="text-xs text-muted-foreground">{t(`settings.semanticNote.${m.id}`)}</p>
        {needsIndex && (
          <p id="settings-semantic-needed" className="text-xs text-amber-700">
            {t('settings.semanticIndexNeeded')}
          </p>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {p.progress ? (
          <>
            <span id="settings-semantic-progress" className="text-xs text-muted-foreground tabular-nums">
              {p.progress.state === 'verifying'
                ? t('models.verifying')
                : t('search.senseDownloading', { percent: downloadPercent(p.progress.downloaded, p.progress.total) })}
            </span>
            <Button
              id="settings-semantic-cancel"
              variant="outline"
              size="sm"
              disabled={p.progress.state === 'verifying'}
              onClick={p.onCancel}
            >
              {t('action.cancel')}
            </Button>
          </>
        ) : m.installed ? (
          <>
            {p.chosen && m.indexedJobs === 0 && (
              <Button id="settings-semantic-build" variant="outline" size="sm" disabled={p.indexing || p.busy} onClick={p.onBuild}>
                {t('settings.semanticBuildIndex')}
              </Button>
            )}
            <Button
              id="settings-semantic-delete"
              variant="ghost"
              size="icon-sm"
              title={t('settings.semanticDeleteTitle')}
              aria-label={t('settings.semanticDeleteTitle')}
              disabled={p.busy}
              onClick={p.onDelete}
            >
              <Trash2 aria-hidden />
            </Button>
          </>
        ) : (
          <Button id="settings-semantic-download" variant="outline" size="sm" onClick={p.onDownload}>
            {t('settings.semanticDownload')}
          </Button>
        )}
      </div>
    </li>
  )
}

function IndexStatusLine({ status, busy, onReindex }: { status: EmbeddingsStatus; busy: boolean; onReindex: () => void }) {
  const { t } = useI18n()
  const { installed, indexing, indexedJobs: indexed, totalJobs: total } = status
  const behind = indexing || indexed < total
  const line = !installed
    ? t('settings.semanticMissing')
    : behind
      ? t('search.senseIndexing', { indexed, total })
      : t('settings.semanticReady')
  return (
    <div className="space-y-2">
      <div className="flex items-center justify-between gap-3">
        <p id="settings-semantic-status" className="text-sm">
          {line}
        </p>
        <Button
          id="settings-semantic-reindex"
          variant="outline"
          size="sm"
          disabled={!installed || indexing || busy}
          onClick={onReindex}
        >
          {t('settings.semanticReindex')}
        </Button>
      </div>
      {installed && behind && (
        <div className="h-1.5 overflow-hidden rounded-full bg-muted">
          <div
            id="settings-semantic-bar"
            className="h-full rounded-full bg-emerald-500 transition-[width]"
            style={{ width: `${indexBarPercent(indexed, total, indexing)}%` }}
          />
        </div>
      )}
    </div>
  )
}
