// A list that draws only the rows in view (plus a margin), so a view of a hundred thousand
// notes costs what a screenful costs. Rows have fixed heights per kind.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export interface VirtualListProps<Row> {
  rows: readonly Row[];
  heightOf: (row: Row) => number;
  render: (row: Row, index: number) => ReactNode;
  keyOf: (row: Row, index: number) => string;
  /** Scrolled into view when it changes. */
  focusIndex?: number;
  className?: string;
  label?: string;
  /** "listbox" for lists of choices (the default); "list" for rows that hold their own controls. */
  role?: 'listbox' | 'list';
}

const OVERSCAN_PX = 600;

export function VirtualList<Row>({ rows, heightOf, render, keyOf, focusIndex, className, label, role = 'listbox' }: VirtualListProps<Row>) {
  const box = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 800 });

  const offsets = new Array<number>(rows.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < rows.length; i++) offsets[i + 1] = offsets[i] + heightOf(rows[i]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setScroll({ top: el.scrollTop, height: el.clientHeight || 800 });
    measure();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || focusIndex === undefined || focusIndex < 0 || focusIndex >= rows.length) return;
    const top = offsets[focusIndex];
    const bottom = offsets[focusIndex + 1];
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
    // Only a change of the focused row scrolls; the offsets follow from the rows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusIndex]);

  const from = Math.max(0, upperBound(offsets, scroll.top - OVERSCAN_PX) - 1);
  const to = Math.min(rows.length, upperBound(offsets, scroll.top + scroll.height + OVERSCAN_PX));
  const items: ReactNode[] = [];
  for (let i = from; i < to; i++) {
    items.push(
      <div key={keyOf(rows[i], i)} className="virtual-row" role={role === 'list' ? 'listitem' : undefined} style={{ top: offsets[i], height: heightOf(rows[i]) }}>
        {render(rows[i], i)}
      </div>,
    );
  }
  return (
    <div
      ref={box}
      role={role}
      aria-label={label}
      className={className}
      onScroll={(e) => setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight || 800 })}
    >
      <div className="virtual-space" style={{ height: offsets[rows.length] }}>
        {items}
      </div>
    </div>
  );
}

// The first index whose offset is greater than value.
function upperBound(offsets: readonly number[], value: number): number {
  let lo = 0;
  let hi = offsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
