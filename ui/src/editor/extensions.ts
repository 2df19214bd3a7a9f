// The editor's node and mark set: exactly the note document's types and attributes, plus the
// carriers that keep unknown content intact.
import type { Extensions } from '@tiptap/core';
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import Highlight from '@tiptap/extension-highlight';
import Link from '@tiptap/extension-link';
import { OrderedList, TaskItem, TaskList } from '@tiptap/extension-list';
import { Placeholder } from '@tiptap/extensions';
import StarterKit from '@tiptap/starter-kit';
import { common, createLowlight } from 'lowlight';
import { acceptLinkTarget } from './linkTargets';
import { Audio, NoteImage, type EditSketch, type MediaHost, type MediaTexts } from './nodes/media';
import { ExtraAttributes, UnknownBlock, UnknownInline, UnknownMark } from './nodes/opaque';
import { TaskMarkers } from './taskMarkers';

/** The highlighted languages: the common grammar set, "plaintext" when none is named. */
export const lowlight = createLowlight(common);
export const CODE_LANGUAGES: readonly string[] = lowlight.listLanguages().sort();
export const DEFAULT_CODE_LANGUAGE = 'plaintext';

const LINK_TARGET = '_blank';
const LINK_REL = 'noopener noreferrer nofollow';

const NoteLink = Link.extend({
  // The stored link carries its target and the attributes it is drawn with, nothing else.
  addAttributes() {
    return {
      href: { default: null, parseHTML: (el: HTMLElement) => el.getAttribute('href') },
      target: { default: LINK_TARGET },
      rel: { default: LINK_REL },
    };
  },
});

const NoteOrderedList = OrderedList.extend({
  addAttributes() {
    return {
      start: {
        default: 1,
        parseHTML: (el: HTMLElement) => (el.hasAttribute('start') ? parseInt(el.getAttribute('start') ?? '', 10) : 1),
      },
    };
  },
});

export interface EditorExtensionOptions {
  /** Read each time the empty editor is drawn, so it follows a change of language. */
  placeholder: string | (() => string);
  media: MediaTexts;
  mediaHost?: MediaHost;
  /** Opens a drawing for editing; without it drawings show without their edit button. */
  editSketch?: EditSketch;
}

export function noteExtensions({ placeholder, media, mediaHost, editSketch }: EditorExtensionOptions): Extensions {
  return [
    StarterKit.configure({
      codeBlock: false,
      link: false,
      orderedList: false,
      // A trailing paragraph added on load would change a document the user never touched.
      trailingNode: false,
    }),
    NoteOrderedList,
    TaskList,
    TaskItem.configure({ nested: true }),
    TaskMarkers,
    Highlight.configure({ multicolor: false }),
    CodeBlockLowlight.configure({ lowlight, defaultLanguage: DEFAULT_CODE_LANGUAGE }),
    NoteLink.configure({
      openOnClick: false,
      autolink: true,
      linkOnPaste: true,
      defaultProtocol: 'https',
      protocols: ['mailto'],
      HTMLAttributes: { target: LINK_TARGET, rel: LINK_REL, class: null },
      isAllowedUri: (url) => acceptLinkTarget(url) !== null,
      shouldAutoLink: (url) => acceptLinkTarget(url) !== null,
    }),
    NoteImage.configure({ texts: media, host: mediaHost, editSketch }),
    Audio.configure({ texts: media, host: mediaHost }),
    UnknownBlock,
    UnknownInline,
    UnknownMark,
    ExtraAttributes,
    Placeholder.configure({ placeholder }),
  ];
}
