// What every row gets besides its job: one object that stays the same while its contents do, so that a
// row is drawn again only when its own inputs change.
import { useQuery } from '@tanstack/react-query'
import { useMemo } from 'react'
import type { Preset } from '../../lib/bridge'
import { queries } from '../../lib/queries'
import type { RowInputs } from './QueueList'
import type { RowCallbacks } from './QueueRow'

const NO_PRESETS: Preset[] = []

export function useRowInputs({
  busy,
  modelReady,
  selectionMode,
  callbacks,
}: {
  busy: boolean
  modelReady: boolean
  selectionMode: boolean
  callbacks: RowCallbacks
}): RowInputs {
  const runtime = useQuery(queries.runtime())
  const presets = useQuery(queries.presets())
  const llm = useQuery(queries.llm())
  const settings = useQuery(queries.settings())
  const rt = runtime.data
  const estimate = useMemo(
    () => ({
      parallel: settings.data?.parallelDiarization !== false,
      asrRtfPar: rt?.asrRtfPar ?? null,
      asrRtfSeq: rt?.asrRtfSeq ?? null,
      diarizeRtfPar: rt?.diarizeRtfPar ?? null,
      diarizeRtfSeq: rt?.diarizeRtfSeq ?? null,
    }),
    [settings.data?.parallelDiarization, rt?.asrRtfPar, rt?.asrRtfSeq, rt?.diarizeRtfPar, rt?.diarizeRtfSeq],
  )
  const summaryInstalled = Boolean(llm.data?.models.find((m) => m.id === llm.data?.selected)?.installed)
  const presetList = presets.data?.presets ?? NO_PRESETS
  const diarization = settings.data?.diarization ?? true
  const backend = rt?.backend ?? null
  return useMemo<RowInputs>(
    () => ({
      busy,
      presets: presetList,
      summaryInstalled,
      diarization,
      backend,
      estimate,
      canStart: modelReady,
      selectionMode,
      callbacks,
    }),
    [busy, presetList, summaryInstalled, diarization, backend, estimate, modelReady, selectionMode, callbacks],
  )
}
