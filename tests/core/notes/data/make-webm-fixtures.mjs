// Remakes the recorded WebM fixtures of the duration repair's tests (run from tests/e2e, whose
// playwright-core drives Debian's chromium; ffmpeg and mkvmerge come from Debian's packages):
//   cd tests/e2e && node ../core/notes/data/make-webm-fixtures.mjs
// - recorder-chromium.webm: Chromium's own MediaRecorder on its fake audio device, as a page
//   records a voice note (Opus, 500 ms slices), with no Duration and a Segment of unknown size;
// - ffmpeg-pipe.webm: ffmpeg writing WebM to a pipe (no Duration; a SeekHead before Info);
// - mkvmerge-duration.webm: that file remuxed by mkvmerge without cues (a Duration already, a
//   known Segment size, a SeekHead naming Tags after Info, a timestamp scale of 20,832 ns).
// The recorded milliseconds of each go into webm-fixtures.json.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

// playwright-core is the end-to-end tests' package: found from the folder this runs in.
const { chromium } = createRequire(join(process.cwd(), 'package.json'))('playwright-core');
const here = dirname(fileURLToPath(import.meta.url));
const out = (name) => join(here, name);

const server = createServer((_, res) => res.end('<!doctype html><title>rec</title>'));
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
});
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);
const recorded = await page.evaluate(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, sampleRate: 48000, echoCancellation: false } });
  const recorder = new MediaRecorder(stream, { mimeType: 'audio/webm;codecs=opus', audioBitsPerSecond: 48000 });
  const parts = [];
  recorder.ondataavailable = (e) => e.data.size && parts.push(e.data);
  const stopped = new Promise((done) => (recorder.onstop = done));
  recorder.start(500);
  const began = performance.now();
  await new Promise((done) => setTimeout(done, 1700));
  recorder.stop();
  const ms = Math.round(performance.now() - began);
  await stopped;
  stream.getTracks().forEach((t) => t.stop());
  const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
  return { ms, bytes: Array.from(bytes) };
});
await browser.close();
server.close();
writeFileSync(out('recorder-chromium.webm'), Uint8Array.from(recorded.bytes));

execFileSync('sh', ['-c', `ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -ac 1 -c:a libopus -b:a 32k -f webm pipe:1 > '${out('ffmpeg-pipe.webm')}'`]);
execFileSync('mkvmerge', ['-q', '--webm', '--cues', '0:none', '--disable-track-statistics-tags', '-o', out('mkvmerge-duration.webm'), out('ffmpeg-pipe.webm')]);
writeFileSync(
  out('webm-fixtures.json'),
  `${JSON.stringify({ 'recorder-chromium.webm': recorded.ms, 'ffmpeg-pipe.webm': 1500, 'mkvmerge-duration.webm': 2345 }, null, 2)}\n`,
);
