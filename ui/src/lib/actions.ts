// The actions: each runs its command and the refreshes of the cache that follow it. Components call the back
// end only through these (`useActions`, lib/hooks.ts).
import type { QueryClient } from '@tanstack/react-query'
import { commands, type ExportFormat, type LiteralHow, type SegmentEdit, type SegmentSpan, type Settings } from './bridge'
import { queryKeys } from './queries'
import { ENGINE_KEYS, refresh, refreshQueue } from './refresh'

// Each runs its command and hands its result or rejection on unchanged; the refreshes start when the
// command has answered and are not waited for.

async function then<T>(run: Promise<T>, onSuccess: () => void, onFailure?: () => void): Promise<T> {
  let value: T
  try {
    value = await run
  } catch (e) {
    onFailure?.()
    throw e
  }
  onSuccess()
  return value
}

export function actions(client: QueryClient) {
  return {
    ...jobActions(client),
    ...settingsActions(client),
    ...transcriptActions(client),
    ...modelActions(client),
    ...handedOn(),
  }
}

export type Actions = ReturnType<typeof actions>

// The queue's jobs: adding, starting, stopping, removing, and their choices.
function jobActions(client: QueryClient) {
  const queue = () => refreshQueue(client)
  const runtime = () => refresh(client, queryKeys.runtime)
  const orphans = () => refresh(client, queryKeys.storageOrphans)
  // A rejected start (a missing model, say) refreshes the runtime, whose answer brings up the no-model
  // notice.
  const start = <T>(run: Promise<T>) => then(run, queue, runtime)

  return {
    addPaths: (paths: string[]) => then(commands.addPaths(paths), queue),
    // The copies with no job added back as jobs; the list is read again either way.
    addOrphans: (paths: string[]) =>
      then(
        commands.addPaths(paths),
        () => {
          queue()
          orphans()
        },
        orphans,
      ),
    startQueue: () => start(commands.startQueue()),
    startJob: (id: string) => start(commands.startJob(id)),
    startJobs: (ids: string[]) => start(commands.startJobs(ids)),
    stopQueue: () =>
      then(commands.stopQueue(), () => {
        queue()
        runtime()
      }),
    stopCurrent: () => then(commands.stopCurrent(), runtime),
    // The summary request's own answer reads the queue again.
    cancelPendingSummary: (id: string) => commands.cancelPendingSummary(id),
    // The shell shows the file or the folder; nothing is read again.
    openFile: (path: string) => commands.openFile(path),
    openOutputDir: () => commands.openOutputDir(),
    removeJob: (id: string, deleteFile = false) => then(commands.removeJob(id, deleteFile), queue),
    // One after another, each awaited; a failure ends the run there. The queue is read again once, after
    // the last answer, whatever it was.
    removeJobs: (ids: string[], deleteFile = false) =>
      then(
        (async () => {
          for (const id of ids) await commands.removeJob(id, deleteFile)
        })(),
        queue,
        queue,
      ),
    setJobPreset: (id: string, presetId: string | null) => then(commands.setJobPreset(id, presetId), queue),
    setJobSpeakerCount: (id: string, count: number | null) => then(commands.setJobSpeakerCount(id, count), queue),
    setJobNote: (id: string, note: string | null, color: string | null) =>
      then(commands.setJobNote(id, note, color), queue),
  }
}

