// The reference backend for end-to-end tests: a private PostgreSQL cluster (scripts/pg.sh) and a
// verdalis-server on loopback, both on free ports, both gone after the test file. Anything that
// does not start throws, so a test that needs them fails instead of passing without them.
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { exitOf, stop, tempProfile, waitForLine } from './verdalis.mjs';

const run = promisify(execFile);
const pgScript = resolve(import.meta.dirname, '../../scripts/pg.sh');

export const serverBin = process.env.VERDALIS_SERVER_BIN;

function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

/** Starts PostgreSQL and the server; `stop()` ends both and removes their files. */
export async function startBackend() {
  if (!serverBin) throw new Error('VERDALIS_SERVER_BIN must name the built verdalis-server (ctest sets it)');
  // pg.sh hands the folder to the cluster's own user, so it sits directly in the open temp
  // folder rather than inside one closed to that user.
  const folder = tempProfile();
  const pg = folder.dir;
  let server = null;
  const stopAll = async () => {
    if (server) await stop(server);
    await run(pgScript, ['stop', pg]).catch(() => undefined);
    folder.remove();
  };
  try {
    const { stdout } = await run(pgScript, ['start', pg, String(await freePort())], {
      env: { ...process.env, VERDALIS_PG_FAST: '1' },
    });
    const conninfo = stdout.trim().split('\n').pop();
    if (!conninfo?.startsWith('host=')) throw new Error(`pg.sh start printed no connection string: ${stdout}`);
    const anonKey = randomBytes(24).toString('base64url');
    server = spawn(serverBin, ['serve', '--port', '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: {
        ...process.env,
        VERDALIS_DATABASE_URL: conninfo,
        VERDALIS_JWT_SECRET: randomBytes(48).toString('base64url'),
        VERDALIS_ANON_KEY: anonKey,
      },
    });
    const ended = exitOf(server).then((status) => Promise.reject(new Error(`verdalis-server ended with ${status}`)));
    ended.catch(() => undefined); // only the race below cares, and only before it listens
    const line = await Promise.race([waitForLine(server.stdout, /listening on http:\/\//, 60000), ended]);
    server.stdout.resume(); // whatever it prints later must never fill the pipe and stall it
    const url = line.slice(line.indexOf('http://'));
    return { url, anonKey, stop: stopAll };
  } catch (e) {
    await stopAll();
    throw e;
  }
}

/** Points a profile at the backend, as a deployment's backend.json does. */
export function configureProfile(profileDir, backend) {
  writeFileSync(join(profileDir, 'backend.json'), JSON.stringify({ url: backend.url, anonKey: backend.anonKey, serviceOrigin: backend.url }));
}
