// The app tab: tray and sign-in start, the performance block (GPU, processor load), the pack import.
import { useI18n } from '../../i18n/provider'
import type { CpuLoad } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { Heading, Hint, Switch } from './controls'
import { useSettingsEditor } from './editor'
import { PackImport } from './modelSlots'

const CPU_LOADS: readonly CpuLoad[] = ['quiet', 'normal', 'max']

export function AppTab() {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  return (
    <div className="space-y-5">
      <Switch
        id="settings-tray"
        label={t('settings.tray')}
        hint={<Hint>{t('settings.trayHint')}</Hint>}
        checked={settings.closeToTray}
        onChange={(on) => save({ closeToTray: on })}
      />
      <Switch
        id="settings-autostart"
        label={t('settings.autostart')}
        hint={<Hint>{t('settings.autostartHint')}</Hint>}
        checked={settings.autostart}
        onChange={(on) => save({ autostart: on })}
      />
      <div id="settings-performance" className="-m-2 space-y-4 p-2">
        <Heading>{t('settings.performance')}</Heading>
        <Switch
          id="settings-gpu"
          label={t('settings.gpu')}
          hint={<Hint>{t('settings.gpuHint')}</Hint>}
          checked={settings.gpu}
          onChange={(on) => save({ gpu: on })}
        />
        <div id="settings-cpu" className="space-y-2">
          <p className="text-sm font-medium">{t('settings.cpuLoad')}</p>
          <div role="group" aria-label={t('settings.cpuLoad')} className="inline-flex overflow-hidden rounded-md border border-border">
            {CPU_LOADS.map((load, i) => (
              <button
                key={load}
                id={`settings-cpu-${load}`}
                type="button"
                aria-pressed={settings.cpuLoad === load}
                onClick={() => save({ cpuLoad: load })}
                className={cn(
                  'h-8 px-3 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:ring-inset',
                  i > 0 && 'border-l border-border',
                  settings.cpuLoad === load ? 'bg-primary text-primary-foreground' : 'hover:bg-muted',
                )}
              >
                {t(`cpu.${load}`)}
              </button>
            ))}
          </div>
          <Hint>{t('settings.cpuLoadHint')}</Hint>
        </div>
      </div>
      <PackImport />
    </div>
  )
}
