import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  commands,
  events,
  invoke,
  listen,
  ownSubscription,
  pathList,
  progressPercent,
  rejection,
  type SearchFilter,
  type Settings,
  type ShellBridge,
  type UnlistenFn,
} from './bridge'

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

// A shell that records every call and answers null.
function recordingShell() {
  const calls: [string, unknown][] = []
  const listens: string[] = []
  const handlers = new Map<string, (payload: unknown) => void>()
  window.__zaltrin = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args])
      return Promise.resolve(null)
    },
    listen: (event: string, h: (payload: unknown) => void) => {
      listens.push(event)
      handlers.set(event, h)
      return Promise.resolve(() => {})
    },
  } as unknown as ShellBridge
  return { calls, listens, handlers }
}

afterEach(() => {
  delete window.__zaltrin
})

describe('ownSubscription', () => {
  it('unsubscribes at once when the function has arrived', async () => {
    const unlisten = vi.fn()
    const dispose = ownSubscription(Promise.resolve(unlisten))
    await flush()
    expect(unlisten).not.toHaveBeenCalled()
    dispose()
    dispose()
    expect(unlisten).toHaveBeenCalledTimes(1)
  })

  it('unsubscribes when the function arrives after the owner went away', async () => {
    const unlisten = vi.fn()
    const pending = deferred<UnlistenFn>()
    const dispose = ownSubscription(pending.promise)
    dispose()
    expect(unlisten).not.toHaveBeenCalled()
    pending.resolve(unlisten)
    await flush()
    expect(unlisten).toHaveBeenCalledTimes(1)
  })

  it('ignores a subscription that failed', async () => {
    const dispose = ownSubscription(Promise.reject(new Error('no')))
    await flush()
    expect(() => dispose()).not.toThrow()
  })
})

describe('invoke', () => {
  it('sends an empty argument object when none is given', async () => {
    const { calls } = recordingShell()
    await invoke('first_run_needed')
    await invoke('start_job', { id: 'a' })
    expect(calls).toEqual([
      ['first_run_needed', {}],
      ['start_job', { id: 'a' }],
    ])
  })

  it('rejects with a plain string when the shell is missing', async () => {
    await expect(invoke('brand_info')).rejects.toBe('Error: the desktop shell is not available')
    await expect(listen('queue:changed', () => {})).rejects.toBe('Error: the desktop shell is not available')
  })

  it('passes the rejection text through unchanged', async () => {
    window.__zaltrin = {
      invoke: () => Promise.reject('not implemented: job_detail'),
    } as unknown as ShellBridge
    await expect(invoke('job_detail')).rejects.toBe('not implemented: job_detail')
    await expect(commands.jobDetail('j')).rejects.toBe('not implemented: job_detail')
  })
})

const FILTER: SearchFilter = {
  from: null,
  to: null,
  speaker: null,
  folder: null,
  language: null,
  status: null,
  noteColor: null,
  showAll: false,
}
const SETTINGS = { language: 'ru' } as Settings

