// Records the stand-in bridge answers with, shaped as the back end sends them (the C++ test
// tests/headless/screen_fixtures_test.cpp holds each answer here to the headless driver's, key by key and
// type by type). Tests take copies and change what matters to them: {...SETTINGS, diarization: false},
// job({status: 'running'}).

export const BRAND = {
  code: 'QRSN',
  name: '',
  support: 'support@example.org',
  site: '',
  developerSite: 'https://example.org',
  language: 'ru',
  languages: ['ru', 'en'],
}

export const APP_INFO = { version: '1.4.7', dataDir: '/home/user/.local/share/ru.zaltrin.desktop' }

export const RUNTIME = {
  model: 'gigaam',
  backend: 'CPU',
  threads: 4,
  vramMb: null,
  modelReady: true,
  asrRtfPar: null,
  asrRtfSeq: null,
  diarizeRtfPar: null,
  diarizeRtfSeq: null,
}

export const SETTINGS = {
  language: 'ru',
  summaryLanguage: 'auto',
  outputDir: '/home/user/Documents/Zaltrin',
  filenameTemplate: '{date}_{name}',
  diarization: true,
  diarizationSpeakers: null,
  gpu: true,
  parallelDiarization: true,
  cpuLoad: 'normal',
  gigaamMode: 'auto',
  engine: 'gigaam',
  summarize: true,
  summaryOnCpu: false,
  diarizationOnCpu: false,
  keepTemp: false,
  exportSummary: true,
  autoExportFormats: [],
  watchEnabled: false,
  watchInterval: 60,
  watchAutoStart: false,
  watchFolders: [],
  storageDir: '/home/user/Documents/Zaltrin/Записи',
  copyManual: false,
  closeToTray: false,
  autostart: false,
  llmModel: 'qwen7b',
  semanticIndex: true,
  embeddingModel: 'e5-small',
  onboarded: true,
}

export const LLM_INFO = {
  models: [
    { id: 'qwen17b', name: 'Qwen3 1.7B', sizeHintMb: 1100, installed: false, gpuMb: 1800 },
    { id: 'qwen7b', name: 'Qwen2.5 7B', sizeHintMb: 4700, installed: false, gpuMb: 5600 },
  ],
  selected: 'qwen7b',
  gpu: false,
  gpuInstalled: false,
}

// The model catalogues as the back end lists them, nothing installed.
export const WHISPER_MODELS = [
  {
    id: 'turbo-q5',
    fileName: 'ggml-large-v3-turbo-q5_0.bin',
    sizeHintMb: 574,
    sizeBytes: 0,
    installed: false,
    gpuMb: 2800,
  },
  {
    id: 'turbo',
    fileName: 'ggml-large-v3-turbo.bin',
    sizeHintMb: 1620,
    sizeBytes: 0,
    installed: false,
    gpuMb: 4200,
  },
  {
    id: 'large',
    fileName: 'ggml-large-v3.bin',
    sizeHintMb: 3100,
    sizeBytes: 0,
    installed: false,
    gpuMb: 5200,
  },
]

export const TRANSCRIBE_MODELS = [
  {
    id: 'gigaam-ctc',
    fileName: 'gigaam-v3-e2e-ctc-Q8_0.gguf',
    sizeHintMb: 240,
    sizeBytes: 0,
    installed: false,
    languages: ['ru'],
  },
  {
    id: 'parakeet-v2',
    fileName: 'parakeet-tdt-0.6b-v2-Q8_0.gguf',
    sizeHintMb: 650,
    sizeBytes: 0,
    installed: false,
    languages: ['en'],
  },
  {
    id: 'parakeet-v3',
    fileName: 'parakeet-tdt-0.6b-v3-Q8_0.gguf',
    sizeHintMb: 670,
    sizeBytes: 0,
    installed: false,
    languages: ['de', 'fr', 'es', 'it', 'pt', 'nl', 'pl'],
  },
]

export const GIGAAM_INFO = { installed: false, sizeBytes: 0, sizeHintMb: 250 }
export const DIARIZATION_MODELS = { installed: true, sizeBytes: 46_137_344, sizeHintMb: 44 }

export const PRESETS = {
  presets: [{ id: 'brief', name: 'Кратко', instruction: 'Коротко, по пунктам.' }],
  defaultId: 'brief',
}

