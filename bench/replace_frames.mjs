// Replace all across 20,000 paragraphs on the detail screen, in Chromium over the stand-in bridge: prints
// the longest stretch between two frames from the click until the changed text is drawn (the goal: no
// frame frozen over 150 ms).
//
//   node bench/replace_frames.mjs [--dist build/ui-dist]
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { runScreens, screen } from '../ui/tests/screens/harness.mjs'
import { backEnd, openMeeting, seg } from '../ui/tests/screens/meeting.mjs'

const { values: opts } = parseArgs({ options: { dist: { type: 'string', default: 'build/ui-dist' } } })
const PARAGRAPHS = 20_000
const GOAL_MS = 150

const MANY = Array.from({ length: PARAGRAPHS }, (_, i) =>
  seg(i * 3000, i * 3000 + 2500, i % 2 ? 'speaker_01' : 'speaker_00', `Реплика ${i}: обсудили бюджет и сроки.`),
)

screen('replace-frames', { answers: backEnd({ segments: MANY }).answers, timeoutMs: 120_000 }, async (s) => {
  await openMeeting(s)
  await s.page.keyboard.press('Control+h')
  await s.page.locator('[data-find-input="words"]').fill('бюджет')
  await s.page.locator('#replace-input').fill('смета')
  await s.page.locator('#replace-result').getByText(`К замене: ${PARAGRAPHS}`).waitFor()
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
  await s.page.getByRole('button', { name: 'Заменить все', exact: true }).click()
  await s.page.waitForFunction(() => document.querySelector('[data-paragraph="0"] p')?.innerText.includes('смета'))
  // Two more frames, so that the one that drew the text is counted.
  await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  const { longest, frames } = await s.page.evaluate(() => {
    window.__stopFrames = true
    return { longest: Math.max(...window.__frameGaps.slice(1)), frames: window.__frameGaps.length }
  })
  console.log(`Replace all over ${PARAGRAPHS} paragraphs: ${frames} frames, longest frame ${longest.toFixed(0)} ms (goal <= ${GOAL_MS})`)
})

const ok = await runScreens({ dist: opts.dist, artifacts: mkdtempSync(join(tmpdir(), 'zaltrin-bench-')) })
process.exit(ok ? 0 : 1)
