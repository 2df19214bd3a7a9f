// Our stroke thinning against GEOS's Douglas–Peucker (through shapely): the same points must
// survive on random hand-like strokes, before they are rounded.
import { describe, expect, it } from 'vitest';
import { simplifyPoints, SIMPLIFY_TOLERANCE } from './model';

// A small seeded generator, so a failure can be replayed.
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A wandering pen: a heading that turns a little each step, steps of 1.5 to 6 units.
function stroke(next: () => number, count: number): number[] {
  const p = [100 + next() * 1000, 100 + next() * 600];
  let heading = next() * 2 * Math.PI;
  for (let i = 1; i < count; i += 1) {
    heading += (next() - 0.5) * 0.9;
    const step = 1.5 + next() * 4.5;
    p.push(p[p.length - 2] + Math.cos(heading) * step, p[p.length - 1] + Math.sin(heading) * step);
  }
  return p;
}

const GEOS = `
import json, sys
from shapely.geometry import LineString
out = []
for p in json.load(sys.stdin):
    line = LineString(list(zip(p[0::2], p[1::2]))).simplify(${SIMPLIFY_TOLERANCE}, preserve_topology=False)
    out.append([c for xy in line.coords for c in xy])
json.dump(out, sys.stdout)
`;

// The page's types know no Node; the test runner is Node all the same.
type RunSync = (file: string, args: string[], options: { input: string }) => { toString(): string };
const NODE_CHILD_PROCESS: string = 'node:child_process';

describe('stroke thinning', () => {
  it('keeps the points GEOS keeps on seeded random strokes', async () => {
    const { execFileSync } = (await import(/* @vite-ignore */ NODE_CHILD_PROCESS)) as { execFileSync: RunSync };
    const next = random(20261215);
    const strokes = Array.from({ length: 60 }, (_, i) => stroke(next, 3 + ((i * 37) % 400)));
    const geos = JSON.parse(execFileSync('/usr/bin/python3', ['-c', GEOS], { input: JSON.stringify(strokes) }).toString()) as number[][];
    strokes.forEach((p, i) => expect(simplifyPoints(p), `stroke ${i}`).toEqual(geos[i]));
    // Thinning really happened, and far from everywhere: the strokes test both sides of the rule.
    const kept = geos.reduce((n, p) => n + p.length, 0);
    const drawn = strokes.reduce((n, p) => n + p.length, 0);
    expect(kept / drawn).toBeGreaterThan(0.1);
    expect(kept / drawn).toBeLessThan(0.9);
  }, 60_000);
});
