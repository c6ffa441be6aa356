// What the report page tests share: where jotline and chromium are, a
// scratch journal per test file, the HTML validator, and a browser whose
// every request is recorded and none but the page itself let through.
import { execFileSync, spawnSync } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync }
  from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export function jotlineBinary() {
  const bin = process.env.JOTLINE_BIN;
  if (!bin) throw new Error('JOTLINE_BIN is not set (the path of the jotline program to test)');
  return bin;
}

// Debian's chromium: the one browser the tests use. A missing browser is a
// failure that says what to do, never a skipped test.
export function chromiumPath() {
  const path = process.env.JOTLINE_CHROMIUM || '/usr/bin/chromium';
  try {
    accessSync(path, constants.X_OK);
  } catch {
    throw new Error(`chromium is missing (${path}): run scripts/install-deps, which installs ` +
                    "Debian's chromium package");
  }
  return path;
}

// Where the tests leave what people may want to look at (screenshots).
export function outputDir() {
  const dir = process.env.JOTLINE_REPORT_OUT || join(tmpdir(), 'jotline-report-out');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Imports a pinned package, or says how to get it.
async function importPackage(specifier) {
  try {
    return await import(specifier);
  } catch (err) {
    if (err?.code === 'ERR_MODULE_NOT_FOUND') {
      throw new Error(`cannot load ${specifier}: tests/report/node_modules is missing or stale; ` +
                      'run scripts/install-deps');
    }
    throw err;
  }
}

// A scratch directory with a journal, a HOME and a working directory.
export class Journal {
  constructor() {
    this.root = realpathSync(mkdtempSync(join(tmpdir(), 'jotline-report-')));
    this.cwd = join(this.root, 'work');
    this.home = join(this.root, 'home');
    this.db = join(this.root, 'log.db');
    mkdirSync(this.cwd);
    mkdirSync(this.home);
  }

  env() {
    return { PATH: process.env.PATH, HOME: this.home, JOTLINE_DB: this.db,
             GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
  }

  // Runs jotline; returns { status, out, err } (out and err as text).
  run(args, { input = '', cwd = this.cwd } = {}) {
    const r = spawnSync(jotlineBinary(), args, { cwd, env: this.env(), input,
                                                 maxBuffer: 1 << 30 });
    return { status: r.status, out: r.stdout.toString(), err: r.stderr.toString() };
  }

  // Adds one entry (an object, as `add` reads it); fails unless created.
  add(entry, flags = ['--no-project']) {
    const r = this.run(['add', ...flags], { input: JSON.stringify(entry) });
    if (r.status !== 0 || !r.out.includes('"created"')) {
      throw new Error(`add failed: ${JSON.stringify(r)}`);
    }
    return JSON.parse(r.out).id;
  }

  todo(args) {
    const r = this.run(['todo', ...args]);
    if (r.status !== 0) throw new Error(`todo ${args[0]} failed: ${JSON.stringify(r)}`);
    return JSON.parse(r.out).id;
  }

  // Writes a report into the scratch directory; returns its path.
  report(name, flags = []) {
    const path = join(this.root, name);
    const r = this.run(['report', ...flags, '--output', path]);
    const status = JSON.stringify({ path, status: 'written' }) + '\n';
    if (r.status !== 0 || r.out !== status || r.err !== '') {
      throw new Error(`report failed: ${JSON.stringify(r)}`);
    }
    return path;
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

// The validator's findings for a page: [] when it is valid HTML5. Inline
// style attributes are allowed: the page's policy permits them and
// cmark-gfm writes table cell alignment that way.
export async function validationErrors(path) {
  const { HtmlValidate } = await importPackage('html-validate');
  const validator = new HtmlValidate({
    extends: ['html-validate:recommended'],
    rules: { 'no-inline-style': 'off' },
  });
  const report = await validator.validateString(readFileSync(path, 'utf8'));
  return report.results.flatMap((result) => result.messages.map(
    (m) => `${m.line}:${m.column} ${m.ruleId}: ${m.message}`));
}

// One chromium for a test file: headless, no sandbox (the tests run as
// root), without the background services that would reach for the network,
// with a profile of its own, driven over a pipe rather than a port. `args`
// are more switches (a served page's pinned certificate).
export async function launchBrowser(journal, { args = [] } = {}) {
  const executablePath = chromiumPath();
  const puppeteer = (await importPackage('puppeteer-core')).default;
  return puppeteer.launch({
    executablePath,
    headless: true,
    pipe: true,
    userDataDir: join(journal.root, 'chromium-profile'),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--disable-dev-shm-usage', ...args],
  });
}

// Opens a page file. Every request the page makes is recorded and all but
// the page's own are refused; so are console messages (a blocked script or
// fetch shows up there as a policy violation) and script errors.
// `bypassCSP` opens it with its Content-Security-Policy switched off, to
// show that the escaping alone keeps hostile text inert.
export async function openPage(browser, path, { bypassCSP = false, width = 1100,
                                                height = 900 } = {}) {
  const page = await browser.newPage();
  const url = pathToFileURL(path).href;
  const seen = { requests: [], console: [], errors: [] };
  await page.setViewport({ width, height });
  if (bypassCSP) await page.setBypassCSP(true);
  // Runs before anything of the page: a hostile script that got through
  // would leave its mark here.
  await page.evaluateOnNewDocument(() => { window.__ran = []; });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    seen.requests.push(request.url());
    if (request.url() === url) request.continue(); else request.abort();
  });
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  await page.goto(url, { waitUntil: 'load' });
  return { page, url, seen };
}
