// The summary presets: choose the default, remove one (after a question), add one, restore the
// built-in ones. A rejected command shows its text under the editor; the typed fields keep their text.
// The focus stays on a control: a preset removed by its cross hands it to the next preset's cross (else
// the one before, else the name field), and Add, off again once the fields are emptied, hands it to the
// name field for the next preset.
import { useQuery } from '@tanstack/react-query'
import { X } from 'lucide-react'
import { useMemo, useState } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { confirmDialog, type Preset } from '../../lib/bridge'
import { useActions, useCommandError } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { ErrorText, Radio } from './controls'
import { useFocusAfterRemoval } from './focusAfterRemoval'

const FIELD =
  'h-8 min-w-0 flex-1 rounded-md border border-border bg-background px-2 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring'

export function PresetsEditor() {
  const { t } = useI18n()
  const actions = useActions()
  const presets = useQuery(queries.presets())
  const [name, setName] = useState('')
  const [instruction, setInstruction] = useState('')
  const [error, attempt] = useCommandError()
  const ids = useMemo(() => presets.data?.presets.map((p) => p.id) ?? [], [presets.data])
  const removing = useFocusAfterRemoval(ids, '#settings-presets [data-remove-preset]', 'settings-preset-name')
  if (!presets.data) return null

  const remove = async (preset: Preset) => {
    const ok = await confirmDialog(t('settings.presetDeleteMessage', { name: preset.name }), {
      title: t('dialog.deleteTitle'),
      kind: 'warning',
      okLabel: t('action.delete'),
      cancelLabel: t('action.cancel'),
    })
    if (!ok) return
    removing(preset.id)
    await attempt(() => actions.deletePreset(preset.id))
  }
  const add = async () => {
    const taken = await attempt(() => actions.createPreset(name.trim(), instruction.trim()).then(() => true))
    if (taken) {
      const active = document.activeElement
      if (active === null || active === document.body || active.id === 'settings-preset-add') {
        document.getElementById('settings-preset-name')?.focus()
      }
      setName('')
      setInstruction('')
    }
  }

  return (
    <div id="settings-presets" className="space-y-2">
      <ul className="space-y-1">
        {presets.data.presets.map((p) => (
          <li key={p.id} className="flex items-center gap-2 rounded-md px-1 py-0.5 hover:bg-muted">
            <label className="flex min-w-0 flex-1 items-center gap-2 text-sm" title={p.instruction || undefined}>
              <Radio
                name="default-preset"
                label={p.name}
                checked={p.id === presets.data.defaultId}
                onChoose={() => void attempt(() => actions.setDefaultPreset(p.id))}
              />
              <span className="truncate">{p.name}</span>
            </label>
            <Button
              variant="ghost"
              size="icon-xs"
              data-remove-preset
              title={t('row.remove')}
              aria-label={t('row.remove')}
              onClick={() => void remove(p)}
            >
              <X aria-hidden />
            </Button>
          </li>
        ))}
      </ul>
      <div className="flex flex-wrap items-center gap-2">
        <input
          id="settings-preset-name"
          className={FIELD}
          placeholder={t('settings.presetName')}
          aria-label={t('settings.presetName')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <input
          id="settings-preset-instruction"
          className={FIELD}
          placeholder={t('settings.presetInstruction')}
          aria-label={t('settings.presetInstruction')}
          value={instruction}
          onChange={(e) => setInstruction(e.target.value)}
        />
        <Button id="settings-preset-add" variant="outline" disabled={name.trim() === ''} onClick={() => void add()}>
          {t('settings.presetAdd')}
        </Button>
      </div>
      <Button
        id="settings-preset-restore"
        variant="ghost"
        size="sm"
        onClick={() => void attempt(() => actions.restoreDefaultPresets())}
      >
        {t('settings.presetRestore')}
      </Button>
      <ErrorText id="settings-presets-error" text={error} />
    </div>
  )
}