// The settings record, the storage folder, the summary model and the presets.
function settingsActions(client: QueryClient) {
  const presets = () => refresh(client, queryKeys.presets)
  const settingsAndRuntime = () => refresh(client, queryKeys.settings, queryKeys.runtime, queryKeys.storageState)
  const storageState = () => refresh(client, queryKeys.storageState)

  return {
    // Also after a refusal: the stored record replaces what the screen showed.
    updateSettings: (settings: Settings) =>
      then(commands.updateSettings(settings), settingsAndRuntime, settingsAndRuntime),
    // The storage folder's state is read again either way.
    confirmStorageDir: () => then(commands.confirmStorageDir(), storageState, storageState),
    // The jobs that change are sent again with queue:changed.
    findRecordings: (folder: string) => commands.findRecordings(folder),
    // The summary model is chosen on the cached settings record; nothing happens while none is cached.
    chooseSummaryModel: async (id: string) => {
      const settings = client.getQueryData<Settings>(queryKeys.settings)
      if (!settings) return
      await then(commands.updateSettings({ ...settings, llmModel: id }), () =>
        refresh(client, queryKeys.settings, queryKeys.llm),
      )
    },
    createPreset: (name: string, instruction: string) => then(commands.createPreset(name, instruction), presets),
    deletePreset: (id: string) => then(commands.deletePreset(id), presets),
    setDefaultPreset: (id: string) => then(commands.setDefaultPreset(id), presets),
    restoreDefaultPresets: () => then(commands.restoreDefaultPresets(), presets),
  }
}

// One job's result: its summary, the changes to its transcript and its export.
function transcriptActions(client: QueryClient) {
  const queue = () => refreshQueue(client)
  const job = (id: string) => () => refresh(client, queryKeys.job(id))
  // A change to a job's transcript: the job, the finds in it, every archive search and the queue (whose
  // record says whether the transcript holds the user's changes) are read again.
  const transcript = (id: string) => () => {
    refresh(client, queryKeys.job(id), queryKeys.finds(id), queryKeys.findsSense(id), queryKeys.searches)
    queue()
  }

  return {
    // The summary entry after a success, with the job (which tells whether the summary predates the
    // latest change to the transcript); the queue in every case.
    summarizeJob: (id: string, instruction: string) =>
      then(
        commands.summarizeJob(id, instruction),
        () => {
          refresh(client, queryKeys.summary(id), queryKeys.job(id))
          queue()
        },
        queue,
      ),

    // The transcript is read again after each change; the job after a refused one too, so that a job
    // removed meanwhile shows as gone instead of a transcript that can no longer be changed.
    renameSpeaker: (id: string, from: string, to: string) =>
      then(commands.renameSpeaker(id, from, to), transcript(id), job(id)),
    mergeSpeakers: (id: string, from: string, into: string) =>
      then(commands.mergeSpeakers(id, from, into), transcript(id), job(id)),
    assignSpeaker: (id: string, startMs: number, endMs: number, speaker: string | null) =>
      then(commands.assignSpeaker(id, startMs, endMs, speaker), transcript(id), job(id)),
    editSegments: (id: string, edits: SegmentEdit[]) => then(commands.editSegments(id, edits), transcript(id), job(id)),
    replaceInTranscript: (id: string, find: string, replace: string, how: LiteralHow, span?: SegmentSpan) =>
      then(commands.replaceInTranscript(id, find, replace, how, span), transcript(id), job(id)),
    // Reloads the transcript when a change was undone, and the job after a refusal.
    undoSpeakerChange: async (id: string) => {
      const undone = await then(commands.undoSpeakerChange(id), () => {}, job(id))
      if (undone) transcript(id)()
      return undone
    },
    // Reloads the job after a refused export, for the same reason.
    exportJob: (id: string, format: ExportFormat, lang: string, includeSummary: boolean) =>
      then(commands.exportJob(id, format, lang, includeSummary), () => {}, job(id)),
  }
}

