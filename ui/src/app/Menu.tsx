// A small pop-up menu (notebooks, tags, the note menu): opened by a button, a right-click, the
// context-menu key or Shift+F10, worked with the arrow keys, Home, End, Enter and Escape. Focus
// goes to the first entry and comes back to what opened the menu.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import './menu.css';

export interface MenuItem {
  id: string;
  label: string;
  danger?: boolean;
  /** Shown but not chosen (it says why something is not offered). */
  disabled?: boolean;
  onSelect: () => void;
}

export interface MenuAnchor {
  x: number;
  y: number;
  /** Gets the focus back when the menu closes. */
  opener: HTMLElement | null;
}

/** Where a menu opens for a keyboard or mouse request on an element. */
export function anchorFor(e: MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>): MenuAnchor {
  if ('clientX' in e && (e.clientX !== 0 || e.clientY !== 0)) return { x: e.clientX, y: e.clientY, opener: e.currentTarget };
  // From the keyboard (or a click without a position): below what has the focus.
  const focused = document.activeElement;
  const opener = focused instanceof HTMLElement && e.currentTarget.contains(focused) ? focused : e.currentTarget;
  const box = opener.getBoundingClientRect();
  return { x: box.left + 12, y: box.bottom, opener };
}

/** True for the keys that open an element's menu from the keyboard. */
export function isMenuKey(e: { key: string; shiftKey: boolean }): boolean {
  return e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10');
}

export function Menu({ label, anchor, items, onClose }: { label: string; anchor: MenuAnchor; items: MenuItem[]; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);

  // Inside the window whatever the click's position; set through the style object, which the
  // page's content policy allows (a style attribute would not be).
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    el.style.left = `${Math.max(4, Math.min(anchor.x, window.innerWidth - width - 4))}px`;
    el.style.top = `${Math.max(4, Math.min(anchor.y, window.innerHeight - height - 4))}px`;
    el.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
  }, [anchor]);

  useEffect(() => {
    window.addEventListener('blur', onClose);
    return () => window.removeEventListener('blur', onClose);
  }, [onClose]);

  const close = () => {
    onClose();
    anchor.opener?.focus();
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const entries = [...(box.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLButtonElement);
    const focus = (i: number) => entries[(i + entries.length) % entries.length]?.focus();
    switch (e.key) {
      case 'ArrowDown':
        focus(at + 1);
        break;
      case 'ArrowUp':
        focus(at - 1);
        break;
      case 'Home':
        focus(0);
        break;
      case 'End':
        focus(entries.length - 1);
        break;
      case 'Escape':
      case 'Tab':
        close();
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <>
      <div className="vn-menu-backdrop" onMouseDown={close} onContextMenu={(e) => (e.preventDefault(), close())} />
      <div ref={box} className="vn-menu" role="menu" aria-label={label} onKeyDown={onKey}>
        {items.map((item) => (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            className={item.danger ? 'is-danger' : undefined}
            disabled={item.disabled}
            onClick={() => {
              close();
              item.onSelect();
            }}
          >
            {item.label}
          </button>
        ))}
      </div>
    </>
  );
}
