// The page of another device, building a vault with the web platform's WebCrypto from the same
// fixed random bytes the C++ vault draws, so the test can check that both write the same record,
// envelopes and blob byte for byte, and that each opens what the other wrote.
//   node vault_peer.mjs build        -> one JSON line: {inputs, record, envelopes, blob}
//   node vault_peer.mjs open <file>  -> opens a record, envelopes and blob written by the C++ side
//
// Random bytes come from one stream, byte i being (SEED + 7 i) mod 256, drawn in the order the
// vault draws them:
//   set-up with a passphrase   master key 32, salt 16, IV 12, unlocker id 16, vault id 16
//   a recovery code            entropy 20, salt 16, IV 12, unlocker id 16
//   a passkey                  PRF salt 32 (when the ceremony starts), IV 12, unlocker id 16
//   the sign-in passkey        IV 12, unlocker id 16 (stored at the unlock after a hand-off)
//   the key pair               IV 12 (the pair itself is given)
//   each envelope or blob      IV 12
import { readFileSync } from 'node:fs';
import {
  b64urlDecode, b64urlEncode, codeFromEntropy, enc, hex, labelKey, newPair, normalizeRecoveryCode, openBlob, openJson,
  passphraseKey, sealBlob, sealBytesPair, sealJson, sha256,
} from './webcrypto_primitives.mjs';

export const FIXTURE = {
  seed: 11,
  userId: 'user-7',
  now: 1700000000000,
  iterations: 1000,
  passphrase: 'correct horse caf\u00e9',
  rpId: 'localhost',
  passkeyCredId: 'cGFzc2tleS0x',
  signInCredId: 'c2lnbi1pbi0x',
  notebookId: 'book-1',
};
const fixed = (n, start) => Uint8Array.from({ length: n }, (_, i) => (start + i * 7) & 255);
const passkeyPrf = fixed(32, 3);
const signInPrf = fixed(32, 5);
const blobContent = fixed(300, 9);

