// Hostile text in every field a page shows (summaries, details, tags,
// source references, project paths, todo titles and details): the page
// stays valid, shows it all as text, runs and fetches nothing, even with
// its Content-Security-Policy switched off, and its layout holds with very
// long lines.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Journal, launchBrowser, openPage, validationErrors } from './harness.mjs';

// Each payload, if it ever became markup, would leave its name in
// window.__ran or make a request the tests see.
const SCRIPT = "<script>window.__ran.push('script')</script>";
const IMG = "<img src=x onerror=\"window.__ran.push('img')\">";
const SVG = "<svg onload=\"window.__ran.push('svg')\"></svg>";
const DOUBLE = "\" onmouseover=\"window.__ran.push('double')\" x=\"";
const SINGLE = "' autofocus onfocus='window.__ran.push(\"single\")' x='";
const UNBALANCED = '</li></ol></section></main><div><b><i>unclosed <!-- --> ]]>';
const CONTROLS = 'ctl\u0001\u001b[31m\u007f\u0085\ufdd0end';
const LONG = 'W'.repeat(8000);
const HOSTILE = [SCRIPT, IMG, SVG, DOUBLE, SINGLE, UNBALANCED, CONTROLS].join(' ');

const DETAILS = [
  SCRIPT, IMG, '<iframe src="https://example.com/frame"></iframe>',
  '<style>body{display:none}</style>',
  '<meta http-equiv="refresh" content="0;url=https://example.com/">',
  '<a href="javascript:window.__ran.push(\'raw-link\')">raw link</a>',
  "[md link](javascript:window.__ran.push('md-link'))",
  '[data link](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
  '[tabbed](java&#9;script:alert(1))',
  '![tracking pixel](https://example.com/pixel.gif)',
  '<img src="https://example.com/raw.png">',
  '```\n' + SCRIPT + '\n' + LONG + '\n```',
  '| a | b |\n|---|---|\n| ' + LONG + ' | ' + IMG + ' |',
  '`' + LONG + '`', LONG, CONTROLS, '&#1;&#x85;&#xFFFE;', UNBALANCED,
].join('\n\n');

const SOURCES = [
  "javascript:window.__ran.push('source')",
  'data:text/html,<script>window.__ran.push(1)</script>',
  "https://example.com/\" onmouseover=\"window.__ran.push('href')",
  "HTTPS://example.com/<script>window.__ran.push('upper')</script>",
  'https://example.com/' + LONG,
  ' javascript:alert(1)',
];

const PROJECT_NAMES = ["<img src=x onerror=window.__ran.push('project')>",
                       "\" onmouseover=\"window.__ran.push('p2')",
                       'ctl\u0001\u001b' + 'P'.repeat(200) + '/' + 'Q'.repeat(200)];

let journal;
let browser;
let path;
let projects;

before(async () => {
  journal = new Journal();
  projects = PROJECT_NAMES.map((name) => {
    const dir = join(journal.cwd, name);
    mkdirSync(dir, { recursive: true });
    return realpathSync(dir);
  });
  SOURCES.forEach((source, i) => {
    journal.add({
      kind: ['milestone', 'release', 'deployment', 'migration', 'decision', 'blocker'][i],
      summary: `${i} ${HOSTILE} ${LONG}`,
      details: DETAILS,
      tags: [SCRIPT, DOUBLE, 'w'.repeat(3000)],
      source_ref: source,
      timezone: 'UTC',
      occurred_at: `2026-10-1${i}T12:00:00Z`,
    }, ['--project', projects[i % projects.length]]);
  });
  journal.todo(['add', '--no-project', '--details', DETAILS, '--tag', 'x', SCRIPT + DOUBLE + LONG]);
  journal.todo(['add', '--project', projects[0], UNBALANCED + CONTROLS]);
  path = journal.report('hostile.html', ['--timezone', 'UTC']);
  browser = await launchBrowser(journal);
});

after(async () => {
  await browser?.close();
  journal?.remove();
});

test('the hostile page is still valid HTML5', async () => {
  assert.deepEqual(await validationErrors(path), []);
});

// What the DOM holds that could run, fetch or navigate.
function inspect(page) {
  return page.evaluate(() => {
    const all = [...document.querySelectorAll('*')];
    return {
      ran: window.__ran,
      scripts: document.scripts.length,
      handlers: all.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name))
        .map((a) => `${e.tagName} ${a.name}`)),
      embedded: [...document.querySelectorAll('iframe, object, embed, form, base, frame, link')]
        .map((e) => e.tagName),
      styles: document.querySelectorAll('style').length,
      metas: [...document.querySelectorAll('meta')].map((m) => m.parentElement.tagName),
      refresh: document.querySelectorAll('meta[http-equiv="refresh"]').length,
      // Where each link leads, resolved as a click would resolve it.
      targets: [...document.querySelectorAll('[href]')].map((e) => e.getAttribute('href') === ''
        ? '' : new URL(e.getAttribute('href'), document.baseURI).protocol),
      images: [...document.querySelectorAll('img, image')].map((e) => e.getAttribute('src')),
      bodyShown: getComputedStyle(document.body).display,
    };
  });
}

