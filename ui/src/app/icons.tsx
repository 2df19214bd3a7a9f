// The few line icons the shell draws; they take the text colour, and mirror nothing (arrows
// are chosen by the caller for the writing direction).
import type { ReactElement } from 'react';
import { PRODUCT } from '../i18n/languages';

const paths: Record<string, ReactElement> = {
  notes: <path d="M5 4h10l4 4v12H5zM15 4v4h4M8 12h8M8 16h6" />,
  pin: <path d="M9 4h6l-1 6 3 3H7l3-3zM12 13v7" />,
  tasks: <path d="M4 6l2 2 3-3M4 13l2 2 3-3M12 7h8M12 14h8M12 19h8" />,
  calendar: <path d="M4 6h16v14H4zM4 10h16M8 3v5M16 3v5M8 14h2M14 14h2M8 17h2" />,
  archive: <path d="M4 5h16v4H4zM6 9v10h12V9M10 13h4" />,
  trash: <path d="M5 7h14M9 7V4h6v3M7 7l1 13h8l1-13" />,
  plus: <path d="M12 5v14M5 12h14" />,
  notebook: <path d="M6 4h12v16H6zM9 4v16" />,
  lock: <path d="M7 11h10v9H7zM9 11V8a3 3 0 016 0v3" />,
  search: <path d="M11 5a6 6 0 100 12 6 6 0 000-12zM16 16l4 4" />,
  close: <path d="M6 6l12 12M18 6L6 18" />,
  sun: <path d="M12 8a4 4 0 100 8 4 4 0 000-8zM12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2" />,
  moon: <path d="M19 14A8 8 0 0110 5a7 7 0 109 9z" />,
  system: <path d="M4 5h16v11H4zM9 20h6M12 16v4" />,
  globe: <path d="M12 3a9 9 0 100 18 9 9 0 000-18zM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18" />,
  user: <path d="M12 4a4 4 0 100 8 4 4 0 000-8zM4 20c1-4 5-6 8-6s7 2 8 6" />,
  link: <path d="M10 14l4-4M8 12l-2 2a3 3 0 004 4l2-2M16 12l2-2a3 3 0 00-4-4l-2 2" />,
  mic: <path d="M12 4a2 2 0 012 2v6a2 2 0 01-4 0V6a2 2 0 012-2zM7 11a5 5 0 0010 0M12 16v4" />,
  sketch: <path d="M4 20l4-1 11-11-3-3L5 16zM14 7l3 3" />,
  highlighter: <path d="M15 4l5 5-8 8H7v-5zM7 17l-3 3h5" />,
  eraser: <path d="M4 15l9-9 6 6-8 8H8zM8.5 10.5l6 6M12 20h8" />,
  undo: <path d="M9 5L4 10l5 5M4 10h10a5 5 0 010 10h-3" />,
  redo: <path d="M15 5l5 5-5 5M20 10H10a5 5 0 000 10h3" />,
  download: <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />,
  more: <path d="M5.5 12h1M11.5 12h1M17.5 12h1" strokeWidth="2.6" />,
  signOut: <path d="M14 5h5v14h-5M10 8l-4 4 4 4M6 12h10" />,
  history: <path d="M4 12a8 8 0 102.3-5.7M4 4v4h4M12 8v4l3 2" />,
  window: <path d="M4 5h16v14H4zM4 9h16M13 13h4v3" />,
  image: <path d="M4 5h16v14H4zM4 16l5-5 4 4 2-2 5 5M15 9.5a1 1 0 102 0 1 1 0 10-2 0" />,
  quote: <path d="M6 17c2-1 3-3 3-6H5V6h5v5M15 17c2-1 3-3 3-6h-4V6h5v5" />,
  checklist: <path d="M4 5h5v5H4zM5.5 7.5l1 1 2-2M4 14h5v5H4zM12 7.5h8M12 16.5h8" />,
  bullets: <path d="M5 7h.01M5 12h.01M5 17h.01M9 7h11M9 12h11M9 17h11" strokeWidth="2.4" />,
  numbers: <path d="M4 5h2v5M4 10h4M4 14h3.5l-3.5 4h4M11 7h9M11 12h9M11 17h9" />,
  codeBlock: <path d="M8 8l-4 4 4 4M16 8l4 4-4 4M13.5 6l-3 12" />,
  rule: <path d="M4 12h16" />,
};

export type IconName = keyof typeof paths;

export function isIconName(name: string): name is IconName {
  return Object.hasOwn(paths, name);
}

export function Icon({ name, size = 18 }: { name: IconName; size?: number }) {
  return (
    <svg className="icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <g fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round">
        {paths[name]}
      </g>
    </svg>
  );
}

export function WordMark() {
  return (
    <span className="wordmark" aria-label={PRODUCT.name} dir="ltr">
      <svg className="logo" width="22" height="22" viewBox="0 0 24 24" aria-hidden="true">
        <path d="M4 5l8 15 8-15" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
      <span className="lead">{PRODUCT.lead}</span>
      <span className="tail">{PRODUCT.tail}</span>
    </span>
  );
}