let next = FIXTURE.seed;
const draw = (n) => Uint8Array.from({ length: n }, () => { const b = next & 255; next += 7; return b; });
const uuid = () => {
  const b = draw(16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = hex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
};
// Every seal takes its IV from the stream: the primitives draw from crypto.getRandomValues.
const withIv = async (fn) => {
  const iv = draw(12);
  const original = crypto.getRandomValues.bind(crypto);
  crypto.getRandomValues = (a) => { a.set(iv); return a; };
  try { return await fn(); } finally { crypto.getRandomValues = original; }
};
// JSON with keys in sorted order at every level, as the C++ side writes it.
const sorted = (v) => (Array.isArray(v) ? v.map(sorted)
  : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v);
const created = new Date(FIXTURE.now).toISOString();

const unlocker = async (kind, kek, master, fields) => {
  const pair = await withIv(() => sealBytesPair(kek, 'vn-mk-v1', master));
  return { ...fields, kind, iv: pair.iv, ct: pair.ct, id: uuid(), created_at: created };
};
const personalKey = (master, kid) => labelKey(master, new Uint8Array(0), `vn-e2e-v1:${kid}`);

async function build() {
  // Set-up with a passphrase.
  const master = draw(32);
  const passSalt = draw(16);
  const passphrase = await unlocker('passphrase', await passphraseKey(FIXTURE.passphrase, passSalt, FIXTURE.iterations), master,
    { salt: b64urlEncode(passSalt), iter: FIXTURE.iterations });
  const record = { v: 1, vid: uuid(), created_at: created, unlockers: [passphrase] };
  // A recovery code.
  const code = codeFromEntropy(draw(20));
  const rcSalt = draw(16);
  record.unlockers.push(await unlocker('recovery', await labelKey(enc.encode(normalizeRecoveryCode(code)), rcSalt, 'vn-recovery-kek-v1'),
    master, { salt: b64urlEncode(rcSalt) }));
  record.rc_ever = false;
  record.rc_ok = false;
  // A passkey with PRF.
  const pkSalt = draw(32);
  record.unlockers.push(await unlocker('passkey', await labelKey(passkeyPrf, pkSalt, 'vn-vault-kek-v1'), master,
    { salt: b64urlEncode(pkSalt), rpId: FIXTURE.rpId, credId: FIXTURE.passkeyCredId, label: 'This device' }));
  // The passkey that signed the user in, handed over by the sign-in page.
  const signInSalt = await sha256(enc.encode('verdalis-signin-prf-v1'));
  record.unlockers.push(await unlocker('passkey', await labelKey(signInPrf, signInSalt, 'vn-vault-kek-v1'), master,
    { salt: b64urlEncode(signInSalt), rpId: FIXTURE.rpId, credId: FIXTURE.signInCredId, label: 'Sign-in passkey' }));
  // The key pair.
  const p256 = await newPair('p256');
  const x25519 = await newPair('x25519');
  const priv = await withIv(async () => sealJson(await personalKey(master, 'kp'), `vn-kp-v1|${FIXTURE.userId}`, sorted({ p256: p256.priv, x25519: x25519.priv })));
  record.kp = { v: 1, pub: { p256: p256.pub, x25519: x25519.pub }, iv: priv.iv, ct: priv.ct };
  // Envelopes and a blob.
  const body = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Sealed on the page' }] }] };
  const envelope = async (noteId, kid, title) => {
    const pair = await withIv(async () => sealJson(await personalKey(master, kid), `note|${noteId}|${kid}|${record.vid}`, sorted({ title, body })));
    return { enc: 1, v: 1, kid, by: FIXTURE.userId, vid: record.vid, iv: pair.iv, ct: pair.ct };
  };
  const envelopes = {
    note: await envelope('n-1', 'note', 'A locked note'),
    notebook: await envelope('n-2', `nb:${FIXTURE.notebookId}`, 'In an encrypted notebook'),
  };
  const blob = await withIv(async () => sealBlob(await personalKey(master, 'note'), 'a-1', 'note', record.vid, 'image/png', blobContent));
  return {
    inputs: {
      recoveryCode: code, passkeyPrf: b64urlEncode(passkeyPrf), signInPrf: b64urlEncode(signInPrf), body,
      keys: { p256Priv: p256.priv, p256Pub: p256.pub, x25519Priv: x25519.priv, x25519Pub: x25519.pub },
      blobContent: b64urlEncode(blobContent),
    },
    record: sorted(record), envelopes: sorted(envelopes), blob: b64urlEncode(blob),
  };
}

// Unwraps the master key with every unlocker (each must give the same key), then opens the key
// pair, the envelopes and the blob with it.
async function openAll(input) {
  const { record, envelopes, blob, secrets } = input;
  const masters = [];
  for (const u of record.unlockers) {
    const salt = b64urlDecode(u.salt);
    const kek = u.kind === 'passphrase' ? await passphraseKey(secrets.passphrase, salt, u.iter ?? 600000)
      : u.kind === 'recovery' ? await labelKey(enc.encode(normalizeRecoveryCode(secrets.recoveryCode)), salt, 'vn-recovery-kek-v1')
        : await labelKey(b64urlDecode(u.credId === secrets.signInCredId ? secrets.signInPrf : secrets.passkeyPrf), salt, 'vn-vault-kek-v1');
    const raw = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: b64urlDecode(u.iv), additionalData: enc.encode('vn-mk-v1') }, kek, b64urlDecode(u.ct));
    masters.push({ kind: u.kind, label: u.label ?? null, master: b64urlEncode(new Uint8Array(raw)) });
  }
  const master = b64urlDecode(masters[0].master);
  const kp = await openJson(await personalKey(master, 'kp'), `vn-kp-v1|${secrets.userId}`, record.kp);
  const opened = {};
  for (const [name, e] of Object.entries(envelopes)) {
    opened[name] = await openJson(await personalKey(master, e.kid), `note|${secrets.noteIds[name]}|${e.kid}|${e.vid}`, e);
  }
  const b = await openBlob(await personalKey(master, 'note'), 'a-1', b64urlDecode(blob));
  return { masters, kp: sorted(kp), opened, blob: { mime: b.mime, content: b64urlEncode(b.content) } };
}

const [mode, file] = process.argv.slice(2);
if (mode === 'build') {
  process.stdout.write(`${JSON.stringify(await build())}\n`);
} else if (mode === 'open') {
  process.stdout.write(`${JSON.stringify(await openAll(JSON.parse(readFileSync(file, 'utf8'))))}\n`);
} else {
  process.stderr.write('usage: vault_peer.mjs build | open <file>\n');
  process.exit(2);
}
