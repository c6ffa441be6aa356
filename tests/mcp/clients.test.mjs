// `jotline mcp` driven by the official MCP client libraries, each starting the
// server as a stdio child the way an agent does: @modelcontextprotocol/client
// in its three negotiation modes and the 1.x @modelcontextprotocol/sdk. Both
// libraries check every structuredContent against the tool's outputSchema in
// callTool (and refuse a result without one), so each successful call below
// is also a schema check; export_entries declares none and answers with its
// page as the text block alone.
//
// JOTLINE_MCP_CLIENT=legacy|auto|modern|sdk1 runs one client (CTest runs each
// as a test of its own); unset, all of them.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  CLIENTS, ID_PATTERN, LEGACY_VERSIONS, READ_ONLY_TOOLS, startSession, TEXT_ONLY_TOOLS, TOOL_NAMES,
} from './harness.mjs';

const ENTRY = {
  kind: 'milestone',
  summary: 'Parser accepts nested lists',
  details: '## Result\nNested lists parse in one pass.',
  tags: ['Parser', 'cli', 'parser '],
  source_ref: 'commit:abc123',
  event_key: 'parser-nested-lists',
  timezone: 'Asia/Bangkok',
  occurred_at: '2026-12-01T09:30:00+07:00',
};
const ENTRY_KEYS = ['tags', 'id', 'occurred_at', 'timezone', 'project', 'kind', 'summary',
                    'details', 'source_ref', 'event_key'];
const TODO_KEYS = ['id', 'title', 'details', 'project', 'tags', 'created_at', 'completed_at'];
const UTC_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d*[1-9])?Z$/;

const selected = process.env.JOTLINE_MCP_CLIENT;
const kinds = selected ? CLIENTS.filter((k) => k.name === selected) : CLIENTS;
if (kinds.length === 0) throw new Error(`JOTLINE_MCP_CLIENT=${selected}: no such client`);

