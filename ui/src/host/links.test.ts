import { afterEach, describe, expect, it, vi } from 'vitest';
import { installLinkInterception, isNoteLink, normaliseLink } from './links';

describe('normaliseLink', () => {
  it.each([
    ['https://example.com/a?b=c#d', 'https://example.com/a?b=c#d'],
    ['  example.com  ', 'https://example.com/'],
    ['example.com/path with space', 'https://example.com/path%20with%20space'],
    ['//cdn.example.com/x', 'https://cdn.example.com/x'],
    ['someone@example.com', 'mailto:someone@example.com'],
    ['MAILTO:someone@example.com', 'mailto:someone@example.com'],
    ['HTTP://Example.COM', 'http://example.com/'],
    ['exa\u0000mple.com\u007f', 'https://example.com/'],
    ['java\nscript:alert(1)', null],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['verdalis://callback?code=1', null],
    ['data:text/html,hi', null],
    ['http://', null],
    ['https:///nohost', 'https://nohost/'],
    ['', null],
    ['   ', null],
    ['a b@example.com', 'https://a%20b@example.com/'], // not shaped like an address: a web link
    ['user@localhost', 'https://user@localhost/'],
  ])('%j -> %j', (input, expected) => {
    expect(normaliseLink(input)).toBe(expected);
  });
});

describe('isNoteLink', () => {
  it.each([
    ['note:3f2504e0-4f89-41d3-9a0c-0305e82c3301', true],
    ['note:abcdefgh', true],
    ['note:abcdefg', false],
    [`note:${'a'.repeat(64)}`, true],
    [`note:${'a'.repeat(65)}`, false],
    ['note:abc_defgh', false],
    ['NOTE:abcdefgh', false],
  ])('%s -> %s', (href, expected) => {
    expect(isNoteLink(href)).toBe(expected);
  });
});

describe('link interception', () => {
  let stop: (() => void) | undefined;
  afterEach(() => {
    stop?.();
    document.body.innerHTML = '';
  });

  function click(target: Element, init: MouseEventInit & { type?: string } = {}) {
    const event = new MouseEvent(init.type ?? 'click', { bubbles: true, cancelable: true, button: 0, ...init });
    target.dispatchEvent(event);
    return event;
  }

  it('cancels link clicks and opens the normalised URL outside', () => {
    const open = vi.fn();
    stop = installLinkInterception(document, open);
    // A download attribute alone lets nothing out: only the page's own blobs are downloads.
    document.body.innerHTML =
      '<p><a href="example.com/x"><b>deep</b></a><a href="javascript:alert(1)" download>js</a></p>';
    const [web, js] = Array.from(document.querySelectorAll('a'));
    expect(click(web.querySelector('b')!).defaultPrevented).toBe(true);
    expect(click(web, { type: 'auxclick', button: 1 }).defaultPrevented).toBe(true);
    expect(click(js).defaultPrevented).toBe(true); // cancelled, and nothing opened
    expect(open.mock.calls).toEqual([['https://example.com/x'], ['https://example.com/x']]);
  });

  it('lets note links, downloads of files the page made, right clicks and non-links through', () => {
    const open = vi.fn();
    stop = installLinkInterception(document, open);
    document.body.innerHTML =
      '<a id="note" href="note:3f2504e0-4f89-41d3-9a0c-0305e82c3301">n</a><a id="web" href="https://x.org">w</a><span id="plain">p</span>' +
      '<a id="made" href="blob:http://127.0.0.1/5d1c" download="sketch.svg">s</a>' +
      '<div contenteditable="true"><a id="edited" href="https://x.org">e</a></div>';
    expect(click(document.getElementById('note')!).defaultPrevented).toBe(false);
    expect(click(document.getElementById('made')!).defaultPrevented).toBe(false);
    expect(click(document.getElementById('edited')!).defaultPrevented).toBe(false);
    expect(click(document.getElementById('web')!, { type: 'auxclick', button: 2 }).defaultPrevented).toBe(false);
    expect(click(document.getElementById('plain')!).defaultPrevented).toBe(false);
    expect(open).not.toHaveBeenCalled();
  });

  it('runs before handlers of the page itself', () => {
    const open = vi.fn();
    stop = installLinkInterception(document, open);
    document.body.innerHTML = '<a href="https://x.org">w</a>';
    const anchor = document.querySelector('a')!;
    const pageHandler = vi.fn((e: Event) => e.defaultPrevented);
    anchor.addEventListener('click', pageHandler);
    click(anchor);
    expect(pageHandler).toHaveReturnedWith(true);
  });
});
