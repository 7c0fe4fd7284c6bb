// The latest line of a running job's recognition, under its stage in the queue row.
import { useQuery } from '@tanstack/react-query'
import { queries } from '../../lib/queries'

export function LiveLine({ jobId }: { jobId: string }) {
  const partial = useQuery(queries.partial(jobId))
  const last = partial.data?.segments.at(-1)
  if (!last) return null
  return (
    <span className="truncate text-muted-foreground" title={last.text} data-live-line>
      {last.text}
    </span>
  )
}
