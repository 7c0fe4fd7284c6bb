// The processing tab: start on adding, then the Recognition, Speakers and Summary sections.
import { useQuery } from '@tanstack/react-query'
import { useI18n } from '../../i18n/provider'
import type { LlmInfo } from '../../lib/bridge'
import { queries } from '../../lib/queries'
import { Heading, Hint, Section, Select, Switch } from './controls'
import { useSettingsEditor } from './editor'
import { RecognitionModels, SummaryModels } from './modelSlots'
import { PresetsEditor } from './PresetsEditor'
import { SpeakerModels } from './SpeakerModels'
import { SUMMARY_LANGUAGES, speakerChoices } from './rules'

export type ProcessingSection = 'recognition' | 'speakers' | 'summary'

export interface ProcessingTabProps {
  open: Record<ProcessingSection, boolean>
  onToggle: (section: ProcessingSection) => void
}

export function ProcessingTab({ open, onToggle }: ProcessingTabProps) {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  return (
    <div className="space-y-4">
      <Switch
        id="settings-watch-auto-start"
        label={t('settings.watchAutoStart')}
        hint={<Hint>{t('settings.watchAutoStartHint')}</Hint>}
        checked={settings.watchAutoStart}
        onChange={(on) => save({ watchAutoStart: on })}
      />
      <Section
        id="settings-recognition"
        title={t('settings.recognition')}
        open={open.recognition}
        onToggle={() => onToggle('recognition')}
      >
        <div id="settings-language" className="space-y-2">
          <RecognitionModels />
        </div>
      </Section>
      <Section
        id="settings-speakers"
        title={t('settings.diarizationTab')}
        open={open.speakers}
        onToggle={() => onToggle('speakers')}
      >
        <SpeakersBlock />
      </Section>
      <Section id="settings-summary" title={t('settings.summary')} open={open.summary} onToggle={() => onToggle('summary')}>
        <SummaryBlock />
      </Section>
    </div>
  )
}

function SpeakersBlock() {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const options = [
    { value: null as number | null, label: t('speaker.auto') },
    ...speakerChoices(settings.diarizationSpeakers).map((n) => ({ value: n as number | null, label: String(n) })),
  ]
  return (
    <>
      <Switch
        id="settings-diarization"
        label={t('settings.diarizationSection')}
        hint={<Hint>{t('settings.diarizationHint')}</Hint>}
        checked={settings.diarization}
        onChange={(on) => save({ diarization: on })}
      />
      <SpeakerModels diarization={settings.diarization} />
      <div className="space-y-1">
        <Select
          id="settings-speaker-count"
          label={t('settings.speakerCount')}
          value={settings.diarizationSpeakers}
          options={options}
          locked={!settings.diarization}
          onChange={(n) => save({ diarizationSpeakers: n })}
        />
        <Hint>{t(settings.diarization ? 'settings.speakerCountHint' : 'settings.speakerCountNeedsDiarization')}</Hint>
      </div>
      <div id="settings-parallel" className="-m-2 p-2">
        <Switch
          id="settings-parallel-switch"
          label={t('settings.parallel')}
          hint={<Hint>{t('settings.parallelHint')}</Hint>}
          checked={settings.parallelDiarization}
          onChange={(on) => save({ parallelDiarization: on })}
        />
      </div>
    </>
  )
}

// Whether the summary model in use is installed; unknown (not answered, or failed) counts as not.
export function summaryModelInstalled(llm: LlmInfo | undefined): boolean {
  return Boolean(llm?.models.find((m) => m.id === llm.selected)?.installed)
}

function SummaryBlock() {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const llm = useQuery(queries.llm())
  const installed = summaryModelInstalled(llm.data)
  return (
    <>
      <Switch
        id="settings-summarize"
        label={t('settings.summarize')}
        hint={<Hint>{t(installed ? 'settings.summarizeHint' : 'settings.summarizeNeedsModel')}</Hint>}
        checked={settings.summarize && installed}
        locked={!installed}
        onChange={(on) => save({ summarize: on })}
      />
      <div className="space-y-2">
        <Heading>{t('settings.summaryModel')}</Heading>
        <SummaryModels />
      </div>
      <div className="space-y-1">
        <Select
          id="settings-summary-language"
          label={t('settings.summaryLanguage')}
          value={settings.summaryLanguage}
          options={SUMMARY_LANGUAGES.map((code) => ({
            value: code as string,
            label: t(code === 'auto' ? 'language.recording' : `language.${code}`),
          }))}
          onChange={(code) => save({ summaryLanguage: code })}
        />
        <Hint>{t('settings.summaryLanguageHint')}</Hint>
      </div>
      <div className="space-y-2">
        <Heading>{t('settings.presets')}</Heading>
        <PresetsEditor />
      </div>
    </>
  )
}
