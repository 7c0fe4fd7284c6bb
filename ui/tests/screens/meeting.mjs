// The meeting that the text-edit screens and the replace bench correct: its recording, its segments and
// a stand-in back end whose transcript commands work over a copy of them.
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { job, wav } from './fixtures.mjs'

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-text-edit-'))
const WAV = join(folder, 'meeting.wav')
writeFileSync(WAV, wav(60))

export const seg = (startMs, endMs, speaker, text) => ({ startMs, endMs, speaker, text })
// Paragraphs: 0-9000 (two segments), 10000-14000, 16000-20000.
export const SEGMENTS = [
  seg(0, 4000, 'speaker_00', 'Добрый день, начнём совещание по бюджету.'),
  seg(4000, 9000, 'speaker_00', 'Бюджет на квартал согласовал Иван.'),
  seg(10000, 14000, 'speaker_01', 'Иван, есть вопросы по срокам.'),
  seg(16000, 20000, 'speaker_00', 'Бюджета хватит до конца года.'),
]
export const MEETING = job({ id: 'm', status: 'done', progress: 1, hasTranscript: true, durationMs: 60_000, sourcePath: '/rec/meeting.wav' })
export const SUMMARY = { headline: 'Итоги', summary: 'Обсудили бюджет.', key_points: [], people: [], follow_ups: [] }
export const STALE = 'The transcript changed; open it again'

// The back end's transcript commands over a copy of the segments: an edit checks each `from`, a replace
// counts literal matches (in either case, whole words or not), an undo puts back the segments before the
// latest change.
export function backEnd({ summaryBeforeEdit = false, segments = SEGMENTS } = {}) {
  const store = { segments: segments.map((s) => ({ ...s })), before: null }
  const change = (next) => {
    store.before = store.segments
    store.segments = next.filter((s) => s.text.trim() !== '')
  }
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  const literal = (find, matchCase, wholeWords) =>
    new RegExp(wholeWords ? `(?<![\\p{L}\\p{N}])${escape(find)}(?![\\p{L}\\p{N}])` : escape(find), matchCase ? 'gu' : 'giu')
  const answers = {
    list_jobs: () => ({ ok: { jobs: [{ ...MEETING, editedAt: store.before ? 1 : null }], state: 'idle' } }),
    job_detail: () => ({ ok: { job: MEETING, segments: store.segments, summaryBeforeEdit } }),
    job_summary: { ok: SUMMARY },
    embeddings_status: { ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 0, indexing: false, model: 'e5-small' } },
    search_in_job: ({ query }) => ({
      ok: store.segments
        .filter((s) => s.text.toLowerCase().includes(query.toLowerCase().slice(0, 5)))
        .map((s) => ({ startMs: s.startMs, endMs: s.endMs, words: [s.text.match(new RegExp(`${escape(query.slice(0, 5))}\\p{L}*`, 'iu'))[0]] })),
    }),
    audio_source: { ok: '/media/m.wav' },
    playback_position: { ok: 0 },
    save_playback_position: { ok: null },
    job_waveform: { ok: null },
    edit_segments: ({ edits }) => {
      if (edits.some((e) => store.segments[e.index]?.text !== e.from)) return { err: STALE }
      const next = store.segments.map((s) => ({ ...s }))
      for (const e of edits) next[e.index].text = e.to.trim()
      change(next)
      return { ok: null }
    },
    replace_in_transcript: ({ find, replace, matchCase, wholeWords, first = 0, count: span = Infinity }) => {
      const pattern = literal(find, matchCase, wholeWords)
      let count = 0
      const next = store.segments.map((s, i) =>
        i < first || i >= first + span ? s : { ...s, text: s.text.replace(pattern, () => (count++, replace)) },
      )
      if (count > 0) change(next)
      return { ok: count }
    },
    count_in_transcript: ({ find, matchCase, wholeWords }) => ({
      ok: store.segments
        .map((s, index) => ({ index, count: [...s.text.matchAll(literal(find, matchCase, wholeWords))].length }))
        .filter((c) => c.count > 0),
    }),
    undo_speaker_change: () => {
      if (!store.before) return { ok: false }
      store.segments = store.before
      store.before = null
      return { ok: true }
    },
  }
  return { store, answers }
}

export const audio = (s) => s.page.locator('#player-bar audio')

export async function openMeeting(s) {
  s.serveAsset('/media/m.wav', WAV)
  await s.open()
  await s.page.getByRole('button', { name: 'meeting.wav' }).click()
  await s.page.locator('[data-paragraph="0"]').waitFor()
  await audio(s).evaluate((a) => new Promise((r) => (a.readyState > 0 ? r() : a.addEventListener('loadedmetadata', r))))
}
