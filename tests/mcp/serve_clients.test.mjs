// `jotline serve` driven by the official MCP clients over Streamable HTTP
// and HTTPS: @modelcontextprotocol/client (2.x) in the legacy and the
// modern (2026-07-28) era, and the 1.x @modelcontextprotocol/sdk. Every
// tool and the daily_recap prompt, called with arguments that succeed and
// with arguments that fail, answer over HTTP exactly what `jotline mcp`
// answers on stdio for the same call on an identical copy of the journal,
// IDs and times of rows made during the run aside. Then the tokens, through
// the same clients: none, a read token writing, a revoked token, a token
// bound to a project.
//
// JOTLINE_MCP_CLIENT=legacy|modern|sdk1 runs one client (CTest runs each as
// a test of its own); unset, all three. JOTLINE_SERVE_BACKEND=pg puts both
// journals on the PostgreSQL sandbox cluster; file (the default) in SQLite
// files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CLIENTS, importClientPackage, Workspace } from './harness.mjs';
import {
  addToken, jotlineEnv, PgJournal, pinnedFetch, recordingFetch, ServeProcess, TestCertificate,
  tokenCommand,
} from './serve_harness.mjs';

const selected = process.env.JOTLINE_MCP_CLIENT;
const kinds = CLIENTS.filter((k) => (selected ? k.name === selected
                                               : ['legacy', 'modern', 'sdk1'].includes(k.name)));
if (kinds.length === 0) throw new Error(`JOTLINE_MCP_CLIENT=${selected}: no such client`);
const backend = process.env.JOTLINE_SERVE_BACKEND ?? 'file';
if (!['file', 'pg'].includes(backend)) throw new Error(`JOTLINE_SERVE_BACKEND=${backend}?`);

const DAY = '2026-12-01';
const NEXT_DAY = '2026-12-02';
const UTC_TIME = /\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z/g;

// Runs jotline on the workspace's seed journal; returns its parsed output.
function seedRun(ws, args, input) {
  const out = execFileSync(process.env.JOTLINE_BIN, [...args, '--db', ws.db],
                           { cwd: ws.cwd, env: jotlineEnv(ws.home), input, encoding: 'utf8' });
  return JSON.parse(out);
}

// Entries, todos and a recap in two projects (the workspace's directory,
// the project a path journal infers there, and a second one below it), and
// one entry without a project. Returns the seeded IDs by name.
function seed(ws, projects) {
  const [home, other] = projects;
  const add = (entry, project) => {
    const where = project ? ['--project', project] : ['--no-project'];
    return seedRun(ws, ['add', ...where], JSON.stringify({ timezone: 'UTC', ...entry })).id;
  };
  const ids = {
    e1: add({ kind: 'milestone', summary: 'Parser merged', details: '## Why\nOne pass.',
              tags: ['parser'], occurred_at: `${DAY}T09:00:00Z`, event_key: 'parser' }, home),
    e2: add({ kind: 'decision', summary: 'Keep one parser', tags: ['parser', 'design'],
              occurred_at: `${DAY}T15:00:00Z`, source_ref: 'commit:abc123' }, home),
    e3: add({ kind: 'release', summary: 'Docs site live', occurred_at: `${NEXT_DAY}T10:00:00Z` },
            other),
    e4: add({ kind: 'blocker', summary: 'Waiting on review', occurred_at: `${DAY}T11:00:00Z` }),
    t1: seedRun(ws, ['todo', 'add', '--project', home, '--tag', 'docs', 'Write the guide']).id,
    t2: seedRun(ws, ['todo', 'add', '--project', other, 'Publish the site']).id,
  };
  seedRun(ws, ['recap', 'save', '--json', '-'], JSON.stringify({
    date: DAY, timezone: 'UTC', language: 'en', model: 'seed-model',
    markdown: 'We **merged** the parser [e1] and kept it [e2].', sources: [ids.e1, ids.e2],
  }));
  return ids;
}

