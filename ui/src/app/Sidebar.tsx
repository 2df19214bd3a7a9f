// The side bar: word mark, New note, the views with their counts, notebooks, tags, the tools
// row (language and theme) and the account row.
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import type { Notebook, NoteCounts, Tag } from '../host/contract.gen';
import { LANGUAGES, setLanguage } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { nextThemeSetting, setThemeSetting, type ThemeSetting } from '../theme/theme';
import { useThemeSetting } from '../theme/useTheme';
import { Icon, WordMark, type IconName } from './icons';
import { NAV_VIEWS, NOTEBOOK_NAME_CHARS, sameView, type NavView, type View } from './views';

const NAV_ICONS: Record<NavView, IconName> = { all: 'notes', pinned: 'pin', tasks: 'tasks', archive: 'archive', trash: 'trash' };
const THEME_ICONS: Record<ThemeSetting, IconName> = { system: 'system', light: 'sun', dark: 'moon' };

export interface SidebarProps {
  view: View;
  counts: NoteCounts;
  notebooks: Notebook[];
  tags: Tag[];
  writable: boolean;
  onView: (view: View) => void;
  onNewNote: () => void;
  onNewNotebook: (name: string) => void;
  /** Signed out: the sign-in button; absent while sign-in is not available. */
  onSignIn?: () => void;
  /** Shown in the footer row before the language and theme controls. */
  tools?: ReactNode;
}

/** One entry of the side bar's lists: its icon (the children), label and count. */
function NavEntry({ current, count, label, onClick, children }: { current: boolean; count: number; label: string; onClick: () => void; children: ReactNode }) {
  return (
    <li>
      <button type="button" className="nav-entry" aria-current={current ? 'page' : undefined} onClick={onClick}>
        {children}
        <span className="nav-label">{label}</span>
        <span className="nav-count">{count}</span>
      </button>
    </li>
  );
}

export function Sidebar({ view, counts, notebooks, tags, writable, onView, onNewNote, onNewNotebook, onSignIn, tools }: SidebarProps) {
  const { t, lang } = useLanguage();
  const theme = useThemeSetting();
  const [naming, setNaming] = useState(false);

  const finishNotebook = (value: string) => {
    setNaming(false);
    const name = value.trim();
    if (name) onNewNotebook(name);
  };
  const onNameKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') finishNotebook(e.currentTarget.value);
    if (e.key === 'Escape') setNaming(false);
  };

  return (
    <nav className="sidebar" aria-label={t('nav.notebooks')}>
      <div className="sidebar-head">
        <WordMark />
      </div>
      {writable ? (
        <button type="button" className="new-note" onClick={onNewNote} title="Alt+N">
          <Icon name="plus" />
          <span>{t('note.new')}</span>
          <kbd>Alt+N</kbd>
        </button>
      ) : (
        <span className="pill">{t('role.viewer')}</span>
      )}

      <ul className="nav-list">
        {NAV_VIEWS.map((kind) => (
          <NavEntry key={kind} current={view.kind === kind} count={counts[kind]} label={t(`nav.${kind}`)} onClick={() => onView({ kind })}>
            <Icon name={NAV_ICONS[kind]} />
          </NavEntry>
        ))}
      </ul>

      <section className="side-section">
        <header>
          <h2>{t('nav.notebooks')}</h2>
          {writable && (
            <button type="button" className="icon-button" title={t('nav.newNotebook')} aria-label={t('nav.newNotebook')} onClick={() => setNaming(true)}>
              <Icon name="plus" size={16} />
            </button>
          )}
        </header>
        {naming && (
          <input
            className="notebook-name"
            autoFocus
            maxLength={NOTEBOOK_NAME_CHARS}
            placeholder={t('nav.notebookName')}
            onKeyDown={onNameKey}
            onBlur={(e) => finishNotebook(e.currentTarget.value)}
          />
        )}
        {notebooks.length === 0 && !naming ? (
          <p className="side-empty">{t('nav.notebooksEmpty')}</p>
        ) : (
          <ul className="nav-list">
            {notebooks.map((nb) => (
              <NavEntry
                key={nb.id}
                current={sameView(view, { kind: 'notebook', id: nb.id })}
                count={counts.notebooks[nb.id] ?? 0}
                label={nb.name || t('note.untitled')}
                onClick={() => onView({ kind: 'notebook', id: nb.id })}
              >
                {nb.encrypted ? (
                  <span title={t('lock.nbEncryptedLabel')}><Icon name="lock" /></span>
                ) : (
                  <span className="nb-dot" style={{ color: nb.color ?? undefined }}><Icon name="notebook" /></span>
                )}
              </NavEntry>
            ))}
          </ul>
        )}
      </section>

      <section className="side-section">
        <header>
          <h2>{t('nav.tags')}</h2>
        </header>
        {tags.length === 0 ? (
          <p className="side-empty">{t('nav.tagsEmpty')}</p>
        ) : (
          <div className="tag-chips">
            {tags.map((tag) => (
              <button
                type="button"
                key={tag.id}
                className="tag-chip"
                aria-current={sameView(view, { kind: 'tag', id: tag.id }) ? 'page' : undefined}
                onClick={() => onView({ kind: 'tag', id: tag.id })}
              >
                <bdi>#{tag.name}</bdi> <span className="nav-count">{counts.tags[tag.id] ?? 0}</span>
              </button>
            ))}
          </div>
        )}
      </section>

      <div className="sidebar-foot">
        {tools}
        <label className="lang-picker" title={t('lang.label')}>
          <Icon name="globe" />
          <select aria-label={t('lang.label')} value={lang} onChange={(e) => setLanguage(e.target.value)}>
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code} lang={l.code}>
                {l.name}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className="theme-button"
          data-testid="theme-button"
          data-setting={theme}
          title={`${t('theme.label')}: ${t(`theme.${theme}`)} (Alt+T)`}
          aria-label={`${t('theme.label')}: ${t(`theme.${theme}`)}`}
          onClick={() => setThemeSetting(nextThemeSetting(theme))}
        >
          <Icon name={THEME_ICONS[theme]} />
        </button>
      </div>
      {onSignIn && (
        <div className="account-row">
          <button type="button" className="sign-in" onClick={onSignIn}>
            <Icon name="user" />
            <span>{t('acct.signIn')}</span>
          </button>
        </div>
      )}
    </nav>
  );
}