// Every command of the front end: the wrapper call, the command name and the arguments as sent.
const WRAPPERS: [() => Promise<unknown>, string, Record<string, unknown>][] = [
  [() => commands.listJobs(), 'list_jobs', {}],
  [() => commands.addPaths(['/a.wav']), 'add_paths', { paths: ['/a.wav'] }],
  [() => commands.startQueue(), 'start_queue', {}],
  [() => commands.stopQueue(), 'stop_queue', {}],
  [() => commands.startJob('j'), 'start_job', { id: 'j' }],
  [() => commands.startJobs(['j', 'k']), 'start_jobs', { ids: ['j', 'k'] }],
  [() => commands.stopCurrent(), 'stop_current', {}],
  [() => commands.removeJob('j'), 'remove_job', { id: 'j', deleteFile: false }],
  [() => commands.removeJob('j', true), 'remove_job', { id: 'j', deleteFile: true }],
  [() => commands.cancelCopy(), 'cancel_copy', {}],
  [() => commands.getSettings(), 'get_settings', {}],
  [() => commands.updateSettings(SETTINGS), 'update_settings', { settings: SETTINGS }],
  [() => commands.firstRunNeeded(), 'first_run_needed', {}],
  [() => commands.completeOnboarding(), 'complete_onboarding', {}],
  [() => commands.appInfo(), 'app_info', {}],
  [() => commands.brandInfo(), 'brand_info', {}],
  [() => commands.diagnostics(), 'diagnostics', {}],
  [() => commands.copyText('t'), 'copy_text', { text: 't' }],
  [() => commands.storageSpace(), 'storage_space', {}],
  [() => commands.storageState(), 'storage_state', {}],
  [() => commands.storageOrphans(), 'storage_orphans', {}],
  [() => commands.openOutputDir(), 'open_output_dir', {}],
  [() => commands.openStorageDir(), 'open_storage_dir', {}],
  [() => commands.confirmStorageDir(), 'confirm_storage_dir', {}],
  [() => commands.findRecordings('/d'), 'find_recordings', { folder: '/d' }],
  [() => commands.openFolder('/d'), 'open_folder', { path: '/d' }],
  [() => commands.openFile('/f'), 'open_file', { path: '/f' }],
  [() => commands.openUrl('mailto:a@b'), 'open_url', { url: 'mailto:a@b' }],
  [() => commands.openNotices(), 'open_notices', {}],
  [() => commands.foldersAvailable(['/d']), 'folders_available', { paths: ['/d'] }],
  [() => commands.folderAudioFiles('/d'), 'folder_audio_files', { path: '/d', recursive: false }],
  [() => commands.clearWatchedFiles(), 'clear_watched_files', {}],
  [() => commands.runtimeInfo(), 'runtime_info', {}],
  [() => commands.listPresets(), 'list_presets', {}],
  [() => commands.createPreset('n', 'i'), 'create_preset', { name: 'n', instruction: 'i' }],
  [() => commands.deletePreset('p'), 'delete_preset', { id: 'p' }],
  [() => commands.setDefaultPreset('p'), 'set_default_preset', { id: 'p' }],
  [() => commands.restoreDefaultPresets(), 'restore_default_presets', {}],
  [() => commands.setJobPreset('j', null), 'set_job_preset', { id: 'j', presetId: null }],
  [() => commands.summarizeJob('j', ''), 'summarize_job', { id: 'j', instruction: '' }],
  [() => commands.jobSummary('j'), 'job_summary', { id: 'j' }],
  [() => commands.cancelPendingSummary('j'), 'cancel_pending_summary', { id: 'j' }],
  [() => commands.searchArchive('q', FILTER), 'search_archive', { query: 'q', filter: FILTER }],
  [() => commands.searchSemantic('q', FILTER), 'search_semantic', { query: 'q', filter: FILTER }],
  [() => commands.searchStatus(), 'search_status', {}],
  [() => commands.searchInJob('j', 'q'), 'search_in_job', { id: 'j', query: 'q' }],
  [() => commands.searchInJobSemantic('j', 'q'), 'search_in_job_semantic', { id: 'j', query: 'q' }],
  [() => commands.embeddingsStatus(), 'embeddings_status', {}],
  [() => commands.embeddingModels(), 'embedding_models', {}],
  [() => commands.downloadEmbeddings('e5-small'), 'download_embeddings', { model: 'e5-small' }],
  [() => commands.cancelEmbeddingsDownload('e5-small'), 'cancel_embeddings_download', { model: 'e5-small' }],
  [() => commands.deleteEmbeddings('e5-small'), 'delete_embeddings', { model: 'e5-small' }],
  [() => commands.reindexEmbeddings(), 'reindex_embeddings', {}],
  [() => commands.jobDetail('j'), 'job_detail', { id: 'j' }],
  [() => commands.partialTranscript('j'), 'partial_transcript', { id: 'j' }],
  [() => commands.renameSpeaker('j', 'speaker_00', 'Анна'), 'rename_speaker', { id: 'j', from: 'speaker_00', to: 'Анна' }],
  [() => commands.mergeSpeakers('j', 'a', 'b'), 'merge_speakers', { id: 'j', from: 'a', into: 'b' }],
  [
    () => commands.assignSpeaker('j', 10, 20, null),
    'assign_speaker',
    { id: 'j', startMs: 10, endMs: 20, speaker: null },
  ],
  [() => commands.undoSpeakerChange('j'), 'undo_speaker_change', { id: 'j' }],
  [
    () => commands.editSegments('j', [{ index: 2, from: 'a', to: 'b' }]),
    'edit_segments',
    { id: 'j', edits: [{ index: 2, from: 'a', to: 'b' }] },
  ],
  [
    () => commands.replaceInTranscript('j', 'Иван', 'Пётр', { matchCase: false, wholeWords: true }),
    'replace_in_transcript',
    { id: 'j', find: 'Иван', replace: 'Пётр', matchCase: false, wholeWords: true },
  ],
  [
    () => commands.replaceInTranscript('j', 'Иван', 'Пётр', { matchCase: true, wholeWords: false }, { first: 3, count: 2 }),
    'replace_in_transcript',
    { id: 'j', find: 'Иван', replace: 'Пётр', matchCase: true, wholeWords: false, first: 3, count: 2 },
  ],
  [
    () => commands.countInTranscript('j', 'Иван', { matchCase: false, wholeWords: true }),
    'count_in_transcript',
    { id: 'j', find: 'Иван', matchCase: false, wholeWords: true },
  ],
  [() => commands.setJobSpeakerCount('j', 0), 'set_job_speaker_count', { id: 'j', count: 0 }],
  [() => commands.setJobNote('j', 'n', 'sky'), 'set_job_note', { id: 'j', note: 'n', color: 'sky' }],
  [() => commands.audioSource('j'), 'audio_source', { id: 'j' }],
  [() => commands.playbackPosition('j'), 'playback_position', { id: 'j' }],
  [() => commands.savePlaybackPosition('j', 1500), 'save_playback_position', { id: 'j', positionMs: 1500 }],
  [() => commands.jobWaveform('j'), 'job_waveform', { id: 'j' }],
  [
    () => commands.exportJob('j', 'docx', 'ru', true),
    'export_job',
    { id: 'j', format: 'docx', lang: 'ru', includeSummary: true },
  ],
  [() => commands.listModels(), 'list_models', {}],
  [() => commands.selectedModel(), 'selected_model', {}],
  [() => commands.selectModel('turbo'), 'select_model', { id: 'turbo' }],
  [() => commands.downloadModel('turbo'), 'download_model', { id: 'turbo' }],
  [() => commands.cancelModelDownload('turbo'), 'cancel_model_download', { id: 'turbo' }],
  [() => commands.deleteModel('turbo'), 'delete_model', { id: 'turbo' }],
  [() => commands.listTranscribeModels(), 'list_transcribe_models', {}],
  [() => commands.downloadTranscribeModel('parakeet-v2'), 'download_transcribe_model', { id: 'parakeet-v2' }],
  [() => commands.cancelTranscribeDownload('parakeet-v2'), 'cancel_transcribe_download', { id: 'parakeet-v2' }],
  [() => commands.deleteTranscribeModel('parakeet-v2'), 'delete_transcribe_model', { id: 'parakeet-v2' }],
  [() => commands.gigaamInfo(), 'gigaam_info', {}],
  [() => commands.downloadGigaam(), 'download_gigaam', {}],
  [() => commands.cancelGigaamDownload(), 'cancel_gigaam_download', {}],
  [() => commands.deleteGigaam(), 'delete_gigaam', {}],
  [() => commands.diarizationModelsInfo(), 'diarization_models_info', {}],
  [() => commands.downloadDiarizationModels(), 'download_diarization_models', {}],
  [() => commands.cancelDiarizationDownload(), 'cancel_diarization_download', {}],
  [() => commands.deleteDiarizationModels(), 'delete_diarization_models', {}],
  [() => commands.llmInfo(), 'llm_info', {}],
  [() => commands.downloadLlm('qwen7b'), 'download_llm', { id: 'qwen7b' }],
  [() => commands.cancelLlmDownload('qwen7b'), 'cancel_llm_download', { id: 'qwen7b' }],
  [() => commands.deleteLlm('qwen7b'), 'delete_llm', { id: 'qwen7b' }],
  [() => commands.importModelPack('/p.zip'), 'import_model_pack', { dir: '/p.zip' }],
  [() => commands.checkUpdate(), 'check_update', {}],
  [() => commands.installUpdate(), 'install_update', {}],
]

