// The first-start screen: the recording language and a recognition model (downloaded, or from an
// offline pack when a download fails or stalls), then Continue to the queue once a model is chosen and
// ready.
import { useQuery } from '@tanstack/react-query'
import { useEffect, useRef, useState, type ReactNode } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { events, type Settings } from '../../lib/bridge'
import { failureText } from '../../lib/failure'
import { useActions, useSubscription } from '../../lib/hooks'
import { queries } from '../../lib/queries'
import { isDownloadRunning } from '../../lib/reactions'
import { EngineSection } from '../models/EngineSection'
import { PackImportBlock } from '../models/PackImportBlock'
import { LoadState } from '../models/parts'
import { ErrorText } from '../settings/controls'
import { SettingsEditorProvider, useSettingsEditor } from '../settings/editor'
import { modelChosenAndReady } from './rules'

export interface OnboardingScreenProps {
  // Onboarding is complete: the frame shows the queue from then on.
  onDone: () => void
}

// A running download that sends nothing for this long brings the pack import.
export const STALL_MS = 60_000

export function OnboardingScreen({ onDone }: OnboardingScreenProps) {
  const settings = useQuery(queries.settings())
  if (!settings.data) {
    return (
      <OnboardingBody settings={undefined} onDone={onDone}>
        <LoadState error={settings.error} />
      </OnboardingBody>
    )
  }
  return (
    <SettingsEditorProvider loaded={settings.data}>
      <EditedOnboarding onDone={onDone} />
    </SettingsEditorProvider>
  )
}

// The engine section and Continue read the same record: the settings as the section shows them.
function EditedOnboarding({ onDone }: OnboardingScreenProps) {
  const { t } = useI18n()
  const { settings, error } = useSettingsEditor()
  return (
    <OnboardingBody settings={settings} onDone={onDone}>
      <EngineSection hint={t('onboarding.languageHint')} />
      {/* A rejected save of the engine section. */}
      <ErrorText id="onboarding-save-error" text={error} />
    </OnboardingBody>
  )
}

interface OnboardingBodyProps extends OnboardingScreenProps {
  settings: Settings | undefined
  // The engine section, or the settings' loading state.
  children: ReactNode
}

function OnboardingBody({ settings, onDone, children }: OnboardingBodyProps) {
  const { t } = useI18n()
  const actions = useActions()
  const runtime = useQuery(queries.runtime())
  const ready = modelChosenAndReady(settings, runtime.data)
  const offer = usePackOffer(ready)
  const [error, setError] = useState<string | null>(null)
  const [finishing, setFinishing] = useState(false)

  const finish = async () => {
    setFinishing(true)
    try {
      await actions.completeOnboarding()
    } catch (e) {
      setError(failureText(e))
      setFinishing(false)
      return
    }
    setError(null)
    onDone()
  }

  return (
    <div id="onboarding-screen" data-ready={ready} data-offer={offer} className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto w-full max-w-[48rem] space-y-5 px-4 py-8">
        <div className="space-y-2">
          <h1 className="text-xl font-semibold">{t('onboarding.title')}</h1>
          <p className="text-sm text-muted-foreground">{t('onboarding.intro')}</p>
        </div>
        {children}
        {offer && <PackImportBlock />}
        <div className="space-y-1">
          <div className="flex items-center gap-3">
            <Button id="onboarding-continue" disabled={!ready || finishing} onClick={() => void finish()}>
              {t('onboarding.continue')}
            </Button>
            {!ready && (
              <span id="onboarding-need-model" className="text-sm text-muted-foreground">
                {t('onboarding.needModel')}
              </span>
            )}
          </div>
          <ErrorText id="onboarding-error" text={error} />
        </div>
      </div>
    </div>
  )
}

// The pack-import offer: on at once after a failed download, and after a running download has sent no
// payload for a minute; a finished or cancelled download stops the wait. Off once a model is ready.
function usePackOffer(ready: boolean): boolean {
  const [offer, setOffer] = useState(false)
  const timer = useRef<number | undefined>(undefined)
  const stop = () => {
    window.clearTimeout(timer.current)
    timer.current = undefined
  }
  const seen = (state: string, extracting: boolean) => {
    stop()
    if (state === 'error') setOffer(true)
    else if (isDownloadRunning(state, { extracting })) timer.current = window.setTimeout(() => setOffer(true), STALL_MS)
  }
  useSubscription(events.modelProgress, (p) => seen(p.state, false))
  useSubscription(events.transcribeProgress, (p) => seen(p.state, false))
  useSubscription(events.gigaamProgress, (p) => seen(p.state, true))
  useEffect(() => {
    if (!ready) return
    stop()
    setOffer(false)
  }, [ready])
  useEffect(() => stop, [])
  return offer && !ready
}
