#!/usr/bin/env node
// Turns the bridge contract (bridge/*.json) into the page's TypeScript types:
// ui/src/host/contract.gen.ts. Run by the page's prebuild and pretest scripts.
// Usage: node tools/gen-bridge-types.mjs [bridge folder] [output file]
import { existsSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const bridgeDir = process.argv[2] ?? join(root, 'bridge');
const outFile = process.argv[3] ?? join(root, 'ui', 'src', 'host', 'contract.gen.ts');

function fail(message) {
  console.error(`gen-bridge-types: ${message}`);
  process.exit(1);
}

const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const types = new Map();
const operations = new Map();
const events = new Map();
const namespaces = {};

for (const file of readdirSync(bridgeDir).filter((f) => f.endsWith('.json')).sort()) {
  const where = `bridge/${file}`;
  let contract;
  try {
    contract = JSON.parse(readFileSync(join(bridgeDir, file), 'utf8'));
  } catch (e) {
    fail(`${where}: ${e.message}`);
  }
  const namespace = file.replace(/\.json$/, '');
  namespaces[namespace] = [];
  for (const [name, type] of Object.entries(contract.types ?? {})) {
    if (!IDENT.test(name)) fail(`${where}: type name ${JSON.stringify(name)} is not an identifier`);
    if (types.has(name)) fail(`${where}: type ${name} is also declared in ${types.get(name).where}`);
    types.set(name, { type, where });
  }
  for (const [name, op] of Object.entries(contract.operations ?? {})) {
    if (operations.has(name)) fail(`${where}: operation ${name} is also declared in ${operations.get(name).where}`);
    if (!Array.isArray(op.args) || typeof op.result !== 'string') fail(`${where}: operation ${name} needs args and result`);
    operations.set(name, { ...op, where });
    namespaces[namespace].push(name);
  }
  for (const [name, payload] of Object.entries(contract.events ?? {})) {
    if (events.has(name)) fail(`${where}: event ${name} is also declared in ${events.get(name).where}`);
    events.set(name, { payload, where });
  }
}

const q = (s) => JSON.stringify(s);
const lines = [
  '// Generated from bridge/*.json by tools/gen-bridge-types.mjs. Do not edit.',
  '/* eslint-disable */',
  '',
];
for (const [name, { type }] of types) lines.push(`export type ${name} = ${type};`);
lines.push('', '/** Every bridge operation: its positional arguments and its result. */');
lines.push('export interface BridgeOperations {');
for (const [name, op] of operations) {
  const args = op.args.map(([argName, argType]) => `${argName}: ${argType}`).join(', ');
  lines.push(`  ${q(name)}: { args: [${args}]; result: ${op.result} };`);
}
lines.push('}', '', '/** Every event from the host: its payload. */', 'export interface BridgeEvents {');
for (const [name, { payload }] of events) lines.push(`  ${q(name)}: ${payload};`);
lines.push('}', '');
lines.push('/** Operation names per contract file (host, core, ...). */');
lines.push(`export const operationsByNamespace = ${JSON.stringify(namespaces, null, 2)} as const;`);
lines.push('');
const text = lines.join('\n');

if (!existsSync(outFile) || readFileSync(outFile, 'utf8') !== text) {
  // Several builds may run this at once: write aside, then rename over.
  const tmp = `${outFile}.${process.pid}.tmp`;
  writeFileSync(tmp, text);
  renameSync(tmp, outFile);
}
