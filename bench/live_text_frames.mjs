// The detail screen of a running job while its text arrives, in Chromium over the stand-in bridge: 5,000
// segments come in batches of five, the view following the end; prints the longest stretch between two
// frames while they arrive (the goal: no frame frozen over 150 ms) and the rows drawn at the end.
//
//   node bench/live_text_frames.mjs [--dist build/ui-dist]
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { runScreens, screen } from '../ui/tests/screens/harness.mjs'
import { job } from '../ui/tests/screens/fixtures.mjs'

const { values: opts } = parseArgs({ options: { dist: { type: 'string', default: 'build/ui-dist' } } })
const SEGMENTS = 5000
const BATCH = 5
const GOAL_MS = 150

const RUNNING = job({ id: 'live', status: 'running', stage: 'transcribe', startedAt: Date.now(), durationMs: 3 * 3600_000 })
const seg = (i) => ({ startMs: i * 2000, endMs: i * 2000 + 1900, text: `Фраза номер ${i} этого длинного совещания.`, speaker: null })

screen(
  'live-text-frames',
  {
    answers: {
      list_jobs: { ok: { jobs: [RUNNING], state: 'running' } },
      job_detail: { ok: { job: RUNNING, segments: [], summaryBeforeEdit: false } },
      job_summary: { ok: null },
      embeddings_status: { ok: { installed: false, downloading: false, indexedJobs: 0, totalJobs: 1, indexing: false, model: null } },
      audio_source: { ok: '/media/none.wav' },
      playback_position: { ok: 0 },
      save_playback_position: { ok: null },
      job_waveform: { ok: null },
    },
  },
  async (s) => {
    await s.open()
    await s.page.getByRole('button', { name: 'live.wav' }).click()
    await s.page.locator('#live-text').waitFor()
    await s.page.evaluate(() => {
      const gaps = (window.__frameGaps = [])
      let last = performance.now()
      const tick = (now) => {
        gaps.push(now - last)
        last = now
        if (!window.__stopFrames) requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    })
    for (let from = 0; from < SEGMENTS; from += BATCH) {
      const segments = Array.from({ length: BATCH }, (_, k) => seg(from + k))
      await s.emit('transcript:partial', { jobId: 'live', keep: from, segments, reachedMs: segments.at(-1).endMs })
    }
    await s.page.waitForFunction((n) => document.querySelector('[data-live-segment]:last-child')?.innerText.includes(`${n - 1} `), SEGMENTS)
    const { longest, frames, drawn } = await s.page.evaluate(() => {
      window.__stopFrames = true
      return {
        longest: Math.max(...window.__frameGaps.slice(1)),
        frames: window.__frameGaps.length,
        drawn: document.querySelectorAll('[data-live-segment]').length,
      }
    })
    console.log(`${SEGMENTS} segments in batches of ${BATCH}: ${frames} frames, longest frame ${longest.toFixed(0)} ms (goal <= ${GOAL_MS}), ${drawn} rows drawn`)
  },
)

const ok = await runScreens({ dist: opts.dist, artifacts: mkdtempSync(join(tmpdir(), 'zaltrin-bench-')) })
process.exit(ok ? 0 : 1)
