// Images and voice notes. Their bytes live in attachments ("att:" in the cloud, "slocal:" on
// this computer): such references are drawn from the bytes the core hands back, and show a
// labelled placeholder until then (or for good, when the file is nowhere to be had). Web and data
// addresses are drawn directly.
import { Node, mergeAttributes } from '@tiptap/core';
import Image from '@tiptap/extension-image';
import { isAttachmentRef, isLocalRef } from '../../attachments/files';

export interface MediaTexts {
  image: string;
  sketch: string;
  voiceNote: (seconds: number) => string;
  /** Shown beside a file kept on this computer. */
  localBadge?: string;
  /** Shown instead of a file kept on another computer. */
  elsewhere?: string;
  /** The button on a drawing that opens it for editing. */
  editSketch?: string;
}

/** How the editor reaches attachment bytes and the file menu. */
export interface MediaHost {
  url(ref: string): Promise<string | null>;
  openMenu?(ref: string, x: number, y: number): void;
}

// Draws an attachment into `media` once its bytes arrive; the placeholder says what happened.
function attachResolved(dom: HTMLElement, media: HTMLImageElement | HTMLAudioElement, src: string, host: MediaHost | undefined,
                        texts: MediaTexts, label: HTMLElement) {
  dom.dataset.src = src;
  if (isLocalRef(src) && texts.localBadge) {
    const badge = document.createElement('span');
    badge.className = 'vn-media-badge';
    badge.textContent = texts.localBadge;
    dom.appendChild(badge);
  }
  if (host?.openMenu) {
    dom.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      host.openMenu?.(src, event.clientX, event.clientY);
    });
  }
  if (!host) return;
  void host.url(src).then((url) => {
    if (url) {
      media.src = url;
      label.replaceWith(media);
      dom.classList.add('vn-media-ready');
    } else if (isLocalRef(src) && texts.elsewhere) {
      label.textContent = texts.elsewhere;
      dom.classList.add('vn-media-elsewhere');
    }
  });
}

const DRAWABLE = /^(https?:|data:image\/)/i;

export function isDrawableSource(src: unknown): src is string {
  return typeof src === 'string' && DRAWABLE.test(src);
}

function placeholder(tag: string, className: string, text: string): HTMLElement {
  const el = document.createElement(tag);
  el.className = className;
  el.contentEditable = 'false';
  el.textContent = text;
  return el;
}

/** Opens the drawing of the image node at this position. */
export type EditSketch = (pos: number) => void;

function imageElement(src: string | null, alt: string | null, width: unknown, height: unknown): HTMLImageElement {
  const img = document.createElement('img');
  if (src) img.src = src;
  img.alt = alt ?? '';
  img.className = 'vn-image';
  if (typeof width === 'number') img.width = width;
  if (typeof height === 'number') img.height = height;
  return img;
}

export const NoteImage = Image.extend<{ texts: MediaTexts; host?: MediaHost; editSketch?: EditSketch }>({
  addOptions() {
    return {
      ...this.parent!(),
      inline: false,
      allowBase64: false,
      texts: { image: 'Image', sketch: 'Sketch', voiceNote: () => 'Voice note' },
      host: undefined,
      editSketch: undefined,
    };
  },
  addAttributes() {
    return {
      src: { default: null },
      alt: { default: null },
      title: { default: null },
      width: { default: null },
      height: { default: null },
      // The strokes of a drawing, so that a copied drawing stays editable where it is pasted.
      sketch: {
        default: null,
        renderHTML: (a) => (typeof a.sketch === 'string' ? { 'data-sketch': a.sketch } : {}),
        parseHTML: (el) => el.getAttribute('data-sketch'),
      },
    };
  },
  addNodeView() {
    const texts = this.options.texts;
    const host = this.options.host;
    const editSketch = this.options.editSketch;
    return ({ node, getPos }) => {
      const { src, alt, sketch, width, height } = node.attrs;
      let dom: HTMLElement;
      if (isAttachmentRef(src)) {
        dom = document.createElement('div');
        dom.className = 'vn-media vn-image-box';
        dom.contentEditable = 'false';
        const label = placeholder('div', 'vn-media-placeholder', `🖼 ${alt ? `${texts.image}: ${alt}` : texts.image}`);
        dom.appendChild(label);
        attachResolved(dom, imageElement(null, alt, width, height), src, host, texts, label);
      } else if (isDrawableSource(src)) {
        const img = imageElement(src, alt, width, height);
        if (!sketch) return { dom: img };
        dom = document.createElement('div');
        dom.className = 'vn-media vn-image-box';
        dom.contentEditable = 'false';
        dom.appendChild(img);
      } else {
        const label = sketch ? texts.sketch : texts.image;
        dom = placeholder('div', 'vn-media-placeholder', `🖼 ${alt ? `${label}: ${alt}` : label}`);
        dom.dataset.src = typeof src === 'string' ? src : '';
        if (!sketch) return { dom };
      }
      if (!sketch || !editSketch) return { dom };
      dom.classList.add('vn-sketch');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'vn-sketch-edit';
      button.textContent = `✎ ${texts.editSketch ?? texts.sketch}`;
      button.addEventListener('mousedown', (event) => event.preventDefault());
      button.addEventListener('click', () => {
        const pos = getPos();
        if (typeof pos === 'number') editSketch(pos);
      });
      dom.appendChild(button);
      // The editor leaves the button's own clicks and keys alone.
      return { dom, stopEvent: (event: Event) => button.contains(event.target as globalThis.Node | null) };
    };
  },
});

export const Audio = Node.create<{ texts: MediaTexts; host?: MediaHost }>({
  name: 'audio',
  group: 'block',
  atom: true,
  draggable: true,
  selectable: true,
  addOptions() {
    return { texts: { image: 'Image', sketch: 'Sketch', voiceNote: () => 'Voice note' }, host: undefined };
  },
  addAttributes() {
    return {
      src: { default: null, renderHTML: (a) => ({ 'data-src': a.src }), parseHTML: (el) => el.getAttribute('data-src') },
      duration: {
        default: 0,
        renderHTML: (a) => ({ 'data-duration': a.duration }),
        parseHTML: (el) => Number(el.getAttribute('data-duration')) || 0,
      },
      durationMs: {
        default: 0,
        renderHTML: (a) => ({ 'data-duration-ms': a.durationMs }),
        parseHTML: (el) => Number(el.getAttribute('data-duration-ms')) || 0,
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-vn-audio]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['div', mergeAttributes({ 'data-vn-audio': '' }, HTMLAttributes)];
  },
  addNodeView() {
    const texts = this.options.texts;
    const host = this.options.host;
    return ({ node }) => {
      const seconds = Number(node.attrs.duration) || 0;
      const src = node.attrs.src;
      if (isAttachmentRef(src)) {
        const dom = document.createElement('div');
        dom.className = 'vn-media vn-audio-box';
        dom.contentEditable = 'false';
        dom.dataset.vnAudio = '';
        const label = placeholder('div', 'vn-media-placeholder vn-audio', `🎤 ${texts.voiceNote(seconds)}`);
        dom.appendChild(label);
        const audio = document.createElement('audio');
        audio.controls = true;
        audio.preload = 'metadata';
        attachResolved(dom, audio, src, host, texts, label);
        return { dom };
      }
      const dom = placeholder('div', 'vn-media-placeholder vn-audio', `🎤 ${texts.voiceNote(seconds)}`);
      dom.dataset.vnAudio = '';
      return { dom };
    };
  },
});
