// The archive search's results in the queue screen's scrolling area, in place of the list: the searching
// line, the embedding model's download box and semantic index line (meaning mode), the summary line with
// the show-all link and the indexing line, the empty texts or the failure, and the hit groups (one
// recording's card: GroupCard.tsx).
import { useQuery } from '@tanstack/react-query'
import { useMemo } from 'react'
import { useI18n } from '../../../i18n/provider'
import type { EmbeddingsStatus, IndexStatus, SearchResults as Results } from '../../../lib/bridge'
import { reportFailure } from '../../../lib/failure'
import { useActions } from '../../../lib/hooks'
import { queries } from '../../../lib/queries'
import { downloadPercent, groupHits, highlightPieces } from './model'
import { GroupCard } from './GroupCard'
import { useArchiveSearch } from './SearchProvider'

export interface SearchResultsProps {
  // Opens the job detail screen with its player at the hit.
  onOpenHit: (jobId: string, startMs: number) => void
}

const link =
  'rounded-sm text-sm text-emerald-700 underline-offset-2 outline-none hover:underline focus-visible:ring-2 focus-visible:ring-ring'

export function SearchResults({ onOpenHit }: SearchResultsProps) {
  const { t } = useI18n()
  const search = useArchiveSearch()
  const { mode, query } = search.settled
  const { active, filter } = search
  const embeddings = useQuery(queries.embeddings({ enabled: active }))
  const status = useQuery(queries.searchStatus({ enabled: active }))
  // A failing embeddings status counts as a missing model.
  const modelInstalled = embeddings.data?.installed === true
  const results = useQuery(queries.search(mode, query, filter, { modelInstalled }))

  const sense = mode === 'sense'
  const waitingForModel = sense && embeddings.data === undefined && embeddings.isFetching
  const searching = (results.data === undefined && results.isFetching) || waitingForModel

  return (
    <div id="search-results" data-mode={mode} className="mx-auto flex w-full max-w-4xl flex-col gap-3 py-2">
      {searching ? (
        <p id="search-searching" className="py-8 text-center text-sm text-muted-foreground">
          {t('search.searching')}
        </p>
      ) : (
        <>
          {sense && !modelInstalled && <ModelBox status={embeddings.data} />}
          {sense && modelInstalled && embeddings.data && embeddings.data.indexedJobs < embeddings.data.totalJobs && (
            <p id="search-sense-indexing" className="text-xs text-muted-foreground">
              {t('search.senseIndexing', { indexed: embeddings.data.indexedJobs, total: embeddings.data.totalJobs })}
            </p>
          )}
          {(!sense || modelInstalled) && (
            <ResultPart
              sense={sense}
              query={query}
              showAll={filter.showAll}
              onToggleShowAll={search.toggleShowAll}
              results={results.data}
              fetching={results.isFetching}
              failure={results.isError ? String(results.error) : null}
              indexStatus={status.data}
              onOpenHit={onOpenHit}
            />
          )}
        </>
      )}
    </div>
  )
}

// ---- the embedding model --------------------------------------------------------------------------------

function ModelBox({ status }: { status: EmbeddingsStatus | undefined }) {
  const { t } = useI18n()
  const actions = useActions()
  const { download } = useArchiveSearch()
  const model = status?.model
  const downloading = status?.downloading === true
  const percent = downloadPercent(download)
  // A refused download or cancel shows no text of its own: the action reads the embeddings status again
  // either way, and that status (with the download's events) shows where the model stands.
  const run = (call: string, command: (model: string) => Promise<unknown>) => {
    if (model) command(model).catch(reportFailure(call))
  }

  return (
    <div id="search-model" className="flex flex-col gap-3 rounded-lg border px-4 py-3 text-sm">
      <p>{t('search.senseModelHint')}</p>
      <div className="flex items-center gap-3">
        <button
          type="button"
          id="search-model-download"
          disabled={downloading || !model}
          onClick={() => run('download_embeddings', actions.downloadEmbeddings)}
          className="inline-flex h-8 items-center rounded-md bg-emerald-600 px-3 text-sm font-medium text-white outline-none hover:bg-emerald-700 focus-visible:ring-[3px] focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50"
        >
          {t('search.senseDownload')}
        </button>
        {downloading && (
          <>
            <span id="search-model-progress" className="text-muted-foreground tabular-nums">
              {percent === null ? t('search.searching') : t('search.senseDownloading', { percent })}
            </span>
            <button
              type="button"
              id="search-model-cancel"
              className={link}
              onClick={() => run('cancel_embeddings_download', actions.cancelEmbeddingsDownload)}
            >
              {t('action.cancel')}
            </button>
          </>
        )}
      </div>
    </div>
  )
}

// ---- the result part ----------------------------------------------------------------------------------

interface ResultPartProps {
  sense: boolean
  query: string
  showAll: boolean
  onToggleShowAll: () => void
  results: Results | undefined
  fetching: boolean
  // The rejection of the last search, when it failed.
  failure: string | null
  indexStatus: IndexStatus | undefined
  onOpenHit: (jobId: string, startMs: number) => void
}

function ResultPart({
  sense,
  query,
  showAll,
  onToggleShowAll,
  results,
  fetching,
  failure,
  indexStatus,
  onOpenHit,
}: ResultPartProps) {
  const { t, lang } = useI18n()
  const hits = results?.hits ?? []
  const total = results?.total ?? 0
  const groups = useMemo(() => groupHits(results?.hits ?? []), [results])
  const pieces = useMemo(() => (sense ? [] : highlightPieces(query)), [sense, query])

  const indexing = indexStatus
    ? { running: indexStatus.indexing, indexed: indexStatus.indexed, total: indexStatus.total }
    : results
      ? { running: results.indexing, indexed: results.indexed, total: results.totalJobs }
      : null

  return (
    <>
      <div id="search-summary" className="flex flex-wrap items-baseline gap-x-2 gap-y-1 text-sm">
        <span data-found className="font-medium">
          {t('search.found', { n: total })}
        </span>
        {total > hits.length && (
          <span data-shown className="text-muted-foreground">
            {t('search.shown', { n: hits.length })}
          </span>
        )}
        {sense && (
          <span data-sense-tag className="rounded-full bg-sky-100 px-2 py-0.5 text-xs text-sky-800">
            {t('search.bySenseTag')}
          </span>
        )}
        {(showAll || total > hits.length) && (
          <button type="button" data-show-all className={link} onClick={onToggleShowAll}>
            {showAll ? t('search.showLess') : t('search.showAll')}
          </button>
        )}
        {indexing && indexing.running && indexing.indexed < indexing.total && (
          <span data-indexing className="ml-auto text-xs text-muted-foreground tabular-nums">
            {t('search.indexing', { indexed: indexing.indexed, total: indexing.total })}
          </span>
        )}
      </div>

      {hits.length === 0 &&
        !fetching &&
        (failure !== null ? (
          <p id="search-failure" className="py-6 text-center text-sm break-words text-destructive select-text">
            {failure}
          </p>
        ) : (
          <div id="search-empty" className="flex flex-col items-center gap-1 py-6 text-center">
            <p className="text-sm font-medium">{t('search.empty')}</p>
            <p className="max-w-md text-xs text-muted-foreground">
              {t(sense ? 'search.emptySense' : 'search.emptyHint')}
            </p>
          </div>
        ))}

      {groups.map((group) => (
        <GroupCard key={group.jobId} group={group} lang={lang} pieces={pieces} onOpenHit={onOpenHit} />
      ))}
    </>
  )
}
