// A pass-through in front of a stdio server that records the byte length of
// every line the server writes, so that a test can hold each raw JSON-RPC
// message to a size while an official client reads it.
//
// usage: node line_meter.mjs LOG COMMAND ARGS...
// Standard input goes to the server unchanged and its standard output comes
// back unchanged; standard error is the server's own. Each complete output
// line appends its length in bytes, without the newline, and a newline to
// LOG before the line is passed on, so the length is on file by the time the
// client has the message. The meter ends with the server's exit status.
import { spawn } from 'node:child_process';
import { appendFileSync, writeFileSync } from 'node:fs';

const [log, command, ...args] = process.argv.slice(2);
writeFileSync(log, '');
const server = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
process.stdin.pipe(server.stdin);
// A client that closes its end while the server still writes: the server
// sees its input end and stops; nothing to report here.
server.stdin.on('error', () => {});
process.stdout.on('error', () => {});

let partial = 0;  // bytes of the line not ended yet
server.stdout.on('data', (chunk) => {
  let from = 0;
  for (let nl = chunk.indexOf(10); nl !== -1; nl = chunk.indexOf(10, from)) {
    appendFileSync(log, `${partial + nl - from}\n`);
    partial = 0;
    from = nl + 1;
  }
  partial += chunk.length - from;
  if (!process.stdout.write(chunk)) {
    server.stdout.pause();
    process.stdout.once('drain', () => server.stdout.resume());
  }
});
// After the server's output has all been passed on; its input is let go
// so that the meter ends with it.
server.on('close', (code, signal) => {
  process.exitCode = code ?? (signal ? 128 : 1);
  process.stdin.destroy();
});
process.on('SIGTERM', () => server.kill('SIGTERM'));
