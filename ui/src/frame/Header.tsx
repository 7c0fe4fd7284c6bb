// The window header: the logo (ten clicks turn on the advanced mode), the copy indicator while a copy
// into storage runs or else the queue's state slot, the settings button, the help menu and the
// language switch.
import { Settings as Gear } from 'lucide-react'
import logo from '../assets/logo.png'
import { LanguageSwitch } from '../components/LanguageSwitch'
import { Button } from '../components/ui/button'
import { useI18n } from '../i18n/provider'
import { type BrandInfo, type CopyProgress } from '../lib/bridge'
import { reportFailure } from '../lib/failure'
import { useActions } from '../lib/hooks'
import { QueueHeaderState } from '../screens/queue/QueueHeaderState'
import { HelpMenu } from './HelpMenu'

export interface HeaderProps {
  brand: BrandInfo | undefined
  copy: CopyProgress | null
  helpMenuOpen: boolean
  onHelpMenuOpenChange: (open: boolean) => void
  onLogoClick: () => void
  onSettings: () => void
  onHelp: () => void
  onFaq: () => void
  onAbout: () => void
}

export function Header(props: HeaderProps) {
  const { t } = useI18n()
  return (
    <header className="flex h-12 shrink-0 items-center gap-3 border-b px-4 short:h-10">
      <img
        src={logo}
        alt="Zaltrin"
        id="logo"
        className="h-7 select-none"
        draggable={false}
        onClick={props.onLogoClick}
      />
      <div id="header-slot" className="flex min-w-0 items-center gap-2 text-xs">
        {props.copy ? <CopyIndicator copy={props.copy} /> : <QueueHeaderState />}
      </div>
      <div className="ml-auto flex shrink-0 items-center gap-1">
        <Button id="settings-button" variant="ghost" title={t('settings.button')} onClick={props.onSettings}>
          <Gear aria-hidden />
          {/* A narrow window (twice the text size) shows the gear alone; the name stays for screen readers. */}
          <span className="max-sm:sr-only">{t('settings.button')}</span>
        </Button>
        <HelpMenu
          open={props.helpMenuOpen}
          onOpenChange={props.onHelpMenuOpenChange}
          onHelp={props.onHelp}
          onFaq={props.onFaq}
          onAbout={props.onAbout}
        />
        <LanguageSwitch brand={props.brand} />
      </div>
    </header>
  )
}

// A copy into the storage folder is running: a pulsing dot, the percentage, the file and a cancel
// button that stops the copy at once, without asking.
function CopyIndicator({ copy }: { copy: CopyProgress }) {
  const { t } = useI18n()
  const actions = useActions()
  const percent = Math.round((copy.done / Math.max(copy.total, 1)) * 100)
  return (
    <div id="copy-indicator" className="flex min-w-0 items-center gap-2 text-muted-foreground">
      <span className="size-2 shrink-0 animate-pulse rounded-full bg-sky-500" aria-hidden />
      <span className="shrink-0 font-medium text-foreground tabular-nums">{`${t('queue.copying')} ${percent}%`}</span>
      <span id="copy-name" className="max-w-[160px] truncate" title={copy.name}>
        {copy.name}
      </span>
      <button
        type="button"
        id="copy-cancel"
        className="shrink-0 underline underline-offset-2 outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring"
        // A failure changes nothing: the indicator stays until copy:done.
        onClick={() => actions.cancelCopy().catch(reportFailure('cancel_copy'))}
      >
        {t('action.cancel')}
      </button>
    </div>
  )
}
