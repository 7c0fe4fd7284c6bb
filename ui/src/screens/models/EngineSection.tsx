// The engine section: the recording language, the model recommended for it (download, cancel, delete,
// choose) and the universal Whisper models in a block of their own. Hosted by the settings screen and
// by the onboarding screen; every change goes through the host's saving routine.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { ChevronDown } from 'lucide-react'
import { useEffect, useState } from 'react'
import { TRANSCRIPT_LANGUAGES } from '../../i18n/languages'
import { useI18n } from '../../i18n/provider'
import { events, type GigaamInfo, type TranscribeModelEntry } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { useActions } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { reactions } from '../../lib/reactions'
import { Heading, Hint, Select } from '../settings/controls'
import { useSettingsEditor } from '../settings/editor'
import { DownloadSide, LoadState, RowButton, confirmDelete, runSteps, useDownloads, type Downloads, type Step } from './parts'
import { CARD_TEXTS, GIGAAM, GIGAAM_CTC, cardChosen, cardFor, cardView, type CardId } from './rules'
import { WhisperList } from './WhisperList'

export function EngineSection({ hint }: { hint: string }) {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const card = cardFor(settings.language)
  const [whisperOpen, setWhisperOpen] = useState(false)
  // With no card for the language the Whisper block opens by itself; it never closes by itself.
  useEffect(() => {
    if (!card) setWhisperOpen(true)
  }, [settings.language, settings.gpu, card])

  return (
    <div id="engine-section" className="space-y-3">
      <Select
        id="engine-language"
        label={t('settings.language')}
        value={settings.language}
        options={TRANSCRIPT_LANGUAGES.map((code) => ({ value: code as string, label: t(`language.${code}`) }))}
        // A new language always leaves no engine chosen.
        onChange={(code) => void save({ language: code, engine: '' })}
      />
      {settings.engine === '' && (
        <p
          id="engine-not-selected"
          role="status"
          className="rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-800"
        >
          {t('engine.notSelected')}
        </p>
      )}
      <Hint>{hint}</Hint>
      {card ? (
        <div className="space-y-2">
          <Heading>{t('engine.recommended')}</Heading>
          <RecommendedCard id={card} />
        </div>
      ) : (
        <p id="engine-universal-only" className="text-sm">
          {t('engine.universalOnly')}
        </p>
      )}
      <div className="rounded-lg border border-border">
        <button
          id="engine-whisper-toggle"
          type="button"
          aria-expanded={whisperOpen}
          aria-controls="engine-whisper"
          onClick={() => setWhisperOpen((open) => !open)}
          className="flex w-full items-center justify-between gap-2 rounded-lg px-3 py-2 text-left text-sm font-medium outline-none hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring"
        >
          {t('settings.whisperModels')}
          <ChevronDown aria-hidden className={cn('size-4 transition-transform', whisperOpen && 'rotate-180')} />
        </button>
        {whisperOpen && (
          <div id="engine-whisper" className="space-y-2 px-3 pb-3">
            <Hint>{t('settings.universalModelsHint')}</Hint>
            <WhisperList active={settings.engine === 'whisper'} />
          </div>
        )}
      </div>
    </div>
  )
}

function RecommendedCard({ id }: { id: CardId }) {
  const client = useQueryClient()
  const transcribe = useQuery(queries.transcribe())
  const gigaam = useQuery(queries.gigaam())
  const transcribeDownloads = useDownloads(events.transcribeProgress, (p) => p.id, (p) =>
    reactions.transcribeProgress(client, p),
  )
  const gigaamDownloads = useDownloads(events.gigaamProgress, () => GIGAAM, (p) => reactions.gigaamProgress(client, p))

  if (!transcribe.data || !gigaam.data) {
    return <LoadState id="engine-card-error" error={transcribe.error ?? gigaam.error} />
  }
  return (
    <CardRow
      id={id}
      rows={transcribe.data}
      gigaam={gigaam.data}
      gigaamDownloads={gigaamDownloads}
      transcribeDownloads={transcribeDownloads}
    />
  )
}

