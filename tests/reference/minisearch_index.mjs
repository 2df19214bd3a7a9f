// The reference index: MiniSearch with the options whose ranking our C++ index reproduces.
// Shared by the ranking test and the search benchmark so both measure the same thing.
import { readFileSync } from 'node:fs'
import MiniSearch from 'minisearch'

export const indexOptions = {
  fields: ['title', 'text', 'tags'],
  searchOptions: { boost: { title: 3, tags: 2 }, prefix: true, fuzzy: 0.15, combineWith: 'AND' }
}

export function createIndex () {
  return new MiniSearch(indexOptions)
}

// One note per line: {"id","title","text","tags"}.
export function readCorpus (path) {
  return readFileSync(path, 'utf8').split('\n').filter(line => line.length > 0).map(line => JSON.parse(line))
}

export function readQueries (path) {
  return JSON.parse(readFileSync(path, 'utf8'))
}
