// Another implementation of the backup file, on the web platform's WebCrypto (Node's), written
// from the file layout alone:
//   node backup_peer.mjs seal <payload file> <passphrase> <out file> [iterations]
//   node backup_peer.mjs open <backup file> <passphrase>   -> prints the payload's hex SHA-256
import { readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';

const subtle = globalThis.crypto.subtle;

async function keyFor(pass, salt, iterations) {
  const material = await subtle.importKey('raw', new TextEncoder().encode(pass.normalize('NFKC')), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, material,
    { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

const [mode, file, pass, out, iters] = process.argv.slice(2);
if (mode === 'seal') {
  const payload = readFileSync(file);
  const iterations = Number(iters || 600000);
  const header = new Uint8Array(37);
  header.set(new TextEncoder().encode('VDBK'), 0);
  header[4] = 1;
  new DataView(header.buffer).setUint32(5, iterations, false);
  globalThis.crypto.getRandomValues(header.subarray(9, 37));
  const key = await keyFor(pass, header.subarray(9, 25), iterations);
  const sealed = await subtle.encrypt({ name: 'AES-GCM', iv: header.subarray(25, 37), additionalData: header.subarray(0, 9) }, key, payload);
  writeFileSync(out, Buffer.concat([header, new Uint8Array(sealed)]));
} else if (mode === 'open') {
  const data = new Uint8Array(readFileSync(file));
  const iterations = new DataView(data.buffer, data.byteOffset).getUint32(5, false);
  const key = await keyFor(pass, data.subarray(9, 25), iterations);
  const plain = await subtle.decrypt({ name: 'AES-GCM', iv: data.subarray(25, 37), additionalData: data.subarray(0, 9) }, key, data.subarray(37));
  console.log(createHash('sha256').update(new Uint8Array(plain)).digest('hex'));
} else {
  process.exit(2);
}
