// The other device: seals and opens every sealed form with the web platform's WebCrypto, the
// way the page of another installation (or the share page) does, so the C++ tests can check
// that both sides read each other's bytes.
//   node webcrypto_peer.mjs seal          -> one JSON line of values sealed here
//   node webcrypto_peer.mjs open <file>   -> opens the values the C++ side sealed, one JSON line
import { readFileSync } from 'node:fs';

const subtle = globalThis.crypto.subtle;
const enc = new TextEncoder();
const dec = new TextDecoder();

// ---- the primitives, written from the format description -------------------------------
const b64urlEncode = (bytes) => {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
};
const b64urlDecode = (text) => {
  let s = text.replace(/-/g, '+').replace(/_/g, '/');
  while (s.length % 4) s += '=';
  return Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
};
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) { out.set(p, o); o += p.length; }
  return out;
};
const aesUse = ['encrypt', 'decrypt'];
const passphraseKey = async (pass, salt, iterations) => {
  const base = await subtle.importKey('raw', enc.encode(String(pass).normalize('NFKC')), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, { name: 'AES-GCM', length: 256 }, false, aesUse);
};
const labelKey = async (material, salt, info) => {
  const base = await subtle.importKey('raw', material, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt, info: enc.encode(info) }, base, { name: 'AES-GCM', length: 256 }, false, aesUse);
};
const rawKey = (bytes) => subtle.importKey('raw', bytes, 'AES-GCM', false, aesUse);
const gcm = (op, key, iv, aad, data) => subtle[op]({ name: 'AES-GCM', iv, additionalData: enc.encode(aad) }, key, data).then((b) => new Uint8Array(b));
const sealBytesPair = async (key, aad, bytes) => {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  return { iv: b64urlEncode(iv), ct: b64urlEncode(await gcm('encrypt', key, iv, aad, bytes)) };
};
const openBytesPair = (key, aad, pair) => gcm('decrypt', key, b64urlDecode(pair.iv), aad, b64urlDecode(pair.ct));
const sealJson = (key, aad, value) => sealBytesPair(key, aad, enc.encode(JSON.stringify(value)));
const openJson = async (key, aad, pair) => JSON.parse(dec.decode(await openBytesPair(key, aad, pair)));
const sealCompact = async (key, aad, bytes) => {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  return b64urlEncode(concat(iv, await gcm('encrypt', key, iv, aad, bytes)));
};
const openCompact = (key, aad, text) => {
  const raw = b64urlDecode(text);
  return gcm('decrypt', key, raw.subarray(0, 12), aad, raw.subarray(12));
};
const VERSIONED = /^e2e2\.(\d{1,6})\.([A-Za-z0-9_-]+)$/;
const NUMBERED = /^(\d{1,6})\.([A-Za-z0-9_-]+)$/;
const sealBlob = async (key, attId, keyId, scope, mime, content) => {
  const k = enc.encode(keyId), s = enc.encode(scope), m = enc.encode(mime);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = await gcm('encrypt', key, iv, `att|${attId}|${keyId}|${scope}`, concat(Uint8Array.of(m.length), m, content));
  return concat(enc.encode('VNE1'), Uint8Array.of(k.length), k, Uint8Array.of(s.length), s, iv, ct);
};
const parseBlob = (bytes) => {
  if (bytes.length < 20 || dec.decode(bytes.subarray(0, 4)) !== 'VNE1') return null;
  let o = 4;
  const kl = bytes[o++]; const keyId = dec.decode(bytes.subarray(o, o + kl)); o += kl;
  const sl = bytes[o++]; const scope = dec.decode(bytes.subarray(o, o + sl)); o += sl;
  return { keyId, scope, iv: bytes.subarray(o, o + 12), ct: bytes.subarray(o + 12) };
};
const openBlob = async (key, attId, bytes) => {
  const h = parseBlob(bytes);
  if (!h) throw new Error('not an encrypted blob');
  const pt = await gcm('decrypt', key, h.iv, `att|${attId}|${h.keyId}|${h.scope}`, h.ct);
  return { mime: dec.decode(pt.subarray(1, 1 + pt[0])), content: pt.subarray(1 + pt[0]) };
};
const curveAlg = (c) => (c === 'x25519' ? { name: 'X25519' } : { name: 'ECDH', namedCurve: 'P-256' });
const ecdhSecret = async (curve, pkcs8, raw) => {
  const priv = await subtle.importKey('pkcs8', pkcs8, curveAlg(curve), false, ['deriveBits']);
  const pub = await subtle.importKey('raw', raw, curveAlg(curve), false, []);
  return new Uint8Array(await subtle.deriveBits({ name: curveAlg(curve).name, public: pub }, priv, 256));
};
const newPair = async (curve) => {
  const kp = await subtle.generateKey(curveAlg(curve), true, ['deriveBits']);
  return {
    priv: b64urlEncode(new Uint8Array(await subtle.exportKey('pkcs8', kp.privateKey))),
    pub: b64urlEncode(new Uint8Array(await subtle.exportKey('raw', kp.publicKey))),
  };
};
const sha256 = async (bytes) => new Uint8Array(await subtle.digest('SHA-256', bytes));
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const keyFingerprint = async (p256, x25519) => {
  const h = hex((await sha256(enc.encode(`${p256}|${x25519 || ''}`))).subarray(0, 10));
  return h.match(/.{4}/g).join(' ');
};
const ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
const codeFromEntropy = (bytes) => {
  let acc = 0, bits = 0, out = '';
  for (const b of bytes) {
    acc = ((acc << 8) | b) & 0xffff; bits += 8;
    while (bits >= 5) { out += ALPHABET[(acc >> (bits - 5)) & 31]; bits -= 5; }
  }
  return out.match(/.{4}/g).join('-');
};
const normalizeRecoveryCode = (text) => {
  const bare = String(text).toUpperCase().replace(/[\s-]/g, '').replace(/[IL]/g, '1').replace(/O/g, '0').replace(/U/g, 'V');
  if (bare.length !== 32 || [...bare].some((c) => !ALPHABET.includes(c))) return null;
  return bare.match(/.{4}/g).join('-');
};

