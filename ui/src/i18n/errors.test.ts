import { describe, expect, it } from 'vitest';
import { HostError } from '../host/types';
import { errorCode } from './errors';

describe('errorCode', () => {
  it.each([
    ['its own known code', new HostError('nope', 'too_many_invites'), true, 'too_many_invites'],
    ['a code only in the message', new HostError('bad_name: names must be 1-120 characters', 'P0001'), true, 'bad_name'],
    ['the longer name before the shorter', new Error('notebook_not_found: not synced'), true, 'notebook_not_found'],
    ['a locked vault', new HostError('the vault is locked', 'locked'), true, 'locked'],
    ['a failed fetch', new TypeError('Failed to fetch'), true, 'network'],
    ['no connection at all', new Error('whatever'), false, 'network'],
    ['a refusal by the database', new Error('permission denied for table notes'), true, 'forbidden'],
    ['anything else', new Error('disk I/O error'), true, 'generic'],
    ['not an error', 'text', true, 'generic'],
  ])('%s', (_what, error, online, code) => {
    expect(errorCode(error, online)).toBe(code);
  });
});
