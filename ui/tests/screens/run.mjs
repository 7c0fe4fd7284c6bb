// Screen tests of the built front end in Debian's Chromium, with a stand-in for the desktop shell's
// bridge. Runs every *.screen.mjs of this folder (harness.mjs says how to write one), or only the files
// named with --file (ctest runs one file per entry, side by side).
//
// A larger file runs in shards: --shard k/n runs every n-th of its tests from the k-th. --count prints how
// many tests each file registers, "<file> <count>" a line, and runs none (ctest's registration cuts a
// file into shards by it).
//
//   node tests/screens/run.mjs --dist <front-end build> --artifacts <folder for screenshots>
//                              [--file <name>.screen.mjs]... [--shard <k>/<n>] [--only <text>] [--count]
import { readdir } from 'node:fs/promises'
import { dirname, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { parseArgs } from 'node:util'
import { registeredCount, runScreens } from './harness.mjs'

const { values: opts } = parseArgs({
  options: {
    dist: { type: 'string' },
    artifacts: { type: 'string' },
    file: { type: 'string', multiple: true },
    shard: { type: 'string', default: '1/1' },
    only: { type: 'string' },
    count: { type: 'boolean', default: false },
  },
})
const here = dirname(fileURLToPath(import.meta.url))
const all = (await readdir(here)).filter((f) => f.endsWith('.screen.mjs')).sort()
const unknown = (opts.file ?? []).filter((f) => !all.includes(f))
if (unknown.length > 0) {
  console.log(`no screen file ${unknown.join(', ')}`)
  process.exit(1)
}
const [index, count] = opts.shard.split('/').map(Number)
if (!(Number.isInteger(index) && Number.isInteger(count) && index >= 1 && index <= count)) {
  console.log(`bad shard ${opts.shard}: give <k>/<n> with 1 <= k <= n`)
  process.exit(1)
}
const counts = []
for (const file of opts.file ?? all) {
  const before = registeredCount()
  await import(pathToFileURL(resolve(here, file)).href)
  counts.push(`${file} ${registeredCount() - before}`)
}
if (opts.count) {
  console.log(counts.join('\n'))
  process.exit(0)
}
const ok = await runScreens({
  dist: opts.dist ?? 'dist',
  artifacts: resolve(opts.artifacts ?? 'screens-out'),
  only: opts.only,
  shard: { index, count },
})
process.exit(ok ? 0 : 1)
