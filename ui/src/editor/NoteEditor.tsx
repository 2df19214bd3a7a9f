// The rich-text editor of one note. It loads the stored body once, reports the edited body
// through `onSave` (600 ms after the last change, and at once before the note or the page is
// left), and takes in a body changed elsewhere only while it has nothing of its own unsaved.
import type { Node as PmNode } from '@tiptap/pm/model';
import { NodeSelection } from '@tiptap/pm/state';
import type { EditorProps } from '@tiptap/pm/view';
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Translate } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { createAutosave, onLeaveOrFlush, type Autosave } from './autosave';
import { noteExtensions } from './extensions';
import type { MediaHost } from './nodes/media';
import { acceptLinkTarget, noteIdOfLink } from './linkTargets';
import { canonicalJson, type DocJson } from './model';
import { NoteLinkPicker, pickerChoices, type LinkableNote, type PickerChoice } from './NoteLinkPicker';
import { noteLinkQueryAt, type NoteLinkQuery } from './noteLinkQuery';
import { fromEditorDoc, toEditorDoc } from './preserve';
import { SketchDialog, type SavedSketch } from './sketch/SketchDialog';
import { Toolbar } from './Toolbar';
import { countDocWords } from './words';
import './editor.css';

export interface NoteEditorProps {
  body: unknown;
  editable: boolean;
  t: Translate;
  onSave: (body: DocJson) => void;
  /** True while a save of this note is still on its way to the engine. */
  isWriting: () => boolean;
  onOpenNote: (id: string) => void;
  onOpenUrl: (url: string) => void;
  searchNotes: (query: string) => Promise<LinkableNote[]>;
  createNote: (title: string) => Promise<LinkableNote | null>;
  /** Where pictures and voice notes get their bytes and their file menu. */
  mediaHost?: MediaHost;
  /** Stores pasted, dropped or picked files; the nodes to insert (failures are the caller's to report). */
  onFiles?: (files: File[]) => Promise<MediaInsert[]>;
  /** Stores one file made in the editor (a drawing, a recording); rejects with the reason to show. */
  onUpload?: (file: File, extra?: { durationMs?: number }) => Promise<MediaInsert>;
}

export interface MediaInsert {
  ref: string;
  kind: 'image' | 'audio';
  alt: string;
}

/** The pictures and recordings among the files of a paste or a drop. */
export function mediaFiles(list: ArrayLike<File> | null | undefined): File[] {
  return Array.from(list ?? []).filter((f) => f.type.startsWith('image/') || f.type.startsWith('audio/'));
}

function mediaTexts(t: Translate) {
  return {
    image: t('ed.image'),
    sketch: t('ed.sketch'),
    voiceNote: (seconds: number) =>
      seconds > 0 ? `${t('ed.voiceNote')} (${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, '0')})` : t('ed.voiceNote'),
    localBadge: t('att.localBadge'),
    elsewhere: t('att.elsewhere'),
    editSketch: t('sk.edit'),
  };
}

/** The drawing being edited: the image node it came from (null for a new one) and its strokes. */
interface SketchTarget {
  pos: number | null;
  src: string | null;
  text: string | null;
}

function isSketchImage(node: PmNode | null | undefined): node is PmNode {
  return node?.type.name === 'image' && typeof node.attrs.sketch === 'string';
}

/** Where the drawing opened at `pos` is now: there still, or wherever its picture moved to. */
function findSketch(doc: PmNode, target: SketchTarget): number | null {
  if (target.pos === null) return null;
  const at = target.pos <= doc.content.size ? doc.nodeAt(target.pos) : null;
  if (at?.type.name === 'image' && at.attrs.src === target.src) return target.pos;
  let found: number | null = null;
  doc.descendants((node, pos) => {
    if (found === null && node.type.name === 'image' && node.attrs.src === target.src) found = pos;
    return found === null;
  });
  return found;
}

/** Inserts at the caret, or after the selected node rather than over it. */
function insertAtCaret(editor: Editor, content: object | object[]) {
  const { selection } = editor.state;
  const chain = editor.chain().focus();
  (selection instanceof NodeSelection ? chain.insertContentAt(selection.to, content) : chain.insertContent(content)).run();
}

const OWN_BODIES_KEPT = 20;

function remember(bodies: string[], body: string) {
  if (bodies.at(-1) === body) return;
  bodies.push(body);
  if (bodies.length > OWN_BODIES_KEPT) bodies.shift();
}

