// The Watching tab: the watched folders, the check interval and the storage box (StorageBox.tsx). It guards
// the import's rule that the storage folder never lies inside a watched folder (the copies would be queued
// again), both when a folder is added and when the storage folder is chosen.
import { useQuery } from '@tanstack/react-query'
import { Info, Plus, X } from 'lucide-react'
import { useState } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { confirmDialog, type RecordingsFound, type WatchFolder } from '../../lib/bridge'
import { reportFailureAs } from '../../lib/failure'
import { useActions, useCommandError } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { Checkbox, ErrorText, Hint, Select, Switch } from './controls'
import { useSettingsEditor } from './editor'
import { useFocusAfterRemoval } from './focusAfterRemoval'
import { pickFolder } from './OutputTab'
import { StorageBox } from './StorageBox'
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