describe('command wrappers', () => {
  it.each(WRAPPERS.map(([call, cmd, args]) => [cmd, JSON.stringify(args), call, args] as const))(
    '%s sends %s',
    async (cmd, _shown, call, args) => {
      const { calls } = recordingShell()
      await call()
      expect(calls).toEqual([[cmd, args]])
    },
  )

  // That these are the dispatcher's commands is checked against the back end's table
  // (tests/commands/front_end_contract_test.cpp).
  it('cover every command wrapper of the front end, each with a command of its own', () => {
    const names = new Set(WRAPPERS.map(([, cmd]) => cmd))
    expect(names.size).toBe(Object.keys(commands).length)
    expect(names.has('search_facets')).toBe(false)
  })
})

describe('event wrappers', () => {
  const EVENTS: [keyof typeof events, string, unknown, unknown][] = [
    ['queueChanged', 'queue:changed', null, undefined],
    ['jobUpdated', 'job:updated', { id: 'j' }, { id: 'j' }],
    ['transcriptPartial', 'transcript:partial', { jobId: 'j' }, { jobId: 'j' }],
    ['runtimeChanged', 'runtime:changed', null, undefined],
    ['settingsChanged', 'settings:changed', null, undefined],
    ['copyProgress', 'copy:progress', { name: 'a', done: 1, total: 2 }, { name: 'a', done: 1, total: 2 }],
    ['copyDone', 'copy:done', null, undefined],
    ['embeddingsDownload', 'embeddings:download', { model: 'e5-small' }, { model: 'e5-small' }],
    ['embeddingsChanged', 'embeddings:changed', null, undefined],
    ['modelProgress', 'model:progress', { id: 'turbo' }, { id: 'turbo' }],
    ['transcribeProgress', 'transcribe:progress', { id: 'parakeet-v2' }, { id: 'parakeet-v2' }],
    ['llmProgress', 'llm:progress', { id: 'qwen7b' }, { id: 'qwen7b' }],
    ['gigaamProgress', 'gigaam:progress', { state: 'extracting' }, { state: 'extracting' }],
    ['diarizationProgress', 'diarization:progress', { file: 'embedding' }, { file: 'embedding' }],
    ['packProgress', 'pack:progress', { name: 'turbo' }, { name: 'turbo' }],
    ['updateProgress', 'update:progress', { downloaded: 1, total: null }, { downloaded: 1, total: null }],
  ]

  it.each(EVENTS)('%s listens to %s', async (wrapper, event, sent, received) => {
    const { listens, handlers } = recordingShell()
    const got: unknown[][] = []
    await events[wrapper]((...args: unknown[]) => got.push(args))
    expect(listens).toEqual([event])
    handlers.get(event)!(sent)
    // Handlers of events without a payload receive nothing.
    expect(got).toEqual([received === undefined ? [] : [received]])
  })

  // That these are the events the back end emits is checked against its sources
  // (tests/commands/front_end_contract_test.cpp).
  it('cover every event wrapper of the front end, each with an event of its own', () => {
    expect(new Set(EVENTS.map(([wrapper]) => wrapper))).toEqual(new Set(Object.keys(events)))
    expect(new Set(EVENTS.map(([, e]) => e)).size).toBe(EVENTS.length)
  })
})

