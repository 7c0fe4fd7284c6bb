// The row's speaker-count and summary-preset choices while the job waits, or their read-only chips while
// it runs.
import { FileText, Users } from 'lucide-react'
import type { ReactNode } from 'react'
import { useI18n } from '../../i18n/provider'
import type { Job, Preset } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { presetName, shortPresetName, speakerChoices, speakerLabel } from './row-model'

function Chip({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <span
      title={title}
      aria-label={title}
      className="inline-flex max-w-24 items-center gap-1 rounded-md border bg-muted/50 px-1.5 py-0.5 text-xs"
    >
      {icon}
      <span className="truncate">{children}</span>
    </span>
  )
}

const selectClass = cn(
  'h-7 max-w-28 appearance-none truncate rounded-md border bg-background pr-1.5 pl-6 text-xs outline-none',
  'focus-visible:ring-[3px] focus-visible:ring-ring disabled:opacity-50',
)

export function RowChips({
  job,
  presets,
  diarizes,
  summarizes,
}: {
  job: Job
  presets: Preset[]
  diarizes: boolean
  summarizes: boolean
}) {
  const { t } = useI18n()
  const speakers = speakerLabel(t, job.speakerCount)
  const preset = presetName(t, presets, job.presetId)
  return (
    <>
      {diarizes && (
        <Chip icon={<Users className="size-3" />} title={`${t('row.speakersTitle')}: ${speakers}`}>
          {speakers}
        </Chip>
      )}
      {summarizes && (
        <Chip icon={<FileText className="size-3" />} title={`${t('row.preset')}: ${preset}`}>
          {shortPresetName(preset)}
        </Chip>
      )}
    </>
  )
}

export function RowChoices({
  job,
  presets,
  diarization,
  summaryInstalled,
  onSpeakerCount,
  onPreset,
}: {
  job: Job
  presets: Preset[]
  diarization: boolean
  summaryInstalled: boolean
  onSpeakerCount: (count: number | null) => void
  onPreset: (presetId: string | null) => void
}) {
  const { t } = useI18n()
  const speakers = speakerLabel(t, job.speakerCount)
  const preset = presetName(t, presets, job.presetId)
  const speakersTitle = diarization ? `${t('row.speakersTitle')}: ${speakers}` : t('row.speakersDisabled')
  const presetTitle = summaryInstalled ? `${t('row.preset')}: ${preset}` : t('row.presetDisabledHint')
  return (
    <>
      <label className="relative">
        <Users className="pointer-events-none absolute top-1/2 left-1.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
        <select
          data-control="speakers"
          className={selectClass}
          disabled={!diarization}
          title={speakersTitle}
          aria-label={speakersTitle}
          value={job.speakerCount === null ? '' : String(job.speakerCount)}
          onChange={(e) => {
            const v = e.currentTarget.value
            onSpeakerCount(v === '' ? null : Number(v))
          }}
        >
          <option value="0">{t('speaker.off')}</option>
          <option value="">{t('speaker.inherit')}</option>
          {speakerChoices(job.speakerCount).map((n) => (
            <option key={n} value={String(n)}>
              {n}
            </option>
          ))}
        </select>
      </label>
      <label className="relative">
        <FileText className="pointer-events-none absolute top-1/2 left-1.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
        <select
          data-control="preset"
          className={selectClass}
          disabled={!summaryInstalled}
          title={presetTitle}
          aria-label={presetTitle}
          value={job.presetId ?? ''}
          onChange={(e) => {
            const v = e.currentTarget.value
            onPreset(v === '' ? null : v)
          }}
        >
          <option value="">{t('row.presetOff')}</option>
          {presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </label>
    </>
  )
}
