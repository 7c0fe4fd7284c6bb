// The header row of a screen that returns to the queue: a back button and the screen's title.
import { ArrowLeft } from 'lucide-react'
import { Button } from './ui/button'
import { useI18n } from '../i18n/provider'

export function BackHeader({ title, onBack }: { title: string; onBack: () => void }) {
  const { t } = useI18n()
  const back = t('detail.back')
  return (
    <div className="flex shrink-0 items-center gap-2 px-4 pt-3 pb-2 short:pt-1.5 short:pb-1">
      <Button id="back-button" variant="ghost" size="sm" title={back} onClick={onBack}>
        <ArrowLeft aria-hidden />
        {back}
      </Button>
      <h1 className="min-w-0 truncate text-base font-semibold">{title}</h1>
    </div>
  )
}
