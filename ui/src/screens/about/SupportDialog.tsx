// The support letter: the address and the subject to copy, an editable letter with the diagnostics
// report already in it, and buttons that copy the letter or open it in the mail program.
import { X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { Modal } from '../../components/Modal'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { reportFailure } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { letterMailUrl } from './aboutText'
import { COPIED_MS, useTimer } from './timer'

type Copied = 'address' | 'subject' | 'letter' | null

export function SupportDialog({ address, onClose }: { address: string; onClose: () => void }) {
  const { t } = useI18n()
  const [letter, setLetter] = useState<string | null>(null)
  const [copied, setCopied] = useState<Copied>(null)
  const copiedTimer = useTimer()
  const actions = useActions()
  const subject = t('support.subject')
  // The language of the moment the dialog opened.
  const openedIn = useRef(t)

  // The letter is filled once the report is there (an empty report when it cannot be collected), in
  // the language of the moment the dialog opened; until then it cannot be edited.
  useEffect(() => {
    let live = true
    const fill = (report: string) => {
      if (live) setLetter(openedIn.current('support.body', { report }))
    }
    actions.diagnostics().then(fill, reportFailure('diagnostics', () => fill('')))
    return () => {
      live = false
    }
  }, [actions])

  const copy = (what: Exclude<Copied, null>, text: string) => {
    actions.copyText(text).then(
      () => {
        setCopied(what)
        copiedTimer(() => setCopied(null), COPIED_MS)
      },
      reportFailure('copy_text', () => setCopied(null)),
    )
  }
  const label = (what: Exclude<Copied, null>, idle: string) => (copied === what ? t('support.copied') : idle)

  return (
    <Modal id="support-dialog" label={t('support.title')} onClose={onClose} className="w-[600px] gap-3 p-5 text-sm">
      <div className="flex items-center gap-3">
        <h2 className="flex-1 text-base font-semibold">{t('support.title')}</h2>
        <Button
          id="support-close-icon"
          variant="ghost"
          size="icon-sm"
          title={t('about.close')}
          aria-label={t('about.close')}
          onClick={onClose}
        >
          <X />
        </Button>
      </div>
      <div className="grid grid-cols-[auto_1fr_auto] items-center gap-x-3 gap-y-2 text-xs">
        <span className="text-muted-foreground">{t('support.to')}</span>
        <span id="support-address" className="truncate font-mono select-text">
          {address}
        </span>
        <Button id="support-copy-address" variant="outline" size="xs" onClick={() => copy('address', address)}>
          {label('address', t('support.copy'))}
        </Button>
        <span className="text-muted-foreground">{t('support.subjectLabel')}</span>
        <span id="support-subject" className="truncate select-text">
          {subject}
        </span>
        <Button id="support-copy-subject" variant="outline" size="xs" onClick={() => copy('subject', subject)}>
          {label('subject', t('support.copy'))}
        </Button>
      </div>
      <label className="flex flex-col gap-1 text-xs">
        <span className="text-muted-foreground">{t('support.letter')}</span>
        <textarea
          id="support-letter"
          className="h-64 resize-none rounded-md border p-2 font-mono text-[11px] outline-none select-text focus-visible:ring-2 focus-visible:ring-ring"
          spellCheck={false}
          readOnly={letter === null}
          value={letter ?? ''}
          onChange={(e) => setLetter(e.target.value)}
        />
      </label>
      <p className="text-xs text-muted-foreground">{t('support.steps')}</p>
      <div className="flex flex-wrap items-center justify-end gap-2">
        <Button
          id="support-copy-letter"
          variant="outline"
          size="sm"
          disabled={letter === null}
          onClick={() => copy('letter', letter ?? '')}
        >
          {label('letter', t('support.copyLetter'))}
        </Button>
        <Button
          id="support-open-client"
          variant="outline"
          size="sm"
          disabled={letter === null}
          onClick={() =>
            actions.openUrl(letterMailUrl(address, subject, letter ?? '')).catch(reportFailure('open_url'))
          }
        >
          {t('support.openClient')}
        </Button>
        <Button id="support-close" size="sm" onClick={onClose}>
          {t('about.close')}
        </Button>
      </div>
    </Modal>
  )
}
