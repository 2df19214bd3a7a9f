// The other device: seals and opens every sealed form with the web platform's WebCrypto, the
// way the page of another installation (or the share page) does, so the C++ tests can check
// that both sides read each other's bytes.
//   node webcrypto_peer.mjs seal          -> one JSON line of values sealed here
//   node webcrypto_peer.mjs open <file>   -> opens the values the C++ side sealed, one JSON line
import { readFileSync } from 'node:fs';
import {
  enc, b64urlEncode, b64urlDecode, passphraseKey, labelKey, rawKey, sealBytesPair, sealJson, openJson, sealCompact, openCompact, VERSIONED, NUMBERED, sealBlob, openBlob, ecdhSecret, newPair, sha256, hex, keyFingerprint, codeFromEntropy, normalizeRecoveryCode,
} from './webcrypto_primitives.mjs';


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