export function NoteEditor(props: NoteEditorProps) {
  const { body, editable, t } = props;
  const latest = useRef(props);
  latest.current = props;

  // Loaded once: later bodies come in through the effect further down.
  const [initial] = useState(() => toEditorDoc(body));
  const [broken, setBroken] = useState(initial === null);
  const doc = useRef<PmNode | null>(null);
  // The bodies this editor itself handed out (loaded, taken in or saved), newest last. A stored
  // body equal to one of them is this editor's own write coming back, maybe late and behind a
  // newer one: taking it in would move the caret, or undo keystrokes.
  const own = useRef([canonicalJson(body ?? null)]);
  const [words, setWords] = useState(0);
  const [linkQuery, setLinkQuery] = useState<NoteLinkQuery | null>(null);
  // The picker's entries belong to the query they were found for; until the current query's
  // answer arrives there is nothing to choose.
  const [picker, setPicker] = useState<{ for: string | null; choices: PickerChoice[]; active: number }>({ for: null, choices: [], active: 0 });
  const choices = linkQuery && picker.for === linkQuery.query ? picker.choices : [];
  const pickRef = useRef({ query: linkQuery, choices, active: picker.active });
  pickRef.current = { query: linkQuery, choices, active: picker.active };
  const autosave = useRef<Autosave | null>(null);
  const save = useCallback(() => {
    if (!doc.current) return;
    const saved = fromEditorDoc(doc.current.toJSON() as DocJson);
    remember(own.current, canonicalJson(saved));
    setWords(countDocWords(doc.current));
    latest.current.onSave(saved);
  }, []);

  const choose = useCallback((editor: Editor, choice: PickerChoice) => {
    const query = pickRef.current.query;
    if (!query) return;
    const insert = (note: LinkableNote) =>
      editor
        .chain()
        .focus()
        .insertContentAt({ from: query.from, to: query.to }, [
          { type: 'text', text: note.title || latest.current.t('note.untitled'), marks: [{ type: 'link', attrs: { href: `note:${note.id}` } }] },
          { type: 'text', text: ' ' },
        ])
        .run();
    if (choice.note) insert(choice.note);
    else void latest.current.createNote(query.query.trim()).then((note) => note && insert(note));
    setLinkQuery(null);
  }, []);

  // The editor's options stay the same objects from one render to the next: a changed option makes
  // the editor re-apply them all and redraw its view from its state, under the user's caret, each
  // time the pane renders (every save coming back, every change notice).
  const mediaHost = props.mediaHost;
  const [sketch, setSketch] = useState<SketchTarget | null>(null);
  const editSketch = useCallback((pos: number) => {
    const editor = editorRef.current;
    const node = editor?.state.doc.nodeAt(pos);
    if (!editor?.isEditable || !latest.current.onUpload || !isSketchImage(node)) return;
    setSketch({ pos, src: node.attrs.src as string | null, text: node.attrs.sketch as string });
  }, []);
  const extensions = useMemo(
    () => noteExtensions({ placeholder: () => latest.current.t('ed.placeholder'), media: mediaTexts(t), mediaHost, editSketch }),
    [t, mediaHost, editSketch],
  );
  const saveSketch = useCallback(
    async (saved: SavedSketch) => {
      const upload = latest.current.onUpload;
      const editor = editorRef.current;
      if (!upload || !editor || !sketch) return;
      const { ref } = await upload(saved.file);
      const attrs = { src: ref, alt: latest.current.t('sk.alt'), sketch: saved.sketch };
      const pos = findSketch(editor.state.doc, sketch);
      if (pos !== null) {
        editor
          .chain()
          .focus()
          .command(({ tr }) => {
            tr.setNodeMarkup(pos, undefined, { ...tr.doc.nodeAt(pos)!.attrs, ...attrs });
            return true;
          })
          .run();
      } else {
        insertAtCaret(editor, { type: 'image', attrs });
      }
      setSketch(null);
    },
    [sketch],
  );
  // Files go to the core first; their nodes follow where the caret (or the drop) was.
  const addFiles = useCallback((files: File[], at: number | null) => {
    const store = latest.current.onFiles;
    const editor = editorRef.current;
    if (!store || !editor) return;
    void store(files).then((inserts) => {
      if (inserts.length === 0) return;
      const nodes = inserts.map((m) =>
        m.kind === 'audio' ? { type: 'audio', attrs: { src: m.ref } } : { type: 'image', attrs: { src: m.ref, alt: m.alt || 'image' } },
      );
      const chain = editor.chain().focus();
      (at === null ? chain.insertContent(nodes) : chain.insertContentAt(at, nodes)).run();
    });
  }, []);
  const editorProps = useMemo<EditorProps>(
    () => ({
      handleDOMEvents: {
        click: (view, event) => {
          const anchor = (event.target as Element | null)?.closest?.('a[href]');
          if (!anchor) return false;
          // The page's link guard already opened outside links in a read-only note.
          if (event.defaultPrevented) return true;
          event.preventDefault();
          if (view.editable && !(event.ctrlKey || event.metaKey)) return true;
          const href = anchor.getAttribute('href') ?? '';
          const noteId = noteIdOfLink(href);
          if (noteId) latest.current.onOpenNote(noteId);
          else {
            const url = acceptLinkTarget(href);
            if (url) latest.current.onOpenUrl(url);
          }
          return true;
        },
      },
      handlePaste: (view, event) => {
        const files = mediaFiles(event.clipboardData?.files);
        if (files.length === 0 || !view.editable || !latest.current.onFiles) return false;
        event.preventDefault();
        addFiles(files, null);
        return true;
      },
      handleDrop: (view, event) => {
        const files = mediaFiles(event.dataTransfer?.files);
        if (files.length === 0 || !view.editable || !latest.current.onFiles) return false;
        event.preventDefault();
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
        addFiles(files, at ? at.pos : null);
        return true;
      },
      handleKeyDown: (view, event) => {
        // Enter on a selected drawing opens it, as its edit button does.
        const { selection } = view.state;
        if (event.key === 'Enter' && selection instanceof NodeSelection && isSketchImage(selection.node)) {
          editSketch(selection.from);
          return true;
        }
        const p = pickRef.current;
        const count = p.choices.length;
        if (!p.query || count === 0) return false;
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          const step = event.key === 'ArrowDown' ? 1 : count - 1;
          setPicker((old) => ({ ...old, active: (p.active + step) % count }));
          return true;
        }
        if (event.key === 'Escape') {
          setLinkQuery(null);
          return true;
        }
        if (event.key === 'Enter') {
          choose(editorRef.current!, p.choices[p.active]);
          return true;
        }
        return false;
      },
    }),
    [choose, addFiles, editSketch],
  );
  const editor = useEditor({
    extensions,
    // The editor's base styles ship in editor.css: the page's content policy refuses a <style>
    // element made at run time.
    injectCSS: false,
    content: initial ?? undefined,
    editable: editable && !broken,
    enableContentCheck: true,
    shouldRerenderOnTransaction: false,
    onContentError: () => setBroken(true),
    onCreate: ({ editor: e }) => {
      doc.current = e.state.doc;
      setWords(countDocWords(e.state.doc));
    },
    onUpdate: ({ editor: e }) => {
      doc.current = e.state.doc;
      autosave.current?.changed();
    },
    onSelectionUpdate: ({ editor: e }) => {
      const q = noteLinkQueryAt(e.state);
      setLinkQuery((old) => (old?.query === q?.query && old?.from === q?.from ? old : q));
    },
    editorProps,
  });
  const editorRef = useRef(editor);
  editorRef.current = editor;

  useEffect(() => editor.setEditable(editable && !broken), [editor, editable, broken]);

  // The placeholder is drawn from the state: an empty step redraws it in the new language.
  const { lang } = useLanguage();
  useEffect(() => {
    if (!editor.isDestroyed) editor.view.dispatch(editor.state.tr.setMeta('vn:language', lang));
  }, [editor, lang]);

  useEffect(() => {
    const auto = createAutosave(save);
    autosave.current = auto;
    const stop = onLeaveOrFlush(window, auto.flush);
    return () => {
      stop();
      auto.dispose();
      autosave.current = null;
    };
  }, [save]);

  // A body written elsewhere (another window, a task ticked on the board) replaces the shown one,
  // unless this editor still has changes of its own on their way. Decided before the browser
  // handles the next keystroke, so the editor cannot change between the check and the replace.
  useLayoutEffect(() => {
    if (broken || autosave.current?.pending || latest.current.isWriting()) return;
    const incoming = canonicalJson(body ?? null);
    if (own.current.includes(incoming)) return;
    const next = toEditorDoc(body);
    if (!next) return;
    own.current = [incoming];
    const { from, to } = editor.state.selection;
    editor.commands.setContent(next, { emitUpdate: false });
    // The caret stays where it was as far as the new text allows, rather than jumping to the end.
    const end = editor.state.doc.content.size;
    editor.commands.setTextSelection({ from: Math.min(from, end), to: Math.min(to, end) });
    doc.current = editor.state.doc;
  }, [body, editor, broken]);

  // The picker's notes follow the typed query; an answer to an older query is dropped.
  const query = linkQuery?.query ?? null;
  useEffect(() => {
    if (query === null) return;
    let live = true;
    latest.current.searchNotes(query).then(
      (found) => live && setPicker({ for: query, choices: pickerChoices(query, found), active: 0 }),
      () => live && setPicker({ for: query, choices: pickerChoices(query, []), active: 0 }),
    );
    return () => {
      live = false;
    };
  }, [query]);

  if (broken) {
    return (
      <div className="vn-editor-broken" role="alert">
        {t('ed.unreadable')}
      </div>
    );
  }
  return (
    <div className="vn-editor" data-testid="note-editor">
      {editable && (
        <Toolbar
          editor={editor}
          t={t}
          onPick={props.onFiles ? (files) => addFiles(mediaFiles(files), null) : undefined}
          onSketch={props.onUpload ? () => setSketch({ pos: null, src: null, text: null }) : undefined}
        />
      )}
      <EditorContent editor={editor} className="vn-editor-content" spellCheck />
      {editable && linkQuery && (
        <NoteLinkPicker query={linkQuery.query} choices={choices} active={picker.active} onChoose={(choice) => choose(editor, choice)} t={t} />
      )}
      {sketch && (
        <SketchDialog
          initial={sketch.text}
          editing={sketch.pos !== null}
          t={t}
          onSave={saveSketch}
          onClose={() => {
            setSketch(null);
            editor.commands.focus();
          }}
        />
      )}
      <div className="vn-editor-footer">
        <span className="vn-words" data-testid="word-count">
          {t('ed.words', { n: words })}
        </span>
        {editable && <span className="vn-link-hint">{t('link.hint')}</span>}
      </div>
    </div>
  );
}
