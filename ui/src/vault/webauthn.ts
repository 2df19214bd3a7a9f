// Passkeys run in the page; the core prepares each ceremony (salts, user id, the credentials to
// exclude or offer) and checks the answer. This adapter turns those inputs into WebAuthn calls
// with fixed parameters and hands back only the credential id and the PRF output.
import type { PasskeyAnswer, PasskeyCreated, PasskeyCreation, PasskeyRequest, WebAuthnEnvironment } from '../host/contract.gen';

const TIMEOUT_MS = 120_000;

/** Bytes from standard base64 (what crosses the bridge). */
export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function toBase64(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let bin = '';
  for (const b of view) bin += String.fromCharCode(b);
  return btoa(bin);
}

/** Key text: base64url without padding (decoding takes either). */
export function fromKeyText(text: string): Uint8Array<ArrayBuffer> {
  const std = text.replace(/-/g, '+').replace(/_/g, '/');
  return fromBase64(std + '='.repeat((4 - (std.length % 4)) % 4));
}

export function toKeyText(bytes: ArrayBuffer | Uint8Array): string {
  return toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function isIpAddress(host: string): boolean {
  return /^\d{1,3}(\.\d{1,3}){3}$/.test(host) || host.includes(':') || host.startsWith('[');
}

/**
 * Where this page's passkeys belong. The service's registrable domain (a deployment setting) and
 * its subdomains share that domain; any other host is its own relying party. WebAuthn refuses
 * IP addresses as relying-party ids, so there passkeys count as unsupported.
 */
export function webAuthnEnvironment(hostname: string, registrableDomain: string | undefined, available: boolean): WebAuthnEnvironment {
  const host = hostname.toLowerCase();
  const domain = registrableDomain?.toLowerCase().replace(/^\.+/, '');
  const rpId = domain && (host === domain || host.endsWith('.' + domain)) ? domain : host;
  const supported = available && host !== '' && !isIpAddress(host);
  const rpIds = Array.from(new Set([rpId, host]));
  return { supported, rpId: supported ? rpId : '', rpIds: supported ? rpIds : [] };
}

/** Whether the browser offers passkeys at all (credential creation and assertion). */
export function platformHasPasskeys(win: Window): boolean {
  const withCredentials = win as Window & { PublicKeyCredential?: unknown };
  return typeof withCredentials.PublicKeyCredential === 'function' && typeof win.navigator.credentials?.create === 'function';
}

function random32(): Uint8Array<ArrayBuffer> {
  return crypto.getRandomValues(new Uint8Array(32));
}

interface PrfResults {
  prf?: { enabled?: boolean; results?: { first?: ArrayBuffer } };
}

function prfOf(credential: PublicKeyCredential): { output: ArrayBuffer | undefined; disabled: boolean } {
  const ext = credential.getClientExtensionResults() as PrfResults;
  return { output: ext.prf?.results?.first, disabled: ext.prf?.enabled === false };
}

/** Creates a credential for the core's creation inputs. */
export async function createPasskey(creation: PasskeyCreation, label: string, credentials: CredentialsContainer = navigator.credentials): Promise<PasskeyCreated> {
  const salt = fromBase64(creation.salt);
  const created = (await credentials.create({
    publicKey: {
      challenge: random32(),
      rp: { id: creation.rpId, name: creation.rpName },
      user: { id: fromBase64(creation.userId), name: creation.userName, displayName: creation.displayName },
      pubKeyCredParams: [
        { type: 'public-key', alg: -7 },
        { type: 'public-key', alg: -257 },
      ],
      authenticatorSelection: { residentKey: 'discouraged', userVerification: 'required' },
      excludeCredentials: creation.exclude.map((id) => ({ type: 'public-key' as const, id: fromKeyText(id) })),
      timeout: TIMEOUT_MS,
      extensions: { prf: { eval: { first: salt } } } as AuthenticationExtensionsClientInputs,
    },
  })) as PublicKeyCredential | null;
  if (!created) throw Object.assign(new Error('The passkey request was cancelled.'), { name: 'NotAllowedError' });
  const credId = toKeyText(created.rawId);
  const { output, disabled } = prfOf(created);
  let prf = output ? toBase64(output) : null;
  // Some authenticators evaluate the PRF only on assertion: ask once more for this credential.
  if (!prf && !disabled) {
    try {
      prf = (await getPasskey({ rpId: creation.rpId, creds: [{ credId, salt: creation.salt }] }, credentials)).prf;
    } catch {
      prf = null;
    }
  }
  return { ticket: creation.ticket, credId, prf, label };
}

/** An assertion offering every candidate with its own PRF input. */
export async function getPasskey(request: PasskeyRequest, credentials: CredentialsContainer = navigator.credentials): Promise<PasskeyAnswer> {
  const evalByCredential: Record<string, { first: Uint8Array<ArrayBuffer> }> = {};
  for (const c of request.creds) evalByCredential[c.credId] = { first: fromBase64(c.salt) };
  const got = (await credentials.get({
    publicKey: {
      challenge: random32(),
      rpId: request.rpId,
      allowCredentials: request.creds.map((c) => ({ type: 'public-key' as const, id: fromKeyText(c.credId) })),
      userVerification: 'required',
      timeout: TIMEOUT_MS,
      extensions: { prf: { evalByCredential } } as AuthenticationExtensionsClientInputs,
    },
  })) as PublicKeyCredential | null;
  if (!got) throw Object.assign(new Error('The passkey request was cancelled.'), { name: 'NotAllowedError' });
  const { output } = prfOf(got);
  return { rpId: request.rpId, credId: toKeyText(got.rawId), prf: output ? toBase64(output) : null };
}