// ---- fixed inputs both sides share ------------------------------------------------------
const fixed = (n, start) => Uint8Array.from({ length: n }, (_, i) => (start + i * 7) & 255);
const material = fixed(32, 1);
const salt16 = fixed(16, 2);
const salt32 = fixed(32, 3);
const content = fixed(5000, 4);
const labels = [
  { info: 'vn-vault-kek-v1', salt: salt32 },
  { info: 'vn-e2e-v1:kp', salt: new Uint8Array(0) },
  { info: 'vn-e2e-v1:nb:notebook-1', salt: new Uint8Array(0) },
  { info: 'vn-ws-v1', salt: new Uint8Array(0) },
  { info: 'vn-share-v1', salt: new Uint8Array(0) },
];

async function sealAll() {
  const out = { passphrases: [], labels: [], compact: [], blobs: [], ecdh: [], fingerprints: [], recovery: {}, encodings: [] };
  for (const [pass, iterations] of [['correct horse', 1000], ['caf\u00e9', 1000], ['\ufb01re \u{1f511}', 1000]]) {
    const key = await passphraseKey(pass, salt16, iterations);
    out.passphrases.push({ pass, iterations, pair: await sealJson(key, 'vn-mk-v1', { pass, n: 1 }) });
  }
  for (const { info, salt } of labels) {
    const key = await labelKey(material, salt, info);
    out.labels.push({ info, salt: b64urlEncode(salt), pair: await sealJson(key, `ctx|${info}`, { info }) });
  }
  const recoveryCode = codeFromEntropy(fixed(20, 5));
  const recoveryKey = await labelKey(enc.encode(normalizeRecoveryCode(recoveryCode.toLowerCase())), salt16, 'vn-recovery-kek-v1');
  out.recovery.code = recoveryCode;
  out.recovery.pair = await sealBytesPair(recoveryKey, 'vn-mk-v1', material);

  const data = await labelKey(material, new Uint8Array(0), 'vn-ws-v1');
  out.compact.push({ form: 'compact', aad: 'vn13|live|doc|n1|3', text: await sealCompact(data, 'vn13|live|doc|n1|3', content.subarray(0, 77)) });
  out.compact.push({ form: 'versioned', aad: 'vn13|notebooks|nb1|ws1|42|name', text: `e2e2.42.${await sealCompact(data, 'vn13|notebooks|nb1|ws1|42|name', enc.encode('R\u00e9sum\u00e9s'))}` });
  out.compact.push({ form: 'numbered', aad: 'vn13|live|doc|n1|3', text: `3.${await sealCompact(data, 'vn13|live|doc|n1|3', content.subarray(0, 77))}` });
  for (const mime of ['', 'image/png', 'm'.repeat(255)]) {
    out.blobs.push({ att: `att-${mime.length}`, mime, blob: b64urlEncode(await sealBlob(data, `att-${mime.length}`, 'ws.42', 'ws1', mime, content)) });
  }
  for (const curve of ['p256', 'x25519']) {
    const a = await newPair(curve), b = await newPair(curve);
    const secret = await ecdhSecret(curve, b64urlDecode(a.priv), b64urlDecode(b.pub));
    out.ecdh.push({ curve, priv: a.priv, pub: b.pub, secret: b64urlEncode(secret) });
  }
  const p = await newPair('p256'), x = await newPair('x25519');
  out.fingerprints.push({ p256: p.pub, x25519: x.pub, fp: await keyFingerprint(p.pub, x.pub) });
  out.fingerprints.push({ p256: p.pub, x25519: '', fp: await keyFingerprint(p.pub) });
  out.signInSalt = b64urlEncode(await sha256(enc.encode('verdalis-signin-prf-v1')));
  const typed = ['0123 4567 89ab cdef ghjk mnpq rstu wxyz', 'O1I2-L3\u00a0\u0131\u017f-0000-0000-0000-0000-0000-0000',
    '\u00df\u00df0000000000000000000000000000', 'stra\u00dfe', '\ufeff0000000000000000000000000000000A', 'x'];
  out.recovery.normalized = typed.map((t) => ({ typed: t, normal: normalizeRecoveryCode(t) }));
  out.recovery.fromEntropy = [fixed(20, 0), fixed(20, 200)].map((e) => ({ entropy: b64urlEncode(e), code: codeFromEntropy(e) }));
  out.encodings = [0, 1, 2, 3, 31, 32, 33].map((n) => ({ bytes: hex(fixed(n, 250)), text: b64urlEncode(fixed(n, 250)) }));
  return out;
}