// The calls both servers answer, in order, each with the same arguments: a
// `$name` argument is the ID of that name on each side (seeded ones are the
// same; `as` names the ID a call creates). `name` is a tool, `prompt` a
// prompt. Projects are given as stored text, or left to the default (the
// stdio server's project root; `?project=` of the same text over HTTP).
function calls([home, other]) {
  const keyed = { kind: 'release', summary: 'Version 2 out', event_key: 'release-2',
                  timezone: 'UTC', occurred_at: `${NEXT_DAY}T18:00:00Z` };
  return [
    { name: 'list_entries', args: {} },
    { name: 'list_entries', args: { all_projects: true } },
    { name: 'list_entries', args: { project: other } },
    { name: 'list_entries', args: { no_project: true } },
    { name: 'list_entries', args: { all_projects: true, tag: 'parser', kind: 'decision' } },
    { name: 'list_entries', args: { all_projects: true, search: 'parser', limit: 1, details: 'none' } },
    { name: 'list_entries', args: { since: 'yesterday-ish' } },
    { name: 'show_entry', args: { id: '$e1' } },
    { name: 'show_entry', args: { id: 'NOPE' } },
    { name: 'export_entries', args: { date: DAY, timezone: 'UTC' } },
    { name: 'export_entries', args: { all_projects: true, format: 'json' } },
    { name: 'export_entries', args: { date: DAY, since: DAY } },
    { name: 'add_entry', as: 'a1', args: keyed },
    { name: 'add_entry', args: keyed },
    { name: 'add_entry', args: { ...keyed, summary: 'Version 2 is out' } },
    { name: 'add_entry', as: 'a2', args: { kind: 'migration', summary: 'Moved the docs',
                                           occurred_at: `${NEXT_DAY}T19:00:00Z`, project: other } },
    { name: 'add_entry', args: { kind: 'party', summary: 'Cake' } },
    { name: 'show_entry', args: { id: '$a1' } },
    { name: 'list_entries', args: { project: other } },
    { name: 'todo_add', as: 't3', args: { title: 'Tidy the tracker', details: 'Soon.',
                                          tags: ['Ops', 'ops '] } },
    { name: 'todo_add', as: 't4', args: { title: 'Review the site', project: other } },
    { name: 'todo_add', args: { title: '' } },
    { name: 'todo_update', args: { id: '$t3', title: 'Tidy the board', tags: ['board'] } },
    { name: 'todo_update', args: { id: '$t1', tags: ['x'], clear_tags: true } },
    { name: 'todo_done', args: { id: '$t3' } },
    { name: 'todo_show', args: { id: '$t3' } },
    { name: 'todo_reopen', args: { id: '$t3' } },
    { name: 'todo_done', args: { id: '$t2' } },
    { name: 'todo_done', args: { id: 'NOPE' } },
    { name: 'todo_reopen', args: { id: 'NOPE' } },
    { name: 'todo_show', args: { id: '$t1' } },
    { name: 'todo_show', args: { id: 'NOPE' } },
    { name: 'todo_list', args: {} },
    { name: 'todo_list', args: { all_projects: true, status: 'all' } },
    { name: 'todo_list', args: { project: other, status: 'done' } },
    { name: 'todo_list', args: { status: 'sometimes' } },
    { name: 'save_recap', as: 'r1', args: { date: NEXT_DAY, timezone: 'UTC', language: 'en',
                                            model: 'm', markdown: 'The site went live [e3].',
                                            sources: ['$e3'] } },
    { name: 'save_recap', args: { date: NEXT_DAY, timezone: 'UTC', language: 'de', model: 'm',
                                  markdown: 'Falscher Tag.', sources: ['$e1'] } },
    { name: 'show_recap', args: { date: DAY, timezone: 'UTC' } },
    { name: 'show_recap', args: { date: NEXT_DAY, timezone: 'UTC', language: 'en' } },
    { name: 'show_recap', args: { date: '2026-11-01', timezone: 'UTC' } },
    { name: 'list_recaps', args: {} },
    { name: 'list_recaps', args: { since: NEXT_DAY, language: 'en' } },
    { name: 'list_recaps', args: { since: 'soon' } },
    { name: 'delete_everything', args: {} },
    { prompt: 'daily_recap', args: { date: DAY, timezone: 'UTC' } },
    { prompt: 'daily_recap', args: { date: NEXT_DAY, timezone: 'UTC', project: other } },
    { prompt: 'daily_recap', args: { date: 'someday' } },
  ];
}

// One side of the comparison: a connected client and the IDs it has seen.
class Side {
  constructor(client, ids) {
    this.client = client;
    this.ids = { ...ids };
  }

