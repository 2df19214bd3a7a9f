import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import type { Notebook, Tag } from '../host/contract.gen';
import { useMount } from '../testing/mount';
import { avatarLetter } from './AccountRow';
import { Sidebar, type SidebarProps } from './Sidebar';
import { NO_COUNTS } from './useWorkspace';

const row = { workspace_id: 'w', deleted: false, clocks: {}, created_at: '', updated_at: '', version: 0, _dirty: 0 };
const WORK: Notebook = { ...row, id: 'nb1', name: 'Work', color: '#ff4d5e', parent_id: null, sort: 0, trashed_at: null };
const HOME: Notebook = { ...row, id: 'nb2', name: 'Home', color: '#5aa9ff', parent_id: null, sort: 1, trashed_at: null };
const URGENT: Tag = { ...row, id: 't1', name: 'urgent', color: null };

const mount = useMount();

async function show(extra: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    view: { kind: 'all' },
    counts: NO_COUNTS,
    notebooks: [WORK, HOME],
    tags: [URGENT],
    writable: true,
    onView: vi.fn(),
    onNewNote: vi.fn(),
    onNewNotebook: vi.fn(),
    onRenameNotebook: vi.fn(),
    onTrashNotebook: vi.fn(),
    onDeleteTag: vi.fn(),
    ...extra,
  };
  await mount.render(<Sidebar {...props} />);
  return props;
}

const entry = (name: string) => [...mount.el.querySelectorAll<HTMLButtonElement>('.nav-entry')].find((b) => b.textContent?.includes(name))!;
const menuItems = () => [...document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
const key = (target: Element, k: string, init: KeyboardEventInit = {}) =>
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...init })));

describe('the notebook menu', () => {
  test.each([
    ['Shift+F10', (b: HTMLElement) => key(b, 'F10', { shiftKey: true })],
    ['the context-menu key', (b: HTMLElement) => key(b, 'ContextMenu')],
    ['a right-click', (b: HTMLElement) => act(() => void b.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 60 })))],
    ['its menu button', (b: HTMLElement) => act(() => b.parentElement!.querySelector<HTMLButtonElement>('.nav-more')!.click())],
  ])('opens with %s, focused on its first entry, and moves the notebook to the trash', async (_how, open) => {
    const props = await show();
    open(entry('Work'));
    expect(menuItems().map((b) => b.textContent)).toEqual(['Rename', 'Move to trash']);
    expect(document.activeElement).toBe(menuItems()[0]);
    key(menuItems()[0], 'ArrowDown');
    expect(document.activeElement).toBe(menuItems()[1]);
    act(() => menuItems()[1].click());
    expect(props.onTrashNotebook).toHaveBeenCalledWith(WORK);
    expect(menuItems()).toEqual([]);
  });

  test('Escape closes it and gives the focus back to the notebook', async () => {
    await show();
    entry('Home').focus();
    key(entry('Home'), 'F10', { shiftKey: true });
    key(menuItems()[0], 'Escape');
    expect(menuItems()).toEqual([]);
    expect(document.activeElement).toBe(entry('Home'));
  });

  test.each([
    ['a new name, trimmed', '  Office  ', 'Enter', 'Office'],
    ['only spaces', '   ', 'Enter', null],
    ['the same name', 'Work', 'Enter', null],
    ['Escape', 'Elsewhere', 'Escape', null],
  ])('renaming in place with %s', async (_case, typed, finish, renamed) => {
    const props = await show();
    key(entry('Work'), 'F10', { shiftKey: true });
    act(() => menuItems()[0].click());
    const field = mount.el.querySelector<HTMLInputElement>('.notebook-name')!;
    expect(field.value).toBe('Work');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, typed);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    key(field, finish);
    if (renamed === null) expect(props.onRenameNotebook).not.toHaveBeenCalled();
    else expect(props.onRenameNotebook).toHaveBeenCalledWith(WORK, renamed);
    expect(mount.el.querySelector('.notebook-name')).toBeNull();
  });

  test.each([
    ['plain', undefined, ['Rename', 'Encrypt notebook', 'Move to trash'], 'onEncryptNotebook'],
    ['encrypted with my key', { mine: true }, ['Rename', 'Turn off notebook encryption', 'Move to trash'], 'onDecryptNotebook'],
    ['encrypted by another member', { mine: false }, ['Rename', 'Encrypted by bo@example.com', 'Move to trash'], null],
  ] as const)('a %s notebook offers its encryption', async (_case, seal, entries, handler) => {
    const encrypted = seal && { notebook_id: 'nb1', owner_id: 'u', owner_email: 'bo@example.com', created_at: '', ...seal };
    const sealedWork = { ...WORK, encrypted };
    const props = await show({ notebooks: [sealedWork], onEncryptNotebook: vi.fn(), onDecryptNotebook: vi.fn() });
    key(entry('Work'), 'F10', { shiftKey: true });
    expect(menuItems().map((b) => b.textContent)).toEqual(entries);
    act(() => menuItems()[1].click());
    if (handler) expect(props[handler]).toHaveBeenCalledWith(sealedWork);
    else expect(menuItems()[1].disabled).toBe(true);
  });

  test('a read-only workspace offers no menu', async () => {
    await show({ writable: false });
    key(entry('Work'), 'F10', { shiftKey: true });
    expect(menuItems()).toEqual([]);
    expect(mount.el.querySelector('.nav-more')).toBeNull();
  });
});

test('a tag chip has a menu with delete', async () => {
  const props = await show();
  const chip = mount.el.querySelector<HTMLButtonElement>('.tag-chip')!;
  key(chip, 'F10', { shiftKey: true });
  expect(menuItems().map((b) => b.textContent)).toEqual(['Delete tag']);
  act(() => menuItems()[0].click());
  expect(props.onDeleteTag).toHaveBeenCalledWith(URGENT);
});

describe('the account row', () => {
  test('signed in: the avatar letter, the address and sign-out', async () => {
    const onSignOut = vi.fn();
    await show({ account: { email: 'ana@example.org', onSignOut } });
    const button = mount.el.querySelector<HTMLButtonElement>('[data-testid="sign-out"]')!;
    expect(button.textContent).toBe('Aana@example.org');
    expect(button.title).toBe('Sign out');
    act(() => button.click());
    expect(onSignOut).toHaveBeenCalled();
    expect(mount.el.querySelector('[data-testid="sign-in"]')).toBeNull();
  });

  test('signed out: the way to sign in, only when sign-in is available', async () => {
    const onSignIn = vi.fn();
    await show({ onSignIn });
    act(() => mount.el.querySelector<HTMLButtonElement>('[data-testid="sign-in"]')!.click());
    expect(onSignIn).toHaveBeenCalled();
    mount.unmount();
    await show();
    expect(mount.el.querySelector('.account-row')).toBeNull();
  });

  test.each([
    ['ana@example.org', 'A'],
    ['  élodie@example.org', 'É'],
    ['', '?'],
  ])('the avatar of %j shows %s', (email, letter) => expect(avatarLetter(email)).toBe(letter));
});
