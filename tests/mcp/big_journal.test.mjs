// `jotline mcp` on a journal of 20,000 entries, driven by both generations
// of the official clients (their stdio transports read at most 10 MiB of
// one message). Every answer must stay within the server's result budget,
// counted on the raw line it writes, and paging must hand out every entry:
//   - export_entries pages by a cursor on the journal's order, so entries
//     added while a client pages (newer, so before the cursor) leave the
//     remaining pages exactly as they were: the pages are the journal as it
//     was at the first page;
//   - list_entries pages by offset, so each newer entry shifts the later
//     pages by one: an entry can come again at a page boundary, but none is
//     skipped and the order holds.
// An answer that cannot fit is a tool error that says how to narrow the
// call, and the session goes on.
//
// JOTLINE_MCP_CLIENT=auto|sdk1 runs one client (CTest runs each as a test of
// its own); unset, both.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { CLIENTS, jotlineBinary, startSession, Workspace } from './harness.mjs';
import { bigEntry, insertEntries, storedTime, writeJournalFile } from './journal_file.mjs';

const ENTRIES = 20_000;
const DEFAULT_BUDGET = 4 << 20;
const SMALL_BUDGET = 256 << 10;
const MAX_LIMIT = 100;

const selected = process.env.JOTLINE_MCP_CLIENT;
const kinds = CLIENTS.filter((k) => (selected ? k.name === selected
                                               : ['auto', 'sdk1'].includes(k.name)));
if (kinds.length === 0) throw new Error(`JOTLINE_MCP_CLIENT=${selected}: no such client`);

// A workspace whose journal holds the entries `make(ws)` gives, copied in
// with one import.
function journalWorkspace(make) {
  const ws = new Workspace();
  const entries = make(ws);
  const source = join(ws.root, 'source.db');
  writeJournalFile(source, entries);
  const imported = ws.cli(['import', '--from', source]);
  assert.equal(imported.entries.copied, entries.length, JSON.stringify(imported));
  return ws;
}

// Holds two long lists equal, naming the first place they differ (a diff of
// the whole of them would be megabytes).
function assertSameList(got, expected, what) {
  const at = got.findIndex((item, i) => !isDeepStrictEqual(item, expected[i]));
  assert.ok(at === -1 && got.length === expected.length,
            `${what}: ${got.length} items for ${expected.length}, first differing at ${at}: ` +
            `${JSON.stringify(got[at])?.slice(0, 300)} for ` +
            `${JSON.stringify(expected[at])?.slice(0, 300)}`);
}

function assertSameText(got, expected, what) {
  let at = 0;
  while (at < got.length && got[at] === expected[at]) at += 1;
  assert.ok(got === expected, `${what}: ${got.length} characters for ${expected.length}, first ` +
            `differing at ${at}: ${JSON.stringify(got.slice(at, at + 200))} for ` +
            `${JSON.stringify(expected.slice(at, at + 200))}`);
}

// Calls a tool that must succeed and holds the raw line of its answer to
// `budget`; returns its result object (export_entries: the text block's) and
// the line's size.
async function call(s, budget, name, args) {
  const content = await s.ok(name, args);
  const sizes = s.lineSizes();
  assert.ok(sizes.length > 0, `${name}: no answer line recorded`);
  const bytes = Math.max(...sizes);
  assert.ok(bytes <= budget,
            `${name} ${JSON.stringify(args)}: a ${bytes}-byte line, over ${budget}`);
  return { content, bytes };
}

// Another process adding entries to the workspace's journal, one `jotline
// add` after another, until stopped. Each is newer than every big entry.
function startAdder(ws) {
  const added = [];
  let stopping = false;
  let started;
  const first = new Promise((resolve) => { started = resolve; });
  const addOne = (n) => new Promise((resolve, reject) => {
    const child = spawn(jotlineBinary(), ['add'], { cwd: ws.cwd, env: ws.cliEnv() });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('close', (code) => (code === 0 ? resolve(JSON.parse(out).id)
                                            : reject(new Error(`jotline add: ${code} ${err}`))));
    child.stdin.end(JSON.stringify({ kind: 'milestone', summary: `Added while paging ${n}`,
                                     details: 'Written by another process.' }));
  });
  const done = (async () => {
    while (!stopping) {
      added.push(await addOne(added.length));
      if (added.length === 1) started();
    }
  })();
  done.catch(() => started());  // a failure shows in stop()
  return {
    first,
    async stop() {
      stopping = true;
      await done;
      return added;
    },
  };
}

