// The Watching tab: the watched folders, the check interval and the storage box. It guards the import's
// rule that the storage folder never lies inside a watched folder (the copies would be queued again),
// both when a folder is added and when the storage folder is chosen.
import { useQuery } from '@tanstack/react-query'
import { FolderOpen, Info, Plus, TriangleAlert, X } from 'lucide-react'
import { useState } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { recordingWord, takesOneForm } from '../../i18n/words'
import { confirmDialog, type RecordingsFound, type WatchFolder } from '../../lib/bridge'
import { reportFailureAs } from '../../lib/failure'
import { useActions, useCommandError } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { Checkbox, ErrorText, Heading, Hint, Select, Switch } from './controls'
import { useSettingsEditor } from './editor'
import { storageWarning } from '../../frame/statusText'
import { useFocusAfterRemoval } from './focusAfterRemoval'
import { pickFolder } from './OutputTab'
import { WATCH_INTERVALS_S, intervalLabel, isInsideFolder, isSameFolder } from './rules'

export function FoldersTab() {
  const { t } = useI18n()
  const { settings, save } = useSettingsEditor()
  const actions = useActions()
  const [refused, setRefused] = useState(false)
  const [addError, attemptAdd] = useCommandError()
  const [confirmError, attemptConfirm] = useCommandError()
  const [found, setFound] = useState<RecordingsFound | null>(null)
  const folders = settings.watchFolders

  const addFolder = async () => {
    const path = await pickFolder()
    if (path === null) return
    if (folders.some((f) => isSameFolder(f.path, path))) return
    if (settings.storageDir !== '' && isInsideFolder(settings.storageDir, path)) {
      setRefused(true)
      return
    }
    setRefused(false)
    // A folder that cannot be listed is taken as empty: nothing is asked and the folder is still added.
    const files = await actions.folderAudioFiles(path, false).catch(reportFailureAs<string[]>('folder_audio_files', []))
    const queueThem =
      files.length > 0 &&
      (await confirmDialog(t('settings.watchBacklogAsk', { n: files.length }), {
        title: t('settings.watchBacklogTitle'),
        kind: 'info',
        okLabel: t('action.yes'),
        cancelLabel: t('action.no'),
      }))
    const added: WatchFolder = { path, recursive: false, copyToWork: false, deleteSource: false }
    await save((s) => ({ watchFolders: [...s.watchFolders, added], watchEnabled: true }))
    if (queueThem) await attemptAdd(() => actions.addPaths(files))
  }

  const chooseStorage = async () => {
    const path = await pickFolder()
    if (path === null) return
    if (folders.some((f) => isInsideFolder(path, f.path))) {
      setRefused(true)
      return
    }
    setRefused(false)
    // Chosen in the settings, the folder is the storage folder, also when it was so already: it gets its
    // mark, which a folder standing in its place (a drive's empty mount point) lacks. A folder that does
    // not take the mark (read-only) says so here.
    setFound(null)
    // A folder holding this archive's mark at a new path (the archive copied to another drive, its mount
    // point renamed) takes the jobs whose recordings it holds along; the answer says how many.
    if (await save({ storageDir: path })) setFound((await attemptConfirm(actions.confirmStorageDir)) ?? null)
  }

  return (
    <div className="space-y-5">
      <Switch
        id="settings-watch"
        label={t('settings.watch')}
        hint={<Hint>{t('settings.watchHint')}</Hint>}
        checked={settings.watchEnabled}
        onChange={(on) => save({ watchEnabled: on })}
      />
      <FolderList folders={folders} />
      <div className="space-y-1">
        <Button id="settings-watch-add" variant="outline" onClick={() => void addFolder()}>
          <Plus aria-hidden />
          {t('settings.watchAdd')}
        </Button>
        <ErrorText id="settings-watch-add-error" text={addError} />
        <Hint>{t('settings.watchBacklog')}</Hint>
      </div>
      <Select
        id="settings-watch-interval"
        label={t('settings.watchInterval')}
        value={settings.watchInterval}
        options={WATCH_INTERVALS_S.map((s) => {
          const { key, n } = intervalLabel(s)
          return { value: s as number, label: t(key, { n }) }
        })}
        onChange={(s) => save({ watchInterval: s })}
      />
      <Hint>{t('settings.watchNote')}</Hint>
      <div className="flex gap-2 rounded-lg border border-sky-200 bg-sky-50 p-3 text-xs leading-relaxed text-sky-900">
        <Info aria-hidden className="mt-0.5 size-4 shrink-0" />
        <p>{t('settings.watchBackground')}</p>
      </div>
      <StorageBox
        refused={refused}
        confirmError={confirmError}
        found={found}
        onFound={setFound}
        onChoose={() => void chooseStorage()}
      />
    </div>
  )
}

function FolderList({ folders }: { folders: WatchFolder[] }) {
  const { t } = useI18n()
  const { save } = useSettingsEditor()
  const paths = folders.map((f) => f.path)
  const available = useQuery(queries.foldersAvailable(paths))
  // A folder removed by keys hands the focus to the next folder's remove button, else to "Add folder".
  const removing = useFocusAfterRemoval(paths, '#settings-watch-folders [data-remove-folder]', 'settings-watch-add')

  if (folders.length === 0) {
    return (
      <p id="settings-watch-empty" className="rounded-lg border border-dashed border-border p-4 text-center text-sm text-muted-foreground">
        {t('settings.watchEmpty')}
      </p>
    )
  }

  // The folder's entry changed, found by its path in the record the save applies to.
  const change = (path: string, fields: Partial<WatchFolder>) =>
    save((s) => ({ watchFolders: s.watchFolders.map((f) => (f.path === path ? { ...f, ...fields } : f)) }))
  const remove = async (path: string) => {
    const ok = await confirmDialog(t('watch.deleteMessage', { path }), {
      title: t('dialog.deleteTitle'),
      kind: 'warning',
      okLabel: t('action.delete'),
      cancelLabel: t('action.cancel'),
    })
    if (!ok) return
    removing(path)
    void save((s) => ({ watchFolders: s.watchFolders.filter((f) => f.path !== path) }))
  }

  return (
    <ul id="settings-watch-folders" className="space-y-2">
      {folders.map((f, i) => (
        <li key={f.path} className="space-y-2 rounded-lg border border-border p-3" data-path={f.path}>
          <div className="flex items-center gap-2">
            <span className="min-w-0 flex-1 truncate font-mono text-xs" title={f.path}>
              {f.path}
            </span>
            {available.data?.[i] === false && (
              <span className="shrink-0 text-xs text-red-600">{t('settings.folderUnavailable')}</span>
            )}
            <Button
              variant="ghost"
              size="icon-xs"
              data-remove-folder
              title={t('row.remove')}
              aria-label={t('row.remove')}
              onClick={() => void remove(f.path)}
            >
              <X aria-hidden />
            </Button>
          </div>
          <div className="flex flex-wrap gap-x-4 gap-y-1">
            <Checkbox
              label={t('settings.watchRecursive')}
              checked={f.recursive}
              onChange={(on) => change(f.path, { recursive: on })}
            />
            <Checkbox
              label={t('settings.folderCopy')}
              checked={f.copyToWork}
              onChange={(on) => change(f.path, on ? { copyToWork: true } : { copyToWork: false, deleteSource: false })}
            />
            <Checkbox
              label={t('settings.folderDelete')}
              checked={f.copyToWork && f.deleteSource}
              locked={!f.copyToWork}
              onChange={(on) => change(f.path, { deleteSource: on })}
            />
          </div>
        </li>
      ))}
    </ul>
  )
}

function StorageBox({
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
