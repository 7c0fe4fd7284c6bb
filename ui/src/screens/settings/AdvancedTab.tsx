// The advanced tab (while the hidden advanced mode is on): processor-only summaries and diarization,
// keeping temporary files, and clearing the watching memory.
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { confirmDialog } from '../../lib/bridge'
import { useActions, useCommandError } from '../../lib/hooks'
import { ErrorText, Heading, Hint, Switch } from './controls'
import { useSettingsEditor } from './editor'

export function AdvancedTab() {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const actions = useActions()
  const [error, attempt] = useCommandError()

  const clearWatched = async () => {
    const ok = await confirmDialog(t('settings.watchedResetMessage'), {
      title: t('settings.watchedResetTitle'),
      kind: 'warning',
      okLabel: t('settings.watchedResetButton'),
      cancelLabel: t('action.cancel'),
    })
    if (ok) await attempt(actions.clearWatchedFiles)
  }

  return (
    <div className="space-y-5">
      <Switch
        id="settings-summary-on-cpu"
        label={t('settings.summaryOnCpu')}
        hint={<Hint>{t('settings.summaryOnCpuHint')}</Hint>}
        checked={settings.summaryOnCpu}
        locked={!settings.gpu}
        onChange={(on) => save({ summaryOnCpu: on })}
      />
      <Switch
        id="settings-diarization-on-cpu"
        label={t('settings.diarizationOnCpu')}
        hint={<Hint>{t('settings.diarizationOnCpuHint')}</Hint>}
        checked={settings.diarizationOnCpu}
        locked={!settings.gpu}
        onChange={(on) => save({ diarizationOnCpu: on })}
      />
      <Switch
        id="settings-keep-temp"
        label={t('settings.keepTemp')}
        hint={<Hint>{t('settings.keepTempHint')}</Hint>}
        checked={settings.keepTemp}
        onChange={(on) => save({ keepTemp: on })}
      />
      <div className="space-y-2">
        <Heading>{t('settings.watchedReset')}</Heading>
        <Hint>{t('settings.watchedResetHint')}</Hint>
        <Button id="settings-watched-reset" variant="outline" onClick={() => void clearWatched()}>
          {t('settings.watchedResetButton')}
        </Button>
        <ErrorText id="settings-watched-reset-error" text={error} />
      </div>
      <Hint className="border-t border-border pt-3">{t('settings.advancedHint')}</Hint>
    </div>
  )
}