// The models: choosing, packs, downloads, deletions, and the end of onboarding.
function modelActions(client: QueryClient) {
  const embeddings = () => refresh(client, queryKeys.embeddings)
  const embeddingsAndModels = () => refresh(client, queryKeys.embeddings, queryKeys.embeddingModels)
  const whisperModels = () => refresh(client, queryKeys.models, ...ENGINE_KEYS, queryKeys.firstRun)
  const engineModels = () => refresh(client, queryKeys.gigaam, queryKeys.transcribe, ...ENGINE_KEYS)
  const llm = () => refresh(client, queryKeys.llm)
  const diarizationModels = () => refresh(client, queryKeys.diarizationModels)

  return {
    selectModel: (id: string) =>
      then(commands.selectModel(id), () => refresh(client, queryKeys.selectedModel, queryKeys.runtime)),
    importModelPack: (dir: string) =>
      then(commands.importModelPack(dir), () =>
        refresh(
          client,
          queryKeys.models,
          queryKeys.gigaam,
          queryKeys.diarizationModels,
          queryKeys.transcribe,
          queryKeys.llm,
          queryKeys.embeddings,
          ...ENGINE_KEYS,
          queryKeys.firstRun,
        ),
      ),
    // The embeddings status is read again once the command has answered, either way: the download's own
    // progress and end arrive as events.
    downloadEmbeddings: (model: string) => then(commands.downloadEmbeddings(model), embeddings, embeddings),
    cancelEmbeddingsDownload: (model: string) =>
      then(commands.cancelEmbeddingsDownload(model), embeddings, embeddings),
    // The list is read again after a delete or an index request, either way.
    deleteEmbeddings: (model: string) =>
      then(commands.deleteEmbeddings(model), embeddingsAndModels, embeddingsAndModels),
    reindexEmbeddings: () => then(commands.reindexEmbeddings(), embeddings, embeddings),
    completeOnboarding: () => then(commands.completeOnboarding(), () => refresh(client, queryKeys.settings)),
    // Model downloads and their cancels: the download's progress events read the lists again.
    downloadModel: (id: string) => commands.downloadModel(id),
    cancelModelDownload: (id: string) => commands.cancelModelDownload(id),
    downloadTranscribeModel: (id: string) => commands.downloadTranscribeModel(id),
    cancelTranscribeDownload: (id: string) => commands.cancelTranscribeDownload(id),
    downloadGigaam: () => commands.downloadGigaam(),
    downloadDiarizationModels: () => commands.downloadDiarizationModels(),
    cancelDiarizationDownload: () => commands.cancelDiarizationDownload(),
    cancelGigaamDownload: () => commands.cancelGigaamDownload(),
    downloadLlm: (id: string) => commands.downloadLlm(id),
    cancelLlmDownload: (id: string) => commands.cancelLlmDownload(id),
    // A deletion reads its lists again either way, so that they show what is on disk.
    deleteModel: (id: string) => then(commands.deleteModel(id), whisperModels, whisperModels),
    deleteTranscribeModel: (id: string) => then(commands.deleteTranscribeModel(id), engineModels, engineModels),
    deleteGigaam: () => then(commands.deleteGigaam(), engineModels, engineModels),
    deleteDiarizationModels: () => then(commands.deleteDiarizationModels(), diarizationModels, diarizationModels),
    deleteLlm: (id: string) => then(commands.deleteLlm(id), llm, llm),
    // The end of onboarding: the frame shows the queue from then on.
    finishOnboarding: () => client.setQueryData(queryKeys.firstRun, false),
  }
}

// Calls that change nothing cached, handed on unchanged.
function handedOn() {
  return {
    cancelCopy: () => commands.cancelCopy(),
    checkUpdate: () => commands.checkUpdate(),
    installUpdate: () => commands.installUpdate(),
    diagnostics: () => commands.diagnostics(),
    copyText: (text: string) => commands.copyText(text),
    openUrl: (url: string) => commands.openUrl(url),
    openFolder: (path: string) => commands.openFolder(path),
    openNotices: () => commands.openNotices(),
    openStorageDir: () => commands.openStorageDir(),
    clearWatchedFiles: () => commands.clearWatchedFiles(),
    folderAudioFiles: (path: string, recursive = false) => commands.folderAudioFiles(path, recursive),
    audioSource: (id: string) => commands.audioSource(id),
    playbackPosition: (id: string) => commands.playbackPosition(id),
    savePlaybackPosition: (id: string, positionMs: number) => commands.savePlaybackPosition(id, positionMs),
    jobWaveform: (id: string) => commands.jobWaveform(id),
  }
}
