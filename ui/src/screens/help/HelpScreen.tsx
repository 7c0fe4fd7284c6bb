// The help screen: a contents box, the introduction and the sections, each opening and closing under its
// heading. The texts are the bundle's own (content.ru.ts, content.en.ts). The page (ReadingPage.tsx) takes
// the focus when it opens; Back gives it to the control that opened the screen (the help button).
import {
  ChevronDown,
  Database,
  Download,
  FileHeadphone,
  FileText,
  FolderOpen,
  Headphones,
  Info,
  Laptop,
  ListOrdered,
  Moon,
  PackageOpen,
  Rocket,
  Search,
  SlidersHorizontal,
  TriangleAlert,
  Calendar,
  type LucideIcon,
} from 'lucide-react'
import { useState } from 'react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import type { Lang } from '../../i18n/texts'
import { cn } from '../../lib/cn'
import { reportFailure } from '../../lib/failure'
import { useActions } from '../../lib/hooks'
import { BUTTON_RING } from '../../lib/rings'
import type { HelpBlock, HelpContent, HelpSection, SectionPicture } from './content'
import { helpEn } from './content.en'
import { helpRu } from './content.ru'
import { HelpText } from './Markup'
import { ReadingPage } from './ReadingPage'

export const HELP: Record<Lang, HelpContent> = { ru: helpRu, en: helpEn }

const PICTURES: Record<SectionPicture, LucideIcon> = {
  laptop: Laptop,
  download: Download,
  rocket: Rocket,
  'file-audio': FileHeadphone,
  'list-ordered': ListOrdered,
  headphones: Headphones,
  calendar: Calendar,
  search: Search,
  'file-text': FileText,
  'folder-open': FolderOpen,
  moon: Moon,
  sliders: SlidersHorizontal,
  'package-open': PackageOpen,
  database: Database,
  warning: TriangleAlert,
}

// Two digits: the introduction is 01, the first section 02.
export function entryNumber(index: number): string {
  return String(index + 1).padStart(2, '0')
}

const INTRO_ID = 'help-intro'
const sectionId = (i: number) => `help-section-${entryNumber(i + 1)}`

export function HelpScreen({ onBack }: { onBack: () => void }) {
  const { t, lang } = useI18n()
  const help = HELP[lang]
  // Which sections are open lives as long as the screen.
  const [open, setOpen] = useState(() => help.sections.map((s) => s.defaultOpen !== false))
  const toggle = (i: number) => setOpen((o) => o.map((v, j) => (j === i ? !v : v)))
  // An entry of the contents scrolls to its part and gives the focus to the part's heading (the
  // introduction, which has none, takes it itself), so that Tab goes on from there.
  const goTo = (id: string) => {
    const part = document.getElementById(id)
    if (!part) return
    const heading = part.querySelector<HTMLElement>(':scope > button') ?? part
    heading.focus({ preventScroll: true })
    part.scrollIntoView({ behavior: 'smooth', block: 'start' })
  }

  const entries = [help.introTitle, ...help.sections.map((s) => s.title)]
  return (
    <ReadingPage id="help-screen" title={t('help.title')} onBack={onBack}>
      <div className="flex flex-col gap-6 px-4">
        <nav id="help-contents" aria-label={help.contents} className="rounded-lg border bg-muted/40 p-4">
          <h2 className="mb-2 text-sm font-semibold">{help.contents}</h2>
          <ol className="grid grid-cols-1 gap-x-6 gap-y-0.5 text-sm sm:grid-cols-2">
            {entries.map((title, i) => (
              <li key={i}>
                <button
                  type="button"
                  className={cn('flex w-full gap-2 rounded-sm px-1 py-0.5 text-left hover:bg-muted', BUTTON_RING)}
                  onClick={() => goTo(i === 0 ? INTRO_ID : sectionId(i - 1))}
                >
                  <span className="text-muted-foreground/60 tabular-nums">{entryNumber(i)}</span>
                  <span>{title}</span>
                </button>
              </li>
            ))}
          </ol>
        </nav>
        <section
          id={INTRO_ID}
          tabIndex={-1}
          // The ring keeps clear of the text, which stays in line with the rest.
          className={cn('-mx-2 -my-1 flex scroll-mt-2 flex-col gap-2 rounded-md px-2 py-1', BUTTON_RING)}
        >
          <p className="text-[15px] text-foreground">{help.lead}</p>
          <p className="text-sm text-muted-foreground">{help.note}</p>
        </section>
        <div>
          {help.sections.map((section, i) => (
            <Section key={i} index={i} section={section} open={open[i]} onToggle={() => toggle(i)} />
          ))}
        </div>
      </div>
    </ReadingPage>
  )
}

