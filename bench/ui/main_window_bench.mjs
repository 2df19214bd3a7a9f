// How the main window copes with a large profile, in a real browser against `verdalis serve`:
//   launch  - from opening the local mode to the note list painted;
//   search  - from a keystroke in the search field to the updated list;
//   board   - from choosing "Open tasks" to the tasks board painted (one note in five holds an
//             open task: 20,000 of 100,000), against choosing "All notes" in the same run;
//   tick    - from ticking a task on the board to the board showing one open task fewer.
// Usage: VERDALIS_BIN=build/release/host/verdalis node bench/ui/main_window_bench.mjs [notes]
// It borrows the end-to-end tests' helpers, and their playwright-core (npm install in tests/e2e).
import { launchChromium, startServe, stop, tempProfile } from '../../tests/e2e/verdalis.mjs';

const NOTES = Number(process.argv[2] ?? 100000);
const WORDS = 'alpha bravo cedar delta ember fjord garnet harbor iris juniper kelp lumen maple nectar onyx pepper quartz raven sorrel thistle umber violet willow xenon yarrow zinnia'.split(' ');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function openLocal(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
  await page.goto(url);
  const button = page.getByRole('button', { name: 'Use without an account' });
  await button.waitFor();
  const started = Date.now();
  await button.click();
  await page.locator('.note-card').first().waitFor({ timeout: 600000 });
  return { page, launchMs: Date.now() - started };
}

// Notes are written through the page's own bridge, many calls in flight at once.
async function seed(page, count) {
  return page.evaluate(
    async ({ count, words }) => {
      const call = async (op, args) => {
        const r = await fetch('/__verdalis/call', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ op, args }) });
        const answer = await r.json();
        if (!r.ok || !answer.ok) throw new Error(`${op}: ${r.status} ${JSON.stringify(answer)}`);
      };
      let next = 0;
      const pick = (i, k) => words[(i * 7 + k * 13) % words.length];
      const worker = async () => {
        while (next < count) {
          const i = next++;
          const title = `${pick(i, 1)} ${pick(i, 2)} ${i}`;
          const text = Array.from({ length: 40 }, (_, k) => pick(i + k, k)).join(' ');
          if (i % 5 === 0) {
            // An open task, dated on two notes in three (overdue, today or upcoming), else undated.
            const day = ['2020-01-01', new Date().toISOString().slice(0, 10), '2099-12-31', null][i % 4];
            const task = `${pick(i, 3)} ${pick(i, 4)}${day ? ` 📅 ${day}` : ''}`;
            const para = (t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] });
            const body = { type: 'doc', content: [para(text), { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: false }, content: [para(task)] }] }] };
            await call('repo.createNote', [{ title, body }]);
          } else {
            await call('repo.createNote', [{ title, body_text: text }]);
          }
        }
      };
      await Promise.all(Array.from({ length: 16 }, worker));
    },
    { count, words: WORDS },
  );
}

// Time from the key press to the list showing the new query's answer.
async function keystrokeMs(page, text) {
  await page.getByTestId('search').fill(text.slice(0, -1));
  await page.waitForTimeout(300);
  return page.evaluate(async (last) => {
    const input = document.querySelector('[data-testid="search"]');
    const count = document.querySelector('[data-testid="list-count"]');
    const before = count.textContent;
    const title = document.querySelector('[data-testid="list-title"]').textContent;
    const done = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now()));
      });
      observer.observe(document.querySelector('.list-column'), { subtree: true, childList: true, characterData: true });
    });
    const start = performance.now();
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, input.value + last);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const end = await Promise.race([done, new Promise((r) => setTimeout(() => r(NaN), 10000))]);
    return { ms: end - start, before, title };
  }, text.slice(-1));
}

const browser = await launchChromium();
const profile = tempProfile();
try {
  let serve = await startServe(profile.dir);
  let { page } = await openLocal(browser, serve.url);
  const seedStart = Date.now();
  await seed(page, NOTES);
  console.log(`seeded ${NOTES} notes in ${((Date.now() - seedStart) / 1000).toFixed(1)} s`);
  await page.close();
  await stop(serve.child);

  serve = await startServe(profile.dir);
  const opened = await openLocal(browser, serve.url);
  page = opened.page;
  console.log(`launch to list painted: ${opened.launchMs} ms (${NOTES} notes)`);

  const samples = [];
  for (const query of ['maple', 'quartz', 'in:x', 'zinn', 'willow 12']) {
    for (let i = 0; i < 3; i++) samples.push((await keystrokeMs(page, query)).ms);
  }
  console.log(`keystroke to updated list: median ${median(samples).toFixed(1)} ms, max ${Math.max(...samples).toFixed(1)} ms (target 50 ms)`);
  await page.getByTestId('search').fill('');

  // The "all" list against the board, each chosen from another view, alternately.
  const allMs = [];
  const boardMs = [];
  const choose = async (name, painted) => {
    await page.getByRole('button', { name: /^Pinned/ }).click();
    await page.getByTestId('list-title').filter({ hasText: 'Pinned' }).waitFor();
    const started = Date.now();
    await page.getByRole('button', { name }).click();
    await page.locator(painted).first().waitFor({ timeout: 120000 });
    return Date.now() - started;
  };
  for (let i = 0; i < 5; i++) {
    allMs.push(await choose(/^All notes/, '.note-card'));
    boardMs.push(await choose(/^Open tasks/, '[data-testid="task-row"]'));
  }
  console.log(`"All notes" shown: median ${median(allMs)} ms; tasks board shown: median ${median(boardMs)} ms; board / all = ${(median(boardMs) / median(allMs)).toFixed(2)} (aim at most 2)`);

  // Ticking: from the click to the header counting one open task fewer.
  const tickMs = [];
  for (let i = 0; i < 5; i++) {
    const count = page.locator('.tasks-head .list-count');
    const before = await count.textContent();
    const started = Date.now();
    await page.locator('[data-testid="task-row"] input[type="checkbox"]:not(:checked)').first().click();
    await page.waitForFunction((b) => document.querySelector('.tasks-head .list-count')?.textContent !== b, before, { timeout: 120000 });
    tickMs.push(Date.now() - started);
  }
  console.log(`tick a task on the board: median ${median(tickMs)} ms; tick / all = ${(median(tickMs) / median(allMs)).toFixed(2)}`);
  await page.close();
  await stop(serve.child);
} finally {
  await browser.close();
  profile.remove();
}
