// Usage: node minisearch_rank.mjs CORPUS.jsonl QUERIES.json OUT.json [TOP]
// Writes, for each query, the number of results and the best TOP (default 10) as
// [id, score, terms], extended by every further result whose score ties the last one (within
// 1e-9 relative), so a comparison can tell a different ranking from a different order of ties.
import { writeFileSync } from 'node:fs'
import { createIndex, readCorpus, readQueries } from './minisearch_index.mjs'

const [corpusPath, queriesPath, outPath, topArg] = process.argv.slice(2)
if (!outPath) {
  console.error('usage: node minisearch_rank.mjs CORPUS.jsonl QUERIES.json OUT.json [TOP]')
  process.exit(2)
}
const top = Number(topArg || 10)
const index = createIndex()
index.addAll(readCorpus(corpusPath))

const sameScore = (a, b) => Math.abs(a - b) <= 1e-9 * Math.max(Math.abs(a), Math.abs(b))
const results = readQueries(queriesPath).map(q => {
  const hits = index.search(q)
  let end = Math.min(top, hits.length)
  while (end > 0 && end < hits.length && sameScore(hits[end].score, hits[end - 1].score)) end++
  return { q, count: hits.length, top: hits.slice(0, end).map(h => [h.id, h.score, h.terms]) }
})
writeFileSync(outPath, JSON.stringify(results))
