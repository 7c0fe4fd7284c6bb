// The first-start screen (recording language and a recognition model). A placeholder until it lands.
import { useI18n } from '../../i18n/provider'

export interface OnboardingScreenProps {
  // Onboarding is complete: the frame shows the queue from then on.
  onDone: () => void
}

export function OnboardingScreen(_props: OnboardingScreenProps) {
  const { t } = useI18n()
  return (
    <div id="onboarding-screen" className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center">
      <h1 className="text-xl font-semibold">{t('onboarding.title')}</h1>
      <p className="max-w-md text-sm text-muted-foreground">{t('onboarding.intro')}</p>
    </div>
  )
}
