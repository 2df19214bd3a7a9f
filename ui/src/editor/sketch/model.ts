// What a sketch is, apart from any screen: strokes on a fixed 1200 × 800 canvas, how a drawn
// stroke is thinned and stored, what the eraser reaches, undo and redo, the curve each stroke is
// drawn with, and the SVG file. Sketches come from other devices and imports too, so reading one
// takes any input and keeps only what is valid.

export const SKETCH_WIDTH = 1200;
export const SKETCH_HEIGHT = 800;
export const BACKGROUND = '#ffffff';
export const PALETTE = ['#1d1d1f', '#e5484d', '#f76b15', '#ffc53d', '#30a46c', '#0090ff', '#8e4ec6'] as const;
export const DEFAULT_COLOUR = PALETTE[0];
export const WIDTHS = [3, 6, 12] as const;
export const DEFAULT_WIDTH = WIDTHS[0];
/** A pointer move shorter than this (in canvas units) adds no point. */
export const MOVE_THRESHOLD = 1.5;
/** Points closer than this to the line they would be dropped from are dropped. */
export const SIMPLIFY_TOLERANCE = 0.8;
/** How far from a stroke's line the eraser still takes it, before the stroke's own width. */
export const ERASE_REACH = 10;
/** Longer sketch texts are not kept: the picture stays, its strokes are no longer editable. */
export const MAX_SKETCH_CHARS = 300_000;
export const HIGHLIGHTER_OPACITY = 0.35;
/** A lone point is drawn as a line this long, so that a round cap shows a dot. */
export const DOT_LENGTH = 0.01;

export type Tool = 'pen' | 'hl';

export interface Stroke {
  t: Tool;
  c: string;
  w: number;
  /** x1, y1, x2, y2, …; whole numbers once the stroke is finished. */
  p: number[];
}

export interface Sketch {
  v: 1;
  w: typeof SKETCH_WIDTH;
  h: typeof SKETCH_HEIGHT;
  s: Stroke[];
}

const COLOUR = /^#[0-9a-f]{6}$/i;

function readStroke(raw: unknown): Stroke | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const { t, c, w, p } = raw as Record<string, unknown>;
  if (!Array.isArray(p) || p.length < 2 || p.length % 2 !== 0) return null;
  if (!p.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const width = Number(w);
  return {
    t: t === 'hl' ? 'hl' : 'pen',
    c: typeof c === 'string' && COLOUR.test(c) ? c : DEFAULT_COLOUR,
    w: Number.isFinite(width) && width !== 0 ? Math.min(40, Math.max(1, width)) : DEFAULT_WIDTH,
    p: p as number[],
  };
}

/** A sketch from its text or object, with only its valid strokes; null when it is none. */
export function parseSketch(input: unknown): Sketch | null {
  let value = input;
  if (typeof input === 'string') {
    try {
      value = JSON.parse(input);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null) return null;
  const { v, s } = value as Record<string, unknown>;
  if (v !== 1 || !Array.isArray(s)) return null;
  const strokes: Stroke[] = [];
  for (const raw of s) {
    const stroke = readStroke(raw);
    if (stroke) strokes.push(stroke);
  }
  return { v: 1, w: SKETCH_WIDTH, h: SKETCH_HEIGHT, s: strokes };
}

/** The stored text of the strokes; null when it would be too long to keep. */
export function sketchText(strokes: readonly Stroke[]): string | null {
  const text = JSON.stringify({ v: 1, w: SKETCH_WIDTH, h: SKETCH_HEIGHT, s: strokes });
  return text.length > MAX_SKETCH_CHARS ? null : text;
}

// ---- drawing ----------------------------------------------------------------------------------

/** Whether a pointer at (x, y) is far enough from the stroke's last point to add a point. */
export function movedEnough(points: readonly number[], x: number, y: number): boolean {
  const n = points.length;
  return n < 2 || Math.hypot(x - points[n - 2], y - points[n - 1]) >= MOVE_THRESHOLD;
}

/** Distance from (px, py) to the segment from (ax, ay) to (bx, by); a point when they coincide. */
export function segmentDistance(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const length2 = dx * dx + dy * dy;
  const along = length2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / length2));
  return Math.hypot(px - (ax + along * dx), py - (ay + along * dy));
}

/**
 * The points Ramer–Douglas–Peucker keeps: the ends, and every point farther than the tolerance
 * from the chord of its span, spans split at their farthest point. A stack instead of recursion:
 * a long scribble must not exhaust the call stack.
 */
export function simplifyPoints(points: readonly number[], tolerance = SIMPLIFY_TOLERANCE): number[] {
  const count = points.length / 2;
  if (count <= 2) return points.slice();
  const keep = new Uint8Array(count);
  keep[0] = 1;
  keep[count - 1] = 1;
  const spans: Array<[number, number]> = [[0, count - 1]];
  while (spans.length > 0) {
    const [first, last] = spans.pop()!;
    let farthest = -1;
    let distance = tolerance;
    const ax = points[2 * first];
    const ay = points[2 * first + 1];
    const bx = points[2 * last];
    const by = points[2 * last + 1];
    for (let i = first + 1; i < last; i += 1) {
      const d = segmentDistance(points[2 * i], points[2 * i + 1], ax, ay, bx, by);
      if (d > distance) {
        distance = d;
        farthest = i;
      }
    }
    if (farthest < 0) continue;
    keep[farthest] = 1;
    spans.push([first, farthest], [farthest, last]);
  }
  const kept: number[] = [];
  for (let i = 0; i < count; i += 1) if (keep[i]) kept.push(points[2 * i], points[2 * i + 1]);
  return kept;
}