describe('rejections', () => {
  it('reads only the texts it is told to', () => {
    expect(rejection.isBusy('busy')).toBe(true)
    expect(rejection.isBusy('busy now')).toBe(false)
    expect(rejection.isSystemPackage('system_package')).toBe(true)
    expect(rejection.isSystemPackage('busy')).toBe(false)
    expect(rejection.isCanceled('summary canceled')).toBe(true)
    expect(rejection.isCanceled('cancelled')).toBe(false)
    expect(rejection.isFileMissing('error: file_missing')).toBe(true)
    expect(rejection.summaryErrorKey('model_missing')).toBe('error.summaryModel')
    expect(rejection.summaryErrorKey('engine_missing')).toBe('error.summaryEngine')
    expect(rejection.summaryErrorKey('bad_output')).toBe('error.summaryOutput')
    expect(rejection.summaryErrorKey('engine_failed: exit 3')).toBeNull()
    expect(rejection.summaryErrorKey(' model_missing')).toBeNull()
  })
})

describe('progressPercent', () => {
  it.each([
    [50, 200, 25],
    [199, 200, 100],
    [300, 200, 100],
    [1, 3, 33],
    [5, 0, null],
    [5, null, null],
    [5, undefined, null],
    [0, 0, null],
    [Number.NaN, 10, null],
  ])('%s of %s gives %s', (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent)
  })
})

describe('pathList', () => {
  it('treats a single path and a list alike; a cancelled dialog gives nothing', () => {
    expect(pathList(null)).toEqual([])
    expect(pathList('/a')).toEqual(['/a'])
    expect(pathList(['/a', '/b'])).toEqual(['/a', '/b'])
  })
})
