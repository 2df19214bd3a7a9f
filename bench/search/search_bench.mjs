// node --expose-gc search_bench.mjs CORPUS.jsonl QUERIES.json OUT.json
//
// The reference side of the search benchmark: the same steps and output as search_bench (the
// C++ driver), over MiniSearch with the options our index reproduces. rss_mb is the growth of
// resident memory from start-up to after the build, with the corpus released and the heap
// collected; heap_mb the growth of the JavaScript heap alone. p*_us time one search (MiniSearch
// always ranks every result and collects matched terms). Times are wall-clock; "cpu" repeats
// them in processor time of the whole process (garbage collection threads included).
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const reference = join(here, '../../tests/reference/minisearch_index.mjs')
const { createIndex, readCorpus, readQueries } = await import(reference)

const [corpusPath, queriesPath, outPath] = process.argv.slice(2)
if (!outPath) {
  console.error('usage: node --expose-gc search_bench.mjs CORPUS.jsonl QUERIES.json OUT.json')
  process.exit(2)
}
const collect = () => { if (global.gc) { global.gc(); global.gc() } }
collect()
const base = process.memoryUsage()

let corpus = readCorpus(corpusPath)
const queries = readQueries(queriesPath)
const index = createIndex()
const cpuMicros = () => { const u = process.cpuUsage(); return u.user + u.system }
const stopwatch = () => ({ wall: process.hrtime.bigint(), cpu: cpuMicros() })
const timings = () => ({ wall: [], cpu: [] })
const record = (into, watch) => {
  into.cpu.push(cpuMicros() - watch.cpu)
  into.wall.push(Number(process.hrtime.bigint() - watch.wall) / 1e3)
}
const build = timings()
const buildWatch = stopwatch()
index.addAll(corpus)
record(build, buildWatch)

const step = Math.max(1, Math.floor(corpus.length / 200))
const sample = []
for (let i = 0; i < corpus.length && sample.length < 200; i += step) sample.push(corpus[i])
corpus = null
collect()
const after = process.memoryUsage()

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length, Math.max(1, Math.ceil(p * sorted.length))) - 1] ?? 0
}

const times = timings()
const results = []
for (let run = 0; run < 3; run++) {
  for (const q of queries) {
    const watch = stopwatch()
    const hits = index.search(q)
    record(times, watch)
    if (run === 0) results.push({ q, top: hits.slice(0, 10).map(h => [h.id, h.score]) })
  }
}

// Re-indexing: first a small edit of each sampled note, then each one's whole content replaced
// by another's.
const replaceTimes = timings()
const editTimes = timings()
const current = new Map(sample.map(n => [n.id, n]))
const reindex = (id, next, into) => {
  const watch = stopwatch()
  index.remove(current.get(id))
  index.add(next)
  record(into, watch)
  current.set(id, next)
}
for (const note of sample) reindex(note.id, { ...note, text: note.text + ' one more sentence, typed just now' }, editTimes)
for (let i = 0; i < sample.length; i++) {
  reindex(sample[i].id, { ...sample[(i + 1) % sample.length], id: sample[i].id }, replaceTimes)
}

const figures = kind => ({
  build_ms: build[kind][0] / 1e3,
  p50_us: percentile(times[kind], 0.5),
  p95_us: percentile(times[kind], 0.95),
  p99_us: percentile(times[kind], 0.99),
  reindex_replace_p50_us: percentile(replaceTimes[kind], 0.5),
  reindex_replace_max_us: percentile(replaceTimes[kind], 1),
  reindex_edit_p50_us: percentile(editTimes[kind], 0.5),
  reindex_edit_max_us: percentile(editTimes[kind], 1)
})
writeFileSync(outPath, JSON.stringify({
  ...figures('wall'),
  cpu: figures('cpu'),
  rss_mb: (after.rss - base.rss) / 1048576,
  heap_mb: (after.heapUsed - base.heapUsed) / 1048576,
  notes: index.documentCount,
  terms: index.termCount,
  results
}) + '\n')
