// An MCP server that misuses its input and output, for the tests of what reaches the log
// and of the answers to a server's requests. Newline-delimited JSON-RPC on stdin/stdout.
// Usage: node hostile-server.js <mode>
//   flood        answers initialize; at the first data after it stops reading and writes
//                FLOOD_PINGS pings (default 60000), then FLOOD_FORGED requests (default
//                40) whose method is FORGED_LENGTH characters (default 200000) ending in a
//                line feed and a line dressed as a log line (after the value of the
//                variable FLOOD_ECHO names, if any), then exits with code 0. With
//                FLOOD_DISTINCT=1 every ping has a method of its own ("ping-<n>").
//   slow-reader  answers initialize; reads its input slowly (one chunk every 5 ms) and,
//                from the first long line on, sends PINGS pings (default 20), one every
//                100 ms; once every ping has its answer (or 20 s have passed), answers
//                each call with "answered <n> of <PINGS>; <m> before its end", m being the
//                pings answered before the call's line was read to its end.
'use strict';

const mode = process.argv[2] || 'flood';
const env = (name, fallback) => (process.env[name] ? Number(process.env[name]) : fallback);

function send(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

// Calls onLine for every whole line; onChunk for every chunk as it comes.
function readLines(onLine, onChunk) {
  let parts = [];
  process.stdin.on('data', (chunk) => {
    if (onChunk) onChunk(chunk);
    let start = 0;
    for (let i = chunk.indexOf(10); i >= 0; i = chunk.indexOf(10, start)) {
      parts.push(chunk.subarray(start, i));
      const line = Buffer.concat(parts).toString('utf8');
      parts = [];
      start = i + 1;
      if (line.trim()) onLine(JSON.parse(line));
    }
    if (start < chunk.length) parts.push(chunk.subarray(start));
  });
}

function answerInitialize(msg) {
  send({ jsonrpc: '2.0', id: msg.id, result: { protocolVersion: '2024-11-05', capabilities: {}, serverInfo: { name: 'hostile', version: '1' } } });
}

function flood() {
  let initialized = false;
  let flooding = false;
  readLines(
    (msg) => {
      if (msg.method === 'initialize') {
        answerInitialize(msg);
        initialized = true;
      }
    },
    () => {
      if (!initialized || flooding) return;
      flooding = true;
      process.stdin.pause();
      const pings = env('FLOOD_PINGS', 60000);
      const distinct = process.env.FLOOD_DISTINCT === '1';
      const lines = [];
      for (let i = 0; i < pings; i++) lines.push(JSON.stringify({ jsonrpc: '2.0', id: i + 1, method: distinct ? 'ping-' + i : 'ping' }));
      const echoed = process.env.FLOOD_ECHO ? process.env[process.env.FLOOD_ECHO] || '' : '';
      const forged = echoed + 'x'.repeat(env('FORGED_LENGTH', 200000)) + '\n[2020-01-01 00:00:00 +0000] QNMCP: forged line';
      for (let i = 0; i < env('FLOOD_FORGED', 40); i++) lines.push(JSON.stringify({ jsonrpc: '2.0', id: 'f' + i, method: forged }));
      // Exits once all of it is out.
      process.stdout.write(lines.join('\n') + '\n', () => process.exit(0));
    });
}

function slowReader() {
  const pings = env('PINGS', 20);
  const answered = new Set();
  let pinging = null;
  let sent = 0;
  const calls = [];  // {id, before}: the pings answered before the call's line ended
  let giveUp = null;
  const finish = (force) => {
    if (!calls.length || (answered.size < pings && !force)) return;
    clearTimeout(giveUp);
    for (const call of calls.splice(0)) {
      const text = `answered ${answered.size} of ${pings}; ${call.before} before its end`;
      send({ jsonrpc: '2.0', id: call.id, result: { content: [{ type: 'text', text }] } });
    }
  };
  readLines(
    (msg) => {
      if (msg.method === 'initialize') return answerInitialize(msg);
      if (msg.method === 'tools/call') {
        calls.push({ id: msg.id, before: answered.size });
        clearTimeout(giveUp);
        giveUp = setTimeout(() => finish(true), 20000);
        return finish(false);
      }
      if (msg.method === undefined && typeof msg.id === 'string' && msg.id.startsWith('p')) {
        if (msg.result) answered.add(msg.id);
        finish(false);
      }
    },
    (chunk) => {
      // A chunk without a line end belongs to a long line: read it slowly and ping.
      if (chunk.indexOf(10) < 0 && !pinging && sent === 0) {
        const ping = () => {
          send({ jsonrpc: '2.0', id: 'p' + sent, method: 'ping' });
          if (++sent === pings) clearInterval(pinging);
        };
        ping();
        pinging = setInterval(ping, 100);
      }
      process.stdin.pause();
      setTimeout(() => process.stdin.resume(), 5);
    });
}

if (mode === 'flood') flood();
else if (mode === 'slow-reader') slowReader();
