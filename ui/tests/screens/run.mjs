// Screen tests of the built front end in Debian's Chromium, with a stand-in for the desktop shell's
// bridge. Runs every *.screen.mjs of this folder (harness.mjs says how to write one).
//
//   node tests/screens/run.mjs --dist <front-end build> --artifacts <folder for screenshots> [--only <text>]
import { readdir } from 'node:fs/promises'
import { dirname, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { parseArgs } from 'node:util'
import { runScreens } from './harness.mjs'

const { values: opts } = parseArgs({
  options: { dist: { type: 'string' }, artifacts: { type: 'string' }, only: { type: 'string' } },
})
const here = dirname(fileURLToPath(import.meta.url))
for (const file of (await readdir(here)).filter((f) => f.endsWith('.screen.mjs')).sort()) {
  await import(pathToFileURL(resolve(here, file)).href)
}
const ok = await runScreens({
  dist: opts.dist ?? 'dist',
  artifacts: resolve(opts.artifacts ?? 'screens-out'),
  only: opts.only,
})
process.exit(ok ? 0 : 1)