/** A drawn stroke's stored points: thinned (beyond two points), then whole numbers. */
export function finishPoints(points: readonly number[]): number[] {
  return simplifyPoints(points).map((n) => Math.round(n));
}

/** Whether the eraser at (x, y) takes the stroke: within reach of any of its segments. */
export function eraserHits(stroke: Stroke, x: number, y: number): boolean {
  const reach = ERASE_REACH + (stroke.t === 'hl' ? 1.5 * stroke.w : stroke.w / 2);
  const p = stroke.p;
  if (p.length === 2) return Math.hypot(x - p[0], y - p[1]) <= reach;
  for (let i = 2; i < p.length; i += 2) {
    if (segmentDistance(x, y, p[i - 2], p[i - 1], p[i], p[i + 1]) <= reach) return true;
  }
  return false;
}

// ---- the strokes with their history -------------------------------------------------------------

export interface SketchState {
  strokes: readonly Stroke[];
  /** Undone strokes, the latest last; emptied by anything new. */
  redo: readonly Stroke[];
}

export const emptySketch: SketchState = { strokes: [], redo: [] };

export function addStroke(state: SketchState, stroke: Stroke): SketchState {
  return { strokes: [...state.strokes, stroke], redo: [] };
}

/** Removes every stroke within the eraser's reach; the same state when it takes none. */
export function eraseAt(state: SketchState, x: number, y: number): SketchState {
  const left = state.strokes.filter((s) => !eraserHits(s, x, y));
  return left.length === state.strokes.length ? state : { strokes: left, redo: [] };
}

export function undo(state: SketchState): SketchState {
  if (state.strokes.length === 0) return state;
  return { strokes: state.strokes.slice(0, -1), redo: [...state.redo, state.strokes[state.strokes.length - 1]] };
}

export function redo(state: SketchState): SketchState {
  if (state.redo.length === 0) return state;
  return { strokes: [...state.strokes, state.redo[state.redo.length - 1]], redo: state.redo.slice(0, -1) };
}

export function clear(): SketchState {
  return emptySketch;
}

// ---- the curve ------------------------------------------------------------------------------------

/** One step of a stroke's path: move, quadratic curve (control, end), line, or the dot's nudge. */
export type PathStep =
  | { op: 'M'; x: number; y: number }
  | { op: 'Q'; cx: number; cy: number; x: number; y: number }
  | { op: 'L'; x: number; y: number }
  | { op: 'dot' };

/**
 * The smooth path through the points: from the first, a quadratic curve to each midpoint of two
 * neighbours with the first of them as control, then a straight line to the last point. A lone
 * point is a line DOT_LENGTH long to the right.
 */
export function strokePath(p: readonly number[]): PathStep[] {
  const steps: PathStep[] = [{ op: 'M', x: p[0], y: p[1] }];
  const count = p.length / 2;
  if (count === 1) {
    steps.push({ op: 'dot' });
    return steps;
  }
  for (let i = 1; i < count - 1; i += 1) {
    steps.push({ op: 'Q', cx: p[2 * i], cy: p[2 * i + 1], x: (p[2 * i] + p[2 * i + 2]) / 2, y: (p[2 * i + 1] + p[2 * i + 3]) / 2 });
  }
  steps.push({ op: 'L', x: p[2 * count - 2], y: p[2 * count - 1] });
  return steps;
}

/** The width a stroke is drawn with: a highlighter lays down three times its width. */
export function drawnWidth(stroke: Stroke): number {
  return stroke.t === 'hl' ? 3 * stroke.w : stroke.w;
}

export function pathData(p: readonly number[]): string {
  return strokePath(p)
    .map((s) => {
      switch (s.op) {
        case 'M':
          return `M${s.x} ${s.y}`;
        case 'Q':
          return `Q${s.cx} ${s.cy} ${s.x} ${s.y}`;
        case 'L':
          return `L${s.x} ${s.y}`;
        default:
          return `l${DOT_LENGTH} 0`;
      }
    })
    .join(' ');
}

/** The sketch as a stand-alone SVG file. */
export function sketchSvg(strokes: readonly Stroke[]): string {
  const paths = strokes.map((s) => {
    const opacity = s.t === 'hl' ? ` stroke-opacity="${HIGHLIGHTER_OPACITY}"` : '';
    return `<path d="${pathData(s.p)}" fill="none" stroke="${s.c}" stroke-width="${drawnWidth(s)}" stroke-linecap="round" stroke-linejoin="round"${opacity}/>`;
  });
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${SKETCH_WIDTH} ${SKETCH_HEIGHT}" width="${SKETCH_WIDTH}" height="${SKETCH_HEIGHT}">` +
    `<rect width="${SKETCH_WIDTH}" height="${SKETCH_HEIGHT}" fill="${BACKGROUND}"/>${paths.join('')}</svg>`
  );
}
