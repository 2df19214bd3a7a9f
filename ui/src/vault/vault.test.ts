import { describe, expect, it } from 'vitest';
import { HostError } from '../host/types';
import { lockedWriteText, vaultErrorText } from './errors';
import { fromKeyText, toKeyText, webAuthnEnvironment } from './webauthn';

const t = (key: string, vars?: Record<string, unknown>) => (vars ? `${key} ${JSON.stringify(vars)}` : key);

describe('the relying party of this page', () => {
  it.each([
    ['localhost', undefined, { supported: true, rpId: 'localhost', rpIds: ['localhost'] }],
    ['Notes.Example.com', 'example.com', { supported: true, rpId: 'example.com', rpIds: ['example.com', 'notes.example.com'] }],
    ['example.com', 'example.com', { supported: true, rpId: 'example.com', rpIds: ['example.com'] }],
    ['badexample.com', 'example.com', { supported: true, rpId: 'badexample.com', rpIds: ['badexample.com'] }],
    ['127.0.0.1', undefined, { supported: false, rpId: '', rpIds: [] }],
    ['[::1]', undefined, { supported: false, rpId: '', rpIds: [] }],
  ])('%s with domain %s', (host, domain, expected) => {
    expect(webAuthnEnvironment(host, domain, true)).toEqual(expected);
  });

  it('is unsupported where the browser has no passkeys', () => {
    expect(webAuthnEnvironment('localhost', undefined, false).supported).toBe(false);
  });
});

describe('key text', () => {
  it('round-trips bytes that need the url-safe letters, with or without padding', () => {
    const bytes = new Uint8Array([0xfb, 0xff, 0xbf, 0x00, 0x01]);
    expect(toKeyText(bytes)).toBe('-_-_AAE');
    expect(Array.from(fromKeyText('-_-_AAE'))).toEqual(Array.from(bytes));
    expect(Array.from(fromKeyText('-_-_AAE='))).toEqual(Array.from(bytes));
  });
});

describe('vault error texts', () => {
  it.each([
    [new HostError('x', 'wrong'), 'lock.errWrong'],
    [new HostError('x', 'no_prf'), 'lock.errNoPrf'],
    [new HostError('x', 'missing'), 'db.needsUpdate'],
    [Object.assign(new Error('denied'), { name: 'NotAllowedError' }), 'lock.errCancelled'],
    [Object.assign(new Error('known'), { name: 'InvalidStateError' }), 'lock.errExists'],
    [new HostError('x'.repeat(200), 'host'), `lock.errGeneric ${JSON.stringify({ msg: 'x'.repeat(140) })}`],
  ])('%s', (error, text) => {
    expect(vaultErrorText(error, t)).toBe(text);
  });

  it('tells a foreign seal from a locked vault on writes', () => {
    expect(lockedWriteText(new HostError('vault foreign', 'LOCKED', { reason: 'foreign', locked: true }), t)).toBe('lock.errForeign');
    expect(lockedWriteText(new HostError('vault locked', 'LOCKED', { reason: 'locked', locked: true }), t)).toBe('lock.writeLocked');
    expect(lockedWriteText(new HostError('nope', 'invalid'), t)).toBeNull();
  });
});
