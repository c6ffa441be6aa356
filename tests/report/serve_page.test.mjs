// The report page served by `jotline serve`, in chromium, over HTTP and over
// HTTPS with a throw-away certificate that only this browser trusts (its key
// pinned by --ignore-certificate-errors-spki-list; nothing else is let
// through). A visit without a token is sent to the sign-in form; a read
// token signs in with an HttpOnly, SameSite=Strict cookie (Secure under
// TLS); day and project links narrow the page; hostile text in a summary,
// details, tags and a project stays text, and no request leaves the
// server's origin; signing out clears the cookie and sends the visitor back,
// and so does revoking the token.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addToken, ServeProcess, TestCertificate, tokenCommand } from '../mcp/serve_harness.mjs';
import { Journal, launchBrowser } from './harness.mjs';

const DAY = '2026-10-10';
const OTHER_DAY = '2026-10-11';
const SCRIPT = "<script>window.__ran.push('script')</script>";
const IMG = "<img src=x onerror=\"window.__ran.push('img')\">";
const HOSTILE = `${SCRIPT} ${IMG} <svg onload="window.__ran.push('svg')"></svg>`;
const DETAILS = [
  SCRIPT, IMG, '<iframe src="https://example.com/frame"></iframe>',
  '![pixel](https://example.com/pixel.gif)', '<img src="http://127.0.0.2/raw.png">',
  "[run](javascript:window.__ran.push('link'))",
].join('\n\n');
const PROJECT_NAME = "<img src=x onerror=window.__ran.push('project')>";

let journal;
let cert;
let browser;
let projects;
let tokens;
const servers = [];

before(async () => {
  journal = new Journal();
  projects = [join(journal.cwd, 'alpha'), join(journal.cwd, PROJECT_NAME)].map((dir) => {
    mkdirSync(dir);
    return realpathSync(dir);
  });
  const add = (entry, project) => journal.add({ timezone: 'UTC', ...entry },
                                              ['--project', project]);
  add({ kind: 'milestone', summary: 'Alpha shipped', occurred_at: `${DAY}T09:00:00Z` },
      projects[0]);
  add({ kind: 'decision', summary: 'Alpha reviewed', occurred_at: `${DAY}T16:00:00Z` },
      projects[0]);
  add({ kind: 'blocker', summary: `Beta ${HOSTILE}`, details: DETAILS, tags: [SCRIPT],
        source_ref: "javascript:window.__ran.push('source')", occurred_at: `${OTHER_DAY}T10:00:00Z` },
      projects[1]);
  tokens = ['http', 'https', 'bearer'].map((name) => addToken(journal.db, `viewer-${name}`, 'read',
                                                              { home: journal.home }));
  cert = new TestCertificate();
  for (const tls of [false, true]) {
    servers.push(await ServeProcess.start({ db: journal.db, cert: tls ? cert : undefined,
                                            home: journal.home, cwd: journal.cwd }));
  }
  browser = await launchBrowser(journal,
                                { args: [`--ignore-certificate-errors-spki-list=${cert.spki}`] });
});

after(async () => {
  await browser?.close();
  for (const server of servers) await server.stop();
  cert?.remove();
  journal?.remove();
});

// A tab on `server` whose every request is recorded, and refused unless it
// goes to the server's own origin.
async function openTab(server) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const seen = { requests: [], refused: [], console: [], errors: [] };
  await page.evaluateOnNewDocument(() => { window.__ran = []; });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    seen.requests.push(url);
    if (url.startsWith(`${server.origin}/`)) {
      request.continue();
    } else {
      seen.refused.push(url);
      request.abort();
    }
  });
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  return { context, page, seen };
}

// The page's summaries, and the hrefs that lead to the served page narrowed
// by `name` (date or project), resolved as a click resolves them.
function shown(page) {
  return page.evaluate(() => {
    const links = (name) => [...document.querySelectorAll('a[href]')]
      .map((a) => new URL(a.getAttribute('href'), document.baseURI))
      .filter((url) => url.searchParams.has(name))
      .map((url) => ({ href: url.href, value: url.searchParams.get(name) }));
    const all = [...document.querySelectorAll('*')];
    return {
      summaries: [...document.querySelectorAll('.entry .summary')].map((e) => e.textContent),
      dates: links('date'),
      projects: links('project'),
      ran: window.__ran,
      scripts: document.scripts.length,
      handlers: all.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name))
        .map((a) => `${e.tagName} ${a.name}`)),
      // The calendar is the page's one SVG; nothing else may embed.
      embedded: [...document.querySelectorAll('iframe, object, embed, img, image, base, ' +
                                              'svg:not(.cal)')]
        .map((e) => e.tagName),
      cookie: document.cookie,
    };
  });
}

// Signs in on the form the tab shows; resolves to the answer to the post.
async function signIn(page, secret) {
  await page.type('input[name="token"]', secret);
  const [answer] = await Promise.all([page.waitForNavigation(), page.click('[type="submit"]')]);
  return answer;
}

// Clicks the link (HTML or SVG) that leads to `href`.
function follow(page, href) {
  return page.evaluate((target) => {
    const link = [...document.querySelectorAll('a[href]')]
      .find((a) => new URL(a.getAttribute('href'), document.baseURI).href === target);
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
  }, href);
}

