// `jotline mcp` through the inspector's command-line client. With --strict
// the inspector reports every portability problem it finds in the tool
// schemas on standard error (a nested `$ref` that no longer resolves, a
// `type` that unions with null, ...); jotline's schemas must draw none.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { ID_PATTERN, jotlineBinary, TOOL_NAMES, Workspace } from './harness.mjs';

const INSPECTOR = join(dirname(fileURLToPath(import.meta.url)),
                       'node_modules', '@modelcontextprotocol', 'inspector', 'clients',
                       'launcher', 'build', 'index.js');

// Runs the inspector's CLI against a server in `ws`; resolves with its exit
// status and output whatever the status.
function inspect(ws, args) {
  if (!existsSync(INSPECTOR)) {
    throw new Error(`${INSPECTOR} is missing: run scripts/install-deps`);
  }
  const env = Object.entries(ws.serverEnv({})).flatMap(([k, v]) => ['-e', `${k}=${v}`]);
  // `--` ends the inspector's options (--tool-arg takes any number of values).
  const argv = [INSPECTOR, '--cli', '--cwd', ws.cwd, ...env, '--format', 'json', ...args,
                '--', jotlineBinary(), 'mcp', '--db', ws.db];
  return new Promise((resolve) => {
    execFile(process.execPath, argv, {
      // The inspector keeps its own files under HOME.
      env: { PATH: process.env.PATH, HOME: ws.home },
      timeout: 60_000,
    }, (err, stdout, stderr) => {
      resolve({ status: err ? (err.code ?? err.signal) : 0, stdout, stderr,
                describe: () => `status ${err?.code}\nstdout: ${stdout}\nstderr: ${stderr}` });
    });
  });
}

for (const era of ['legacy', 'modern']) {
  test(`tools/list in the ${era} era: every tool, no schema warnings`, async (t) => {
    const ws = new Workspace();
    t.after(() => ws.remove());
    const r = await inspect(ws, ['--protocol-era', era, '--method', 'tools/list', '--strict']);
    assert.equal(r.status, 0, r.describe());
    assert.equal(r.stderr, '', r.describe());
    assert.deepEqual(JSON.parse(r.stdout).result.tools.map((tool) => tool.name), TOOL_NAMES);
  });
}

test('tools/call with key=value arguments', async (t) => {
  const ws = new Workspace();
  t.after(() => ws.remove());
  const r = await inspect(ws, [
    '--method', 'tools/call', '--tool-name', 'add_entry',
    '--tool-arg', 'kind=decision', '--tool-arg', 'summary=Use one parser',
    '--tool-arg', 'tags=["Parser","cli"]',
  ]);
  assert.equal(r.status, 0, r.describe());
  const { result } = JSON.parse(r.stdout);
  assert.notEqual(result.isError, true, r.describe());
  assert.equal(result.structuredContent.status, 'created');
  assert.match(result.structuredContent.id, ID_PATTERN);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  const entry = ws.cli(['show', result.structuredContent.id]);
  assert.deepEqual([entry.kind, entry.summary, entry.tags, entry.project],
                   ['decision', 'Use one parser', ['cli', 'parser'], ws.cwd]);
});
