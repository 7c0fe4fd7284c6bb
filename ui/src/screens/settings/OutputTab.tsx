// The output tab: the results folder, the file-name template, the summary in exports, auto-save.
import { FolderOpen } from 'lucide-react'
import { useState } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { openDialog } from '../../lib/bridge'
import { EXPORT_FORMATS, exportFormatLabel } from '../../lib/exportFormats'
import { useActions, useCommandError } from '../../lib/hooks'
import { Checkbox, ErrorText, Heading, Hint, Switch } from './controls'
import { useSettingsEditor } from './editor'
import { toggleFormat } from './rules'

const FIELD =
  'h-8 w-full min-w-0 rounded-md border border-border bg-background px-2 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring'

// A folder from the picker, or null when it was cancelled.
export async function pickFolder(): Promise<string | null> {
  const answer = await openDialog({ directory: true })
  return typeof answer === 'string' ? answer : null
}

export function OutputTab() {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const actions = useActions()
  const [openError, attemptOpen] = useCommandError()

  const chooseOutputDir = async () => {
    const folder = await pickFolder()
    if (folder !== null) void save({ outputDir: folder })
  }

  return (
    <div className="space-y-5">
      <div className="space-y-1">
        <label htmlFor="settings-output-dir" className="block text-sm font-medium">
          {t('settings.outputDir')}
        </label>
        <div className="flex gap-2">
          <input id="settings-output-dir" className={FIELD} readOnly value={settings.outputDir} title={settings.outputDir} />
          <Button id="settings-output-choose" variant="outline" onClick={() => void chooseOutputDir()}>
            {t('settings.chooseFolder')}
          </Button>
        </div>
      </div>
      <TemplateField />
      <Switch
        id="settings-export-summary"
        label={t('settings.exportSummary')}
        hint={<Hint>{t('settings.exportSummaryHint')}</Hint>}
        checked={settings.exportSummary}
        onChange={(on) => save({ exportSummary: on })}
      />
      <div className="space-y-2">
        <Heading>{t('settings.autoExport')}</Heading>
        <div className="flex flex-wrap gap-4">
          {EXPORT_FORMATS.map((f) => (
            <Checkbox
              key={f}
              id={`settings-auto-export-${f}`}
              label={exportFormatLabel(f, t)}
              checked={settings.autoExportFormats.includes(f)}
              onChange={(on) => save((s) => ({ autoExportFormats: toggleFormat(s.autoExportFormats, f, on) }))}
            />
          ))}
        </div>
        <Hint>{t('settings.autoExportHint')}</Hint>
      </div>
      <div className="space-y-1">
        <Button id="settings-open-output" variant="outline" onClick={() => void attemptOpen(actions.openOutputDir)}>
          <FolderOpen aria-hidden />
          {t('detail.openFolder')}
        </Button>
        <ErrorText id="settings-open-output-error" text={openError} />
      </div>
    </div>
  )
}

// Keeps its own text while typed; on leaving the field a text that differs from the stored template is
// saved as typed.
function TemplateField() {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const [text, setText] = useState(settings.filenameTemplate)
  return (
    <div className="space-y-1">
      <label htmlFor="settings-template" className="block text-sm font-medium">
        {t('settings.template')}
      </label>
      <input
        id="settings-template"
        className={FIELD}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          if (text !== settings.filenameTemplate) void save({ filenameTemplate: text })
        }}
      />
      <Hint>{t('settings.templateHint')}</Hint>
    </div>
  )
}
