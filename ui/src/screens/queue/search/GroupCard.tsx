// One recording's card among the archive search's results: its title, date, length and number of hits
// over its hit lines, each a button that opens the recording at the hit with the query's pieces marked.
import { memo, useMemo } from 'react'
import { useI18n } from '../../../i18n/provider'
import type { Lang } from '../../../i18n/texts'
import type { SearchHit } from '../../../lib/bridge'
import { groupDate, groupLength, highlightParts, hitSpeaker, hitTime, type HitGroup } from './model'

export const GroupCard = memo(function GroupCard({
  group,
  lang,
  pieces,
  onOpenHit,
}: {
  group: HitGroup
  lang: Lang
  pieces: string[]
  onOpenHit: (jobId: string, startMs: number) => void
}) {
  const { first, hits } = group
  return (
    <section data-hit-group={group.jobId} className="overflow-hidden rounded-lg border">
      <header className="flex items-center gap-2 border-b bg-muted/40 px-3 py-1.5 text-xs text-muted-foreground">
        <span data-title className="min-w-0 truncate text-sm font-medium text-foreground" title={first.jobTitle}>
          {first.jobTitle}
        </span>
        <span data-date className="shrink-0">
          {groupDate(lang, first)}
        </span>
        {first.durationMs !== null && (
          <span data-length className="shrink-0">
            {groupLength(lang, first.durationMs)}
          </span>
        )}
        {hits.length > 1 && (
          <span data-count className="ml-auto shrink-0 rounded-full bg-muted px-2 font-medium tabular-nums">
            {hits.length}
          </span>
        )}
      </header>
      <ul className="divide-y">
        {hits.map((hit, i) => (
          <li key={i}>
            <HitLine hit={hit} pieces={pieces} onOpen={() => onOpenHit(hit.jobId, hit.startMs)} />
          </li>
        ))}
      </ul>
    </section>
  )
})

function HitLine({ hit, pieces, onOpen }: { hit: SearchHit; pieces: string[]; onOpen: () => void }) {
  const { t } = useI18n()
  const speaker = hitSpeaker(hit.speaker, t('search.speaker'))
  return (
    <button
      type="button"
      data-hit={hit.startMs}
      onClick={onOpen}
      className="flex w-full items-baseline gap-3 px-3 py-2 text-left text-sm outline-none hover:bg-muted/60 focus-visible:bg-muted/60 focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset"
    >
      <span data-time className="shrink-0 font-mono text-xs text-muted-foreground tabular-nums">
        {hitTime(hit.startMs)}
      </span>
      {speaker !== null && (
        <span data-speaker className="shrink-0 text-xs font-medium text-sky-700">
          {speaker}
        </span>
      )}
      <span data-snippet className="min-w-0 flex-1">
        <Snippet text={hit.snippet} pieces={pieces} />
      </span>
    </button>
  )
}

// The snippet as text nodes, the query's pieces marked.
function Snippet({ text, pieces }: { text: string; pieces: string[] }) {
  const parts = useMemo(() => highlightParts(text, pieces), [text, pieces])
  return (
    <>
      {parts.map((part, i) =>
        part.marked ? (
          <mark key={i} className="rounded-sm bg-amber-200 text-inherit">
            {part.text}
          </mark>
        ) : (
          part.text
        ),
      )}
    </>
  )
}
