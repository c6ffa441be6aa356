// What the client tests share: where jotline is, a scratch workspace per
// session, the environment a server gets, and the command line to compare
// the server's answers with.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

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
      env: { PATH: process.env.PATH, HOME: this.home, JOTLINE_DB: this.db, JOTLINE_TIMEZONE: 'UTC',
             GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' },
      encoding: 'utf8',
    });
    return raw ? out : JSON.parse(out);
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

// The tools, in the order tools/list gives them.
export const TOOL_NAMES = [
  'add_entry', 'list_entries', 'show_entry', 'export_entries', 'backup',
  'todo_add', 'todo_update', 'todo_done', 'todo_reopen', 'todo_show', 'todo_list',
  'journal_info',
];
export const READ_ONLY_TOOLS = new Set([
  'list_entries', 'show_entry', 'export_entries', 'todo_show', 'todo_list', 'journal_info',
]);

export const ID_PATTERN = /^[A-Z2-7]{26}$/;
