// Generates a note collection and a query list for the search index's ranking test and
// benchmark. The same seed always gives the same files.
//
// Usage: node make_corpus.mjs [--notes N] [--bytes B] [--queries Q] [--seed S] CORPUS.jsonl QUERIES.json
//
// Notes look like real ones where it matters to the index: word frequencies follow a Zipf law,
// text mixes Latin, Greek (final sigma), Turkish dotted capitals, German sharp s, Cyrillic,
// Arabic, Devanagari (combining signs), CJK runs without spaces and emoji beyond the Basic
// Multilingual Plane, joined by every kind of separator the tokenizer cuts at (and a few
// look-alikes it must not cut at: tabs, "+", "$", zero-width space). A few edge notes are always
// included: empty fields, punctuation only, a word repeated hundreds of times, a very long token.
// Queries mix exact words, prefixes (down to one letter), typos, multi-word queries and casing.
import { createWriteStream, writeFileSync } from 'node:fs'

const args = process.argv.slice(2)
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`)
  if (i < 0) return fallback
  const [value] = args.splice(i, 2).slice(1)
  return Number(value)
}
const noteCount = option('notes', 3000)
const textBytes = option('bytes', 600)
const queryCount = option('queries', 300)
const seed = option('seed', 1)
const [corpusPath, queriesPath] = args
if (!queriesPath) {
  console.error('usage: node make_corpus.mjs [--notes N] [--bytes B] [--queries Q] [--seed S] CORPUS.jsonl QUERIES.json')
  process.exit(2)
}

// mulberry32: small, fast, and the same on every machine.
let state = seed >>> 0
const random = () => {
  state = (state + 0x6d2b79f5) >>> 0
  let t = state
  t = Math.imul(t ^ (t >>> 15), t | 1)
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296
}
const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1))
const pick = list => list[Math.floor(random() * list.length)]
const chance = p => random() < p
const chars = s => Array.from(s)

// ---- vocabulary ----

const FUNCTION_WORDS = ('the of and a to in is you that it he was for on are as with his they I at be this have ' +
  'from or one had by word but not what all were we when your can said there use an each which she do how ' +
  'their if will up other about out many then them these so some her would make like him into time has look ' +
  'two more write go see number no way could people my than first water been call who oil its now find long ' +
  'down day did get come made may part').split(' ')

const onsets = ['b', 'c', 'd', 'f', 'g', 'h', 'j', 'k', 'l', 'm', 'n', 'p', 'r', 's', 't', 'v', 'w', 'z', 'st', 'tr',
  'pl', 'br', 'ch', 'sh', 'th', 'gr', 'cl', 'fr', 'qu', 'sp']
const vowels = ['a', 'e', 'i', 'o', 'u', 'ai', 'ea', 'ou', 'io', 'y', 'ee', 'oa']
const codas = ['', '', '', 'n', 'r', 's', 't', 'l', 'm', 'st', 'nd', 'ck', 'x', 'ng']
const accents = { a: ['á', 'à', 'ä', 'å'], e: ['é', 'è', 'ê'], i: ['í', 'ï'], o: ['ö', 'ø', 'ó'], u: ['ü', 'ú'], n: ['ñ'] }

const latinWord = () => {
  let w = ''
  const syllables = int(1, 4)
  for (let i = 0; i < syllables; i++) w += pick(onsets) + pick(vowels) + pick(codas)
  if (chance(0.04)) {
    const letters = chars(w)
    const i = letters.findIndex(c => accents[c])
    if (i >= 0) letters[i] = pick(accents[letters[i]])
    w = letters.join('')
  }
  if (chance(0.01)) w = w.replace('e', 'e\u0301') // a decomposed accent: a combining mark, not a cut
  return w
}
const fromAlphabet = (alphabet, lo, hi) => {
  const letters = chars(alphabet)
  let w = ''
  const n = int(lo, hi)
  for (let i = 0; i < n; i++) w += pick(letters)
  return w
}
const greekWord = () => {
  const w = fromAlphabet('αβγδεζηθικλμνξοπρστυφχψωάέήίόύώ', 3, 9)
  return chance(0.4) ? w.slice(0, -1) + 'ς' : w
}
const cyrillicWord = () => fromAlphabet('абвгдеёжзийклмнопрстуфхцчшщъыьэюя', 3, 10)
const arabicWord = () => fromAlphabet('ابتثجحخدذرزسشصضطظعغفقكلمنهوي', 3, 8)
const devanagariWord = () => {
  let w = ''
  const n = int(2, 4)
  for (let i = 0; i < n; i++) w += pick(chars('कखगघचछजझटठडढतथदधनपफबभमयरलवशसह')) + pick(['', 'ा', 'ि', 'ी', 'ु', 'े', 'ो', '्'])
  return w
}
const cjkRun = () => {
  let w = ''
  const n = int(2, 6)
  for (let i = 0; i < n; i++) w += String.fromCodePoint(0x4e00 + int(0, 600))
  return w
}
const SPECIAL_WORDS = ['İstanbul', 'IŞIK', 'ılık', 'Straße', 'GRÜSSE', 'ΟΔΟΣ', 'Σίσυφος', 'ΣΟΦΊΑ', 'Ǆemal', 'ﬁle',
  'naïve', 'café', 'Ångström', 'Москва', 'ПРИВЕТ', 'Ελλάδα', 'Übermaß', 'ǅ', 'ŉ', 'ΐ']

const scripts = [[latinWord, 0.86], [greekWord, 0.03], [cyrillicWord, 0.03], [arabicWord, 0.02],
  [devanagariWord, 0.02], [cjkRun, 0.04]]
const newWord = () => {
  let r = random()
  for (const [make, share] of scripts) {
    if ((r -= share) < 0) return make()
  }
  return latinWord()
}

const vocabularySize = Math.max(2000, Math.min(60000, Math.round(noteCount * 0.6)))
const vocabulary = [...FUNCTION_WORDS]
const known = new Set(vocabulary.map(w => w.toLowerCase()))
while (vocabulary.length < vocabularySize) {
  const w = newWord()
  if (!known.has(w)) {
    known.add(w)
    vocabulary.push(w)
  }
}
for (let i = 0; i < SPECIAL_WORDS.length; i++) vocabulary.splice(40 + i * 97, 0, SPECIAL_WORDS[i])

// Zipf's law: the word of rank r is drawn with weight 1 / (r + 2.7)^1.07.
const cumulative = []
let total = 0
for (let r = 0; r < vocabulary.length; r++) cumulative.push(total += 1 / Math.pow(r + 2.7, 1.07))
const zipfWord = () => {
  const x = random() * total
  let lo = 0
  let hi = cumulative.length - 1
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (cumulative[mid] < x) lo = mid + 1
    else hi = mid
  }
  return vocabulary[lo]
}

const TAGS = Array.from({ length: 150 }, (_, i) => (i % 17 === 0 ? latinWord().toUpperCase() : latinWord()) + (i % 29 === 0 ? 'ü' : ''))

// ---- notes ----

const EMOJI = ['😀', '🚀', '✅', '📅', '⏰', '🎉', '👍🏽', '🇩🇪', '❤️', '🧪']
// Between words: mostly a space, often other separators, now and then a character that glues
// two words into one term (tab, "+", "=", "$", zero-width space are not separators).
const SEPARATORS = [', ', ' — ', '; ', ' - ', '/', '-', '\u00a0', '\u3000', "'", '’', ' (', ') ', ' “', '” ', ' «', '» ',
  '…', ':', '.', '_', ' & ', '\u2028']
const GLUE = ['\t', '+', '=', ' $', '\u200b']
const joiner = () => {
  const r = random()
  return r < 0.86 ? ' ' : r < 0.985 ? pick(SEPARATORS) : pick(GLUE)
}

const styled = (w, atStart) => {
  if (chance(0.01)) return w.toUpperCase()
  if (atStart || chance(0.05)) return chars(w)[0].toUpperCase() + chars(w).slice(1).join('')
  return w
}

const sentence = () => {
  const n = int(4, 16)
  let s = ''
  for (let i = 0; i < n; i++) {
    let w = styled(zipfWord(), i === 0)
    if (chance(0.01)) w += pick(EMOJI)
    else if (chance(0.005)) w = pick(EMOJI)
    else if (chance(0.01)) w = String(int(0, 99999))
    else if (chance(0.004)) w = `${int(2019, 2027)}-${String(int(1, 12)).padStart(2, '0')}-${String(int(1, 28)).padStart(2, '0')}`
    else if (chance(0.003)) w = `https://${latinWord()}.example/${latinWord()}?q=${latinWord()}`
    else if (chance(0.003)) w = `${latinWord()}@${latinWord()}.org`
    s += (i === 0 ? '' : joiner()) + w
  }
  return s + pick(['.', '.', '.', '!', '?', '…', '', ':'])
}

