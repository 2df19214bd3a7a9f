// Which dictionary text explains a failed workspace or sharing call: "err." + the error's code.
// The backend names its refusals by code, sometimes only inside the message ("bad_name: ...").
import { HostError } from '../host/types';

export const ERROR_CODES = [
  'forbidden', 'already_member', 'bad_email', 'bad_role', 'too_many_invites', 'invite_not_found',
  'invite_expired', 'invite_used', 'invite_revoked', 'wrong_account', 'creator_is_owner', 'not_a_member',
  'bad_name', 'too_many_workspaces', 'notebook_only', 'notebook_locked', 'notebook_not_found', 'not_empty',
  'e2e_wait', 'attachment_unavailable', 'move_rejected', 'move_incomplete', 'needs_update', 'notebook_space',
  'not_found',
] as const;

/** Codes with a text of their own besides the backend's: no connection, anything else, locked. */
export const ERROR_KEYS = [...ERROR_CODES, 'network', 'generic', 'locked'].map((code) => `err.${code}`);

const NETWORK = /failed to fetch|networkerror|load failed|network request failed/i;
const PERMISSION = /permission denied|42501/i;

/** The code of a failed call: its own when known, else the first known one its message names. */
export function errorCode(error: unknown, online = true): string {
  const code = error instanceof HostError ? error.code : '';
  if (code === 'locked') return 'locked';
  if ((ERROR_CODES as readonly string[]).includes(code)) return code;
  const message = error instanceof Error ? error.message : String(error ?? '');
  const named = ERROR_CODES.find((known) => message.includes(known));
  if (named) return named;
  if (!online || code === 'network' || NETWORK.test(message)) return 'network';
  if (PERMISSION.test(message)) return 'forbidden';
  return 'generic';
}
