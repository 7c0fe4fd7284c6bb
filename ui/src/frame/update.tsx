// The frame's update check and the update notice. One silent check runs 8000 ms after the root is first
// shown; the notice (placed by the queue screen) offers the held update until it is installed or put
// off for this run of the program. The About dialog checks on request with its own state.
import { Download } from 'lucide-react'
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react'
import { Button } from '../components/ui/button'
import { useI18n } from '../i18n/provider'
import { events, progressPercent, rejection, type UpdateInfo, type UpdateProgress } from '../lib/bridge'
import { reportFailure } from '../lib/failure'
import { useActions, useSubscription } from '../lib/hooks'

export const UPDATE_CHECK_DELAY_MS = 8000

export interface UpdateState {
  // The answer of the last check: an update, or null.
  update: UpdateInfo | null
  installing: boolean
  // The last `update:progress` payload.
  progress: UpdateProgress | null
  // The rejection text of the last install, unchanged.
  error: string | null
  // "Later" was pressed: the notice stays hidden until the program starts again.
  dismissed: boolean
}

const NO_UPDATE: UpdateState = { update: null, installing: false, progress: null, error: null, dismissed: false }

export interface FrameUpdate extends UpdateState {
  install: () => void
  later: () => void
}

// The frame's update state: the delayed check, the progress events and the notice's two actions.
export function useFrameUpdate(): FrameUpdate {
  const actions = useActions()
  const [state, setState] = useState<UpdateState>(NO_UPDATE)

  useEffect(() => {
    let live = true
    const timer = setTimeout(() => {
      // A failed automatic check is not shown.
      actions.checkUpdate().then((update) => {
        if (live) setState((s) => ({ ...s, update, dismissed: false, error: null }))
      }, reportFailure('check_update'))
    }, UPDATE_CHECK_DELAY_MS)
    return () => {
      live = false
      clearTimeout(timer)
    }
  }, [actions])

  useSubscription(events.updateProgress, (progress) => setState((s) => ({ ...s, progress })))

  const install = useCallback(() => {
    setState((s) => ({ ...s, installing: true, error: null }))
    // A successful install restarts the program, so only a rejection comes back.
    actions
      .installUpdate()
      .catch(reportFailure('install_update', (text) => setState((s) => ({ ...s, installing: false, error: text }))))
  }, [actions])
  const later = useCallback(() => setState((s) => ({ ...s, dismissed: true })), [])

  return useMemo(() => ({ ...state, install, later }), [state, install, later])
}

export interface UpdateNoticeContext extends FrameUpdate {
  // The queue is running or a job runs: installing waits.
  queueBusy: boolean
  advanced: boolean
}

export const UpdateContext = createContext<UpdateNoticeContext | null>(null)

// The update notice: a sky-blue strip while an update is held and not put off.
export function UpdateNotice() {
  const { t } = useI18n()
  const ctx = useContext(UpdateContext)
  if (!ctx || !ctx.update || ctx.dismissed) return null
  const { update, installing, progress, error, queueBusy, advanced } = ctx
  const busyHint = queueBusy ? t('update.afterQueue') : undefined
  const percent = progress ? progressPercent(progress.downloaded, progress.total) : null
  const errorText =
    error === null
      ? null
      : rejection.isBusy(error)
        ? t('update.afterQueue')
        : advanced
          ? error
          : t('update.downloadFailed')

  return (
    <div
      id="update-notice"
      role="status"
      className="flex flex-wrap items-center gap-x-3 gap-y-1 rounded-md border border-sky-200 bg-sky-50 px-3 py-2 text-sm text-sky-900"
    >
      <Download className="size-4 shrink-0 text-sky-600" aria-hidden />
      <span id="update-text" className="min-w-0">
        {t('update.available', { version: update.version })}
        {update.notes ? <span className="text-sky-900/60">{` — ${update.notes}`}</span> : null}
      </span>
      {percent !== null && <span className="tabular-nums">{`${percent}%`}</span>}
      <div className="ml-auto flex items-center gap-1">
        {/* A disabled button takes no pointer: the tooltip sits on its wrapper. */}
        <span title={busyHint}>
          <Button
            id="update-install"
            size="sm"
            className="bg-sky-600 text-white hover:bg-sky-700"
            disabled={installing || queueBusy}
            title={busyHint}
            onClick={ctx.install}
          >
            {installing ? t('update.installing') : t('update.install')}
          </Button>
        </span>
        <Button id="update-later" size="sm" variant="ghost" className="hover:bg-sky-100" onClick={ctx.later}>
          {t('update.later')}
        </Button>
      </div>
      {errorText && (
        <p id="update-error" className="w-full text-xs text-red-600 select-text">
          {errorText}
        </p>
      )}
    </div>
  )
}
