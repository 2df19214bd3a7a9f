// The calendar in a real browser against `verdalis serve` signed in to the reference server:
// a repeating event made in the dialog, dragged to another day, resized, one occurrence
// deleted, with every write checked in the core; the grid's own styles load under the page's
// Content-Security-Policy. Screenshots in light, dark and Arabic.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join } from 'node:path';
import { openWindow, serveWithBackend, signInNewAccount } from './backend.mjs';
import { artifacts } from './verdalis.mjs';

const ctx = serveWithBackend();

// A bridge call from inside the page, as the page itself makes them.
const bridge = (page, op, ...args) =>
  page.evaluate(
    async ({ op, args }) => {
      const answer = await fetch('/__verdalis/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ op, args }),
      });
      return (await answer.json()).result;
    },
    { op, args },
  );

// Polls until the check holds (each try may ask the core), or fails after ten seconds.
async function until(check, what) {
  const end = Date.now() + 10000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 200));
  }
}

const addDays = (date, n) => new Date(Date.parse(`${date}T00:00:00Z`) + n * 86_400_000).toISOString().slice(0, 10);

async function dragBy(page, from, dx, dy) {
  const box = await from.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + Math.min(10, box.height / 2);
  await page.mouse.move(x, y);
  await page.mouse.down();
  // Several steps: the grid starts a drag only after the pointer travelled a little.
  await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 8 });
  await page.mouse.move(x + dx, y + dy, { steps: 8 });
  await page.mouse.up();
}

test('events made, dragged, resized and thinned out in the calendar', async () => {
  const window = await openWindow(ctx.browser, ctx.serve.url);
  const { page, problems } = window;
  const refused = [];
  page.on('console', (m) => /Content.Security.Policy/i.test(m.text()) && refused.push(m.text()));
  await signInNewAccount(ctx.browser, window);
  await page.getByTestId('list-count').waitFor();

  await page.getByRole('button', { name: 'Calendar', exact: true }).click();
  await page.getByRole('tab', { name: 'Week' }).click();
  const today = (await bridge(page, 'calendar.now')).slice(0, 10);
  await page.locator('.calendar-empty').waitFor();

  // A weekly event today, 10:00 to 11:00.
  await page.getByRole('button', { name: 'New event' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Title', { exact: true }).fill('Design review');
  await dialog.getByLabel('Start', { exact: true }).fill(`${today}T10:00`);
  await dialog.getByLabel('End', { exact: true }).fill(`${today}T11:00`);
  await dialog.getByLabel('Repeat', { exact: true }).selectOption('weekly');
  // No reminder: one due at once would replace the toasts this test reads.
  await dialog.getByLabel('Reminder', { exact: true }).selectOption('');
  await dialog.getByLabel('Location', { exact: true }).fill('Room 4');
  await page.screenshot({ path: join(artifacts, 'calendar-dialog.png') });
  await dialog.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('status').filter({ hasText: 'Event saved' }).waitFor();
  const entry = page.locator('.fc-timegrid-event', { hasText: 'Design review' });
  await entry.waitFor();
  const [made] = await bridge(page, 'calendar.listEvents');
  assert.equal(made.data.rrule, 'FREQ=WEEKLY');
  assert.equal(made.data.location, 'Room 4');
  assert.deepEqual(made.data.reminders, []);
  const local = async () => (await bridge(page, 'calendar.openEvent', made.id)).local;
  assert.deepEqual(await local(), { start: `${today}T10:00:00`, end: `${today}T11:00:00` });

  // One day over (back when today is the week's last column): the whole series moves.
  const next = (await page.locator(`.fc-timegrid-col[data-date="${addDays(today, 1)}"]`).count()) > 0;
  const target = addDays(today, next ? 1 : -1);
  const columnWidth = (await page.locator(`.fc-timegrid-col[data-date="${today}"]`).boundingBox()).width;
  await dragBy(page, entry, next ? columnWidth : -columnWidth, 0);
  await until(async () => (await local()).start === `${target}T10:00:00`, 'the series to move');

  // Its end pulled down by two half-hour slots.
  const slot = (await page.locator('.fc-timegrid-slot-lane').first().boundingBox()).height;
  const moved = page.locator('.fc-timegrid-event', { hasText: 'Design review' });
  await moved.hover();
  const resizer = moved.locator('.fc-event-resizer-end');
  await dragBy(page, resizer, 0, 2 * slot);
  await until(async () => (await local()).end === `${target}T12:00:00`, 'the event to end an hour later');

  // Next week's occurrence goes; the series stays.
  await page.keyboard.press('ArrowRight');
  const nextWeek = page.locator('.fc-timegrid-event', { hasText: 'Design review' });
  await nextWeek.click();
  await dialog.getByRole('button', { name: 'Delete this one' }).click();
  await dialog.getByRole('heading', { name: 'Delete just this occurrence?' }).waitFor();
  await dialog.getByRole('button', { name: 'Delete this one' }).click();
  await page.getByRole('status').filter({ hasText: 'Event deleted' }).waitFor();
  await nextWeek.waitFor({ state: 'detached' });
  const [kept] = await bridge(page, 'calendar.listEvents');
  assert.equal(kept.data.exdates.length, 1);
  assert.equal(kept.data.rrule, 'FREQ=WEEKLY');
  await page.keyboard.press('t');
  await page.locator('.fc-timegrid-event', { hasText: 'Design review' }).waitFor();

  // Our own export imported twice: the event made here had no UID of its own, so the first
  // import brings a copy under the UID the file gave it; the second adds nothing.
  await page.getByRole('button', { name: 'Import / export' }).click();
  const files = page.getByRole('dialog');
  const [saved] = await Promise.all([page.waitForEvent('download'), files.getByRole('button', { name: 'Download .ics' }).click()]);
  assert.match(saved.suggestedFilename(), /^verdalis-calendar-\d{4}-\d{2}-\d{2}\.ics$/);
  await page.getByRole('status').filter({ hasText: 'Exported 1 event' }).waitFor();
  const exported = await saved.path();
  for (const [toast, count] of [['Imported 1 events (0 already there, 0 skipped)', 2], ['Imported 0 events (1 already there, 0 skipped)', 2]]) {
    await files.getByTestId('ics-file').setInputFiles(exported);
    await page.getByRole('status').filter({ hasText: toast }).waitFor();
    assert.equal((await bridge(page, 'calendar.listEvents')).length, count);
  }
  await page.keyboard.press('Escape');
  await files.waitFor({ state: 'detached' });

  // The month in light, dark and Arabic.
  await page.getByRole('tab', { name: 'Month' }).click();
  await page.locator('.fc-daygrid-event', { hasText: 'Design review' }).first().waitFor();
  await page.screenshot({ path: join(artifacts, 'calendar-month-light.png') });
  // The theme button goes system -> light -> dark, and on back to system.
  const theme = page.getByTestId('theme-button');
  await theme.click();
  await theme.click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await page.screenshot({ path: join(artifacts, 'calendar-month-dark.png'), animations: 'disabled' });
  await theme.click();
  await page.getByRole('combobox', { name: 'Language' }).selectOption('ar');
  await page.waitForFunction(() => document.documentElement.dir === 'rtl');
  await page.locator('.fc-direction-rtl').waitFor();
  await page.screenshot({ path: join(artifacts, 'calendar-month-ar.png') });
  await page.getByRole('tab', { name: 'أسبوع' }).click();
  await page.screenshot({ path: join(artifacts, 'calendar-week-ar.png') });

  assert.deepEqual(refused, [], 'no style or script of the page is refused');
  assert.deepEqual(problems, []);
  await page.close();
});