  resolve(value) {
    if (typeof value === 'string' && value.startsWith('$')) return this.ids[value.slice(1)];
    if (Array.isArray(value)) return value.map((v) => this.resolve(v));
    if (value && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, this.resolve(v)]));
    }
    return value;
  }

  // The answer to one call, with this side's IDs of rows made during the run
  // named as the calls name them and times since `since` as <now>.
  async answer(call, since) {
    let result;
    try {
      result = call.prompt
        ? await this.client.getPrompt({ name: call.prompt, arguments: this.resolve(call.args) })
        : await this.client.callTool({ name: call.name, arguments: this.resolve(call.args) });
    } catch (err) {
      result = { rejected: { code: err.code, message: err.message } };
    }
    if (call.as && result.structuredContent?.status === 'created') {
      this.ids[call.as] = result.structuredContent.id;
    }
    let text = JSON.stringify(result);
    for (const [name, id] of Object.entries(this.ids)) text = text.replaceAll(id, `$${name}`);
    text = text.replace(UTC_TIME, (t) => (Date.parse(t) >= since ? '<now>' : t));
    return JSON.parse(text);
  }
}

// Connects a client of `kind` to `url` over Streamable HTTP.
async function httpClient(kind, url, { token, fetch } = {}) {
  const { client } = await kind.make();
  const module = kind.name === 'sdk1'
    ? await importClientPackage('@modelcontextprotocol/sdk/client/streamableHttp.js')
    : await importClientPackage('@modelcontextprotocol/client');
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  const transport = new module.StreamableHTTPClientTransport(url, { requestInit: { headers },
                                                                    fetch });
  await client.connect(transport);
  return client;
}

// Connects a client of `kind` to `jotline mcp` on `db`, in `ws`'s directory.
async function stdioClient(kind, ws, db) {
  const { client, stdio } = await kind.make();
  const transport = new stdio.StdioClientTransport({
    command: process.env.JOTLINE_BIN,
    args: ['mcp', '--db', db, '--project-root', ws.cwd],
    cwd: ws.cwd,
    env: ws.serverEnv(stdio.getDefaultEnvironment()),
    stderr: 'pipe',
  });
  await client.connect(transport);
  return client;
}

// Journals for one run: the seed copied to two journals of the backend.
class Journals {
  constructor(ws) {
    this.ws = ws;
    this.pg = backend === 'pg' ? PgJournal.create() : null;
    this.made = 0;
  }

  copy() {
    if (this.pg) {
      const uri = this.pg.schema();
      execFileSync(process.env.JOTLINE_BIN, ['import', '--from', this.ws.db, '--db', uri],
                   { cwd: this.ws.cwd, env: jotlineEnv(this.ws.home), stdio: 'pipe' });
      return uri;
    }
    const path = join(this.ws.root, 'db', `copy-${this.made += 1}.db`);
    copyFileSync(this.ws.db, path);
    return path;
  }

  remove() {
    this.pg?.drop();
  }
}

