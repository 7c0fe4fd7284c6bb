// The results by meaning under the find bar: the model's download offer while it is missing, the searching
// line, the empty line or the results, each a button that jumps to its paragraph.
import { Download } from 'lucide-react'
import { Button } from '../../components/ui/button'
import { useI18n } from '../../i18n/provider'
import { cn } from '../../lib/cn'
import { timeStamp } from '../../lib/format'
import { BUTTON_RING } from '../../lib/rings'
import type { FindState } from './useFind'

export function SensePanel({ f }: { f: FindState }) {
  const { t } = useI18n()
  if (f.mode !== 'sense' || !f.searching) return null
  let body
  if (f.embeddings.isPending) {
    body = <p className="text-xs text-muted-foreground">{t('search.searching')}</p>
  } else if (!f.installed) {
    body = (
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <span>{t('search.senseModelHint')}</span>
        <Button id="sense-download" variant="outline" size="xs" onClick={f.download}>
          <Download aria-hidden />
          {t('search.senseDownload')}
        </Button>
      </div>
    )
  } else if (f.sense.isPending) {
    body = <p className="text-xs text-muted-foreground">{t('search.searching')}</p>
  } else if (f.senseResults.length === 0) {
    body = <p className="text-xs text-muted-foreground">{t('detail.senseEmpty')}</p>
  } else {
    body = (
      <ul className="max-h-32 overflow-auto">
        {f.senseResults.map((hit, i) => (
          <li key={i}>
            <button
              type="button"
              data-sense-result={i}
              data-chosen={f.chosen === hit || undefined}
              onClick={() => f.jump(hit)}
              className={cn(
                'flex w-full items-start gap-2 rounded px-1.5 py-1 text-left text-xs hover:bg-muted',
                BUTTON_RING,
                f.chosen === hit && 'bg-emerald-50',
              )}
            >
              <span className="shrink-0 font-mono text-muted-foreground tabular-nums">{timeStamp(hit.startMs)}</span>
              <span className="line-clamp-2">{hit.text}</span>
            </button>
          </li>
        ))}
      </ul>
    )
  }
  return (
    <div id="sense-panel" className="mx-4 mb-2 shrink-0 rounded-md border bg-muted/20 p-2">
      {body}
    </div>
  )
}