for (const bypassCSP of [false, true]) {
  test(`nothing runs or is fetched${bypassCSP ? ' with the policy switched off' : ''}`, async () => {
    const { page, url, seen } = await openPage(browser, path, { bypassCSP });
    // Hovering and focusing would fire handlers that slipped in.
    for (const selector of ['.summary', '.tags li', '.source', '.project', '.todo .title']) {
      await page.hover(selector);
    }
    await page.keyboard.press('Tab');
    const found = await inspect(page);
    assert.deepEqual(found.ran, []);
    assert.equal(found.scripts, 0);
    assert.deepEqual(found.handlers, []);
    assert.deepEqual(found.embedded, []);
    assert.equal(found.styles, 1);
    assert.ok(found.metas.every((parent) => parent === 'HEAD'), found.metas);
    assert.equal(found.refresh, 0);
    assert.equal(found.bodyShown, 'block');
    assert.deepEqual(found.images, []);
    // Web links, emptied ones, and the page's own day anchors and relative
    // paths (file:); no script, data or other scheme.
    assert.deepEqual([...new Set(found.targets)].sort(), ['', 'file:', 'https:']);
    assert.deepEqual(seen.requests, [url]);
    assert.deepEqual(seen.errors, []);
    // With the policy on, nothing even tried: a blocked attempt would be
    // reported on the console.
    if (!bypassCSP) assert.deepEqual(seen.console, []);
    await page.close();
  });
}

test('hostile text is shown as text', async () => {
  const { page } = await openPage(browser, path);
  const shown = await page.evaluate(() => ({
    summaries: [...document.querySelectorAll('.summary')].map((e) => e.textContent),
    projects: [...document.querySelectorAll('.entry .project')].map((e) => e.textContent),
    tags: [...document.querySelectorAll('.entry .tags li')].map((e) => e.textContent),
    sources: [...document.querySelectorAll('.source')].map((e) => ({
      text: e.textContent, link: e.querySelector('a')?.getAttribute('href') ?? null })),
    todos: [...document.querySelectorAll('.todo .title')].map((e) => e.textContent),
    details: document.querySelector('.entry .details').textContent,
    detailLinks: [...document.querySelector('.entry .details').querySelectorAll('a')]
      .map((a) => [a.textContent, a.getAttribute('href')]),
    entries: document.querySelectorAll('.entry').length,
    todoCount: document.querySelectorAll('.todo').length,
    footer: document.querySelector('footer')?.textContent,
  }));
  // Every entry and todo is there, in its own card, and the page ends
  // where it should: unbalanced tags closed nothing.
  assert.equal(shown.entries, SOURCES.length);
  assert.equal(shown.todoCount, 2);
  assert.equal(shown.footer, 'Made by jotline ' + shown.footer.split(' ')[3]);
  const visible = (text) => text.replace(/\u0001/g, '\u2401').replace(/\u001b/g, '\u241b')
    .replace(/\u007f/g, '\u2421').replace(/[\u0085\ufdd0]/g, '\ufffd');
  assert.equal(shown.summaries[0], visible(`5 ${HOSTILE} ${LONG}`));
  assert.deepEqual(new Set(shown.projects), new Set(projects.map(visible)));
  assert.ok(shown.tags.includes('#' + SCRIPT), shown.tags);
  assert.ok(shown.tags.includes('#' + DOUBLE.trim()), shown.tags);
  assert.ok(shown.todos.includes(visible(UNBALANCED + CONTROLS)), shown.todos);
  assert.ok(shown.todos.includes(SCRIPT + DOUBLE + LONG), shown.todos);
  // Only http and https references are links, and a link's target is the
  // reference itself, its unsafe characters encoded.
  const bySource = Object.fromEntries(shown.sources.map((s) => [s.text, s.link]));
  assert.equal(bySource['Source: ' + SOURCES[0]], null);
  assert.equal(bySource['Source: ' + SOURCES[1]], null);
  assert.equal(bySource['Source: ' + SOURCES[2]],
               "https://example.com/%22%20onmouseover=%22window.__ran.push(%27href%27)");
  assert.equal(bySource['Source: ' + SOURCES[3]],
               "HTTPS://example.com/%3Cscript%3Ewindow.__ran.push(%27upper%27)%3C/script%3E");
  assert.equal(bySource['Source: ' + SOURCES[5]], null);
  // Raw HTML in details is left out (the text between its tags stays
  // text); Markdown links to unsafe schemes lose their target; an image
  // from elsewhere is a link to it.
  assert.deepEqual(shown.detailLinks, [['md link', ''], ['data link', ''],
                                       ['tabbed', 'java%09script:alert(1)'],
                                       ['tracking pixel', 'https://example.com/pixel.gif']]);
  assert.ok(shown.details.includes('raw link'));
  assert.ok(shown.details.includes(SCRIPT), 'the code block shows the script as text');
  await page.close();
});

test('very long lines do not widen the page', async () => {
  for (const width of [1100, 420]) {
    const { page } = await openPage(browser, path, { width, height: 800 });
    const box = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      inner: window.innerWidth,
      widest: Math.max(...[...document.querySelectorAll('.entry, .todo, header, .calendar')]
        .map((e) => e.getBoundingClientRect().right)),
    }));
    assert.ok(box.scroll <= box.inner, `page ${box.scroll}px wide in a ${width}px window`);
    assert.ok(box.widest <= box.inner, `a card reaches ${box.widest}px in a ${width}px window`);
    await page.close();
  }
});
