// Every screen with the desktop's text at twice its size (WebKitGTK lays the page out in half the window's
// pixels then): the window at 1280 x 800 and 900 x 600 and at its minimum size, 900 x 560, in both
// languages. No control is covered, cut or outside the window, the page is no wider than the window, and
// on a job's screen the transcript keeps a few lines and the player bar stays in view. Screenshots of
// each screen land in the artifacts folder as large-text-<size>-<language>-<screen>.png.
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screen } from './harness.mjs'
import { DETAIL_ANSWERS, job, storedSettings, wav } from './fixtures.mjs'
import { layoutProblems } from '../layout-problems.js'

const folder = mkdtempSync(join(tmpdir(), 'zaltrin-large-text-'))
const WAV = join(folder, 'meeting.wav')
writeFileSync(WAV, wav(300))

// The window's sizes in CSS pixels at twice the text size.
const SIZES = [
  { name: '1280x800', width: 640, height: 400 },
  { name: '900x600', width: 450, height: 300 },
  { name: '900x560', width: 450, height: 280 },
]

const SEGMENTS = Array.from({ length: 60 }, (_, i) => ({
  startMs: i * 5000,
  endMs: i * 5000 + 4000,
  speaker: `speaker_0${i % 3}`,
  text: `Реплика номер ${i + 1}: обсуждаем бюджет на следующий квартал и сроки сдачи отчёта.`,
}))
const MEETING = job({
  id: 'meeting',
  status: 'done',
  progress: 1,
  hasTranscript: true,
  durationMs: 300_000,
  note: 'Перезвонить клиенту до пятницы и отправить протокол встречи всем участникам',
  noteColor: 'amber',
  sourcePath: '/home/user/Записи/Совещание по бюджету и срокам проекта.wav',
})
const JOBS = [
  MEETING,
  job({ id: 'running', status: 'running', progress: 0.42, stage: 'transcribe', startedAt: Date.now() - 60_000, stageStartedAt: Date.now() - 60_000, sourcePath: '/home/user/Записи/Интервью с кандидатом на должность аналитика.m4a' }),
  job({ id: 'failed', status: 'failed', errorCode: 'asr_failed', errorMessage: 'whisper-cli: exit 3' }),
  job({ id: 'queued' }),
]
const SUMMARY = {
  headline: 'Бюджет согласован, сроки сдвинуты',
  summary: 'Обсудили бюджет на следующий квартал.\n\nСроки сдачи отчёта сдвинуты на неделю.',
  key_points: ['Бюджет согласован', 'Отчёт через неделю', 'Новый подрядчик'],
  people: ['Анна', 'Олег'],
  follow_ups: ['Отправить протокол'],
}

const answers = {
  ...storedSettings(),
  ...DETAIL_ANSWERS,
  list_jobs: { ok: { jobs: JOBS, state: 'running' } },
  job_detail: { ok: { job: MEETING, segments: SEGMENTS } },
  job_summary: { ok: SUMMARY },
  audio_source: { ok: '/media/meeting.wav' },
  playback_position: { ok: 0 },
  save_playback_position: { ok: null },
  queue_stats: { ok: null },
  folders_available: { ok: [] },
  embeddings_status: { ok: { installed: true, downloading: false, indexedJobs: 1, totalJobs: 1, indexing: false, model: 'e5-small' } },
  embedding_models: { ok: [{ id: 'e5-small', title: 'e5-small', sizeMb: 450, dims: 384, installed: true, indexedJobs: 1, totalJobs: 1 }] },
  diagnostics: { ok: 'Zaltrin 1.4.7' },
  search_status: { ok: { indexed: 1, total: 1, indexing: false } },
  search_archive: {
    ok: {
      total: 2,
      hits: [0, 1].map((i) => ({
        jobId: 'meeting',
        jobTitle: 'Совещание по бюджету и срокам проекта',
        sourcePath: MEETING.sourcePath,
        recordedAt: null,
        createdAt: MEETING.createdAt,
        durationMs: 300_000,
        startMs: i * 5000,
        endMs: i * 5000 + 4000,
        speaker: 'speaker_00',
        snippet: 'обсуждаем <b>бюджет</b> на следующий квартал и сроки сдачи отчёта',
        score: 1,
      })),
      indexed: 1,
      totalJobs: 1,
      indexing: false,
    },
  },
}

// What the page shows now, its layout settled: the problems a user meets, and on a job's screen whether the
// transcript keeps three lines and the player bar is in view.
async function look(s, where) {
  await s.settled()
  const problems = await s.page.evaluate(layoutProblems)
  const detail = await s.page.evaluate(() => {
    const list = document.querySelector('#transcript')
    const bar = document.querySelector('#player-bar')
    if (!list || !bar) return null
    const line = parseFloat(getComputedStyle(list.querySelector('[data-paragraph] p') ?? list).lineHeight) || 20
    const box = bar.getBoundingClientRect()
    return { lines: list.clientHeight / line, barInView: box.top >= 0 && box.bottom <= window.innerHeight + 1 }
  })
  const found = problems.map((p) => `${where}: ${p}`)
  if (detail && detail.lines < 3) found.push(`${where}: the transcript shows ${detail.lines.toFixed(1)} lines`)
  if (detail && !detail.barInView) found.push(`${where}: the player bar is out of view`)
  return found
}

// Clicks by script: the way between screens does not hang on the layout it checks.
const press = (s, css) => s.page.evaluate((selector) => document.querySelector(selector).click(), css)

const back = async (s) => {
  await press(s, '#back-button')
  await s.page.locator('#queue-screen').waitFor()
}

