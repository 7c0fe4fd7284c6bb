// The About dialog's update row: its own check, the pause after it, the install with its progress.
import { useState, type ReactNode } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { events, progressPercent, rejection, type UpdateInfo, type UpdateProgress } from '../../lib/bridge'
import { reportFailure } from '../../lib/failure'
import { useActions, useSubscription } from '../../lib/hooks'
import { useTimer } from './timer'

export const CHECK_PAUSE_MS = 60_000

// The dialog's own update check: a pause of 60 s after a check that found nothing, an install with its
// progress; all of it ends when the dialog closes.
export function UpdateRow({ advanced }: { advanced: boolean }) {
  const { t } = useI18n()
  const [checking, setChecking] = useState(false)
  const [installing, setInstalling] = useState(false)
  const [paused, setPaused] = useState(false)
  const [done, setDone] = useState(false)
  const [update, setUpdate] = useState<UpdateInfo | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [progress, setProgress] = useState<UpdateProgress | null>(null)
  const pauseTimer = useTimer()
  const actions = useActions()
  useSubscription(events.updateProgress, setProgress)

  // A rejected check or install: the error, and in normal mode no held update and the check done.
  const failed = (text: string) => {
    setError(text)
    if (!advanced) {
      setUpdate(null)
      setDone(true)
    }
  }
  const check = () => {
    setChecking(true)
    setError(null)
    actions
      .checkUpdate()
      .then(
        (answer) => {
          setUpdate(answer)
          setDone(true)
          if (answer === null) {
            setPaused(true)
            pauseTimer(() => setPaused(false), CHECK_PAUSE_MS)
          }
        },
        reportFailure('check_update', failed),
      )
      .finally(() => setChecking(false))
  }
  const install = () => {
    setInstalling(true)
    setError(null)
    actions
      .installUpdate()
      .catch(reportFailure('install_update', failed))
      .finally(() => setInstalling(false))
  }

  const percent = progress ? progressPercent(progress.downloaded, progress.total) : null
  // A refusal while the queue runs reads as "after the current task", an installation of the system's
  // package manager says where it is updated; other errors show as they are in the advanced mode and as
  // "latest version" otherwise.
  let status: ReactNode = null
  if (error !== null && rejection.isSystemPackage(error)) {
    status = <span id="about-update-status">{t('update.systemPackage')}</span>
  } else if (error !== null) {
    const busy = rejection.isBusy(error)
    status =
      busy || advanced ? (
        <span id="about-update-status" className="text-red-600 select-text">
          {busy ? t('update.afterQueue') : error}
        </span>
      ) : (
        <span id="about-update-status">{t('update.none')}</span>
      )
  } else if (done && update === null) {
    status = <span id="about-update-status">{t('update.none')}</span>
  }

  return (
    <div className="mt-2 flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
      <Button
        id="about-check"
        variant="outline"
        size="xs"
        disabled={checking || installing || paused}
        focusableWhenDisabled
        onClick={check}
      >
        {checking ? t('update.checking') : t('update.check')}
      </Button>
      {update && (
        <>
          <span id="about-update-available" className="text-foreground">
            {t('update.available', { version: update.version })}
          </span>
          <Button id="about-install" size="xs" disabled={installing} onClick={install}>
            {installing ? t('update.installing') : t('update.install')}
          </Button>
        </>
      )}
      {status}
      {percent !== null && <span className="tabular-nums">{`${percent}%`}</span>}
    </div>
  )
}
