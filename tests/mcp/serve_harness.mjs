// What the tests of `jotline serve` share, whichever client drives it (the
// official MCP clients here, chromium in tests/report): a server started on
// a free loopback port and always stopped, its tokens, a throw-away TLS
// certificate that only these tests trust, a fetch that trusts exactly that
// certificate, and a PostgreSQL journal on the project's sandbox cluster.
// Node's own modules only, so that tests/report can import it too.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Readable } from 'node:stream';
import { fileURLToPath } from 'node:url';

const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const LISTENING = /^jotline serve: listening on (https?):\/\/127\.0\.0\.1:(\d+)\/$/m;
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 15_000;

function jotline() {
  const bin = process.env.JOTLINE_BIN;
  if (!bin) throw new Error('JOTLINE_BIN is not set (the path of the jotline program to test)');
  return bin;
}

// The environment of every jotline the tests start: no setting of the
// machine it runs on steers the journal or git.
export function jotlineEnv(home, extra = {}) {
  return { PATH: process.env.PATH, HOME: home, JOTLINE_TIMEZONE: 'UTC',
           GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', ...extra };
}

// Runs `jotline token ARGS --db DB`; returns its parsed standard output.
export function tokenCommand(db, args, { home = tmpdir(), cwd = home } = {}) {
  const out = execFileSync(jotline(), ['token', ...args, '--db', db],
                           { cwd, env: jotlineEnv(home), encoding: 'utf8' });
  return JSON.parse(out);
}

// Makes a token; returns its secret.
export function addToken(db, name, scope, { project, ...where } = {}) {
  const args = ['add', name, '--scope', scope, ...(project ? ['--project', project] : [])];
  const made = tokenCommand(db, args, where);
  assert.equal(made.name, name, JSON.stringify(made));
  assert.match(made.token, /^jtk_[0-9a-f]{16}_[0-9a-f]{64}$/, JSON.stringify(made));
  return made.token;
}

// A self-signed certificate for 127.0.0.1 and localhost, made by the openssl
// command in a directory of its own. `spki` is the base64 SHA-256 of its
// public key, as chromium's --ignore-certificate-errors-spki-list takes it.
export class TestCertificate {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'jotline-serve-tls-'));
    this.cert = join(this.dir, 'cert.pem');
    this.key = join(this.dir, 'key.pem');
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-days', '1', '-subj', '/CN=localhost',
      '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
      '-keyout', this.key, '-out', this.cert,
    ], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.pem = readFileSync(this.cert, 'utf8');
    const spki = new X509Certificate(this.pem).publicKey.export({ type: 'spki', format: 'der' });
    this.spki = createHash('sha256').update(spki).digest('base64');
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// A fetch for the MCP transports that trusts `ca` (PEM) alone, and checks the
// host name against it as any HTTPS client does. Node's own fetch takes no
// CA of its own, so this one goes through node:https.
export function pinnedFetch(ca) {
  return (input, init = {}) => new Promise((resolve, reject) => {
    const url = new URL(input instanceof Request ? input.url : String(input));
    const headers = Object.fromEntries(new Headers(init.headers).entries());
    const req = httpsRequest(url, { method: init.method ?? 'GET', headers, ca,
                                    signal: init.signal ?? undefined }, (res) => {
      const answer = new Headers();
      for (const [name, value] of Object.entries(res.headers)) {
        for (const one of [value].flat()) answer.append(name, one);
      }
      const empty = [204, 205, 304].includes(res.statusCode) || init.method === 'HEAD';
      if (empty) res.resume();
      resolve(new Response(empty ? null : Readable.toWeb(res),
                           { status: res.statusCode, statusText: res.statusMessage,
                             headers: answer }));
    });
    req.on('error', reject);
    req.end(init.body ?? undefined);
  });
}

// Wraps a fetch so that every answer's status and headers are kept, in
// order: what a client makes of a refusal varies by library, the status
// does not.
export function recordingFetch(inner = fetch) {
  const statuses = [];
  const headers = [];
  const wrapped = async (input, init) => {
    const response = await inner(input, init);
    statuses.push(response.status);
    headers.push(response.headers);
    return response;
  };
  wrapped.statuses = statuses;
  wrapped.headers = headers;
  return wrapped;
}

