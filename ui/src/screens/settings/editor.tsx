// The settings screen's one saving routine and the local copy of the record it edits.
//
// Every control hands its change to `save`: the change shows at once in the local copy, then
// `update_settings` sends the whole record and `settings` and `runtime` are read again. Saves run one
// after another, each built from the record the previous one left, so a quick second change never
// undoes the first. A rejected save shows its text under the tabs and puts the stored record back on
// screen.
import { useQueryClient, type QueryKey } from '@tanstack/react-query'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { type Settings } from '../../lib/bridge'
import { failureText } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { applyChange, type SettingsChange } from './rules'

export interface SaveOptions {
  // Keys read again after the save besides `settings` and `runtime` (the summary model choice: `llm`).
  refresh?: QueryKey[]
}

export interface SettingsEditor {
  // The local copy: the loaded record with the changes not yet answered applied over it.
  settings: Settings
  // Resolves true when the back end took the change.
  save: (change: SettingsChange, options?: SaveOptions) => Promise<boolean>
  // The last rejected save's text, until the next save is taken.
  error: string | null
}

const EditorContext = createContext<SettingsEditor | null>(null)

export function useSettingsEditor(): SettingsEditor {
  const editor = useContext(EditorContext)
  if (!editor) throw new Error('the settings editor is missing')
  return editor
}

export function SettingsEditorProvider({ loaded, children }: { loaded: Settings; children: ReactNode }) {
  const editor = useEditor(loaded)
  return <EditorContext.Provider value={editor}>{children}</EditorContext.Provider>
}

function useEditor(loaded: Settings): SettingsEditor {
  const client = useQueryClient()
  const actions = useActions()
  // What the back end holds as far as the screen knows: the last loaded or last taken record.
  const stored = useRef(loaded)
  // Changes handed over and not yet answered, oldest first.
  const waiting = useRef<SettingsChange[]>([])
  const chain = useRef<Promise<unknown>>(Promise.resolve())
  const [local, setLocal] = useState(loaded)
  const [error, setError] = useState<string | null>(null)

  const showWaiting = useCallback(() => setLocal(waiting.current.reduce(applyChange, stored.current)), [])

  // A new load replaces the local copy; changes still on their way stay on top of it.
  useEffect(() => {
    stored.current = loaded
    showWaiting()
  }, [loaded, showWaiting])

  const save = useCallback(
    (change: SettingsChange, options: SaveOptions = {}) => {
      waiting.current.push(change)
      setLocal((l) => applyChange(l, change))
      const run = async (): Promise<boolean> => {
        const record = applyChange(stored.current, change)
        let taken = false
        try {
          await actions.updateSettings(record)
          stored.current = record
          taken = true
          setError(null)
        } catch (e) {
          setError(failureText(e))
        }
        waiting.current.shift()
        if (!taken) showWaiting()
        for (const queryKey of options.refresh ?? []) void client.invalidateQueries({ queryKey })
        return taken
      }
      const step = chain.current.then(run)
      chain.current = step
      return step
    },
    [actions, client, showWaiting],
  )

  return useMemo(() => ({ settings: local, save, error }), [local, save, error])
}
