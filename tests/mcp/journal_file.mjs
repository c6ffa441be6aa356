// Big journals for the client tests, made fast: the rows are written with
// SQL into a journal file whose schema jotline made, and a test copies them
// into its own journal with one `jotline import --from`, which checks every
// row as it would check rows another machine wrote.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';

import { jotlineBinary } from './harness.mjs';

const KINDS = ['milestone', 'release', 'deployment', 'migration', 'decision', 'blocker'];
const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
const START = Date.UTC(2025, 0, 1);

// A 26-character ID of A-Z2-7, distinct for every n and `prefix`.
function entryId(prefix, n) {
  let digits = '';
  for (let v = n; digits.length < 26 - prefix.length; v = Math.floor(v / 32)) {
    digits = BASE32[v % 32] + digits;
  }
  return prefix + digits;
}

// The stored form of an instant: UTC with nine fraction digits.
export function storedTime(ms) {
  return new Date(ms).toISOString().replace(/\.(\d{3})Z$/, '.$1000000Z');
}

// About `bytes` bytes of Markdown that starts with a heading line and holds
// what JSON must escape and what UTF-8 takes several bytes for.
function details(n, bytes) {
  const lines = [`## Step ${n}\n\nThe "retry" path\tkeeps its flag; 旧的实现暂时保留。\n`];
  for (let size = Buffer.byteLength(lines[0]); size < bytes;) {
    lines.push(`- line ${lines.length} of step ${n}\n`);  // ASCII: a byte a character
    size += lines.at(-1).length;
  }
  return lines.join('');
}

// Entry n of a big journal: one minute after entry n-1, so the journal's
// newest-first order is n descending, all in 2025.
export function bigEntry(n, project, { detailsBytes = 600, prefix = 'E' } = {}) {
  return {
    tags: n % 3 === 0 ? [] : ['big', `group${n % 7}`],
    id: entryId(prefix, n),
    occurred_at: storedTime(START + n * 60_000),
    timezone: 'UTC',
    project,
    kind: KINDS[n % KINDS.length],
    summary: `Step ${n} of the big journal`,
    details: details(n, detailsBytes),
    source_ref: n % 2 === 0 ? `commit:${n.toString(16).padStart(7, '0')}` : '',
    event_key: n % 5 === 0 ? `step-${n}` : null,
  };
}

function sqlText(value) {
  return value === null ? 'NULL' : `'${value.replaceAll("'", "''")}'`;
}

// Writes `entries` (objects in the shape bigEntry gives) into a new journal
// file at `path`.
export function writeJournalFile(path, entries) {
  for (const suffix of ['', '-wal', '-shm']) rmSync(path + suffix, { force: true });
  // A backup opens (and so creates) the journal; the copy is not needed.
  execFileSync(jotlineBinary(), ['backup', '--db', path, '--output', `${path}.copy`],
               { stdio: 'ignore' });
  rmSync(`${path}.copy`, { force: true });
  insertEntries(path, entries);
}

// Adds `entries` to the journal file at `path` with SQL, bypassing every
// limit of the front ends: how rows larger than any input line get there.
export function insertEntries(path, entries) {
  const rows = entries.map((e) => '(' + [
    e.id, e.occurred_at, e.timezone, e.project, JSON.stringify(e.tags), e.kind, e.summary,
    e.details, e.source_ref, e.event_key,
  ].map(sqlText).join(',') + ')');
  const sql = 'BEGIN;\nINSERT INTO entries (id, occurred_at, timezone, project, tags, kind, ' +
              `summary, details, source_ref, event_key) VALUES\n${rows.join(',\n')};\nCOMMIT;\n`;
  execFileSync('sqlite3', [path], { input: sql, stdio: ['pipe', 'ignore', 'inherit'] });
}
