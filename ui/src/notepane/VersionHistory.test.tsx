import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import type { VersionEntry, VersionInfo } from '../host/contract.gen';
import { HostError } from '../host/types';
import { useMount } from '../testing/mount';
import { VersionHistory } from './VersionHistory';

// jsdom lays nothing out; the read-only editor of the preview asks where things are.
Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const doc = (text: string) => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] });
const OLD: VersionEntry = { id: 'v1', note_id: 'n1', title: 'Plan', chars: 11, created_at: '2026-03-01T09:30:00.000Z', author: null, body: doc('first draft') };
const NEWER: VersionEntry = { ...OLD, id: 'v2', title: 'Plan B', chars: 12, created_at: '2026-03-02T09:30:00.000Z', body: doc('second draft') };
const info = ({ body: _body, ...rest }: VersionEntry): VersionInfo => rest;

const mount = useMount();

function fakeHost(answers: Record<string, (...args: unknown[]) => unknown>) {
  const calls: Array<[string, unknown[]]> = [];
  const host = {
    call: vi.fn(async (op: string, ...args: unknown[]) => {
      calls.push([op, args]);
      return answers[op] ? answers[op](...args) : null;
    }),
    OpenInBrowser: vi.fn(async () => undefined),
  };
  return { host: host as unknown as Parameters<typeof VersionHistory>[0]['host'], calls };
}

async function show(answers: Record<string, (...args: unknown[]) => unknown>, writable = true) {
  const fake = fakeHost(answers);
  const onRestored = vi.fn();
  const onClose = vi.fn();
  await mount.render(<VersionHistory host={fake.host} noteId="n1" writable={writable} onClose={onClose} onRestored={onRestored} />);
  await act(async () => undefined);
  return { ...fake, onRestored, onClose };
}

const text = () => document.querySelector('[data-testid="version-history"]')!.textContent ?? '';
const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.includes(name)) ?? null;
async function click(target: Element | null) {
  await act(async () => {
    (target as HTMLElement).click();
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
}

test('lists the versions, previews the one picked and restores it after keeping the current text', async () => {
  const { calls, onRestored, onClose } = await show({
    'repo.listVersions': () => [info(NEWER), info(OLD)],
    'repo.getVersion': (id) => [OLD, NEWER].find((v) => v.id === id) ?? null,
  });
  const rows = [...document.querySelectorAll('.version-row')].map((r) => r.querySelector('.version-title')!.textContent);
  expect(rows).toEqual(['Plan B', 'Plan']);
  expect(text()).toContain('11 chars');
  expect(text()).toContain('Pick a version to preview it.');

  await click(document.querySelectorAll('.version-row')[1]);
  const preview = document.querySelector('[data-testid="version-preview"]')!;
  expect(preview.textContent).toContain('first draft');
  expect(preview.querySelector('[contenteditable="true"]')).toBeNull();

  await click(button('Restore this version'));
  expect(document.querySelector('[data-testid="confirm-dialog"]')?.textContent).toMatch(/Replace the current note with the version from .*2026/);
  const confirm = [...document.querySelectorAll('[data-testid="confirm-dialog"] button')].find((b) => b.textContent === 'Restore this version')!;
  await click(confirm);

  const writes = calls.map(([op]) => op).filter((op) => !['repo.listVersions', 'repo.getVersion'].includes(op));
  expect(writes).toEqual(['repo.settle', 'repo.snapshotNote', 'repo.updateNote']);
  expect(calls.find(([op]) => op === 'repo.snapshotNote')![1]).toEqual(['n1', { force: true }]);
  expect(calls.find(([op]) => op === 'repo.updateNote')![1]).toEqual(['n1', { title: 'Plan', body: OLD.body }]);
  expect(onRestored).toHaveBeenCalledWith('Version restored');
  expect(onClose).toHaveBeenCalled();
});

describe('never a blank dialog', () => {
  test.each([
    ['no right to see them', new HostError('permission denied for note versions', '42501'), 'No saved versions yet.'],
    ['a server without the feature', new HostError('Could not find the function', 'PGRST202'), 'Needs database update'],
    ['a backend that names it missing', new HostError('no procedure', 'backend', { missing: true }), 'Needs database update'],
    ['anything else', new Error('socket hang up'), 'Could not load versions. Check your connection and try again.'],
  ])('a list that fails for %s shows its text', async (_case, error, shown) => {
    await show({
      'repo.listVersions': () => {
        throw error;
      },
    });
    expect(text()).toContain(shown);
  });

  test.each([
    ['is gone', () => null, 'This version is no longer kept.'],
    ['fails to open', () => { throw new Error('database is locked'); }, 'This version could not be opened: database is locked'],
    ['is sealed', () => ({ ...OLD, body: { enc: 1, kid: 'k', iv: 'x', ct: 'y' } }), 'This version is encrypted. Unlock to preview it.'],
  ])('a version that %s shows why, and cannot be restored', async (_case, answer, shown) => {
    await show({ 'repo.listVersions': () => [info(OLD)], 'repo.getVersion': answer });
    await click(document.querySelector('.version-row'));
    expect(document.querySelector('[data-testid="version-preview"]')!.textContent).toContain(shown);
    expect(button('Restore this version')).toBeNull();
  });
});

test('a note the user may not change offers no restore', async () => {
  await show({ 'repo.listVersions': () => [info(OLD)], 'repo.getVersion': () => OLD }, false);
  await click(document.querySelector('.version-row'));
  expect(document.querySelector('[data-testid="version-preview"]')!.textContent).toContain('first draft');
  expect(button('Restore this version')).toBeNull();
});
