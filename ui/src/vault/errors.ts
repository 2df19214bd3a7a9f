// One mapping from a vault failure to the text the screens show: the error's code, else the
// platform error's name (WebAuthn's refusals), else a generic text with the message.
import type { Translate } from '../i18n/i18n';

const byCode: Record<string, string> = {
  NotAllowedError: 'lock.errCancelled',
  AbortError: 'lock.errCancelled',
  InvalidStateError: 'lock.errExists',
  wrong: 'lock.errWrong',
  weak: 'lock.errWeak',
  no_prf: 'lock.errNoPrf',
  no_webauthn: 'lock.errNoWebauthn',
  no_passkey_here: 'lock.errNoPasskeyHere',
  conflict: 'lock.errConflict',
  last: 'lock.errLast',
  missing: 'db.needsUpdate',
};

export function vaultErrorText(error: unknown, t: Translate): string {
  const e = (error ?? {}) as { code?: unknown; name?: unknown; message?: unknown };
  const code = typeof e.code === 'string' && e.code !== 'host' ? e.code : undefined;
  const key = (code && byCode[code]) ?? (typeof e.name === 'string' ? byCode[e.name] : undefined);
  if (key) return t(key);
  const message = typeof e.message === 'string' ? e.message : String(error);
  return t('lock.errGeneric', { msg: message.slice(0, 140) });
}

/** The text of a refused note write: another member's seal, or a vault that must be unlocked. */
export function lockedWriteText(error: unknown, t: Translate): string | null {
  const e = (error ?? {}) as { code?: unknown; details?: { reason?: unknown }; reason?: unknown };
  if (e.code !== 'LOCKED') return null;
  const reason = e.details?.reason ?? e.reason;
  return t(reason === 'foreign' ? 'lock.errForeign' : 'lock.writeLocked');
}
