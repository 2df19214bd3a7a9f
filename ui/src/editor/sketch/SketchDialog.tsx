// The drawing dialog: a fixed 1200 × 800 canvas shown at whatever size its box has, pen,
// highlighter and eraser, colours and widths, undo and redo from buttons or the keyboard, and the
// SVG download. The finished picture goes back to the editor as a PNG with the strokes beside it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { Icon } from '../../app/icons';
import type { Translate } from '../../i18n/i18n';
import {
  addStroke,
  clear,
  DEFAULT_COLOUR,
  DEFAULT_WIDTH,
  eraseAt,
  finishPoints,
  movedEnough,
  PALETTE,
  parseSketch,
  redo,
  SKETCH_HEIGHT,
  SKETCH_WIDTH,
  sketchSvg,
  sketchText,
  undo,
  WIDTHS,
  type SketchState,
} from './model';
import { LiveStroke, liveLayerOpacity, paintSketch, paintStroke, sketchPng } from './render';
import './sketch.css';

export interface SavedSketch {
  file: File;
  /** The strokes as text; null when too long to keep. */
  sketch: string | null;
}

export interface SketchDialogProps {
  /** The stored strokes of the image being edited; null for a new sketch. */
  initial: string | null;
  editing: boolean;
  t: Translate;
  /** Stores the picture; a rejection keeps the dialog open with its message. */
  onSave: (saved: SavedSketch) => Promise<void>;
  onClose: () => void;
}

type Tool = 'pen' | 'hl' | 'eraser';

function colourNames(t: Translate): string[] {
  return [t('sk.ink'), t('sk.red'), t('sk.orange'), t('sk.yellow'), t('sk.green'), t('sk.blue'), t('sk.purple')];
}
function widthNames(t: Translate): string[] {
  return [t('sk.thin'), t('sk.medium'), t('sk.thick')];
}

