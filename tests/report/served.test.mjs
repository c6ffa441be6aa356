// The pages a served journal shows people, as the page code writes them
// (page_bytes): the sign-in and error pages and report pages with their
// links are valid HTML5; the links lead to the same page with the day or
// the project as its query, decoded back to the very name, under the
// page's policy; the sign-in form, served with its policy as a header
// from a loopback server under a proxy-like path, keeps its style and
// posts its one field to that path's login.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Journal, launchBrowser, openPage, validationErrors } from './harness.mjs';

// As page_bytes writes them.
const PROJECTS = ["<img src=x onerror=window.__ran.push('project')>",
                  "\" onmouseover=\"window.__ran.push('p2')&x=1#y",
                  'web & site/中 100%'];
const HOSTILE = "<script>window.__ran.push('text')</script>\" x='";

let journal;
let browser;
const file = (name) => join(journal.root, name);

before(async () => {
  journal = new Journal();
  const program = process.env.JOTLINE_PAGE_BYTES;
  if (!program) throw new Error('JOTLINE_PAGE_BYTES is not set (the page_bytes program)');
  execFileSync(program, [journal.root]);
  browser = await launchBrowser(journal);
});

after(async () => {
  await browser?.close();
  journal?.remove();
});

test('the served pages are valid HTML5', async () => {
  for (const name of ['sign-in.html', 'sign-in-refused.html', 'error.html', 'linked.html',
                      'linked-project.html']) {
    assert.deepEqual(await validationErrors(file(name)), [], name);
  }
});

// Every "?…" link of a page: its text and its query, decoded.
function queryLinks(page) {
  return page.evaluate(() => [...document.querySelectorAll('a[href^="?"]')].map((a) => ({
    text: a.textContent,
    inCalendar: a.closest('svg') !== null,
    query: Object.fromEntries(new URL(a.getAttribute('href'), document.baseURI).searchParams),
  })));
}

test('days and projects link to the page filtered to them, names intact', async () => {
  const { page, url, seen } = await openPage(browser, file('linked.html'));
  const links = await queryLinks(page);
  const projectLinks = links.filter((l) => 'project' in l.query);
  assert.deepEqual(new Set(projectLinks.map((l) => l.query.project)), new Set(PROJECTS));
  for (const link of projectLinks) {
    assert.deepEqual(Object.keys(link.query), ['project']);
    assert.equal(link.text, link.query.project);
  }
  const dayLinks = links.filter((l) => 'date' in l.query);
  assert.deepEqual(dayLinks.map((l) => [l.query.date, l.inCalendar]).sort(),
                   [['2026-10-11', false], ['2026-10-11', true],
                    ['2026-10-18', false], ['2026-10-18', true]]);
  assert.ok(dayLinks.every((l) => Object.keys(l.query).length === 1));
  assert.equal(links.length, projectLinks.length + dayLinks.length, 'nothing else links out');
  assert.equal(await page.evaluate(() => window.__ran.length), 0);

  // Following a link is navigation, which the policy leaves alone: the
  // browser asks for the page again with the link's query.
  await Promise.all([page.waitForRequest((r) => r.url() !== url),
                     page.click('h3 a[href^="?date="]')]);
  assert.equal(seen.requests[1], `${url}?date=2026-10-18`);
  assert.deepEqual(seen.console.filter((m) => /Content Security Policy/i.test(m)), []);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('a page of one project keeps it in its day links and offers the whole journal',
     async () => {
  const { page } = await openPage(browser, file('linked-project.html'));
  const links = await queryLinks(page);
  const days = links.filter((l) => 'date' in l.query);
  assert.ok(days.length > 0);
  for (const link of days) assert.equal(link.query.project, PROJECTS[2]);
  const back = await page.evaluate(() => {
    const a = document.querySelector('.scope a.unfiltered');
    return a && { text: a.textContent, to: new URL(a.getAttribute('href'), document.baseURI).search,
                  same: new URL(a.getAttribute('href'), document.baseURI).pathname ===
                        location.pathname };
  });
  assert.deepEqual(back, { text: 'whole journal', to: '', same: true });
  await page.close();
});

// A loopback server answering as a served journal under /team/ would:
// the sign-in page with its policy as a header, and a record of the posts.
async function signInServer(body) {
  const posts = [];
  const policy = readFileSync(file('sign-in.csp'), 'utf8');
  const server = createServer((request, response) => {
    if (request.method === 'POST') {
      let data = '';
      request.on('data', (chunk) => { data += chunk; });
      request.on('end', () => {
        posts.push({ path: request.url, type: request.headers['content-type'], data });
        response.writeHead(303, { Location: '/team/' }).end();
      });
      return;
    }
    // Where the sign-in leads, and the browser's own ask for an icon.
    const page = request.url === '/team/login' ? body : '<!DOCTYPE html><title>journal</title>';
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8',
                              'Content-Security-Policy': policy }).end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, posts, base: `http://127.0.0.1:${server.address().port}` };
}

test('the sign-in form keeps its style and posts its token to login beside it', async () => {
  const { server, posts, base } = await signInServer(readFileSync(file('sign-in.html')));
  const page = await browser.newPage();
  const consoleMessages = [];
  page.on('console', (m) => consoleMessages.push(m.text()));
  try {
    await page.goto(`${base}/team/login`, { waitUntil: 'load' });
    const shown = await page.evaluate(() => ({
      title: document.title,
      fields: [...document.forms[0].elements].map((e) => e.name || e.type),
      buttonColour: getComputedStyle(document.querySelector('button')).color,
      bodyWidth: getComputedStyle(document.body).maxWidth,
    }));
    assert.equal(shown.title, 'jotline — sign in');
    assert.deepEqual(shown.fields, ['token', 'submit']);
    assert.equal(shown.buttonColour, 'rgb(255, 255, 255)', 'the inline style applies');
    assert.notEqual(shown.bodyWidth, 'none');
    await page.type('input[name="token"]', 'jtk_ab&cd=ef');
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('button')]);
    assert.deepEqual(posts, [{ path: '/team/login', type: 'application/x-www-form-urlencoded',
                               data: 'token=jtk_ab%26cd%3Def' }]);
    // Chromium's advice that a password form could carry a username too is
    // no fault of the page; a blocked style or form would be.
    assert.deepEqual(consoleMessages.filter((m) => !m.startsWith('[DOM] Password forms')), []);
  } finally {
    await page.close();
    // The browser keeps its connections open; a closing server would wait.
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});

test('a refusal and an error show their hostile text as text', async () => {
  for (const name of ['sign-in-refused.html', 'error.html']) {
    const { page, seen } = await openPage(browser, file(name), { bypassCSP: true });
    const shown = await page.evaluate(() => ({
      notice: document.querySelector('.notice')?.textContent,
      ran: window.__ran,
      scripts: document.scripts.length,
    }));
    assert.deepEqual(shown, { notice: HOSTILE, ran: [], scripts: 0 }, name);
    assert.deepEqual(seen.errors, []);
    await page.close();
  }
});
