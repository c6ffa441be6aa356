// What the client tests share: where jotline is, a scratch workspace per
// session, the environment a server gets, and the command line to compare
// the server's answers with.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export function jotlineBinary() {
  const bin = process.env.JOTLINE_BIN;
  if (!bin) throw new Error('JOTLINE_BIN is not set (the path of the jotline program to test)');
  return bin;
}

// Imports a client package, or says how to get it.
export async function importClientPackage(specifier) {
  try {
    return await import(specifier);
  } catch (err) {
    if (err?.code === 'ERR_MODULE_NOT_FOUND') {
      throw new Error(`cannot load ${specifier}: tests/mcp/node_modules is missing or stale; ` +
                      'run scripts/install-deps');
    }
    throw err;
  }
}

// The official clients: @modelcontextprotocol/client (2.x) in its three
// negotiation modes and the 1.x @modelcontextprotocol/sdk. make() gives a
// client and the package's stdio module.
async function v2Client(versionNegotiation) {
  const { Client } = await importClientPackage('@modelcontextprotocol/client');
  const stdio = await importClientPackage('@modelcontextprotocol/client/stdio');
  return { client: new Client(CLIENT_INFO, { versionNegotiation }), stdio };
}

export const CLIENT_INFO = { name: 'jotline-tests', version: '1.0.0' };
export const LEGACY_VERSIONS = ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25'];

export const CLIENTS = [
  { name: 'legacy', era: 'legacy', make: () => v2Client({ mode: 'legacy' }) },
  { name: 'auto', era: 'modern', make: () => v2Client({ mode: 'auto' }) },
  { name: 'modern', era: 'modern', make: () => v2Client({ mode: { pin: '2026-07-28' } }) },
  {
    name: 'sdk1',
    era: 'legacy',
    make: async () => {
      const { Client } = await importClientPackage('@modelcontextprotocol/sdk/client/index.js');
      const stdio = await importClientPackage('@modelcontextprotocol/sdk/client/stdio.js');
      return { client: new Client(CLIENT_INFO), stdio };
    },
  },
];

// A scratch directory holding the server's working directory (the project
// it infers), its HOME and its database. The names are realpaths, as the
// server reports project paths.
export class Workspace {
  constructor() {
    this.root = realpathSync(mkdtempSync(join(tmpdir(), 'jotline-mcp-')));
    this.cwd = join(this.root, 'work');
    this.home = join(this.root, 'home');
    this.db = join(this.root, 'db', 'log.db');
    mkdirSync(this.cwd);
    mkdirSync(this.home);
  }

  // The variables the server runs with. The official stdio clients pass a
  // server only a few variables of their own; everything else has to come
  // through the transport's `env`, as in an agent's configuration.
  serverEnv(baseEnv) {
    return {
      ...baseEnv,
      HOME: this.home,
      JOTLINE_TIMEZONE: 'UTC',
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_CONFIG_GLOBAL: '/dev/null',
    };
  }

  // Runs the command line on the same database and directory; returns its
  // standard output, which must be JSON unless `raw`.
  cli(args, { raw = false } = {}) {
    const out = execFileSync(jotlineBinary(), args, {
      cwd: this.cwd,
      env: this.cliEnv(),
      encoding: 'utf8',
      maxBuffer: 1 << 30,  // a whole big journal's export
    });
    return raw ? out : JSON.parse(out);
  }

  // The environment of a command line on this workspace's journal.
  cliEnv() {
    return { PATH: process.env.PATH, HOME: this.home, JOTLINE_DB: this.db, JOTLINE_TIMEZONE: 'UTC',
             GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

// The tools, in the order tools/list gives them.
export const TOOL_NAMES = [
  'add_entry', 'list_entries', 'show_entry', 'export_entries', 'backup',
  'todo_add', 'todo_update', 'todo_done', 'todo_reopen', 'todo_show', 'todo_list',
  'save_recap', 'show_recap', 'list_recaps', 'journal_info',
];
export const READ_ONLY_TOOLS = new Set([
  'list_entries', 'show_entry', 'export_entries', 'todo_show', 'todo_list',
  'show_recap', 'list_recaps', 'journal_info',
]);

// The tools whose result object is the one text block alone: no
// outputSchema, no structuredContent.
export const TEXT_ONLY_TOOLS = new Set(['export_entries']);

export const ID_PATTERN = /^[A-Z2-7]{26}$/;

const LINE_METER = join(dirname(fileURLToPath(import.meta.url)), 'line_meter.mjs');

// One server for a client: `jotline mcp --db` with `args` in `ws` (a fresh
// workspace unless given), started by the client's own stdio transport. The
// server's standard error is kept for failure messages. With `meter`, the
// server runs behind line_meter.mjs, and lineSizes() gives the byte length
// of every line it wrote to its standard output since the call before.
export async function startSession(kind, { ws = new Workspace(), args = [], meter = false } = {}) {
  const { client, stdio } = await kind.make();
  const server = [jotlineBinary(), 'mcp', '--db', ws.db, ...args];
  const lineLog = join(ws.root, 'lines.log');
  const transport = new stdio.StdioClientTransport({
    command: meter ? process.execPath : server[0],
    args: meter ? [LINE_METER, lineLog, ...server] : server.slice(1),
    cwd: ws.cwd,
    env: ws.serverEnv(stdio.getDefaultEnvironment()),
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  await client.connect(transport);
  let linesRead = 0;
  const session = {
    ws,
    client,
    stderr: () => stderr,
    lineSizes() {
      const all = readFileSync(lineLog, 'utf8').split('\n').filter(Boolean).map(Number);
      const fresh = all.slice(linesRead);
      linesRead = all.length;
      return fresh;
    },
    // Calls a tool that must succeed; returns its result object: the
    // structuredContent after checking that the one text block carries the
    // same JSON, or for a text-only tool that block's JSON.
    async ok(name, args) {
      const result = await client.callTool({ name, arguments: args });
      // At most the start of a long answer: a whole page would bury the rest.
      const shown = JSON.stringify(result).slice(0, 2000);
      const where = `${name} ${JSON.stringify(args)} -> ${shown}\nserver stderr: ${stderr}`;
      assert.notEqual(result.isError, true, where);
      assert.equal(result.content.length, 1, where);
      assert.equal(result.content[0].type, 'text', where);
      const object = JSON.parse(result.content[0].text);
      if (TEXT_ONLY_TOOLS.has(name)) {
        assert.equal(result.structuredContent, undefined, where);
        assert.equal(typeof object, 'object', where);
        return object;
      }
      assert.equal(typeof result.structuredContent, 'object', where);
      assert.deepEqual(object, result.structuredContent, where);
      return result.structuredContent;
    },
    async close() {
      await client.close();
      ws.remove();
    },
  };
  return session;
}