for (const kind of kinds) {
  describe(`client ${kind.name}`, { timeout: 120_000 }, () => {
    let s;
    before(async () => { s = await startSession(kind); });
    after(async () => { await s?.close(); });

    test('connects in its protocol era', () => {
      assert.ok(s.client.getServerCapabilities()?.tools, 'the server offers tools');
      if (kind.name === 'sdk1') return;  // 1.x speaks the legacy era only
      assert.equal(s.client.getProtocolEra(), kind.era);
      if (kind.era === 'legacy') {
        const version = s.client.getNegotiatedProtocolVersion();
        assert.ok(LEGACY_VERSIONS.includes(version), version);
      }
    });

    test('lists every tool in order, with schemas and hints', async () => {
      const { tools } = await s.client.listTools();
      assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
      for (const tool of tools) {
        const where = JSON.stringify(tool);
        assert.ok(typeof tool.description === 'string' && tool.description.length > 0, where);
        assert.equal(tool.inputSchema.type, 'object', where);
        assert.equal(tool.inputSchema.additionalProperties, false, where);
        if (TEXT_ONLY_TOOLS.has(tool.name)) {
          assert.equal(tool.outputSchema, undefined, where);
        } else {
          assert.equal(tool.outputSchema?.type, 'object', where);
        }
        assert.equal(typeof tool.annotations, 'object', where);
        assert.equal(tool.annotations.readOnlyHint ?? false, READ_ONLY_TOOLS.has(tool.name), where);
      }
      // Only an add with an event_key is safe to repeat.
      assert.equal(tools.find((t) => t.name === 'add_entry').annotations.idempotentHint, false);
    });

    test('journal tools: add, retry, list, show, export, backup', async () => {
      const { ws } = s;
      await s.client.listTools();  // what the clients check results against

      const added = await s.ok('add_entry', ENTRY);
      assert.equal(added.status, 'created');
      assert.match(added.id, ID_PATTERN);
      assert.deepEqual(await s.ok('add_entry', ENTRY), { id: added.id, status: 'existing' });
      const other = await s.ok('add_entry', {
        kind: 'decision', summary: 'Keep one parser', no_project: true,
        occurred_at: '2026-12-02T08:00:00Z',
      });
      assert.equal(other.status, 'created');

      const entry = await s.ok('show_entry', { id: added.id });
      assert.deepEqual(entry, {
        tags: ['cli', 'parser'],
        id: added.id,
        occurred_at: '2026-12-01T02:30:00.000000000Z',
        timezone: 'Asia/Bangkok',
        project: ws.cwd,  // inferred from the server's working directory
        kind: 'milestone',
        summary: ENTRY.summary,
        details: ENTRY.details,
        source_ref: ENTRY.source_ref,
        event_key: ENTRY.event_key,
      });
      assert.deepEqual(Object.keys(entry), ENTRY_KEYS);
      assert.deepEqual(entry, ws.cli(['show', added.id]));

      // Without a project the list reads the server's project; all_projects
      // spans all of them, as the command line does.
      assert.deepEqual(await s.ok('list_entries', {}), { entries: ws.cli(['list', '--project', '.']) });
      assert.deepEqual(await s.ok('list_entries', { all_projects: true }), { entries: ws.cli(['list']) });
      const listed = await s.ok('list_entries', { project: '.', kind: 'milestone', limit: 5 });
      assert.deepEqual(listed, { entries: [entry] });
      const unfiled = await s.ok('list_entries', { no_project: true });
      assert.deepEqual(unfiled.entries.map((e) => [e.id, e.project]), [[other.id, '']]);

      const day = { date: '2026-12-01', timezone: 'Asia/Bangkok' };
      assert.deepEqual(await s.ok('export_entries', { ...day, format: 'json' }),
                       { entries: [entry] });
      assert.deepEqual(await s.ok('export_entries', day), {
        markdown: ws.cli(['export', '--date', day.date, '--timezone', day.timezone], { raw: true }),
      });

      assert.deepEqual(await s.ok('backup', { output: 'snapshot.db' }),
                       { path: 'snapshot.db', status: 'created' });
      const snapshot = join(ws.cwd, 'snapshot.db');
      assert.equal(readFileSync(snapshot).subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
      assert.deepEqual(ws.cli(['list', '--db', snapshot]), ws.cli(['list']));
    });

    test('todo tools: add, update, done, reopen, show, list', async () => {
      const { ws } = s;
      await s.client.listTools();
      mkdirSync(join(ws.cwd, 'docs'), { recursive: true });

      const added = await s.ok('todo_add', {
        title: 'Write the guide', details: '## Plan\nOne page.', tags: ['Docs', 'docs ', 'guide'],
        project: 'docs',  // relative to the project root the server works in
      });
      assert.equal(added.status, 'created');
      assert.match(added.id, ID_PATTERN);
      const { id } = added;
      const spare = await s.ok('todo_add', { title: 'Tidy the tracker', no_project: true });

      assert.deepEqual(await s.ok('todo_update', { id, title: 'Write the README', tags: ['readme'] }),
                       { id, status: 'updated' });
      assert.deepEqual(await s.ok('todo_done', { id }), { id, status: 'done' });
      assert.match((await s.ok('todo_show', { id })).completed_at, UTC_TIME);
      assert.deepEqual(await s.ok('todo_reopen', { id }), { id, status: 'open' });
      assert.deepEqual(await s.ok('todo_done', { id: spare.id }), { id: spare.id, status: 'done' });

      const todo = await s.ok('todo_show', { id });
      assert.deepEqual(Object.keys(todo), TODO_KEYS);
      assert.match(todo.created_at, UTC_TIME);
      assert.deepEqual(todo, {
        id,
        title: 'Write the README',
        details: '## Plan\nOne page.',
        project: join(ws.cwd, 'docs'),
        tags: ['readme'],
        created_at: todo.created_at,
        completed_at: null,
      });
      assert.deepEqual(todo, ws.cli(['todo', 'show', id]));

      assert.deepEqual(await s.ok('todo_update', { id, clear_tags: true }), { id, status: 'updated' });
      assert.deepEqual((await s.ok('todo_show', { id })).tags, []);

      const all = { all_projects: true };
      assert.deepEqual(await s.ok('todo_list', all), { todos: ws.cli(['todo', 'list']) });
      assert.deepEqual((await s.ok('todo_list', all)).todos.map((t) => t.id), [id]);
      assert.deepEqual((await s.ok('todo_list', { ...all, status: 'done' })).todos.map((t) => t.id),
                       [spare.id]);
      assert.deepEqual(await s.ok('todo_list', { ...all, status: 'all', search: 'readme', limit: 1 }),
                       { todos: ws.cli(['todo', 'list', '--status', 'all', '--search', 'readme']) });
    });

    test('a failed operation is an isError result with the command line\'s message', async () => {
      await s.client.listTools();
      const keyed = { kind: 'release', summary: 'Version 2 out', event_key: 'release-2' };
      await s.ok('add_entry', keyed);
      const cases = [
        ['show_entry', { id: 'NOPE' }, 'entry not found: NOPE'],
        ['add_entry', { kind: 'party', summary: 'Cake' },
         'kind must be one of milestone, release, deployment, migration, decision, blocker'],
        ['todo_show', { id: 'NOPE' }, 'todo not found: NOPE'],
      ];
      for (const [name, args, message] of cases) {
        const result = await s.client.callTool({ name, arguments: args });
        assert.equal(result.isError, true, `${name} ${JSON.stringify(result)}`);
        assert.deepEqual(result.content, [{ type: 'text', text: message }], name);
      }
      // A retry with other content: the message first, then what was found,
      // which the structured content (checked by the client) carries too.
      const refused = await s.client.callTool({
        name: 'add_entry', arguments: { ...keyed, summary: 'Version 2 is out' },
      });
      assert.equal(refused.isError, true, JSON.stringify(refused));
      const stored = refused.structuredContent?.id;
      assert.match(stored ?? '', ID_PATTERN, JSON.stringify(refused));
      assert.deepEqual(refused.content, [{
        type: 'text',
        text: `event_key already exists with different content (stored entry ${stored}; ` +
              'differs in: summary)',
      }]);
      assert.deepEqual(refused.structuredContent, {
        differing: ['summary'], error: 'event_key already exists with different content', id: stored,
      });
    });

    test('an unknown tool is a JSON-RPC error, not a result', async () => {
      await assert.rejects(s.client.callTool({ name: 'delete_everything', arguments: {} }),
                           (err) => {
                             assert.equal(err.code, -32602, String(err));
                             return true;
                           });
    });
  });
}
