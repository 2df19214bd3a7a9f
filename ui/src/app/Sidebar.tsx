// The side bar: word mark, New note, the views with their counts, notebooks (with their menus
// and renaming in place), tags (with theirs), the tools row (language and theme) and the account
// row.
import { Fragment, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { Notebook, NoteCounts, Tag } from '../host/contract.gen';
import { LANGUAGES, setLanguage } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { nextThemeSetting, setThemeSetting, type ThemeSetting } from '../theme/theme';
import { useThemeSetting } from '../theme/useTheme';
import { AccountRow, type Account } from './AccountRow';
import { Icon, WordMark, type IconName } from './icons';
import { anchorFor, isMenuKey, Menu, type MenuAnchor, type MenuItem } from './Menu';
import { NAV_VIEWS, NOTEBOOK_NAME_CHARS, sameView, type NavView, type View } from './views';

const NAV_ICONS: Record<NavView, IconName> = { all: 'notes', pinned: 'pin', tasks: 'tasks', archive: 'archive', trash: 'trash' };
const THEME_ICONS: Record<ThemeSetting, IconName> = { system: 'system', light: 'sun', dark: 'moon' };

export interface SidebarProps {
  view: View;
  counts: NoteCounts;
  notebooks: Notebook[];
  tags: Tag[];
  writable: boolean;
  /** The calendar's entry shows only where the calendar is available. */
  calendar?: boolean;
  onView: (view: View) => void;
  onNewNote: () => void;
  onNewNotebook: (name: string) => void;
  /** Called only with a trimmed name that is not empty and differs from the current one. */
  onRenameNotebook: (nb: Notebook, name: string) => void;
  onTrashNotebook: (nb: Notebook) => void;
  onDeleteTag: (tag: Tag) => void;
  /** Signed in: who, and sign-out. */
  account?: Account;
  /** Signed out: the sign-in button; absent while sign-in is not available. */
  onSignIn?: () => void;
  /** Shown in the footer row before the language and theme controls. */
  tools?: ReactNode;
  /** Encryption of a notebook with the user's own key (its menu offers it while writable). */
  onEncryptNotebook?: (notebook: Notebook) => void;
  onDecryptNotebook?: (notebook: Notebook) => void;
}

interface EntryProps {
  current: boolean;
  count?: number;
  label: string;
  onClick: () => void;
  /** The entry's menu: the menu button, right-click, the context-menu key and Shift+F10. */
  onMenu?: (anchor: MenuAnchor) => void;
  menuLabel?: string;
  children: ReactNode;
}

/** One entry of the side bar's lists: its icon (the children), label and count. */
function NavEntry({ current, count, label, onClick, onMenu, menuLabel, children }: EntryProps) {
  const menuMouse = (e: MouseEvent<HTMLElement>) => {
    if (!onMenu) return;
    e.preventDefault();
    onMenu(anchorFor(e));
  };
  const menuKey = (e: KeyboardEvent<HTMLElement>) => {
    if (!onMenu || !isMenuKey(e)) return;
    e.preventDefault();
    onMenu(anchorFor(e));
  };
  return (
    <li className={onMenu ? 'nav-row has-menu' : 'nav-row'}>
      <button type="button" className="nav-entry" aria-current={current ? 'page' : undefined} onClick={onClick} onContextMenu={menuMouse} onKeyDown={menuKey}>
        {children}
        <span className="nav-label">{label}</span>
        {count !== undefined && <span className="nav-count">{count}</span>}
      </button>
      {onMenu && (
        <button type="button" className="icon-button nav-more" title={menuLabel} aria-label={menuLabel} aria-haspopup="menu" onClick={menuMouse}>
          <Icon name="more" size={16} />
        </button>
      )}
    </li>
  );
}

/** The name field of a notebook being created or renamed: Enter or leaving it keeps the name, Escape drops it. */
function NameField({ initial, placeholder, onDone }: { initial: string; placeholder: string; onDone: (name: string | null) => void }) {
  const [done, setDone] = useState(false);
  const finish = (value: string | null) => {
    if (done) return;
    setDone(true);
    onDone(value === null ? null : value.trim());
  };
  return (
    <input
      className="notebook-name"
      autoFocus
      defaultValue={initial}
      maxLength={NOTEBOOK_NAME_CHARS}
      placeholder={placeholder}
      aria-label={placeholder}
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(e.currentTarget.value);
        if (e.key === 'Escape') {
          e.stopPropagation();
          finish(null);
        }
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

export function Sidebar(props: SidebarProps) {
  const { view, counts, notebooks, tags, writable, calendar = false, onView, onNewNote, onNewNotebook, account, onSignIn, tools } = props;
  const { t, lang } = useLanguage();
  const theme = useThemeSetting();
  const [naming, setNaming] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  // What the open menu is for; its entries are made at each render, so they follow the language.
  const [menu, setMenu] = useState<{ target: { notebook: Notebook } | { tag: Tag }; anchor: MenuAnchor } | null>(null);

  const finishNotebook = (name: string | null) => {
    setNaming(false);
    if (name) onNewNotebook(name);
  };
  // A name of only spaces, or the same name, keeps the notebook as it was.
  const finishRename = (nb: Notebook, name: string | null) => {
    setRenaming(null);
    if (name && name !== nb.name) props.onRenameNotebook(nb, name);
  };
  // Encrypting: offered for a plain notebook, turning it off for the user's own; one encrypted
  // by someone else says by whom.
  const sealItems = (nb: Notebook): MenuItem[] => {
    const sealed = nb.encrypted;
    if (!sealed) return props.onEncryptNotebook ? [{ id: 'encrypt', label: t('lock.encryptNb'), onSelect: () => props.onEncryptNotebook?.(nb) }] : [];
    if (sealed.mine) return props.onDecryptNotebook ? [{ id: 'decrypt', label: t('lock.decryptNb'), danger: true, onSelect: () => props.onDecryptNotebook?.(nb) }] : [];
    return [{ id: 'byOther', label: t('lock.nbByOther', { who: sealed.owner_email ?? '—' }), disabled: true, onSelect: () => undefined }];
  };
  const notebookMenu = (nb: Notebook) => (anchor: MenuAnchor) => setMenu({ target: { notebook: nb }, anchor });
  const tagMenu = (tag: Tag, e: MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>) => {
    e.preventDefault();
    setMenu({ target: { tag }, anchor: anchorFor(e) });
  };
  const menuOf = (target: { notebook: Notebook } | { tag: Tag }): { label: string; items: MenuItem[] } => {
    if ('tag' in target) {
      const { tag } = target;
      return { label: `#${tag.name}`, items: [{ id: 'delete', label: t('tag.delete'), danger: true, onSelect: () => props.onDeleteTag(tag) }] };
    }
    const nb = target.notebook;
    return {
      label: nb.name || t('note.untitled'),
      items: [
        { id: 'rename', label: t('nb.rename'), onSelect: () => setRenaming(nb.id) },
        ...sealItems(nb),
        { id: 'trash', label: t('note.trash'), danger: true, onSelect: () => props.onTrashNotebook(nb) },
      ],
    };
  };
  const shownMenu = menu && menuOf(menu.target);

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
          <Fragment key={kind}>
            <NavEntry current={view.kind === kind} count={counts[kind]} label={t(`nav.${kind}`)} onClick={() => onView({ kind })}>
              <Icon name={NAV_ICONS[kind]} />
            </NavEntry>
            {kind === 'tasks' && calendar && (
              <NavEntry current={view.kind === 'calendar'} label={t('nav.calendar')} onClick={() => onView({ kind: 'calendar' })}>
                <Icon name="calendar" />
              </NavEntry>
            )}
          </Fragment>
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
        {naming && <NameField initial="" placeholder={t('nav.notebookName')} onDone={finishNotebook} />}
        {notebooks.length === 0 && !naming ? (
          <p className="side-empty">{t('nav.notebooksEmpty')}</p>
        ) : (
          <ul className="nav-list">
            {notebooks.map((nb) =>
              renaming === nb.id ? (
                <li key={nb.id}>
                  <NameField initial={nb.name} placeholder={t('nav.notebookName')} onDone={(name) => finishRename(nb, name)} />
                </li>
              ) : (
              <NavEntry
                key={nb.id}
                current={sameView(view, { kind: 'notebook', id: nb.id })}
                count={counts.notebooks[nb.id] ?? 0}
                label={nb.name || t('note.untitled')}
                onClick={() => onView({ kind: 'notebook', id: nb.id })}
                onMenu={writable ? notebookMenu(nb) : undefined}
                menuLabel={t('menu.moreShort')}
              >
                {nb.encrypted ? (
                  <span title={t('lock.nbEncryptedLabel')}><Icon name="lock" /></span>
                ) : (
                  <span className="nb-dot" style={{ color: nb.color ?? undefined }}><Icon name="notebook" /></span>
                )}
              </NavEntry>
              ),
            )}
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
                onContextMenu={writable ? (e) => tagMenu(tag, e) : undefined}
                onKeyDown={writable ? (e) => isMenuKey(e) && tagMenu(tag, e) : undefined}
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
      <AccountRow account={account} onSignIn={onSignIn} />
      {menu && shownMenu && <Menu label={shownMenu.label} anchor={menu.anchor} items={shownMenu.items} onClose={() => setMenu(null)} />}
    </nav>
  );
}
