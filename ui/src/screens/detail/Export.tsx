// The export of the job detail screen: a split button (save, and a menu of the format and the summary
// switch) and, under the file name, the line of the last export: the saved path with a button that opens
// the file. A refused export shows nothing: the screen keeps what it showed.
//
// The menu takes the focus on the ticked format; the arrows move it from item to item, round at both ends,
// Home and End to the first and the last item; Enter ticks the summary switch as Space does; it closes on
// a choice, Escape, a click outside and the focus leaving it.
import { Check, ChevronDown, FileText, Save } from 'lucide-react'
import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { focusOpeningItem, focusLeft, moveAmongItems } from '../../components/menu'
import { useI18n } from '../../i18n/provider'
import type { ExportFormat } from '../../lib/bridge'
import { cn } from '../../lib/cn'
import { EXPORT_FORMATS, exportFormatLabel } from '../../lib/exportFormats'
import { reportFailure } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { BUTTON_RING, FIELD_RING } from '../../lib/rings'

export function useExport(jobId: string, includeDefault: boolean) {
  const { lang } = useI18n()
  const actions = useActions()
  const [format, setFormat] = useState<ExportFormat>('docx')
  const [includeSummary, setIncludeSummary] = useState(includeDefault)
  // The path of the last export of this visit.
  const [saved, setSaved] = useState<string | null>(null)
  return {
    format,
    setFormat,
    includeSummary,
    setIncludeSummary,
    saved,
    async save() {
      try {
        setSaved(await actions.exportJob(jobId, format, lang, includeSummary))
      } catch (e) {
        // Nothing is shown; the job is read again (a job removed meanwhile then shows as gone).
        reportFailure('export_job')(e)
      }
    },
    openSaved() {
      if (saved !== null) actions.openFile(saved).catch(reportFailure('open_file'))
    },
  }
}

export type ExportState = ReturnType<typeof useExport>

const PART =
  'inline-flex h-8 items-center gap-1.5 border border-border bg-background px-2.5 text-sm font-medium outline-none ' +
  'hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50'

export function ExportButton({ x, done, hasSummary }: { x: ExportState; done: boolean; hasSummary: boolean }) {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLDivElement>(null)
  const menu = useRef<HTMLDivElement>(null)
  const opener = useRef<HTMLButtonElement>(null)
  // Closing the menu from the keyboard or by a choice gives the focus back to the button that opened it.
  const closeToOpener = () => {
    setOpen(false)
    opener.current?.focus()
  }

  useEffect(() => {
    if (!open) return
    const outside = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false)
    }
    const escape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return
      setOpen(false)
      if (box.current?.contains(document.activeElement)) opener.current?.focus()
    }
    document.addEventListener('mousedown', outside)
    document.addEventListener('keydown', escape)
    return () => {
      document.removeEventListener('mousedown', outside)
      document.removeEventListener('keydown', escape)
    }
  }, [open])
  useEffect(() => {
    if (!done) setOpen(false)
  }, [done])
  useEffect(() => {
    if (open) focusOpeningItem(menu.current)
  }, [open])
  // A short window: the menu takes the height there is below its button and scrolls.
  const [menuMax, setMenuMax] = useState<number | undefined>(undefined)
  useLayoutEffect(() => {
    if (!open || !menu.current) return
    const fit = () => setMenuMax(Math.max(0, window.innerHeight - menu.current!.getBoundingClientRect().top - 4))
    fit()
    window.addEventListener('resize', fit)
    return () => window.removeEventListener('resize', fit)
  }, [open])

  return (
    <div ref={box} className="flex">
      <button
        id="export-save"
        type="button"
        title={t('export.save')}
        className={cn(PART, 'rounded-l-md')}
        disabled={!done}
        onClick={() => void x.save()}
      >
        <Save className="size-4" aria-hidden />
        {/* A narrow window (twice the text size) shows the icon alone. */}
        <span className="max-sm:sr-only">{t('export.save')}</span>
      </button>
      <div
        className="relative -ml-px flex"
        onBlur={(e) => {
          if (open && focusLeft(e)) setOpen(false)
        }}
      >
        <button
          ref={opener}
          id="export-options"
          type="button"
          className={cn(PART, 'rounded-r-md px-1.5')}
          disabled={!done}
          title={t('export.options')}
          aria-label={t('export.options')}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          <ChevronDown className="size-4" aria-hidden />
        </button>
        {open && (
          <div
            ref={menu}
            id="export-menu"
            role="menu"
            aria-label={t('export.options')}
            onKeyDown={moveAmongItems}
            style={{ maxHeight: menuMax }}
            className="absolute top-full right-0 z-30 mt-1 w-52 overflow-y-auto rounded-md border bg-background p-1 shadow-lg"
          >
            {EXPORT_FORMATS.map((f) => (
              <button
                key={f}
                type="button"
                role="menuitemradio"
                aria-checked={f === x.format}
                data-format={f}
                className={cn('flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-muted', BUTTON_RING)}
                onClick={() => {
                  x.setFormat(f)
                  closeToOpener()
                }}
              >
                <Check className={cn('size-4', f === x.format ? 'opacity-100' : 'opacity-0')} aria-hidden />
                {exportFormatLabel(f, t)}
              </button>
            ))}
            <div className="my-1 border-t" />
            <label className={cn('flex items-center gap-2 px-2 py-1 text-sm', !hasSummary && 'opacity-50')}>
              <input
                id="export-summary"
                type="checkbox"
                role="menuitemcheckbox"
                checked={x.includeSummary && done && hasSummary}
                disabled={!hasSummary}
                onChange={(e) => x.setIncludeSummary(e.currentTarget.checked)}
                onKeyDown={(e) => {
                  if (e.key !== 'Enter') return
                  e.preventDefault()
                  x.setIncludeSummary(!e.currentTarget.checked)
                }}
                className={FIELD_RING}
              />
              {t('export.summary')}
            </label>
          </div>
        )}
      </div>
    </div>
  )
}

// The line under the file name: the path of the last export.
export function ExportLine({ x }: { x: ExportState }) {
  const { t } = useI18n()
  const path = x.saved
  if (path === null) return null
  return (
    <div id="export-line" className="flex min-w-0 items-center gap-1 text-xs text-muted-foreground">
      <button
        id="export-open-file"
        type="button"
        title={t('detail.openFile')}
        aria-label={t('detail.openFile')}
        className="rounded p-0.5 outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
        onClick={x.openSaved}
      >
        <FileText className="size-3.5" aria-hidden />
      </button>
      <span className="truncate select-text" title={path}>
        {`${t('export.done')}: ${path}`}
      </span>
    </div>
  )
}