function Section(props: { index: number; section: HelpSection; open: boolean; onToggle: () => void }) {
  const { index, section, open, onToggle } = props
  const Picture = PICTURES[section.icon]
  const id = sectionId(index)
  return (
    <section id={id} className="scroll-mt-2 border-t py-3">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={`${id}-body`}
        onClick={onToggle}
        className={cn('flex w-full items-center gap-3 rounded-md text-left', BUTTON_RING)}
      >
        <span className="flex size-8 shrink-0 items-center justify-center rounded-md bg-emerald-50 text-emerald-600">
          <Picture className="size-4" aria-hidden />
        </span>
        <span className="text-xs text-muted-foreground/60 tabular-nums">{entryNumber(index + 1)}</span>
        <span className="flex-1 text-base font-semibold">{section.title}</span>
        <ChevronDown
          className={cn('size-4 text-muted-foreground transition-transform', open && 'rotate-180')}
          aria-hidden
        />
      </button>
      {open && (
        <div id={`${id}-body`} className="mt-2 flex flex-col gap-2 pl-11 text-sm">
          {section.blocks.map((block, i) => (
            <Block key={i} block={block} />
          ))}
        </div>
      )}
    </section>
  )
}

function Block({ block }: { block: HelpBlock }) {
  switch (block.kind) {
    case 'h3':
      return <h3 className="mt-1 text-sm font-semibold">{block.text}</h3>
    case 'p':
      return (
        <p className="text-muted-foreground">
          <HelpText text={block.text} />
        </p>
      )
    case 'note':
      return (
        <p className="rounded-r-md border-l-2 border-emerald-500 bg-muted px-3 py-2 text-muted-foreground">
          <HelpText text={block.text} />
        </p>
      )
    case 'info':
      return (
        <p className="flex gap-2 rounded-md border border-sky-200 bg-sky-50/60 px-3 py-2 text-sky-900">
          <Info className="mt-0.5 size-4 shrink-0 text-sky-600" aria-hidden />
          <span>
            <HelpText text={block.text} />
          </span>
        </p>
      )
    case 'list':
      return block.ordered ? (
        <ol className="flex list-decimal flex-col gap-1 pl-5 text-muted-foreground marker:text-emerald-600">
          {block.items.map((item, i) => (
            <li key={i} className="whitespace-pre-line">
              <HelpText text={item} />
            </li>
          ))}
        </ol>
      ) : (
        <ul className="flex flex-col gap-1 text-muted-foreground">
          {block.items.map((item, i) => (
            <li key={i} className="flex gap-2 whitespace-pre-line">
              <span className="mt-2 size-1.5 shrink-0 rounded-full bg-emerald-500" aria-hidden />
              <span>
                <HelpText text={item} />
              </span>
            </li>
          ))}
        </ul>
      )
    case 'notices':
      return <NoticesButton label={block.label} />
  }
}

// Opening the notices file may fail; nothing is shown either way.
function NoticesButton({ label }: { label: string }) {
  const actions = useActions()
  return (
    <div>
      <Button variant="outline" size="sm" onClick={() => actions.openNotices().catch(reportFailure('open_notices'))}>
        {label}
      </Button>
    </div>
  )
}
