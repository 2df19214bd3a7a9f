// Images and voice notes. Their bytes live in attachments ("att:" in the cloud, "slocal:" on
// this computer) that the page cannot read yet, so such references show as a labelled
// placeholder; only web and data addresses are drawn directly.
import { Node, mergeAttributes } from '@tiptap/core';
import Image from '@tiptap/extension-image';

export interface MediaTexts {
  image: string;
  sketch: string;
  voiceNote: (seconds: number) => string;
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

export const NoteImage = Image.extend<{ texts: MediaTexts }>({
  addOptions() {
    return { ...this.parent!(), inline: false, allowBase64: false, texts: { image: 'Image', sketch: 'Sketch', voiceNote: () => 'Voice note' } };
  },
  addAttributes() {
    return {
      src: { default: null },
      alt: { default: null },
      title: { default: null },
      width: { default: null },
      height: { default: null },
      // The strokes of a drawing; rendered by the sketch tool, never as HTML.
      sketch: { default: null, rendered: false },
    };
  },
  addNodeView() {
    const texts = this.options.texts;
    return ({ node }) => {
      const { src, alt, sketch, width, height } = node.attrs;
      if (isDrawableSource(src) && !sketch) {
        const img = document.createElement('img');
        img.src = src;
        img.alt = alt ?? '';
        img.className = 'vn-image';
        if (typeof width === 'number') img.width = width;
        if (typeof height === 'number') img.height = height;
        return { dom: img };
      }
      const label = sketch ? texts.sketch : texts.image;
      const dom = placeholder('div', 'vn-media-placeholder', `🖼 ${alt ? `${label}: ${alt}` : label}`);
      dom.dataset.src = typeof src === 'string' ? src : '';
      return { dom };
    };
  },
});

export const Audio = Node.create<{ texts: MediaTexts }>({
  name: 'audio',
  group: 'block',
  atom: true,
  draggable: true,
  selectable: true,
  addOptions() {
    return { texts: { image: 'Image', sketch: 'Sketch', voiceNote: () => 'Voice note' } };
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
    return ({ node }) => {
      const seconds = Number(node.attrs.duration) || 0;
      const dom = placeholder('div', 'vn-media-placeholder vn-audio', `🎤 ${texts.voiceNote(seconds)}`);
      dom.dataset.vnAudio = '';
      return { dom };
    };
  },
});