for (const tls of [false, true]) {
  describe(`served over ${tls ? 'HTTPS' : 'HTTP'}`, () => {
    test('sign in, follow the links, sign out', async () => {
      const server = servers[tls ? 1 : 0];
      const { context, page, seen } = await openTab(server);
      try {
        const first = await page.goto(`${server.origin}/`);
        assert.equal(page.url(), `${server.origin}/login`);
        assert.deepEqual(first.request().redirectChain().map((r) => r.response().status()), [303]);

        // A wrong token is refused with the form again.
        const refused = await signIn(page, `jtk_${'0'.repeat(16)}_${'0'.repeat(64)}`);
        assert.equal(refused.status(), 401);
        assert.ok((await page.content()).includes('That token is not valid.'));
        assert.deepEqual(await context.cookies(), []);

        const token = tokens[tls ? 1 : 0];
        const landed = await signIn(page, token);
        assert.equal(page.url(), `${server.origin}/`);
        assert.equal(landed.status(), 200);
        const headers = landed.headers();
        assert.equal(headers['content-type'], 'text/html; charset=utf-8');
        assert.equal(headers['cache-control'], 'no-store');
        assert.ok(headers['content-security-policy'], JSON.stringify(headers));

        const cookies = await context.cookies();
        assert.equal(cookies.length, 1, JSON.stringify(cookies));
        assert.equal(cookies[0].name, 'jotline_token');
        assert.equal(cookies[0].httpOnly, true);
        assert.equal(cookies[0].sameSite, 'Strict');
        assert.equal(cookies[0].secure, tls);
        assert.equal(cookies[0].path, '/');
        assert.equal(cookies[0].value, token);

        const all = await shown(page);
        assert.equal(all.cookie, '', 'the page cannot read its cookie');
        assert.deepEqual(new Set(all.summaries),
                         new Set(['Alpha shipped', 'Alpha reviewed', `Beta ${HOSTILE}`]));
        // Hostile text is text: nothing ran, no element came of it.
        assert.deepEqual(all.ran, []);
        assert.equal(all.scripts, 0);
        assert.deepEqual(all.handlers, []);
        assert.deepEqual(all.embedded, []);

        // A day's link: that day's entries only.
        const day = all.dates.find((link) => link.value === DAY);
        assert.ok(day, JSON.stringify(all.dates));
        assert.equal(new URL(day.href).origin, server.origin);
        await Promise.all([page.waitForNavigation(),
                           follow(page, day.href)]);
        assert.equal(new URL(page.url()).searchParams.get('date'), DAY);
        assert.deepEqual(new Set((await shown(page)).summaries),
                         new Set(['Alpha shipped', 'Alpha reviewed']));

        // A project's link, the hostile one: its entries only.
        await page.goto(`${server.origin}/`);
        const project = (await shown(page)).projects.find((link) => link.value === projects[1]);
        assert.ok(project, JSON.stringify(all.projects));
        await Promise.all([page.waitForNavigation(),
                           follow(page, project.href)]);
        assert.equal(new URL(page.url()).searchParams.get('project'), projects[1]);
        const narrowed = await shown(page);
        assert.deepEqual(narrowed.summaries, [`Beta ${HOSTILE}`]);
        assert.deepEqual(narrowed.ran, []);

        // Signing out ends the sign-in: the next visit is sent to the form.
        await page.goto(`${server.origin}/logout`);
        assert.equal(page.url(), `${server.origin}/login`);
        assert.deepEqual(await context.cookies(), []);
        await page.goto(`${server.origin}/`);
        assert.equal(page.url(), `${server.origin}/login`);

        // A revoke ends a sign-in at once: the cookie holds the token itself.
        await signIn(page, token);
        assert.equal(page.url(), `${server.origin}/`);
        tokenCommand(journal.db, ['revoke', `viewer-${tls ? 'https' : 'http'}`],
                     { home: journal.home });
        await page.reload();
        assert.equal(page.url(), `${server.origin}/login`);

        assert.deepEqual(seen.refused, []);
        assert.ok(seen.requests.every((url) => url.startsWith(`${server.origin}/`)),
                  seen.requests);
        assert.deepEqual(seen.errors, []);
        // A blocked load or script would be reported on the console.
        assert.deepEqual(seen.console.filter((text) => /refused|security policy/i.test(text)), []);
      } finally {
        await context.close();
      }
    });
  });
}

// The page's filters come from its URL, which anyone can write: hostile
// values are refused or shown as text, never markup. Signed in with a
// Bearer header, as a script fetching the page would be.
test('hostile filter values in the URL stay text', async () => {
  const server = servers[0];
  const { context, page, seen } = await openTab(server);
  try {
    await page.setExtraHTTPHeaders({ Authorization: `Bearer ${tokens[2]}` });
    const cases = [
      ['date', SCRIPT, 400], ['since', IMG, 400], ['until', HOSTILE, 400], ['kind', SCRIPT, 200],
      ['search', HOSTILE, 200], ['tag', IMG, 200], ['project', HOSTILE, 200],
    ];
    for (const [name, value, status] of cases) {
      const url = new URL('/', server.origin);
      url.searchParams.set(name, value);
      const answer = await page.goto(url.href);
      const where = `${name}=${value}`;
      assert.equal(answer.status(), status, where);
      assert.equal(answer.headers()['content-type'], 'text/html; charset=utf-8', where);
      assert.ok(answer.headers()['content-security-policy'], where);
      const found = await shown(page);
      assert.deepEqual(found.ran, [], where);
      assert.equal(found.scripts, 0, where);
      assert.deepEqual(found.handlers, [], where);
      assert.deepEqual(found.embedded, [], where);
      // A refusal names the error; a page shows the value as it was given.
      const text = await page.evaluate(() => document.body.textContent);
      assert.ok(status === 400 ? text.includes('date must be') : text.includes(value), where);
    }
    assert.deepEqual(seen.refused, []);
    assert.deepEqual(seen.errors, []);
  } finally {
    await context.close();
  }
});
