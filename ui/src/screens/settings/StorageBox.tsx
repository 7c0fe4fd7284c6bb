// The storage box of the Watching tab: the storage folder with its choose and open buttons, looking for the
// recordings of jobs whose files moved, the folder's warning, the copies no job names, and the switch that
// keeps copies there.
import { useQuery } from '@tanstack/react-query'
import { FolderOpen, TriangleAlert } from 'lucide-react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { recordingWord, takesOneForm } from '../../i18n/words'
import type { RecordingsFound } from '../../lib/bridge'
import { useActions, useCommandError } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { storageWarning } from '../../frame/statusText'
import { Checkbox, ErrorText, Heading, Hint } from './controls'
import { useSettingsEditor } from './editor'
import { pickFolder } from './OutputTab'

export function StorageBox({
  refused,
  confirmError,
  found,
  onFound,
  onChoose,
}: {
  refused: boolean
  confirmError: string | null
  found: RecordingsFound | null
  onFound: (found: RecordingsFound | null) => void
  onChoose: () => void
}) {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const actions = useActions()
  const [openError, attemptOpen] = useCommandError()
  const [findError, attemptFind] = useCommandError()
  // The jobs whose recordings are missing are looked for in the folder picked, by their bytes.
  const lookFor = async () => {
    const path = await pickFolder()
    if (path === null) return
    onFound(null)
    onFound((await attemptFind(() => actions.findRecordings(path))) ?? null)
  }
  return (
    <div id="settings-storage" className="space-y-3 rounded-lg border border-border p-4">
      <Heading>{t('settings.storage')}</Heading>
      <p
        id="settings-storage-dir"
        className="truncate font-mono text-xs"
        title={settings.storageDir || undefined}
      >
        {settings.storageDir || <span className="font-sans text-muted-foreground">{t('settings.storageEmpty')}</span>}
      </p>
      <div className="flex flex-wrap gap-2">
        <Button id="settings-storage-pick" variant="outline" onClick={onChoose}>
          {t('settings.storagePick')}
        </Button>
        <Button
          id="settings-storage-open"
          variant="outline"
          disabled={settings.storageDir === ''}
          onClick={() => void attemptOpen(actions.openStorageDir)}
        >
          <FolderOpen aria-hidden />
          {t('detail.openFolder')}
        </Button>
      </div>
      <Button id="settings-storage-look" variant="outline" onClick={() => void lookFor()}>
        {t('settings.storageLookFor')}
      </Button>
      <ErrorText id="settings-storage-open-error" text={openError} />
      <ErrorText id="settings-storage-look-error" text={findError} />
      {found && <FoundText found={found} />}
      <ErrorText
        id="settings-storage-confirm-error"
        text={confirmError === null ? null : t('settings.storageConfirmFailed', { error: confirmError })}
      />
      <StorageWarning />
      <StorageOrphans />
      <Checkbox
        id="settings-storage-manual"
        label={t('settings.storageManual')}
        checked={settings.copyManual}
        onChange={(on) => save({ copyManual: on })}
      />
      <Hint>{t('settings.storageHint')}</Hint>
      {refused && (
        <p id="settings-storage-refused" role="alert" className="text-sm text-red-600">
          {t('settings.storageInsideWatch')}
        </p>
      )}
    </div>
  )
}

// What became of the jobs whose recordings were looked for: "412 recordings found at /media/u/CARD1; 3 not
// found".
function FoundText({ found }: { found: RecordingsFound }) {
  const { t, lang } = useI18n()
  const n = found.found
  const key = takesOneForm(lang, n) ? 'settings.storageFoundOne' : 'settings.storageFound'
  const parts = [t(key, { n, word: recordingWord(lang, n), path: found.folder })]
  if (found.missing > 0) parts.push(t('settings.storageNotFound', { n: found.missing }))
  return (
    <p id="settings-storage-found" role="status" className="text-sm">
      {parts.join('; ')}
    </p>
  )
}

// The copies in the storage folder that no job names (the data folder restored from an older backup), and
// the way to add them back as jobs.
function StorageOrphans() {
  const { t, lang } = useI18n()
  const actions = useActions()
  const [addError, attemptAdd] = useCommandError()
  const orphans = useQuery(queries.storageOrphans()).data ?? []
  if (orphans.length === 0 && addError === null) return null
  const n = orphans.length
  return (
    <div id="settings-storage-orphans" className="space-y-2">
      {n > 0 && (
        <p role="status" className="text-sm">
          {t(takesOneForm(lang, n) ? 'settings.storageOrphansOne' : 'settings.storageOrphans', {
            n,
            word: recordingWord(lang, n),
          })}
        </p>
      )}
      {n > 0 && (
        <Button
          id="settings-storage-orphans-add"
          variant="outline"
          onClick={() => void attemptAdd(() => actions.addOrphans(orphans))}
        >
          {t('settings.storageOrphansAdd')}
        </Button>
      )}
      <ErrorText id="settings-storage-orphans-error" text={addError} />
    </div>
  )
}

// While the storage folder takes no copies: why, and the way out (the folder chosen again with "Change").
function StorageWarning() {
  const { t } = useI18n()
  const warning = storageWarning(useQuery(queries.storageState()).data)
  if (!warning) return null
  return (
    <p
      id="settings-storage-warning"
      role="status"
      className="flex gap-2 rounded-lg border border-amber-200 bg-amber-50 p-3 text-xs leading-relaxed text-amber-900"
    >
      <TriangleAlert aria-hidden className="mt-0.5 size-4 shrink-0" />
      <span>{t(warning.hint)}</span>
    </p>
  )
}
