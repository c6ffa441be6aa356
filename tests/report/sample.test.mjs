// A small made-up journal as people would read it: the page is valid
// HTML5, shows every entry under its day, the calendar and the open todos,
// fetches and runs nothing, has a dark and a print look, and leaves a
// screenshot in the build directory (docs/report-sample.png is one).
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Journal, launchBrowser, openPage, outputDir, validationErrors } from './harness.mjs';

// The page is read in Berlin (UTC+2 in these weeks): the entry at 23:30 UTC
// on the 12th belongs to the 13th.
const ZONE = 'Europe/Berlin';
const ENTRIES = [
  { kind: 'migration', summary: 'Moved note storage from JSON files to SQLite',
    occurred_at: '2026-09-14T09:10:00+02:00', timezone: 'Europe/Berlin', tags: ['storage'],
    details: 'Every note now lives in one database file.\n\n' +
             '| notes | before | after |\n|---|--:|--:|\n| 1,000 | 2.1 s | 0.04 s |\n' +
             '| 10,000 | 24 s | 0.3 s |' },
  { kind: 'decision', summary: 'Sync stays opt-in',
    occurred_at: '2026-09-21T14:00:00-04:00', timezone: 'America/New_York', tags: ['sync', 'privacy'],
    details: 'Nothing leaves the device unless the user turns sync on. ~~Default on~~ was rejected.',
    source_ref: 'https://example.com/inkwell/discussions/31' },
  { kind: 'blocker', summary: 'Search index corrupted after an interrupted upgrade',
    occurred_at: '2026-09-29T08:45:00+02:00', timezone: 'Europe/Berlin', tags: ['search'],
    details: 'Reproduced by killing the app during `reindex`:\n\n```\nError: malformed index page 412\n```' },
  { kind: 'milestone', summary: 'Search index rebuilds itself after a crash',
    occurred_at: '2026-10-01T16:20:00+02:00', timezone: 'Europe/Berlin', tags: ['search'],
    source_ref: 'commit:7c1e9a2' },
  { kind: 'milestone', summary: 'Markdown preview renders tables and task lists',
    occurred_at: '2026-10-05T11:00:00+02:00', timezone: 'Europe/Berlin', tags: ['editor', 'ux'],
    details: '- tables with alignment\n- strikethrough\n- links such as www.example.com' },
  { kind: 'deployment', summary: 'Beta 0.9 on the staging server',
    occurred_at: '2026-10-06T10:00:00+02:00', timezone: 'Europe/Berlin', tags: ['beta'] },
  { kind: 'deployment', summary: 'Beta 0.9 for the first 50 testers',
    occurred_at: '2026-10-06T17:30:00+02:00', timezone: 'Europe/Berlin', tags: ['beta'],
    source_ref: 'https://example.com/inkwell/releases/0.9.0-beta' },
  { kind: 'blocker', summary: 'Testers on older phones cannot open large notebooks',
    occurred_at: '2026-10-08T09:15:00+07:00', timezone: 'Asia/Bangkok', tags: ['performance'],
    details: 'Notebooks over **5,000 notes** take more than 30 s to open.' },
  { kind: 'decision', summary: 'Load notebooks page by page instead of all at once',
    occurred_at: '2026-10-09T13:40:00+02:00', timezone: 'Europe/Berlin',
    tags: ['performance'], source_ref: 'https://example.com/inkwell/pull/88' },
  { kind: 'milestone', summary: 'Large notebooks open in under a second',
    occurred_at: '2026-10-12T23:30:00Z', timezone: 'UTC', tags: ['performance'] },
  { kind: 'release', summary: 'Released Inkwell 1.0',
    occurred_at: '2026-10-15T12:00:00+02:00', timezone: 'Europe/Berlin', tags: ['release'],
    details: '## Highlights\n\n1. Offline first\n2. Opt-in sync\n3. Fast search',
    source_ref: 'https://example.com/inkwell/releases/1.0.0' },
  { kind: 'deployment', summary: 'Inkwell 1.0 in the app stores',
    occurred_at: '2026-10-16T08:00:00+02:00', timezone: 'Europe/Berlin', tags: ['release'] },
];
// Newest day first, and the summaries of each day newest first.
const DAYS = [
  ['2026-10-16', ['Inkwell 1.0 in the app stores']],
  ['2026-10-15', ['Released Inkwell 1.0']],
  ['2026-10-13', ['Large notebooks open in under a second']],
  ['2026-10-09', ['Load notebooks page by page instead of all at once']],
  ['2026-10-08', ['Testers on older phones cannot open large notebooks']],
  ['2026-10-06', ['Beta 0.9 for the first 50 testers', 'Beta 0.9 on the staging server']],
  ['2026-10-05', ['Markdown preview renders tables and task lists']],
  ['2026-10-01', ['Search index rebuilds itself after a crash']],
  ['2026-09-29', ['Search index corrupted after an interrupted upgrade']],
  ['2026-09-21', ['Sync stays opt-in']],
  ['2026-09-14', ['Moved note storage from JSON files to SQLite']],
];
const OPEN_TODOS = ['Write the 1.1 release notes', 'Profile sync on slow networks',
                    'Ask testers about the new search'];

let journal;
let browser;
let path;