export function SketchDialog({ initial, editing, t, onSave, onClose }: SketchDialogProps) {
  const root = useRef<HTMLDivElement>(null);
  const base = useRef<HTMLCanvasElement>(null);
  const layer = useRef<HTMLCanvasElement>(null);
  const sketch = useRef<SketchState>({ strokes: parseSketch(initial)?.s ?? [], redo: [] });
  const live = useRef<LiveStroke | null>(null);
  const erasing = useRef(false);
  const [, setVersion] = useState(0);
  const [tool, setTool] = useState<Tool>('pen');
  const [colour, setColour] = useState<string>(DEFAULT_COLOUR);
  const [width, setWidth] = useState<number>(DEFAULT_WIDTH);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const context = (canvas: HTMLCanvasElement | null) => canvas?.getContext('2d') ?? null;
  const repaint = useCallback(() => {
    const ctx = context(base.current);
    if (ctx) paintSketch(ctx, sketch.current.strokes);
  }, []);
  const change = useCallback(
    (next: SketchState) => {
      if (next === sketch.current) return;
      sketch.current = next;
      repaint();
      setVersion((v) => v + 1);
    },
    [repaint],
  );

  useLayoutEffect(() => {
    repaint();
    root.current?.focus();
  }, [repaint]);

  // A stroke still under the pen when the dialog goes is simply not kept.
  useEffect(
    () => () => {
      live.current = null;
    },
    [],
  );

  const position = (e: { clientX: number; clientY: number }): [number, number] => {
    const box = base.current!.getBoundingClientRect();
    return [((e.clientX - box.left) * SKETCH_WIDTH) / box.width, ((e.clientY - box.top) * SKETCH_HEIGHT) / box.height];
  };

  const finish = () => {
    erasing.current = false;
    const growing = live.current;
    if (!growing) return;
    live.current = null;
    const lctx = context(layer.current);
    lctx?.clearRect(0, 0, SKETCH_WIDTH, SKETCH_HEIGHT);
    const stroke = { ...growing.stroke(), p: finishPoints(growing.points) };
    sketch.current = addStroke(sketch.current, stroke);
    // Only the finished stroke is added to the picture; nothing under it changes.
    const ctx = context(base.current);
    if (ctx) paintStroke(ctx, stroke);
    setVersion((v) => v + 1);
  };

  const onPointerDown = (e: PointerEvent<HTMLCanvasElement>) => {
    if (saving || (e.pointerType === 'mouse' && e.button !== 0)) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const [x, y] = position(e);
    if (tool === 'eraser') {
      erasing.current = true;
      change(eraseAt(sketch.current, x, y));
      return;
    }
    const lctx = context(layer.current);
    if (!lctx) return;
    layer.current!.style.opacity = String(liveLayerOpacity(tool));
    live.current = new LiveStroke(lctx, tool, colour, width, x, y);
  };

  const onPointerMove = (e: PointerEvent<HTMLCanvasElement>) => {
    if (!erasing.current && !live.current) return;
    const coalesced = e.nativeEvent.getCoalescedEvents?.() ?? [];
    for (const event of coalesced.length > 0 ? coalesced : [e.nativeEvent]) {
      const [x, y] = position(event);
      if (erasing.current) change(eraseAt(sketch.current, x, y));
      else if (live.current && movedEnough(live.current.points, x, y)) live.current.add(x, y);
    }
  };

  const onPointerLeave = (e: PointerEvent<HTMLCanvasElement>) => {
    if (e.buttons === 0) finish();
  };

  const doUndo = () => change(undo(sketch.current));
  const doRedo = () => change(redo(sketch.current));

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape' && !saving) {
      e.preventDefault();
      onClose();
      return;
    }
    if (!(e.ctrlKey || e.metaKey) || saving) return;
    const key = e.key.toLowerCase();
    if (key === 'z' && !e.shiftKey) doUndo();
    else if (key === 'y' || (key === 'z' && e.shiftKey)) doRedo();
    else return;
    e.preventDefault();
  };

  const downloadSvg = () => {
    const href = URL.createObjectURL(new Blob([sketchSvg(sketch.current.strokes)], { type: 'image/svg+xml' }));
    const link = document.createElement('a');
    link.href = href;
    link.download = 'sketch.svg';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(href), 10_000);
  };

  const save = async () => {
    const strokes = sketch.current.strokes;
    if (strokes.length === 0) {
      onClose();
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const png = await sketchPng(strokes);
      await onSave({ file: new File([png], 'sketch.png', { type: 'image/png' }), sketch: sketchText(strokes) });
    } catch (failure) {
      setError(t('sk.failed', { reason: failure instanceof Error ? failure.message : String(failure) }));
      setSaving(false);
    }
  };

  const { strokes, redo: undone } = sketch.current;
  const tools: Array<[Tool, 'sketch' | 'highlighter' | 'eraser', string]> = [
    ['pen', 'sketch', t('sk.pen')],
    ['hl', 'highlighter', t('sk.highlighter')],
    ['eraser', 'eraser', t('sk.eraser')],
  ];
  const colours = colourNames(t);
  const widths = widthNames(t);
  const title = editing ? t('sk.edit') : t('sk.insert');
  return (
    <div className="vn-dialog-backdrop">
      <div
        ref={root}
        className="vn-dialog vn-sketch-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        data-testid="sketch-dialog"
      >
        <header>
          <h2>{title}</h2>
        </header>
        <div className="vn-sketch-bar" role="toolbar" aria-label={t('sk.tools')}>
          <div className="vn-sketch-group" role="radiogroup" aria-label={t('sk.tools')}>
            {tools.map(([id, icon, label]) => (
              <button key={id} type="button" role="radio" aria-checked={tool === id} aria-label={label} title={label}
                className={tool === id ? 'vn-tool is-active' : 'vn-tool'} onClick={() => setTool(id)}>
                <Icon name={icon} />
              </button>
            ))}
          </div>
          <div className="vn-sketch-group" role="radiogroup" aria-label={t('sk.colours')}>
            {PALETTE.map((c, i) => (
              <button key={c} type="button" role="radio" aria-checked={colour === c} aria-label={colours[i]} title={colours[i]}
                className={colour === c ? 'vn-swatch is-active' : 'vn-swatch'} style={{ background: c }}
                onClick={() => {
                  setColour(c);
                  if (tool === 'eraser') setTool('pen');
                }} />
            ))}
          </div>
          <div className="vn-sketch-group" role="radiogroup" aria-label={t('sk.widths')}>
            {WIDTHS.map((w, i) => (
              <button key={w} type="button" role="radio" aria-checked={width === w} aria-label={widths[i]} title={widths[i]}
                className={width === w ? 'vn-tool is-active' : 'vn-tool'} onClick={() => setWidth(w)}>
                <span className="vn-width-dot" style={{ width: 2 + w, height: 2 + w }} />
              </button>
            ))}
          </div>
          <div className="vn-sketch-group">
            <button type="button" className="vn-tool" title={`${t('sk.undo')} (Ctrl+Z)`} aria-label={t('sk.undo')} disabled={strokes.length === 0} onClick={doUndo}><Icon name="undo" /></button>
            <button type="button" className="vn-tool" title={`${t('sk.redo')} (Ctrl+Shift+Z)`} aria-label={t('sk.redo')} disabled={undone.length === 0} onClick={doRedo}><Icon name="redo" /></button>
            <button type="button" className="vn-tool" title={t('sk.clear')} aria-label={t('sk.clear')} disabled={strokes.length === 0 && undone.length === 0}
              onClick={() => change(clear())}><Icon name="trash" /></button>
            <button type="button" className="vn-tool" title={t('sk.svg')} aria-label={t('sk.svg')} disabled={strokes.length === 0} onClick={downloadSvg}><Icon name="download" /> SVG</button>
          </div>
        </div>
        <div className="vn-sketch-stage">
          <canvas ref={base} width={SKETCH_WIDTH} height={SKETCH_HEIGHT} className="vn-sketch-canvas" role="img" aria-label={t('sk.canvas')}
            data-testid="sketch-canvas" data-strokes={strokes.length}
            onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={finish} onPointerCancel={finish} onPointerLeave={onPointerLeave} />
          <canvas ref={layer} width={SKETCH_WIDTH} height={SKETCH_HEIGHT} className="vn-sketch-layer" aria-hidden="true" />
        </div>
        {error && <p role="alert" className="vn-sketch-error">{error}</p>}
        <footer className="vn-sketch-actions">
          <button type="button" onClick={onClose} disabled={saving}>{t('sk.cancel')}</button>
          <button type="button" className="primary" onClick={() => void save()} disabled={saving} data-testid="sketch-save">
            {saving ? t('sk.saving') : t('sk.save')}
          </button>
        </footer>
      </div>
    </div>
  );
}
