// Reads WebVTT files with Chromium's own parser: each file is the <track> of a <video> on a page served
// over loopback HTTP, and what the browser made of it is printed as one JSON array, an object per file:
// {file, error, cues: [{start, end, text, voices}]}, with start and end in seconds, text the cue as shown
// (the text of its HTML fragment: entities decoded, tags gone) and voices the names of its voice spans in
// order. error is null when the track loaded, else what went wrong. tests/export/subtitle_readers_test.cpp
// runs it.
//
//   node tests/readers/webvtt-cues.mjs <file.vtt>...
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { launchChromium } from '../chromium.mjs'

// Only a hang reaches it: a loaded machine may take long over a load, which ends on its event.
const LOAD_LIMIT_MS = 120_000
const files = process.argv.slice(2)

const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname
  if (path === '/') return res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><video></video>')
  const file = files[Number(path.slice(1))]
  if (file === undefined) return res.writeHead(404).end()
  res.writeHead(200, { 'Content-Type': 'text/vtt; charset=utf-8' }).end(await readFile(file))
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const base = `http://127.0.0.1:${server.address().port}`

// In the page: loads one file as the only track of the video and reads its cues.
async function readTrack([src, limitMs]) {
  const video = document.querySelector('video')
  const element = document.createElement('track')
  element.kind = 'subtitles'
  element.src = src
  video.replaceChildren(element)
  element.track.mode = 'hidden'
  const error = await new Promise((resolve) => {
    element.addEventListener('load', () => resolve(null))
    element.addEventListener('error', () => resolve('the track did not load'))
    setTimeout(() => resolve(`no load event in ${limitMs} ms`), limitMs)
  })
  const cues = [...(element.track.cues ?? [])].map((cue) => {
    const shown = cue.getCueAsHTML()
    return {
      start: cue.startTime,
      end: cue.endTime,
      text: shown.textContent,
      voices: [...shown.querySelectorAll('span[title]')].map((span) => span.getAttribute('title')),
    }
  })
  return { error, cues }
}

const browser = await launchChromium()
try {
  const page = await browser.newPage()
  await page.goto(`${base}/`)
  const results = []
  for (const [index, file] of files.entries()) {
    results.push({ file, ...(await page.evaluate(readTrack, [`${base}/${index}`, LOAD_LIMIT_MS])) })
  }
  console.log(JSON.stringify(results))
} finally {
  await browser.close()
  server.close()
}