// Pages through export_entries from its first page, following next_cursor;
// another process adds entries from the second page on. Returns the pages'
// content, the largest line and what was added meanwhile.
async function exportAll(s, budget, args, ws) {
  const pages = [];
  let adder = null;
  let largest = 0;
  for (let cursor; ;) {
    const { content, bytes } = await call(s, budget, 'export_entries',
                                          cursor === undefined ? args : { ...args, cursor });
    pages.push(content);
    largest = Math.max(largest, bytes);
    cursor = content.next_cursor;
    if (cursor === undefined) break;
    assert.equal(typeof cursor, 'string', JSON.stringify(Object.keys(content)));
    if (ws && !adder) {
      adder = startAdder(ws);
      await adder.first;
    }
    assert.ok(pages.length < 10 * ENTRIES, 'export_entries pages without end');
  }
  return { pages, largest, added: adder ? await adder.stop() : [] };
}

for (const kind of kinds) {
  const title = `client ${kind.name} on ${ENTRIES.toLocaleString('en')} entries`;
  describe(title, { timeout: 170_000 }, () => {
    let ws;
    let s;
    before(async () => {
      // The entries belong to the server's own project: its working directory.
      ws = journalWorkspace((w) => Array.from({ length: ENTRIES }, (_, n) => bigEntry(n, w.cwd)));
      s = await startSession(kind, { ws, meter: true });
      await s.client.listTools();  // what the clients check results against
    });
    // The session removes its workspace; without one, the workspace goes alone.
    after(async () => (s ? s.close() : ws?.remove()));

    test('one export_entries in JSON fits the client\'s read buffer, and the session goes on',
         async () => {
           const { content } = await call(s, DEFAULT_BUDGET, 'export_entries', { format: 'json' });
           assert.ok(content.entries.length > 0 && content.entries.length < ENTRIES,
                     `${content.entries.length} entries in the first page`);
           assert.equal(typeof content.next_cursor, 'string');
           await call(s, DEFAULT_BUDGET, 'list_entries', { limit: 1 });
         });

    test('list_entries pages by offset: every entry, in order, while another process adds',
         async (t) => {
           const expected = ws.cli(['export', '--format', 'json']).map((e) => e.id);
           const first = (await call(s, DEFAULT_BUDGET, 'list_entries', {})).content;
           assert.equal(first.entries.length, 20, 'the default page');
           assert.equal(first.next_offset, 20);

           const seen = [];
           let adder = null;
           for (let offset = 0; ;) {
             const { content } = await call(s, DEFAULT_BUDGET, 'list_entries',
                                            { limit: MAX_LIMIT, offset });
             seen.push(...content.entries.map((e) => e.id));
             if (content.next_offset === undefined) break;
             assert.equal(content.next_offset, offset + content.entries.length);
             offset = content.next_offset;
             if (!adder) {
               adder = startAdder(ws);
               await adder.first;
             }
           }
           const added = new Set(await adder.stop());
           assert.ok(added.size > 0);

           // Leaving out what was added meanwhile (which the front pages may
           // show), the entries come in the journal's order, none skipped;
           // a newer entry shifts the later pages by one, so one seen before
           // can come again.
           const position = new Map(expected.map((id, i) => [id, i]));
           let reached = -1;
           let again = 0;
           for (const id of seen) {
             if (added.has(id)) continue;
             const at = position.get(id);
             assert.notEqual(at, undefined, `${id}: neither in the journal nor added`);
             assert.ok(at <= reached + 1, `skipped ${expected[reached + 1]}`);
             if (at <= reached) again += 1;
             reached = Math.max(reached, at);
           }
           assert.equal(reached, expected.length - 1, 'the pages end with the oldest entry');
           assert.ok(again <= added.size, `${again} repeats from ${added.size} adds`);
           t.diagnostic(`${seen.length} listed, ${again} again, ${added.size} added meanwhile`);
         });

    test('export_entries pages by cursor in JSON: the journal as at the first page', async (t) => {
      const expected = ws.cli(['export', '--format', 'json']);
      const { pages, added, largest } = await exportAll(s, DEFAULT_BUDGET, { format: 'json' }, ws);
      t.diagnostic(`${pages.length} pages, largest line ${largest} bytes, ${added.length} added`);
      assert.ok(pages.length > 1, 'a journal this big takes more than one page');
      assert.ok(added.length > 0);
      assertSameList(pages.flatMap((p) => p.entries), expected, 'the pages');
    });

    test('export_entries pages by cursor in Markdown: the journal as at the first page',
         async () => {
           const expected = ws.cli(['export'], { raw: true });
           const { pages, added } = await exportAll(s, DEFAULT_BUDGET, {}, ws);
           assert.ok(pages.length > 1, 'a journal this big takes more than one page');
           assert.ok(added.length > 0);
           assertSameText(pages.map((p) => p.markdown).join(''), expected, 'the pages joined');
         });

    test('under a small budget every line fits and, with nobody adding, both pagings are exact',
         async () => {
      const args = ['--max-result-bytes', String(SMALL_BUDGET)];
      const small = await startSession(kind, { ws, args, meter: true });
      try {
        await small.client.listTools();
        small.lineSizes();
        const json = ws.cli(['export', '--format', 'json']);
        const markdown = ws.cli(['export'], { raw: true });
        const byJson = await exportAll(small, SMALL_BUDGET, { format: 'json' });
        assertSameList(byJson.pages.flatMap((p) => p.entries), json, 'the JSON pages');
        const byMarkdown = await exportAll(small, SMALL_BUDGET, {});
        assertSameText(byMarkdown.pages.map((p) => p.markdown).join(''), markdown,
                       'the Markdown pages joined');
        const listed = [];
        for (let offset = 0; offset !== undefined;) {
          const page = await call(small, SMALL_BUDGET, 'list_entries',
                                  { limit: MAX_LIMIT, offset });
          listed.push(...page.content.entries);
          offset = page.content.next_offset;
        }
        assertSameList(listed, json, 'the list pages');
      } finally {
        // The session's workspace is the big one's, removed after the suite.
        await small.client.close();
      }
    });

    test('details modes shrink a page and keep its entries', async () => {
      const page = {};
      for (const details of ['full', 'first_line', 'none']) {
        page[details] = await call(s, DEFAULT_BUDGET, 'list_entries',
                                   { limit: MAX_LIMIT, details });
      }
      const ids = (mode) => page[mode].content.entries.map((e) => e.id);
      assert.deepEqual(ids('first_line'), ids('full'));
      assert.deepEqual(ids('none'), ids('full'));
      const byDefault = await call(s, DEFAULT_BUDGET, 'list_entries', { limit: MAX_LIMIT });
      assert.deepEqual(byDefault.content, page.full.content, 'full is the default');
      assert.ok(page.first_line.bytes < page.full.bytes / 2,
                `${page.first_line.bytes} vs ${page.full.bytes} bytes`);
      assert.ok(page.none.bytes < page.first_line.bytes);
      page.full.content.entries.forEach((full, i) => {
        const first = page.first_line.content.entries[i];
        const none = page.none.content.entries[i];
        assert.equal(first.details, full.details.split('\n')[0], full.id);
        assert.ok(!('details' in none) || none.details === '', JSON.stringify(none));
        assert.deepEqual({ ...first, details: undefined }, { ...full, details: undefined });
      });
    });

    test('journal_info names the journal and the project the reads default to', async () => {
      const { content } = await call(s, DEFAULT_BUDGET, 'journal_info', {});
      assert.equal(content.backend, 'sqlite', JSON.stringify(content));
      assert.equal(content.journal, ws.db);
      assert.equal(content.project, ws.cwd);
    });
  });

  describe(`client ${kind.name} and an entry too big for any answer`, { timeout: 120_000 }, () => {
    const BIG = 5 << 20;
    let ws;
    let s;
    let bigId;
    before(async () => {
      ws = new Workspace();
      const entries = Array.from({ length: 30 }, (_, n) => bigEntry(n, ws.cwd));
      writeJournalFile(ws.db, entries);
      // Newest of all, so the first page of every read meets it.
      const big = { ...bigEntry(30, ws.cwd, { detailsBytes: BIG, prefix: 'B' }),
                    occurred_at: storedTime(Date.UTC(2026, 0, 1)) };
      insertEntries(ws.db, [big]);
      bigId = big.id;
      s = await startSession(kind, { ws, meter: true });
      await s.client.listTools();
    });
    after(async () => (s ? s.close() : ws?.remove()));

    // A tool error naming what narrows the answer; the next call works.
    async function refusedThenGoesOn(name, args) {
      const where = `${name} ${JSON.stringify(args)}`;
      const result = await s.client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, where);
      assert.equal(result.content.length, 1, where);
      assert.match(result.content[0].text, /too large/, where);
      assert.match(result.content[0].text, /details "first_line"/, where);
      assert.ok(Math.max(...s.lineSizes()) <= DEFAULT_BUDGET, where);
      const listed = await call(s, DEFAULT_BUDGET, 'list_entries', { details: 'first_line' });
      assert.equal(listed.content.entries[0].id, bigId, where);
      assert.equal(listed.content.entries[0].details, '## Step 30', where);
    }

    test('a page or export that holds it is a tool error saying how to narrow it', async () => {
      for (const [name, args] of [
        ['list_entries', {}],
        ['export_entries', { format: 'json' }],
        ['export_entries', {}],
      ]) {
        await refusedThenGoesOn(name, args);
      }
    });

    test('show_entry of it is a tool error saying how to read less of it, which works',
         async () => {
           await refusedThenGoesOn('show_entry', { id: bigId });
           for (const [details, kept] of [['first_line', '## Step 30'], ['none', undefined]]) {
             const { content } = await call(s, DEFAULT_BUDGET, 'show_entry', { id: bigId, details });
             assert.equal(content.id, bigId, details);
             assert.equal(content.details, kept, details);
           }
         });
  });
}