interface CardRowProps {
  id: CardId
  rows: TranscribeModelEntry[]
  gigaam: GigaamInfo
  gigaamDownloads: Downloads
  transcribeDownloads: Downloads
}

function CardRow({ id, rows, gigaam, gigaamDownloads, transcribeDownloads }: CardRowProps) {
  const { t } = useI18n()
  const actions = useActions()
  const { settings, save } = useSettingsEditor()
  const gpu = settings.gpu
  const card = cardView(id, {
    gpu,
    gigaam,
    rows,
    gigaamProgress: gigaamDownloads.byKey[GIGAAM] ?? null,
    transcribeProgress: transcribeDownloads.byKey,
  })
  const chosen = cardChosen(id, settings.engine)
  const ctcInstalled = rows.some((r) => r.id === GIGAAM_CTC && r.installed)
  const texts = CARD_TEXTS[id]
  const domId = `engine-card-${id}`

  const downloadModel = (model: string) =>
    transcribeDownloads.start(model, 'download_transcribe_model', () => actions.downloadTranscribeModel(model))
  const cancelModel = (model: string) =>
    transcribeDownloads.cancel(model, 'cancel_transcribe_download', () => actions.cancelTranscribeDownload(model))
  const download = async () => {
    if (id !== 'gigaam') return downloadModel(id)
    if (!gigaam.installed) await gigaamDownloads.start(GIGAAM, 'download_gigaam', actions.downloadGigaam)
    if (gpu && !ctcInstalled) await downloadModel(GIGAAM_CTC)
  }
  const cancel = async () => {
    if (id !== 'gigaam') return cancelModel(id)
    await gigaamDownloads.cancel(GIGAAM, 'cancel_gigaam_download', actions.cancelGigaamDownload)
    if (gpu) await cancelModel(GIGAAM_CTC)
  }
  const remove = async () => {
    if (!(await confirmDelete(t, t(texts.title)))) return
    const [call, main]: Step =
      id === 'gigaam'
        ? ['delete_gigaam', actions.deleteGigaam]
        : ['delete_transcribe_model', () => actions.deleteTranscribeModel(id)]
    const ctc: Step = ['delete_transcribe_model', () => actions.deleteTranscribeModel(GIGAAM_CTC)]
    let removed = false
    const removeMain = async () => {
      await main()
      removed = true
    }
    await runSteps([[call, removeMain], id === 'gigaam' && ctcInstalled ? ctc : null])
    // The engine is cleared only when the model it named is gone.
    if (removed && chosen) await save({ engine: '' })
  }

  return (
    <div
      id={domId}
      data-installed={card.installed}
      className={cn(
        'rounded-lg border p-3',
        chosen && card.installed ? 'border-emerald-500 bg-emerald-50' : 'border-border',
      )}
    >
      <div className="flex items-start gap-3">
        <input
          id={`engine-${id}`}
          type="radio"
          name="recognition-engine"
          className="mt-1 size-4 shrink-0 accent-primary"
          checked={chosen}
          disabled={!card.installed}
          onChange={(e) => {
            if (e.target.checked) void save({ engine: id })
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault()
              e.currentTarget.click()
            }
          }}
        />
        <label htmlFor={`engine-${id}`} className={cn('min-w-0 flex-1 space-y-0.5', card.installed && 'cursor-pointer')}>
          <span className="block text-sm font-medium">{t(texts.title)}</span>
          <span className="block text-xs text-muted-foreground">{t(texts.note)}</span>
        </label>
        <div className="flex shrink-0 items-center gap-3">
          <DownloadSide id={domId} view={card.download} installed={card.installed} installedMb={card.sizeMb} hintMb={card.sizeMb} />
          <RowButton
            id={domId}
            view={card.download}
            installed={card.installed}
            onDownload={() => void download()}
            onCancel={() => void cancel()}
            onDelete={() => void remove()}
          />
        </div>
      </div>
    </div>
  )
}
