// node compare.mjs OURS.json REFERENCE.json
// Prints the figures of both search benchmark drivers side by side with their ratios, and
// checks that both ranked every query alike (best ten ids and scores; notes with equal scores
// may come in another order).
import { readFileSync } from 'node:fs'

const [oursPath, refPath] = process.argv.slice(2)
const ours = JSON.parse(readFileSync(oursPath, 'utf8'))
const ref = JSON.parse(readFileSync(refPath, 'utf8'))

const rows = [
  ['index build (ms)', 'build_ms', 'build_ms'],
  ['resident memory (MB)', 'rss_mb', 'rss_mb'],
  ['query p50 (us)', 'p50_us', 'p50_us'],
  ['query p95 (us)', 'p95_us', 'p95_us'],
  ['query p99 (us)', 'p99_us', 'p99_us'],
  ['full list p50 (us)', 'all_p50_us', 'p50_us'],
  ['full list p99 (us)', 'all_p99_us', 'p99_us'],
  ['re-index edit p50 (us)', 'reindex_edit_p50_us', 'reindex_edit_p50_us'],
  ['re-index edit max (us)', 'reindex_edit_max_us', 'reindex_edit_max_us'],
  ['re-index replace p50 (us)', 'reindex_replace_p50_us', 'reindex_replace_p50_us'],
  ['re-index replace max (us)', 'reindex_replace_max_us', 'reindex_replace_max_us']
]
const fmt = x => (x >= 100 ? x.toFixed(0) : x.toFixed(2)).padStart(12)
console.log(`notes ${ours.notes}, terms ${ours.terms} (reference ${ref.terms}), postings ${ours.postings}, ` +
  `index's own count ${ours.index_mb.toFixed(1)} MB, reference heap ${ref.heap_mb.toFixed(1)} MB`)
const table = (title, a, b) => {
  console.log(`${title.padEnd(28)}${'ours'.padStart(12)}${'MiniSearch'.padStart(12)}${'ratio'.padStart(12)}`)
  for (const [label, mine, theirs] of rows) {
    if (a[mine] === undefined || b[theirs] === undefined) continue
    console.log(`${label.padEnd(28)}${fmt(a[mine])}${fmt(b[theirs])}${(b[theirs] / a[mine]).toFixed(1).padStart(11)}x`)
  }
}
table('wall-clock', ours, ref)
table('processor time', ours.cpu, ref.cpu)

const same = (a, b) => Math.abs(a - b) <= 1e-9 * Math.max(Math.abs(a), Math.abs(b))
let differing = 0
ours.results.forEach((r, i) => {
  const t = ref.results[i]
  const ok = r.q === t.q && r.top.length === t.top.length && r.top.every(([id, score], k) =>
    same(score, t.top[k][1]) && (id === t.top[k][0] || t.top.some(([tid, ts]) => tid === id && same(ts, score))))
  if (!ok) {
    differing++
    if (differing <= 5) console.log(`ranking differs for ${JSON.stringify(r.q)}`)
  }
})
console.log(`rankings: ${ours.results.length - differing} of ${ours.results.length} queries agree`)