const body = target => {
  let text = ''
  while (text.length < target) {
    const r = random()
    if (r < 0.1) text += `- [${chance(0.5) ? 'x' : ' '}] ${sentence()}\n`
    else if (r < 0.18) text += `• ${sentence()}\n`
    else if (r < 0.22) text += `\n${styled(zipfWord(), true)} ${zipfWord()}\n`
    else text += sentence() + (chance(0.3) ? (chance(0.2) ? '\r\n' : '\n') : ' ')
  }
  return text.trimEnd()
}

const titleOf = () => {
  if (chance(0.02)) return ''
  if (chance(0.01)) return '   '
  const n = int(1, 7)
  const words = []
  for (let i = 0; i < n; i++) words.push(styled(zipfWord(), i === 0))
  return words.join(chance(0.8) ? ' ' : pick([': ', ' – ', ' / ', ', ']))
}

const tagsOf = () => {
  const n = chance(0.3) ? 0 : int(1, 4)
  const tags = new Set()
  while (tags.size < n) tags.add(pick(TAGS))
  return [...tags].join(' ')
}

const idOf = i => `n${String(i).padStart(7, '0')}-${Math.floor(random() * 0xffffffff).toString(16).padStart(8, '0')}`

const EDGE_NOTES = [
  { title: '', text: '', tags: '' },
  { title: '...', text: '!!! ??? — … ,,, ;;;', tags: '' },
  { title: 'Echo echo ECHO', text: Array(300).fill('echo').join(' ') + ' la\tla', tags: 'echo' },
  { title: 'Long token', text: 'x'.repeat(300) + ' ' + 'supercalifragilisticexpialidocious', tags: '' },
  { title: 'Σίσυφος ΟΔΟΣ', text: 'İstanbul ıIiİ Straße STRASSE ǅemal ﬁle', tags: 'ελλάδα' }
]