export const STORAGE_SPACE = { root: '/home', freeMb: 51200, totalMb: 204800 }

export const EMPTY_QUEUE = { jobs: [], state: 'idle' }

let nextJob = 1

// A job as `list_jobs` and `job:updated` carry it; queued by default.
export function job(fields = {}) {
  const id = fields.id ?? `job-${nextJob++}`
  return {
    id,
    sourcePath: `/home/user/Записи/${id}.wav`,
    sizeBytes: 10485760,
    status: 'queued',
    progress: 0,
    errorCode: null,
    errorMessage: null,
    startedAt: null,
    durationMs: 180000,
    sampleRate: 44100,
    channels: 2,
    bitsPerSample: 16,
    createdAt: Date.UTC(2026, 2, 3, 9, 0),
    stage: null,
    stageStartedAt: null,
    presetId: null,
    speakerCount: null,
    note: null,
    noteColor: null,
    recordedAt: null,
    hasTranscript: false,
    finishedAt: null,
    sourceName: null,
    editedAt: null,
    ...fields,
  }
}

// What the window's frame asks for at start; every test answers these unless it says otherwise.
export const BASE_ANSWERS = {
  brand_info: { ok: BRAND },
  app_info: { ok: APP_INFO },
  runtime_info: { ok: RUNTIME },
  storage_space: { ok: STORAGE_SPACE },
  storage_state: { ok: 'ready' },
  list_presets: { ok: PRESETS },
  first_run_needed: { ok: false },
  llm_info: { ok: LLM_INFO },
  get_settings: { ok: SETTINGS },
  list_jobs: { ok: EMPTY_QUEUE },
  // The storage box of the settings.
  storage_orphans: { ok: [] },
  // A running row's latest line.
  partial_transcript: { ok: { segments: [], reachedMs: 0 } },
  // The model blocks of settings and onboarding.
  list_models: { ok: WHISPER_MODELS },
  selected_model: { ok: 'turbo-q5' },
  list_transcribe_models: { ok: TRANSCRIBE_MODELS },
  gigaam_info: { ok: GIGAAM_INFO },
  diarization_models_info: { ok: DIARIZATION_MODELS },
  // The frame's one update check, 8 s after start.
  check_update: { ok: null },
}

// A mono 16-bit WAV of `seconds` seconds: a quiet square wave.
export function wav(seconds, rate = 8000) {
  const samples = seconds * rate
  const data = Buffer.alloc(samples * 2)
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.floor(i / 20) % 2 ? 3000 : -3000, i * 2)
  const header = Buffer.alloc(44)
  header.write('RIFF', 0)
  header.writeUInt32LE(36 + data.length, 4)
  header.write('WAVEfmt ', 8)
  header.writeUInt32LE(16, 16)
  header.writeUInt16LE(1, 20)
  header.writeUInt16LE(1, 22)
  header.writeUInt32LE(rate, 24)
  header.writeUInt32LE(rate * 2, 28)
  header.writeUInt16LE(2, 32)
  header.writeUInt16LE(16, 34)
  header.write('data', 36)
  header.writeUInt32LE(data.length, 40)
  return Buffer.concat([header, data])
}

// What the job detail screen asks for, for tests that open it in passing: the queue's record of the job,
// done and without speech, no summary, no embedding model, no recording file.
export const DETAIL_ANSWERS = {
  job_detail: (args) => ({ ok: { job: job({ id: args.id, status: 'done' }), segments: [], summaryBeforeEdit: false } }),
  job_summary: { ok: null },
  embeddings_status: {
    ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 0, indexing: false, model: 'e5-small' },
  },
  audio_source: { err: 'file_missing' },
  job_waveform: { ok: null },
}

// The settings as the back end keeps them: `update_settings` stores the record, `get_settings` reads
// it back. A test's own answers for either command take their place.
export function storedSettings(answers = {}) {
  let stored = answers.get_settings?.ok ?? SETTINGS
  return {
    get_settings: () => ({ ok: stored }),
    update_settings: ({ settings }) => {
      stored = settings
      return { ok: null }
    },
    ...answers,
    ...(answers.get_settings ? { get_settings: () => ({ ok: stored }) } : {}),
  }
}
