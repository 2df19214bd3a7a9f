// Painting strokes on a 2D canvas: whole sketches (the picture that is saved, and the canvas after
// undo or erase), and a stroke while it is being drawn, one new piece per pointer position so a
// busy canvas never redraws everything under the pen.
import {
  BACKGROUND,
  DOT_LENGTH,
  drawnWidth,
  HIGHLIGHTER_OPACITY,
  SKETCH_HEIGHT,
  SKETCH_WIDTH,
  strokePath,
  type Stroke,
  type Tool,
} from './model';

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function pen(ctx: Context, colour: string, width: number) {
  ctx.strokeStyle = colour;
  ctx.lineWidth = width;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
}

export function paintStroke(ctx: Context, stroke: Stroke) {
  ctx.save();
  pen(ctx, stroke.c, drawnWidth(stroke));
  if (stroke.t === 'hl') ctx.globalAlpha = HIGHLIGHTER_OPACITY;
  ctx.beginPath();
  for (const step of strokePath(stroke.p)) {
    if (step.op === 'M') ctx.moveTo(step.x, step.y);
    else if (step.op === 'Q') ctx.quadraticCurveTo(step.cx, step.cy, step.x, step.y);
    else if (step.op === 'L') ctx.lineTo(step.x, step.y);
    else ctx.lineTo(stroke.p[0] + DOT_LENGTH, stroke.p[1]);
  }
  ctx.stroke();
  ctx.restore();
}

/** The whole picture: the white ground, then every stroke in drawing order. */
export function paintSketch(ctx: Context, strokes: readonly Stroke[]) {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, SKETCH_WIDTH, SKETCH_HEIGHT);
  ctx.restore();
  for (const stroke of strokes) paintStroke(ctx, stroke);
}

/** The sketch as a 1200 × 800 PNG on white. */
export async function sketchPng(strokes: readonly Stroke[]): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = SKETCH_WIDTH;
  canvas.height = SKETCH_HEIGHT;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas unavailable');
  paintSketch(ctx, strokes);
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('canvas unavailable'))), 'image/png'));
}

/**
 * A stroke growing on its own layer. Each new point adds the curve piece it completes and a line
 * to the pointer; the pieces are opaque and the layer itself carries a highlighter's opacity, so
 * where pieces overlap nothing darkens.
 */
export class LiveStroke {
  readonly points: number[];

  constructor(
    private readonly ctx: Context,
    readonly tool: Tool,
    readonly colour: string,
    readonly width: number,
    x: number,
    y: number,
  ) {
    this.points = [x, y];
    pen(ctx, colour, drawnWidth(this.stroke()));
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x + DOT_LENGTH, y);
    ctx.stroke();
  }

  stroke(): Stroke {
    return { t: this.tool, c: this.colour, w: this.width, p: this.points };
  }

  /** Appends a point and paints only the part of the curve it adds. */
  add(x: number, y: number) {
    const p = this.points;
    p.push(x, y);
    const n = p.length / 2;
    const ctx = this.ctx;
    ctx.beginPath();
    if (n === 2) {
      ctx.moveTo(p[0], p[1]);
    } else {
      // The curve reaches the midpoint between the previous point and this one, with the previous
      // point as its control, starting where the last piece ended.
      const i = n - 2;
      if (i === 1) ctx.moveTo(p[0], p[1]);
      else ctx.moveTo((p[2 * i - 2] + p[2 * i]) / 2, (p[2 * i - 1] + p[2 * i + 1]) / 2);
      ctx.quadraticCurveTo(p[2 * i], p[2 * i + 1], (p[2 * i] + x) / 2, (p[2 * i + 1] + y) / 2);
    }
    ctx.lineTo(x, y);
    ctx.stroke();
  }
}

export function liveLayerOpacity(tool: Tool): number {
  return tool === 'hl' ? HIGHLIGHTER_OPACITY : 1;
}