const notes = []
const out = createWriteStream(corpusPath)
for (let i = 0; i < noteCount; i++) {
  const fields = i < EDGE_NOTES.length ? EDGE_NOTES[i]
    : { title: titleOf(), text: body(int(Math.floor(textBytes / 2), Math.floor(textBytes * 1.5))), tags: tagsOf() }
  const note = { id: idOf(i), ...fields }
  out.write(JSON.stringify(note) + '\n')
  if (notes.length < 4000) notes.push(note)
  else if (chance(0.05)) notes[int(0, notes.length - 1)] = note // a sample to draw queries from
}
out.end()

// ---- queries ----

const wordsOf = note => `${note.title} ${note.text} ${note.tags}`.split(/[\n\r\p{Z}\p{P}]+/u).filter(w => w.length > 0)
const typo = w => {
  const letters = chars(w)
  const i = int(0, letters.length - 1)
  const kind = int(0, 3)
  if (kind === 0) letters[i] = pick(chars('abcdefghijklmnopqrstuvwxyz'))
  else if (kind === 1) letters.splice(i, 1)
  else if (kind === 2) letters.splice(i, 0, pick(chars('aeioust')))
  else if (i + 1 < letters.length) [letters[i], letters[i + 1]] = [letters[i + 1], letters[i]]
  return letters.join('')
}
const longWord = words => words.filter(w => chars(w).length >= 4)
const queries = ['a', 'e', 'th', 'echo', 'ΟΔΟΣ', 'istanbul', 'i̇stanbul', 'strasse', 'straße', 'la\tla', 'supercalifragilistic',
  'supercalifragilisticexpialidocius', '😀', 'qqqqzzzz', '', '   ', '—', 'echo ECHO', 'x', 'ǆemal']
while (queries.length < queryCount) {
  const words = wordsOf(pick(notes))
  if (words.length === 0) continue
  const w = pick(words)
  const r = random()
  let q
  if (r < 0.25) q = w
  else if (r < 0.45) q = chars(w).slice(0, int(1, Math.min(5, chars(w).length))).join('')
  else if (r < 0.65) {
    const candidates = longWord(words)
    if (candidates.length === 0) continue
    const base = pick(candidates)
    q = chars(base).length >= 10 && chance(0.5) ? typo(typo(base)) : typo(base)
  } else if (r < 0.9) {
    const n = int(2, 3)
    const parts = []
    for (let i = 0; i < n; i++) {
      const part = pick(words)
      parts.push(chance(0.3) ? chars(part).slice(0, Math.max(1, chars(part).length - 2)).join('') : part)
    }
    q = parts.join(pick([' ', ' ', ', ', '-']))
  } else {
    q = chance(0.5) ? w.toUpperCase() : `${w} ${pick(FUNCTION_WORDS)}`
  }
  queries.push(q)
}
writeFileSync(queriesPath, JSON.stringify(queries.slice(0, queryCount)))