for (const size of SIZES) {
  for (const lang of ['ru', 'en']) {
    const prefix = `large-text-${size.name}-${lang}`
    screen(
      prefix,
      { answers, storage: { 'zaltrin.lang': lang }, viewport: size, scale: 2, allowUnanswered: true },
      async (s) => {
        s.serveAsset('/media/meeting.wav', WAV)
        const problems = []
        const at = async (name) => {
          problems.push(...(await look(s, name)))
          await s.shot(`${prefix}-${name}`)
        }
        await s.open()
        await s.page.locator('[data-row]').first().waitFor()
        await at('queue')
        await press(s, '#calendar-toggle')
        await at('queue-calendar')
        await press(s, '#calendar-toggle')
        await s.page.locator('[data-search-input="words"]').fill('бюджет')
        await s.page.locator('[data-hit]').first().waitFor()
        await at('search')
        await s.page.locator('[data-search-input="words"]').fill('')
        await s.page.locator('[data-row]').first().waitFor()

        await press(s, "[data-row='meeting'] [data-player] button:has(span[title])")
        await s.page.locator('[data-paragraph="0"]').waitFor()
        await s.page.locator('[data-summary-content]').waitFor()
        await at('detail')
        await back(s)

        for (const tab of ['folders', 'processing', 'search', 'output', 'app']) {
          await press(s, '#settings-button')
          await press(s, `#settings-tab-${tab}`)
          await s.page.locator(`#settings-tab-panel[data-tab=${tab}]`).waitFor()
          await at(`settings-${tab}`)
          await back(s)
        }
        for (const item of ['help', 'faq']) {
          await press(s, '#help-button')
          await press(s, `#help-menu-${item}`)
          await s.page.locator('#back-button').waitFor()
          await at(item)
          await back(s)
        }
        await press(s, '#help-button')
        await press(s, '#help-menu-about')
        await s.page.locator('#about-dialog').waitFor()
        await at('about')
        assert.deepEqual(problems, [], problems.join('\n'))
      },
    )
    screen(
      `${prefix}-onboarding`,
      { answers: { ...answers, first_run_needed: { ok: true } }, storage: { 'zaltrin.lang': lang }, viewport: size, scale: 2, allowUnanswered: true },
      async (s) => {
        await s.open()
        await s.page.locator('#onboarding-screen').waitFor()
        const problems = await look(s, 'onboarding')
        assert.deepEqual(problems, [], problems.join('\n'))
      },
    )
  }
}

// At the smallest window with twice the text, correcting on a job's screen: the open editor's Save and
// Cancel are in the transcript's view (not under the player bar), the replace field's result is in view,
// and the export menu is whole.
const SMALLEST = SIZES[2]
for (const lang of ['ru', 'en']) {
  const name = `large-text-${SMALLEST.name}-${lang}-editing`
  screen(
    name,
    {
      answers: { ...answers, replace_in_transcript: { ok: 60 }, count_in_transcript: { ok: [{ index: 0, count: 60 }] } },
      storage: { 'zaltrin.lang': lang },
      viewport: SMALLEST,
      scale: 2,
      timeoutMs: 120_000,
      allowUnanswered: true,
    },
    async (s) => {
      s.serveAsset('/media/meeting.wav', WAV)
      await s.open()
      await press(s, "[data-row='meeting'] [data-player] button:has(span[title])")
      await s.page.locator('[data-paragraph="0"]').waitFor()
      // Whether the element lies whole inside the visible part of the box around it and of the window.
      const inView = (css, around) =>
        s.page.evaluate(
          ([c, a]) => {
            const box = document.querySelector(c).getBoundingClientRect()
            const area = document.querySelector(a).getBoundingClientRect()
            const bar = document.querySelector('#player-bar').getBoundingClientRect()
            return box.top >= area.top - 1 && box.bottom <= Math.min(area.bottom, bar.top) + 1 && box.bottom <= window.innerHeight
          },
          [css, around],
        )

      await press(s, '[data-paragraph="1"] [data-edit-paragraph]')
      await s.page.locator('[data-editor]').waitFor()
      await s.page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA')
      assert.ok(await inView('[data-edit-save]', '#transcript'), 'Save is out of view')
      assert.ok(await inView('[data-edit-cancel]', '#transcript'), 'Cancel is out of view')
      await s.shot(`${name}-editor`)
      await s.page.keyboard.press('Escape')

      await s.page.keyboard.press('Control+h')
      await s.page.locator('[data-find-input="words"]').fill('бюджет')
      await s.page.locator('#replace-input').fill('смета')
      await s.page.locator('#replace-result').getByText(lang === 'ru' ? 'К замене: 60' : 'To replace: 60').waitFor()
      await press(s, '#replace-all')
      await s.page.locator('#replace-result').getByText(lang === 'ru' ? 'Заменено: 60' : 'Replaced: 60').waitFor()
            assert.ok(await inView('#replace-result', '#detail-above'), 'the replace result is out of view')
      await s.shot(`${name}-replace`)

      await press(s, '#export-options')
      await s.page.locator('#export-menu').waitFor()
      // The menu lies within the window, and what of it the window cannot hold is reached by scrolling it.
      const menu = await s.page.evaluate(() => {
        const m = document.querySelector('#export-menu')
        const box = m.getBoundingClientRect()
        return {
          inWindow: box.top >= 0 && box.bottom <= window.innerHeight + 1,
          reached: m.scrollHeight <= m.clientHeight + 1 || getComputedStyle(m).overflowY === 'auto',
        }
      })
      await s.shot(`${name}-export`)
      assert.deepEqual(menu, { inWindow: true, reached: true })
    },
  )
}