for (const kind of kinds) {
  describe(`${kind.name} over HTTP on the ${backend} backend`, { timeout: 120_000 }, () => {
    let ws;
    let journals;
    let cert;
    let projects;
    let seeded;
    const servers = [];
    const clients = [];

    before(() => {
      ws = new Workspace();
      projects = [ws.cwd, join(ws.cwd, 'other')];
      mkdirSync(projects[1]);
      seeded = seed(ws, projects);
      journals = new Journals(ws);
      cert = new TestCertificate();
    });
    after(async () => {
      for (const client of clients) await client.close().catch(() => {});
      for (const server of servers) await server.stop();
      journals?.remove();
      cert?.remove();
      ws?.remove();
    });

    // A served copy of the seed with a write token, and a client on it.
    async function served({ tls = false, args = [] } = {}) {
      const db = journals.copy();
      const token = addToken(db, 'ci', 'write', { home: ws.home });
      const server = await ServeProcess.start({ db, args, cert: tls ? cert : undefined,
                                                home: ws.home, cwd: ws.cwd });
      servers.push(server);
      return { db, token, server, fetch: tls ? pinnedFetch(cert.pem) : undefined };
    }

    for (const tls of [false, true]) {
      test(`every tool and the prompt answer as on stdio (${tls ? 'HTTPS' : 'HTTP'})`, async () => {
        const scheme = tls ? 'https' : 'http';
        const backups = join(ws.root, `backups-${scheme}`);
        const snapshot = `snapshot-${scheme}.db`;
        mkdirSync(backups);
        const { token, server, fetch } = await served({ tls, args: ['--backup-dir', backups] });
        assert.equal(server.scheme, scheme);
        const recorded = recordingFetch(fetch);
        const remote = await httpClient(kind, server.mcpUrl(projects[0]),
                                        { token, fetch: recorded });
        clients.push(remote);
        if (kind.name !== 'sdk1') assert.equal(remote.getProtocolEra(), kind.era);
        const local = await stdioClient(kind, ws, journals.copy());
        clients.push(local);
        const since = Date.now();
        const sides = [new Side(remote, seeded), new Side(local, seeded)];

        const [remoteTools, localTools] = await Promise.all(sides.map((s) => s.client.listTools()));
        assert.deepEqual(remoteTools.tools.map((t) => t.name), localTools.tools.map((t) => t.name));
        for (const [i, tool] of remoteTools.tools.entries()) {
          if (tool.name === 'backup') continue;  // a file name inside --backup-dir, by design
          assert.deepEqual(tool, localTools.tools[i], tool.name);
        }
        assert.deepEqual(await remote.listPrompts(), await local.listPrompts());
        // Every tool is called below: a new one is not left out unseen.
        const called = new Set(['backup', 'journal_info', ...calls(projects).map((c) => c.name)]);
        for (const tool of remoteTools.tools) assert.ok(called.has(tool.name), tool.name);

        // First, while both journals are still alike: a snapshot of each.
        const [remoteBackup, localBackup] = await Promise.all(
          sides.map((s) => s.answer({ name: 'backup', args: { output: snapshot } }, since)));
        assert.notEqual(remoteBackup.isError, true, JSON.stringify(remoteBackup));
        assert.equal(remoteBackup.structuredContent.status, 'created');
        assert.equal(localBackup.structuredContent.status, 'created');
        const snapshots = [join(backups, snapshot), join(ws.cwd, snapshot)];
        const [remoteRows, localRows] = snapshots.map(
          (path) => seedRun({ ...ws, db: path }, ['list', '--limit', '100']));
        assert.deepEqual(remoteRows, localRows);
        for (const output of [snapshot, '../escaped.db', 'sub/dir.db', '.', '..', 'a\u0001b']) {
          const refused = await sides[0].answer({ name: 'backup', args: { output } }, since);
          assert.equal(refused.isError, true, `${output}: ${JSON.stringify(refused)}`);
        }
        assert.deepEqual(readdirSync(backups), [snapshot]);
        assert.equal(existsSync(join(ws.root, 'escaped.db')), false);

        for (const call of calls(projects)) {
          const answers = [];
          for (const side of sides) answers.push(await side.answer(call, since));
          assert.deepEqual(answers[0], answers[1],
                           `${call.name ?? call.prompt} ${JSON.stringify(call.args)}` +
                           `\nserver stderr: ${server.err.slice(-2000)}`);
        }

        // No protocol session: every answer stands alone.
        assert.deepEqual(recorded.headers.filter((h) => h.has('mcp-session-id')), []);
        assert.ok(recorded.statuses.every((status) => [200, 202, 405].includes(status)),
                  String(recorded.statuses));

        // Each call's access line names the token, never its secret.
        assert.match(server.err, /^\S+Z POST \/mcp 200 \d+ms token=ci$/m);
        assert.equal(server.err.includes(token), false);

        // Which journal and backend differ by design; the rest is alike.
        const info = await Promise.all(sides.map((s) => s.answer({ name: 'journal_info',
                                                                   args: {} }, since)));
        for (const answer of info) assert.notEqual(answer.isError, true, JSON.stringify(answer));
        assert.deepEqual(Object.keys(info[0].structuredContent),
                         Object.keys(info[1].structuredContent));

        // SIGTERM ends the server at once, the client's kept-alive
        // connection still open, with status 0.
        assert.deepEqual(await server.stop(), { code: 0, signal: null });
      });
    }

    // Over HTTP a project is the text the caller gives, never a directory of
    // the server's: a name beside a directory of that name in the server's
    // working directory, and text a URL has to encode.
    test('projects are names, as given', async () => {
      const { token, server } = await served();
      mkdirSync(join(ws.cwd, 'jotline'), { recursive: true });
      for (const name of ['jotline', 'team/site & docs ü?#=%+']) {
        const client = await httpClient(kind, server.mcpUrl(name), { token });
        clients.push(client);
        await client.listTools();
        const ok = async (tool, args) => {
          const result = await client.callTool({ name: tool, arguments: args });
          assert.notEqual(result.isError, true, `${tool} ${JSON.stringify(result)}`);
          return result.structuredContent;
        };
        const { id } = await ok('add_entry', { kind: 'milestone', summary: `In ${name}`,
                                               occurred_at: `${NEXT_DAY}T12:00:00Z` });
        const entry = await ok('show_entry', { id });
        assert.equal(entry.project, name);
        assert.deepEqual((await ok('list_entries', {})).entries, [entry]);
        assert.deepEqual((await ok('list_entries', { project: name })).entries, [entry]);
        const todo = await ok('todo_add', { title: `Tidy ${name}` });
        assert.equal((await ok('todo_show', { id: todo.id })).project, name);
        assert.deepEqual((await ok('todo_list', { project: name })).todos.map((t) => t.id),
                         [todo.id]);
      }
    });

    test('tokens: none, read only, revoked, bound to a project', async () => {
      const { db, server } = await served();
      const url = server.mcpUrl();

      // Without a live token the first request is refused, whichever it is
      // (a modern client may send none to connect).
      for (const token of [undefined, `jtk_${'0'.repeat(16)}_${'0'.repeat(64)}`]) {
        const refused = recordingFetch();
        await assert.rejects(async () => {
          const client = await httpClient(kind, url, { fetch: refused, token });
          clients.push(client);
          await client.listTools();
        });
        assert.deepEqual(refused.statuses, [401], String(token));
      }

      const secrets = [addToken(db, 'reader', 'read'), addToken(db, 'doomed', 'write'),
                       addToken(db, 'site', 'write', { project: projects[1], home: ws.home })];
      const readFetch = recordingFetch();
      const reader = await httpClient(kind, server.mcpUrl(projects[0]),
                                      { fetch: readFetch, token: secrets[0] });
      clients.push(reader);
      await reader.listTools();
      const before = await reader.callTool({ name: 'list_entries', arguments: { all_projects: true } });
      assert.notEqual(before.isError, true, JSON.stringify(before));
      for (const [name, args] of [['add_entry', { kind: 'milestone', summary: 'Sneaked in' }],
                                  ['todo_done', { id: seeded.t1 }]]) {
        await assert.rejects(reader.callTool({ name, arguments: args }), name);
        assert.equal(readFetch.statuses.at(-1), 403, `${name}: ${readFetch.statuses}`);
      }
      assert.deepEqual(await reader.callTool({ name: 'list_entries',
                                               arguments: { all_projects: true } }), before);
      const todo = await reader.callTool({ name: 'todo_show', arguments: { id: seeded.t1 } });
      assert.equal(todo.structuredContent.completed_at, null);

      const doomedFetch = recordingFetch();
      const doomed = await httpClient(kind, url, { fetch: doomedFetch, token: secrets[1] });
      clients.push(doomed);
      await doomed.listTools();
      assert.deepEqual(tokenCommand(db, ['revoke', 'doomed'], { home: ws.home }),
                       { name: 'doomed', status: 'revoked' });
      await assert.rejects(doomed.callTool({ name: 'list_entries', arguments: {} }));
      assert.equal(doomedFetch.statuses.at(-1), 401, String(doomedFetch.statuses));

      // A token bound to the second project sees that project alone.
      const bound = await httpClient(kind, url, { token: secrets[2] });
      clients.push(bound);
      await bound.listTools();
      const listed = await bound.callTool({ name: 'list_entries', arguments: {} });
      assert.deepEqual(listed.structuredContent.entries.map((e) => e.id), [seeded.e3]);
      for (const args of [{ project: projects[0] }, { all_projects: true }, { no_project: true }]) {
        const refused = await bound.callTool({ name: 'list_entries', arguments: args });
        assert.equal(refused.isError, true, `${JSON.stringify(args)}: ${JSON.stringify(refused)}`);
      }
      const outside = await bound.callTool({ name: 'show_entry', arguments: { id: seeded.e1 } });
      assert.equal(outside.isError, true, JSON.stringify(outside));
      const elsewhere = recordingFetch();
      await assert.rejects(async () => {
        const client = await httpClient(kind, server.mcpUrl(projects[0]),
                                        { fetch: elsewhere, token: secrets[2] });
        clients.push(client);
        await client.listTools();
      });
      assert.deepEqual(elsewhere.statuses, [403]);
      // No secret reaches the access lines.
      for (const secret of secrets) assert.equal(server.err.includes(secret), false);
    });
  });
}
