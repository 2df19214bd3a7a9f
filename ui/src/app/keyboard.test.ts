import { expect, it } from 'vitest';
import { isTextField, shortcutFor } from './keyboard';

const key = (k: string, mods: Partial<Record<'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey', boolean>> = {}) => ({
  key: k,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

it.each([
  [key('n', { altKey: true }), true, 'newNote'], // Alt+N works even while typing
  [key('N', { altKey: true, shiftKey: true }), false, 'newNote'],
  [key('n', { altKey: true, ctrlKey: true }), false, null],
  [key('/'), false, 'focusSearch'],
  [key('/'), true, null], // a slash typed into a field stays there
  [key('F', { ctrlKey: true, shiftKey: true }), true, 'focusSearch'],
  [key('f', { metaKey: true, shiftKey: true }), false, 'focusSearch'],
  [key('t', { altKey: true }), false, 'cycleTheme'],
  [key('ArrowDown', { altKey: true }), false, 'next'],
  [key('ArrowUp', { altKey: true }), true, 'previous'],
  [key('Backspace', { altKey: true }), false, 'trash'],
  [key('Escape'), true, 'escape'],
  [key('a'), false, null],
])('%j in a text field: %s -> %s', (input, inField, action) => {
  expect(shortcutFor(input, inField)).toBe(action);
});

it('counts inputs, text areas, selects and editable elements as text fields', () => {
  const editable = document.createElement('div');
  editable.setAttribute('contenteditable', 'true');
  document.body.append(editable);
  const fields = ['input', 'textarea', 'select'].map((tag) => document.createElement(tag));
  for (const el of [...fields, editable]) expect(isTextField(el), el.tagName).toBe(true);
  expect(isTextField(document.createElement('button'))).toBe(false);
  expect(isTextField(null)).toBe(false);
});
