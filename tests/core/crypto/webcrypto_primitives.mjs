// The web platform's cryptography (Node's WebCrypto) written from the format descriptions, for
// the peer scripts that play the page of another device in the C++ tests.
export const subtle = globalThis.crypto.subtle;
export const enc = new TextEncoder();
export const dec = new TextDecoder();

export const b64urlEncode = (bytes) => {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
};
export const b64urlDecode = (text) => {
  let s = text.replace(/-/g, '+').replace(/_/g, '/');
  while (s.length % 4) s += '=';
  return Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
};
export const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) { out.set(p, o); o += p.length; }
  return out;
};
export const aesUse = ['encrypt', 'decrypt'];
export const passphraseKey = async (pass, salt, iterations) => {
  const base = await subtle.importKey('raw', enc.encode(String(pass).normalize('NFKC')), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, { name: 'AES-GCM', length: 256 }, false, aesUse);
};
export const labelKey = async (material, salt, info) => {
  const base = await subtle.importKey('raw', material, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt, info: enc.encode(info) }, base, { name: 'AES-GCM', length: 256 }, false, aesUse);
};
export const rawKey = (bytes) => subtle.importKey('raw', bytes, 'AES-GCM', false, aesUse);
export const gcm = (op, key, iv, aad, data) => subtle[op]({ name: 'AES-GCM', iv, additionalData: enc.encode(aad) }, key, data).then((b) => new Uint8Array(b));
export const sealBytesPair = async (key, aad, bytes) => {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  return { iv: b64urlEncode(iv), ct: b64urlEncode(await gcm('encrypt', key, iv, aad, bytes)) };
};
export const openBytesPair = (key, aad, pair) => gcm('decrypt', key, b64urlDecode(pair.iv), aad, b64urlDecode(pair.ct));
export const sealJson = (key, aad, value) => sealBytesPair(key, aad, enc.encode(JSON.stringify(value)));
export const openJson = async (key, aad, pair) => JSON.parse(dec.decode(await openBytesPair(key, aad, pair)));
export const sealCompact = async (key, aad, bytes) => {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  return b64urlEncode(concat(iv, await gcm('encrypt', key, iv, aad, bytes)));
};
export const openCompact = (key, aad, text) => {
  const raw = b64urlDecode(text);
  return gcm('decrypt', key, raw.subarray(0, 12), aad, raw.subarray(12));
};
export const VERSIONED = /^e2e2\.(\d{1,6})\.([A-Za-z0-9_-]+)$/;
export const NUMBERED = /^(\d{1,6})\.([A-Za-z0-9_-]+)$/;
export const sealBlob = async (key, attId, keyId, scope, mime, content) => {
  const k = enc.encode(keyId), s = enc.encode(scope), m = enc.encode(mime);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = await gcm('encrypt', key, iv, `att|${attId}|${keyId}|${scope}`, concat(Uint8Array.of(m.length), m, content));
  return concat(enc.encode('VNE1'), Uint8Array.of(k.length), k, Uint8Array.of(s.length), s, iv, ct);
};
export const parseBlob = (bytes) => {
  if (bytes.length < 20 || dec.decode(bytes.subarray(0, 4)) !== 'VNE1') return null;
  let o = 4;
  const kl = bytes[o++]; const keyId = dec.decode(bytes.subarray(o, o + kl)); o += kl;
  const sl = bytes[o++]; const scope = dec.decode(bytes.subarray(o, o + sl)); o += sl;
  return { keyId, scope, iv: bytes.subarray(o, o + 12), ct: bytes.subarray(o + 12) };
};
export const openBlob = async (key, attId, bytes) => {
  const h = parseBlob(bytes);
  if (!h) throw new Error('not an encrypted blob');
  const pt = await gcm('decrypt', key, h.iv, `att|${attId}|${h.keyId}|${h.scope}`, h.ct);
  return { mime: dec.decode(pt.subarray(1, 1 + pt[0])), content: pt.subarray(1 + pt[0]) };
};
export const curveAlg = (c) => (c === 'x25519' ? { name: 'X25519' } : { name: 'ECDH', namedCurve: 'P-256' });
export const ecdhSecret = async (curve, pkcs8, raw) => {
  const priv = await subtle.importKey('pkcs8', pkcs8, curveAlg(curve), false, ['deriveBits']);
  const pub = await subtle.importKey('raw', raw, curveAlg(curve), false, []);
  return new Uint8Array(await subtle.deriveBits({ name: curveAlg(curve).name, public: pub }, priv, 256));
};
export const newPair = async (curve) => {
  const kp = await subtle.generateKey(curveAlg(curve), true, ['deriveBits']);
  return {
    priv: b64urlEncode(new Uint8Array(await subtle.exportKey('pkcs8', kp.privateKey))),
    pub: b64urlEncode(new Uint8Array(await subtle.exportKey('raw', kp.publicKey))),
  };
};
export const sha256 = async (bytes) => new Uint8Array(await subtle.digest('SHA-256', bytes));
export const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
export const keyFingerprint = async (p256, x25519) => {
  const h = hex((await sha256(enc.encode(`${p256}|${x25519 || ''}`))).subarray(0, 10));
  return h.match(/.{4}/g).join(' ');
};
export const ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const codeFromEntropy = (bytes) => {
  let acc = 0, bits = 0, out = '';
  for (const b of bytes) {
    acc = ((acc << 8) | b) & 0xffff; bits += 8;
    while (bits >= 5) { out += ALPHABET[(acc >> (bits - 5)) & 31]; bits -= 5; }
  }
  return out.match(/.{4}/g).join('-');
};
export const normalizeRecoveryCode = (text) => {
  const bare = String(text).toUpperCase().replace(/[\s-]/g, '').replace(/[IL]/g, '1').replace(/O/g, '0').replace(/U/g, 'V');
  if (bare.length !== 32 || [...bare].some((c) => !ALPHABET.includes(c))) return null;
  return bare.match(/.{4}/g).join('-');
};
