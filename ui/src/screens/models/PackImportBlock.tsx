// The offline pack import: a ZIP file or a folder chosen in the native dialog, the file being copied
// while it runs, then what was installed (emerald) or the back end's refusal unchanged (red). An import
// left running when the block goes on in the back end.
import { useState } from 'react'
import { useI18n } from '../../i18n/provider'
import { events, openDialog, type OpenDialogOptions, type PackProgress } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { reportFailureAs } from '../../lib/failure'
import { useActions, useSubscription } from '../../lib/hooks'
import { Hint } from '../settings/controls'
import { packPercent, packResultText } from './rules'

const ZIP_FILE: OpenDialogOptions = { multiple: false, filters: [{ name: 'ZIP', extensions: ['zip'] }] }
const FOLDER: OpenDialogOptions = { directory: true }

const LINK =
  'rounded-sm underline underline-offset-2 outline-none hover:text-foreground ' +
  'focus-visible:ring-[3px] focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50'

export function PackImportBlock() {
  const { t } = useI18n()
  const actions = useActions()
  const [busy, setBusy] = useState(false)
  const [progress, setProgress] = useState<PackProgress | null>(null)
  const [result, setResult] = useState<string | null>(null)
  const [error, setError] = useState<string | null>(null)
  useSubscription(events.packProgress, setProgress)

  const importFrom = async (options: OpenDialogOptions) => {
    // A dialog the shell cannot show counts as cancelled.
    const answer = await openDialog(options).catch(reportFailureAs('dialog.open', null))
    const path = Array.isArray(answer) ? (answer[0] ?? null) : answer
    if (!path) return
    setBusy(true)
    setProgress(null)
    setResult(null)
    setError(null)
    try {
      setResult(packResultText(t, await actions.importModelPack(path)))
    } catch (e) {
      setError(String(e))
    } finally {
      setBusy(false)
    }
  }

  return (
    <div id="pack-import" data-busy={busy} className="space-y-1">
      <button
        id="pack-import-zip"
        type="button"
        disabled={busy}
        onClick={() => void importFrom(ZIP_FILE)}
        className={cn(LINK, 'text-sm font-medium text-emerald-700')}
      >
        {t(busy ? 'models.importing' : 'models.importPack')}
      </button>
      <div>
        <button
          id="pack-import-folder"
          type="button"
          disabled={busy}
          onClick={() => void importFrom(FOLDER)}
          className={cn(LINK, 'text-xs text-muted-foreground')}
        >
          {t('models.importPackFolder')}
        </button>
      </div>
      <Hint>{t('settings.importPackHint')}</Hint>
      {busy && progress && (
        <p id="pack-import-progress" className="text-xs text-muted-foreground tabular-nums">
          {t('models.packProgress', { name: progress.name, percent: packPercent(progress) })}
        </p>
      )}
      {result && (
        <p id="pack-import-result" className="text-sm text-emerald-700">
          {result}
        </p>
      )}
      {error && (
        <p id="pack-import-error" role="alert" className="text-sm text-red-600 select-text">
          {error}
        </p>
      )}
    </div>
  )
}
