// A busy day of two projects with a saved recap, as a team's page shows it:
// the recap stands above the day's entries, its source links lead to the
// entry cards on the same page, the entries fold to their summary lines
// and open with a click, and nothing the recap's Markdown tries to inject
// runs or is fetched, even with the page's policy switched off. A
// screenshot of the whole page is left in the build directory.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Journal, launchBrowser, openPage, outputDir, validationErrors } from './harness.mjs';

const MARKDOWN = [
  'The team **shipped** the importer.',
  "<script>window.__ran.push('script')</script>",
  "<img src=x onerror=\"window.__ran.push('img')\">",
  "[run me](javascript:window.__ran.push('link'))",
  '![pixel](https://example.com/pixel.gif)',
  "<a href=\"javascript:window.__ran.push('raw')\">raw link</a>",
].join('\n\n');
const BUSY = 10;

let journal;
let browser;
let path;
let ids;

before(async () => {
  journal = new Journal();
  const projects = ['api', 'web'].map((name) => {
    const dir = join(journal.cwd, name);
    mkdirSync(dir, { recursive: true });
    return realpathSync(dir);
  });
  ids = [];
  for (let i = 0; i < BUSY; ++i) {
    ids.push(journal.add({
      kind: 'milestone', summary: `step ${i}`, details: `details of step ${i}`, tags: ['team'],
      timezone: 'UTC', occurred_at: `2026-10-18T${String(8 + i).padStart(2, '0')}:00:00Z`,
    }, ['--project', projects[i % 2]]));
  }
  const recap = { date: '2026-10-18', timezone: 'UTC', language: 'en', model: 'test-model',
                  markdown: MARKDOWN, sources: [ids[1], ids[4], ids[9]] };
  const r = journal.run(['recap', 'save'], { input: JSON.stringify(recap) });
  if (r.status !== 0) throw new Error(`recap save failed: ${JSON.stringify(r)}`);
  path = journal.report('recap.html', ['--timezone', 'UTC']);
  browser = await launchBrowser(journal);
});

after(async () => {
  await browser?.close();
  journal?.remove();
});

test('the page with a recap and folded entries is valid HTML5', async () => {
  assert.deepEqual(await validationErrors(path), []);
});

test('the recap stands above its day and its sources lead to the entry cards', async () => {
  const { page, url, seen } = await openPage(browser, path);
  const shown = await page.evaluate(() => {
    const day = document.querySelector('section.day#d-2026-10-18');
    const recap = day.querySelector('.recap');
    return {
      recapFirst: recap.compareDocumentPosition(day.querySelector('.entries')) ===
        Node.DOCUMENT_POSITION_FOLLOWING,
      meta: recap.querySelector('.recap-meta').textContent,
      text: recap.querySelector('.details p').textContent,
      sources: [...recap.querySelectorAll('.recap-sources a')].map((a) => a.getAttribute('href')),
      groups: [...day.querySelectorAll('.group-name')].map((h) => h.textContent.split('/').pop()),
      folded: day.querySelectorAll('.entry.folded details:not([open])').length,
      linesShown: [...day.querySelectorAll('.entry .summary')]
        .filter((s) => s.checkVisibility()).length,
      detailsShown: [...day.querySelectorAll('.entry .details')]
        .filter((d) => d.checkVisibility()).length,
    };
  });
  assert.ok(shown.recapFirst);
  assert.equal(shown.meta, 'Recap · en · written by test-model');
  assert.equal(shown.text, 'The team shipped the importer.');
  assert.deepEqual(shown.sources, [`#e-${ids[1]}`, `#e-${ids[4]}`, `#e-${ids[9]}`]);
  assert.deepEqual(shown.groups, ['api', 'web']);
  assert.equal(shown.folded, BUSY);
  assert.equal(shown.linesShown, BUSY);
  assert.equal(shown.detailsShown, 0);

  // A source link leads to its card on the same page; the card's summary
  // line opens its details.
  await page.click(`.recap-sources a[href="#e-${ids[4]}"]`);
  const target = await page.evaluate(() => ({
    hash: location.hash,
    card: document.querySelector(':target')?.matches('li.entry') ?? false,
    summary: document.querySelector(':target .summary')?.textContent,
  }));
  assert.deepEqual(target, { hash: `#e-${ids[4]}`, card: true, summary: 'step 4' });
  await page.click(`#e-${ids[4]} summary`);
  const opened = await page.evaluate((id) => ({
    open: document.getElementById(id).querySelector('details').open,
    text: document.getElementById(id).querySelector('.details').textContent.trim(),
  }), `e-${ids[4]}`);
  assert.deepEqual(opened, { open: true, text: 'details of step 4' });
  assert.deepEqual(seen.requests, [url]);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(outputDir(), 'report-recap.png'), fullPage: true });
  await page.close();
});

for (const bypassCSP of [false, true]) {
  test(`nothing in the recap runs${bypassCSP ? ' with the policy switched off' : ''}`, async () => {
    const { page, url, seen } = await openPage(browser, path, { bypassCSP });
    await page.hover('.recap .details');
    const found = await page.evaluate(() => {
      const recap = document.querySelector('.recap');
      return {
        ran: window.__ran,
        scripts: document.scripts.length,
        handlers: [...document.querySelectorAll('*')].flatMap((e) => [...e.attributes]
          .filter((a) => /^on/i.test(a.name)).map((a) => `${e.tagName} ${a.name}`)),
        images: document.querySelectorAll('img, image').length,
        links: [...recap.querySelectorAll('.details a')].map((a) => [a.textContent,
                                                                      a.getAttribute('href')]),
        raw: recap.querySelector('.details').textContent.includes('raw link'),
      };
    });
    assert.deepEqual(found.ran, []);
    assert.equal(found.scripts, 0);
    assert.deepEqual(found.handlers, []);
    assert.equal(found.images, 0);
    assert.deepEqual(found.links, [['run me', ''], ['pixel', 'https://example.com/pixel.gif']]);
    assert.ok(found.raw);
    assert.deepEqual(seen.requests, [url]);
    assert.deepEqual(seen.errors, []);
    if (!bypassCSP) assert.deepEqual(seen.console, []);
    await page.close();
  });
}
