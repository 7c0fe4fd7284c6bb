// The transcript's paragraphs from the job's segments, and the same paragraphs "as placed": the list of an
// earlier reading while every paragraph stands where it stood (a replace or an edit changed only texts or
// speakers). What depends only on where paragraphs stand (the list's keys and measured sizes, the
// paragraphs the find words fall in) takes the placed list, and so is not worked out again over a long
// transcript when only its text changed.
import { useEffect, useMemo, useRef } from 'react'
import type { Segment } from '../../lib/bridge'
import { groupParagraphs, samePlaces, type Paragraph } from './model'

export interface Paragraphs {
  paragraphs: Paragraph[]
  placed: Paragraph[]
}

export function useParagraphs(segments: readonly Segment[] | undefined): Paragraphs {
  const paragraphs = useMemo(() => groupParagraphs(segments ?? []), [segments])
  const earlier = useRef<Paragraph[]>(paragraphs)
  const placed = useMemo(
    () => (samePlaces(earlier.current, paragraphs) ? earlier.current : paragraphs),
    [paragraphs],
  )
  useEffect(() => {
    earlier.current = placed
  }, [placed])
  return { paragraphs, placed }
}
