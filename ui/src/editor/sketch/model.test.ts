import { describe, expect, it } from 'vitest';
import {
  addStroke,
  clear,
  emptySketch,
  eraseAt,
  eraserHits,
  finishPoints,
  MAX_SKETCH_CHARS,
  movedEnough,
  parseSketch,
  pathData,
  redo,
  sketchSvg,
  sketchText,
  undo,
  type Stroke,
} from './model';

const pen = (p: number[], w = 3): Stroke => ({ t: 'pen', c: '#1d1d1f', w, p });
const hl = (p: number[], w = 3): Stroke => ({ t: 'hl', c: '#ffc53d', w, p });

describe('reading a sketch', () => {
  it.each([
    ['an odd coordinate count is dropped', { t: 'pen', c: '#e5484d', w: 6, p: [1, 2, 3] }, null],
    ['a lone coordinate is dropped', { p: [1] }, null],
    ['NaN points are dropped', { p: [1, Number.NaN] }, null],
    ['string points are dropped', { p: ['1', '2'] }, null],
    ['a named colour turns default', { t: 'pen', c: 'red', w: 6, p: [1, 2] }, { t: 'pen', c: '#1d1d1f', w: 6, p: [1, 2] }],
    ['upper-case hex is kept', { t: 'hl', c: '#ABCDEF', w: 6, p: [1, 2] }, { t: 'hl', c: '#ABCDEF', w: 6, p: [1, 2] }],
    ['an unknown tool is a pen', { t: 'brush', c: '#30a46c', w: 6, p: [1, 2] }, { t: 'pen', c: '#30a46c', w: 6, p: [1, 2] }],
    ['width 0 reads as 3', { c: '#30a46c', w: 0, p: [1, 2] }, { t: 'pen', c: '#30a46c', w: 3, p: [1, 2] }],
    ['a missing width reads as 3', { c: '#30a46c', p: [1, 2] }, { t: 'pen', c: '#30a46c', w: 3, p: [1, 2] }],
    ['width 100 reads as 40', { c: '#30a46c', w: 100, p: [1, 2] }, { t: 'pen', c: '#30a46c', w: 40, p: [1, 2] }],
    ['width 0.2 reads as 1', { c: '#30a46c', w: 0.2, p: [1, 2] }, { t: 'pen', c: '#30a46c', w: 1, p: [1, 2] }],
  ])('%s', (_name, raw, want) => {
    const sketch = parseSketch(JSON.stringify({ v: 1, w: 10, h: 10, s: [raw] }));
    expect(sketch).toMatchObject({ v: 1, w: 1200, h: 800 });
    expect(sketch!.s).toEqual(want ? [want] : []);
  });

  it.each([
    ['not JSON', '{v:1'],
    ['another version', '{"v":2,"s":[]}'],
    ['strokes not a list', '{"v":1,"s":{}}'],
    ['null', 'null'],
    ['a number', 42],
  ])('%s is no sketch', (_name, input) => {
    expect(parseSketch(input)).toBeNull();
  });

  it('takes an object as well as text, and reads megabytes of junk', () => {
    expect(parseSketch({ v: 1, s: [{ p: [5, 6] }] })!.s).toHaveLength(1);
    const junk = { v: 1, s: Array.from({ length: 200_000 }, (_, i) => (i % 2 ? { p: [i, 'x'] } : { p: [i, i] })) };
    expect(parseSketch(JSON.stringify(junk))!.s).toHaveLength(100_000);
  }, 60_000);
});

describe('finishing a stroke', () => {
  it('stores a straight drag of many points as its two ends', () => {
    const drag = Array.from({ length: 200 }, (_, i) => [10 + i * 2.5, 20 + i * 1.25]).flat();
    expect(finishPoints(drag)).toEqual([10, 20, 508, 269]);
  });

  it('stores a tap as two numbers, rounded', () => {
    expect(finishPoints([10.4, 20.6])).toEqual([10, 21]);
  });

  it('keeps a corner and drops wobble within 0.8 units', () => {
    const points = [0, 0, 50, 0.7, 100, 0, 100, 50, 100.5, 100];
    expect(finishPoints(points)).toEqual([0, 0, 100, 0, 101, 100]);
  });

  it('survives a very long scribble without recursion', () => {
    // A zigzag keeps every point and splits its spans one point at a time: the deepest case.
    const long = Array.from({ length: 5_000 }, (_, i) => [i * 2, (i % 2) * 5]).flat();
    expect(finishPoints(long)).toHaveLength(long.length);
  }, 60_000);

  it('adds a point only 1.5 units or more from the last', () => {
    expect(movedEnough([], 0, 0)).toBe(true);
    expect(movedEnough([10, 10], 11, 11)).toBe(false);
    expect(movedEnough([10, 10], 11.5, 10)).toBe(true);
  });
});

