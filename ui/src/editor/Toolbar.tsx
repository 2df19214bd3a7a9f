// The formatting bar above the editor. It re-renders only when what it shows changes (the marks
// and block at the cursor), never on every keystroke.
import { useEditorState, type Editor } from '@tiptap/react';
import { useState, type FormEvent } from 'react';
import { Icon, isIconName, type IconName } from '../app/icons';
import type { Translate } from '../i18n/i18n';
import { CODE_LANGUAGES, DEFAULT_CODE_LANGUAGE } from './extensions';
import { acceptLinkTarget } from './linkTargets';

type Chain = ReturnType<Editor['chain']>;

// Letters where a letter says it; line icons where a font might lack the symbol (a stock desktop
// draws missing emoji as boxes).
interface Button {
  key: string;
  label: string | IconName;
  active: (e: Editor) => boolean;
  run: (c: Chain) => Chain;
}

const BUTTONS: readonly Button[] = [
  { key: 'ed.bold', label: 'B', active: (e) => e.isActive('bold'), run: (c) => c.toggleBold() },
  { key: 'ed.italic', label: 'I', active: (e) => e.isActive('italic'), run: (c) => c.toggleItalic() },
  { key: 'ed.underline', label: 'U', active: (e) => e.isActive('underline'), run: (c) => c.toggleUnderline() },
  { key: 'ed.strike', label: 'S', active: (e) => e.isActive('strike'), run: (c) => c.toggleStrike() },
  { key: 'ed.code', label: '</>', active: (e) => e.isActive('code'), run: (c) => c.toggleCode() },
  { key: 'ed.highlight', label: 'highlighter', active: (e) => e.isActive('highlight'), run: (c) => c.toggleHighlight() },
  { key: 'ed.h1', label: 'H1', active: (e) => e.isActive('heading', { level: 1 }), run: (c) => c.toggleHeading({ level: 1 }) },
  { key: 'ed.h2', label: 'H2', active: (e) => e.isActive('heading', { level: 2 }), run: (c) => c.toggleHeading({ level: 2 }) },
  { key: 'ed.h3', label: 'H3', active: (e) => e.isActive('heading', { level: 3 }), run: (c) => c.toggleHeading({ level: 3 }) },
  { key: 'ed.bullets', label: 'bullets', active: (e) => e.isActive('bulletList'), run: (c) => c.toggleBulletList() },
  { key: 'ed.numbers', label: 'numbers', active: (e) => e.isActive('orderedList'), run: (c) => c.toggleOrderedList() },
  { key: 'ed.tasks', label: 'checklist', active: (e) => e.isActive('taskList'), run: (c) => c.toggleTaskList() },
  { key: 'ed.quote', label: 'quote', active: (e) => e.isActive('blockquote'), run: (c) => c.toggleBlockquote() },
  { key: 'ed.codeBlock', label: 'codeBlock', active: (e) => e.isActive('codeBlock'), run: (c) => c.toggleCodeBlock() },
  { key: 'ed.rule', label: 'rule', active: () => false, run: (c) => c.setHorizontalRule() },
];

export interface ToolbarProps {
  editor: Editor;
  t: Translate;
  onPick?: (files: File[]) => void;
  /** Opens the drawing dialog for a new sketch. */
  onSketch?: () => void;
  /** Opens the recording dialog. */
  onVoice?: () => void;
}

export function Toolbar({ editor, t, onPick, onSketch, onVoice }: ToolbarProps) {
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      active: BUTTONS.map((b) => (b.active(e) ? '1' : '0')).join(''),
      link: e.isActive('link') ? ((e.getAttributes('link').href as string | null) ?? '') : null,
      language: e.isActive('codeBlock') ? ((e.getAttributes('codeBlock').language as string | null) ?? DEFAULT_CODE_LANGUAGE) : null,
    }),
  });
  const [draft, setDraft] = useState<string | null>(null);
  const [invalid, setInvalid] = useState(false);

  const submitLink = (event: FormEvent) => {
    event.preventDefault();
    if (draft === null) return;
    if (draft.trim() === '') {
      editor.chain().focus().extendMarkRange('link').unsetLink().run();
      setDraft(null);
      return;
    }
    const href = acceptLinkTarget(draft);
    if (!href) {
      setInvalid(true);
      return;
    }
    const chain = editor.chain().focus().extendMarkRange('link');
    if (editor.state.selection.empty && !state.link) chain.insertContent({ type: 'text', text: draft.trim(), marks: [{ type: 'link', attrs: { href } }] });
    else chain.setLink({ href });
    chain.run();
    setDraft(null);
  };

  return (
    <div className="vn-toolbar" role="toolbar" aria-label={t('ed.toolbar')}>
      {BUTTONS.map((b, i) => (
        <button
          key={b.key}
          type="button"
          className={state.active[i] === '1' ? 'vn-tool is-active' : 'vn-tool'}
          title={t(b.key)}
          aria-label={t(b.key)}
          aria-pressed={state.active[i] === '1'}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => b.run(editor.chain().focus()).run()}
        >
          {isIconName(b.label) ? <Icon name={b.label} size={16} /> : b.label}
        </button>
      ))}
      <button
        type="button"
        className={state.link !== null ? 'vn-tool is-active' : 'vn-tool'}
        title={t('ed.link')}
        aria-label={t('ed.link')}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          setInvalid(false);
          setDraft(state.link ?? '');
        }}
      >
        <Icon name="link" size={16} />
      </button>
      {onPick && (
        <label className="vn-tool vn-pick" title={t('ed.image')} aria-label={t('ed.image')} onMouseDown={(e) => e.preventDefault()}>
          <Icon name="image" size={16} />
          <input
            type="file"
            accept="image/*,audio/*"
            multiple
            hidden
            data-testid="pick-file"
            onChange={(e) => {
              const files = Array.from(e.target.files ?? []);
              e.target.value = '';
              if (files.length > 0) onPick(files);
            }}
          />
        </label>
      )}
      {onSketch && (
        <button type="button" className="vn-tool" title={t('sk.insert')} aria-label={t('sk.insert')} onMouseDown={(e) => e.preventDefault()} onClick={onSketch}>
          <Icon name="sketch" size={16} />
        </button>
      )}
      {onVoice && (
        <button type="button" className="vn-tool" title={t('vo.insert')} aria-label={t('vo.insert')} onMouseDown={(e) => e.preventDefault()} onClick={onVoice}>
          <Icon name="mic" size={16} />
        </button>
      )}
      {state.language !== null && (
        <select
          className="vn-code-language"
          aria-label={t('ed.language')}
          value={state.language}
          onChange={(e) => editor.chain().focus().updateAttributes('codeBlock', { language: e.target.value }).run()}
        >
          {CODE_LANGUAGES.map((lang) => (
            <option key={lang} value={lang}>
              {lang}
            </option>
          ))}
        </select>
      )}
      {draft !== null && (
        <form className="vn-link-form" onSubmit={submitLink}>
          <input
            autoFocus
            aria-label={t('ed.linkTarget')}
            placeholder={t('ed.linkTarget')}
            value={draft}
            onChange={(e) => {
              setDraft(e.target.value);
              setInvalid(false);
            }}
            onKeyDown={(e) => e.key === 'Escape' && setDraft(null)}
          />
          <button type="submit">{t('ed.linkApply')}</button>
          {invalid && (
            <span role="alert" className="vn-link-error">
              {t('link.invalid')}
            </span>
          )}
        </form>
      )}
    </div>
  );
}