// Opens what the C++ side sealed; every answer goes back so the C++ test can compare.
async function openAll(input) {
  const results = [];
  const attempt = async (name, fn) => {
    try { results.push({ name, ok: true, value: await fn() }); } catch (e) { results.push({ name, ok: false, error: String(e) }); }
  };
  for (const c of input.passphrases) {
    await attempt(`passphrase ${c.pass}`, async () => openJson(await passphraseKey(c.pass, b64urlDecode(c.salt), c.iterations), 'vn-mk-v1', c.pair));
  }
  for (const c of input.labels) {
    await attempt(`label ${c.info}`, async () => openJson(await labelKey(b64urlDecode(c.material), b64urlDecode(c.salt), c.info), c.aad, c.pair));
  }
  const data = await rawKey(b64urlDecode(input.dataKey));
  for (const c of input.compact) {
    await attempt(`compact ${c.text.slice(0, 12)}`, async () => {
      const m = c.text.match(VERSIONED) || c.text.match(NUMBERED);
      return b64urlEncode(await openCompact(data, c.aad, m ? m[2] : c.text));
    });
  }
  for (const c of input.blobs) {
    await attempt(`blob ${c.att}`, async () => {
      const o = await openBlob(data, c.att, b64urlDecode(c.blob));
      return { mime: o.mime, content: b64urlEncode(o.content) };
    });
  }
  for (const c of input.ecdh) {
    await attempt(`ecdh ${c.curve}`, async () => b64urlEncode(await ecdhSecret(c.curve, b64urlDecode(c.priv), b64urlDecode(c.pub))));
  }
  return { results };
}

const [mode, file] = process.argv.slice(2);
if (mode === 'seal') {
  process.stdout.write(`${JSON.stringify(await sealAll())}\n`);
} else if (mode === 'open') {
  process.stdout.write(`${JSON.stringify(await openAll(JSON.parse(readFileSync(file, 'utf8'))))}\n`);
} else {
  process.stderr.write('usage: webcrypto_peer.mjs seal | open <file>\n');
  process.exit(2);
}