describe('the eraser', () => {
  it.each([
    // pen of width 6 reaches 10 + 3 = 13 from its line
    ['pen, just inside', pen([0, 0, 100, 0], 6), 50, 13, true],
    ['pen, just outside', pen([0, 0, 100, 0], 6), 50, 13.1, false],
    ['pen, beyond the end', pen([0, 0, 100, 0], 6), 113.1, 0, false],
    // highlighter of width 6 reaches 10 + 9 = 19
    ['highlighter, inside', hl([0, 0, 100, 0], 6), 50, 19, true],
    ['highlighter, outside', hl([0, 0, 100, 0], 6), 50, 19.1, false],
    ['a lone point is a segment of no length', pen([40, 40], 2), 40, 51, true],
    ['a lone point out of reach', pen([40, 40], 2), 40, 51.1, false],
  ])('%s', (_name, stroke, x, y, hit) => {
    expect(eraserHits(stroke, x, y)).toBe(hit);
  });

  it('removes every stroke in reach and empties the redo list, or changes nothing', () => {
    let state = addStroke(addStroke(addStroke(emptySketch, pen([0, 0, 100, 0])), pen([0, 5, 100, 5])), pen([0, 500, 10, 500]));
    state = undo(state);
    const untouched = eraseAt(state, 600, 600);
    expect(untouched).toBe(state);
    const erased = eraseAt(state, 50, 2);
    expect(erased.strokes).toEqual([]);
    expect(erased.redo).toEqual([]);
  });
});

describe('history', () => {
  it('undoes, redoes in order, and a new stroke or clear empties the redo list', () => {
    const a = pen([1, 1]);
    const b = pen([2, 2]);
    const c = pen([3, 3]);
    let state = addStroke(addStroke(addStroke(emptySketch, a), b), c);
    state = undo(undo(state));
    expect(state.strokes).toEqual([a]);
    state = redo(state);
    expect(state.strokes).toEqual([a, b]);
    expect(redo(redo(state)).strokes).toEqual([a, b, c]);
    expect(addStroke(state, c).redo).toEqual([]);
    expect(undo(emptySketch)).toBe(emptySketch);
    expect(redo(emptySketch)).toBe(emptySketch);
    expect(clear()).toEqual({ strokes: [], redo: [] });
  });
});

describe('the curve and the SVG file', () => {
  it.each([
    ['a lone point is a tiny line', [5, 6], 'M5 6 l0.01 0'],
    ['two points are a line', [0, 0, 10, 10], 'M0 0 L10 10'],
    ['curves to midpoints, then a line', [0, 0, 10, 0, 10, 10, 20, 10], 'M0 0 Q10 0 10 5 Q10 10 15 10 L20 10'],
  ])('%s', (_name, points, d) => {
    expect(pathData(points)).toBe(d);
  });

  it('writes the whole file as the drawing is stored', () => {
    expect(sketchSvg([pen([5, 6]), hl([0, 0, 10, 10], 4)])).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1200 800" width="1200" height="800">' +
        '<rect width="1200" height="800" fill="#ffffff"/>' +
        '<path d="M5 6 l0.01 0" fill="none" stroke="#1d1d1f" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>' +
        '<path d="M0 0 L10 10" fill="none" stroke="#ffc53d" stroke-width="12" stroke-linecap="round" stroke-linejoin="round" stroke-opacity="0.35"/>' +
        '</svg>',
    );
  });

  it('keeps a sketch text up to the limit and drops a longer one', () => {
    // Each "999," costs four characters.
    const big = Array.from({ length: 80_000 }, () => 999);
    expect(sketchText([pen(big)])).toBeNull();
    const kept = sketchText([pen(big.slice(0, 50_000))]);
    expect(kept!.length).toBeLessThanOrEqual(MAX_SKETCH_CHARS);
    expect(parseSketch(kept)!.s[0].p).toHaveLength(50_000);
  });
});
