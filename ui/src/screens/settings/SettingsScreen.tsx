// The settings screen. A placeholder until it lands.
import { BackHeader } from '../../components/BackHeader'
import type { SettingsFocus, SettingsTab } from '../../frame/navigation'
import { useI18n } from '../../i18n/provider'

export interface SettingsScreenProps {
  tab: SettingsTab
  focus: SettingsFocus | null
  // Shows the `advanced` tab.
  advanced: boolean
  onBack: () => void
}

export function SettingsScreen({ tab, focus, advanced, onBack }: SettingsScreenProps) {
  const { t } = useI18n()
  return (
    <div
      id="settings-screen"
      data-tab={tab}
      data-focus={focus ?? ''}
      data-advanced={advanced}
      className="flex min-h-0 flex-1 flex-col"
    >
      <BackHeader onBack={onBack} title={t('settings.title')} />
    </div>
  )
}