// One `jotline serve` on 127.0.0.1 and a free port. start() resolves once
// the server has said where it listens; stop() sends SIGTERM and waits for
// the exit (SIGKILL past STOP_TIMEOUT_MS). Tests stop it in `after`, and a
// server whose test process dies is killed with it (it is our child, and
// `process.on('exit')` kills what is left).
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

export class ServeProcess {
  // `db`: the --db value; `args`: more flags; `cert`: a TestCertificate for
  // TLS; `home`/`cwd`: where the server runs.
  static async start({ db, args = [], cert, home = tmpdir(), cwd = home, env = {} }) {
    const tls = cert ? ['--tls-cert', cert.cert, '--tls-key', cert.key] : [];
    const argv = ['serve', '--listen', '127.0.0.1:0', '--db', db, ...tls, ...args];
    const child = spawn(jotline(), argv, { cwd, env: jotlineEnv(home, env),
                                           stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(child);
    const served = new ServeProcess(child);
    await served.listening();
    return served;
  }

  constructor(child) {
    this.child = child;
    this.err = '';
    this.out = '';
    child.stdout.setEncoding('utf8').on('data', (text) => { this.out += text; });
    child.stderr.setEncoding('utf8').on('data', (text) => { this.err += text; });
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        running.delete(child);
        resolve({ code, signal });
      });
    });
  }

  async listening() {
    const deadline = Date.now() + START_TIMEOUT_MS;
    for (;;) {
      const found = LISTENING.exec(this.err);
      if (found) {
        this.scheme = found[1];
        this.port = Number(found[2]);
        this.origin = `${this.scheme}://127.0.0.1:${this.port}`;
        return;
      }
      const exit = await Promise.race([this.exited, new Promise((r) => setTimeout(r, 25))]);
      if (exit) throw new Error(`jotline serve exited ${JSON.stringify(exit)}: ${this.err}`);
      if (Date.now() > deadline) {
        await this.stop();
        throw new Error(`jotline serve said nowhere it listens: ${this.err}`);
      }
    }
  }

  // The endpoint's URL, with `?project=` when given.
  mcpUrl(project) {
    const url = new URL('/mcp', this.origin);
    if (project !== undefined) url.searchParams.set('project', project);
    return url;
  }

  // Stops the server; resolves to its exit ({code, signal}).
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      const exit = await this.exited;
      clearTimeout(timer);
      return exit;
    }
    return this.exited;
  }
}

// A PostgreSQL journal in a schema of its own on the sandbox cluster: the
// run's shared one (JOTLINE_TEST_PG_DIR, set by CTest's fixture) or, run by
// hand, a cluster of this process's own. drop() removes the schema, and the
// cluster when it is ours.
export class PgJournal {
  static create() {
    let dir = process.env.JOTLINE_TEST_PG_DIR;
    let owned = null;
    const sandbox = join(REPO, 'scripts', 'pg-sandbox');
    if (!dir) {
      // A directory the sandbox makes itself: the server's user must reach it.
      dir = join(tmpdir(), `jotline-serve-pg-${randomBytes(8).toString('hex')}`);
      owned = dir;
      execFileSync(sandbox, ['start', '--with-parent', dir], { stdio: ['ignore', 'ignore', 'pipe'] });
    }
    const admin = execFileSync(sandbox, ['uri', dir], { encoding: 'utf8' }).trim();
    return new PgJournal(admin, owned, sandbox, dir);
  }

  constructor(admin, owned, sandbox, dir) {
    this.admin = admin;
    this.owned = owned;
    this.sandbox = sandbox;
    this.dir = dir;
    this.schemas = [];
  }

  // A new empty schema; returns the journal URI whose search_path is it.
  schema() {
    const name = `serve_${randomBytes(8).toString('hex')}`;
    this.psql(`CREATE SCHEMA ${name}`);
    this.schemas.push(name);
    const options = encodeURIComponent(`-csearch_path=${name}`);
    return `${this.admin}${this.admin.includes('?') ? '&' : '?'}options=${options}`;
  }

  psql(sql) {
    execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', this.admin, '-c', sql],
                 { stdio: ['ignore', 'ignore', 'pipe'], env: { PATH: process.env.PATH } });
  }

  drop() {
    for (const name of this.schemas.splice(0)) {
      try { this.psql(`DROP SCHEMA IF EXISTS ${name} CASCADE`); } catch { /* cluster gone */ }
    }
    if (this.owned) execFileSync(this.sandbox, ['stop', this.dir], { stdio: 'ignore' });
  }
}