before(async () => {
  journal = new Journal();
  for (const entry of ENTRIES) journal.add(entry);
  for (const title of [...OPEN_TODOS].reverse()) journal.todo(['add', '--no-project', title]);
  const done = journal.todo(['add', '--no-project', 'Pick a name for the app']);
  journal.todo(['done', done]);
  path = journal.report('sample.html', ['--timezone', ZONE]);
  browser = await launchBrowser(journal);
});

after(async () => {
  await browser?.close();
  journal?.remove();
});

test('the page is valid HTML5', async () => {
  assert.deepEqual(await validationErrors(path), []);
});

test('entries, days, calendar and open todos are on the rendered page', async () => {
  const { page, url, seen } = await openPage(browser, path);
  const shown = await page.evaluate(() => ({
    title: document.title,
    scope: document.querySelector('.scope').textContent,
    counts: [...document.querySelectorAll('.counts li')].map((li) => li.textContent),
    days: [...document.querySelectorAll('section.day')].map((day) => [
      day.id, [...day.querySelectorAll('.summary')].map((s) => s.textContent)]),
    years: [...document.querySelectorAll('figure.year figcaption')].map((c) => c.textContent),
    squares: document.querySelectorAll('svg.cal rect').length,
    tips: Object.fromEntries([...document.querySelectorAll('svg.cal a')].map(
      (a) => [a.getAttribute('href'), a.querySelector('title').textContent])),
    todos: [...document.querySelectorAll('.todo .title')].map((t) => t.textContent),
    links: [...document.querySelectorAll('.source a')].map((a) => a.href),
    plainSources: [...document.querySelectorAll('.source')].filter((s) => !s.querySelector('a'))
      .map((s) => s.textContent),
    table: document.querySelector('.details table td:nth-child(3)')?.textContent,
    zones: [...document.querySelectorAll('.entry .tz')].map((z) => z.textContent),
    scripts: document.scripts.length,
    ran: window.__ran.length,
  }));
  assert.equal(shown.title, 'Journal report: all projects, 2026-09-14 – 2026-10-16');
  assert.equal(shown.scope, 'all projects · 2026-09-14 – 2026-10-16 · times in Europe/Berlin');
  assert.deepEqual(shown.counts, ['12 entries', '3 milestone', '1 release', '3 deployment',
                                  '1 migration', '2 decision', '2 blocker']);
  assert.deepEqual(shown.days, DAYS.map(([day, summaries]) => [`d-${day}`, summaries]));
  assert.deepEqual(shown.years, ['2026 · 12 entries']);
  assert.equal(shown.squares, 365);
  assert.equal(Object.keys(shown.tips).length, DAYS.length);
  assert.equal(shown.tips['#d-2026-10-06'], '2026-10-06: 2 entries');
  assert.equal(shown.tips['#d-2026-10-13'], '2026-10-13: 1 entry');
  assert.deepEqual(shown.todos, OPEN_TODOS);
  assert.deepEqual(shown.links, ['https://example.com/inkwell/releases/1.0.0',
                                 'https://example.com/inkwell/pull/88',
                                 'https://example.com/inkwell/releases/0.9.0-beta',
                                 'https://example.com/inkwell/discussions/31']);
  assert.deepEqual(shown.plainSources, ['Source: commit:7c1e9a2']);
  assert.equal(shown.table, '0.04 s');
  // Beside the Berlin time, each entry's own zone, with its own clock
  // reading where that differed.
  assert.ok(shown.zones.includes('23:30 UTC'), shown.zones);
  assert.ok(shown.zones.includes('09:15 Asia/Bangkok'), shown.zones);
  assert.ok(shown.zones.includes('Europe/Berlin'), shown.zones);
  assert.equal(shown.scripts, 0);
  assert.equal(shown.ran, 0);
  assert.deepEqual(seen.requests, [url]);
  assert.deepEqual(seen.console, []);
  assert.deepEqual(seen.errors, []);

  // A day in the calendar leads to that day in the timeline.
  await page.click('svg.cal a[href="#d-2026-10-06"]');
  assert.equal(await page.evaluate(() => location.hash), '#d-2026-10-06');
  assert.deepEqual(seen.requests, [url]);

  const shot = join(outputDir(), 'report-sample.png');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: shot });
  await page.screenshot({ path: join(outputDir(), 'report-sample-full.png'), fullPage: true });
  assert.ok(statSync(shot).size > 10000);
  await page.close();
});

test('light, dark and print looks', async () => {
  const { page } = await openPage(browser, path);
  const look = () => page.evaluate(() => ({
    background: getComputedStyle(document.documentElement).backgroundColor,
    text: getComputedStyle(document.body).color,
    heading: getComputedStyle(document.querySelector('.day h3')).position,
  }));
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  const light = await look();
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  const dark = await look();
  await page.screenshot({ path: join(outputDir(), 'report-sample-dark.png') });
  await page.emulateMediaType('print');
  const print = await look();
  assert.equal(light.background, 'rgb(255, 255, 255)');
  assert.equal(dark.background, 'rgb(13, 17, 23)');
  assert.notEqual(dark.text, light.text);
  // Printed, the page is black on white even when the screen is dark, and
  // day headings do not stick to the top of every sheet.
  assert.equal(print.background, 'rgb(255, 255, 255)');
  assert.equal(print.text, 'rgb(0, 0, 0)');
  assert.equal(light.heading, 'sticky');
  assert.equal(print.heading, 'static');
  await page.close();
});
