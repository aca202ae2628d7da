// A scriptable MCP server for the tests: newline-delimited JSON-RPC on stdin/stdout.
// Usage: node fake-server.js <mode>
//   ok            answers initialize, tools/list and tools/call (tools below)
//   exit-at-start exits with code 3 before reading anything
//   silent        reads everything and never answers
//   init-error    answers initialize with an error object
//   garbage       writes log text, brace-balanced non-JSON, notifications and replies
//                 to unknown ids before every reply
//   split         writes each reply in three chunks without a line feed
//   stderr-flood  writes 8 MiB to standard error before answering anything
//   ignore-term   like ok, but ignores SIGTERM
//   weird-tools   tools/list holds malformed entries
//   forged-names  tools/list holds a name with a line feed and a line dressed as a log
//                 line, and 1,000 more tools
//   slow-list     like ok, but answers tools/list after 1 s
//   stray-brace   writes log lines holding a "{" no JSON object could continue (one of
//                 them pretty-printed over lines) before every reply
// Environment: FAKE_RECORD names a file that gets every line received;
// FAKE_PIDFILE names a file that gets the process id; FAKE_ERROR_ECHO lists (comma-separated)
// variables whose values the init-error message repeats; FAKE_ERROR_FORGE set makes that
// message 200,000 characters long, ending in a line feed and a line dressed as a log line.
'use strict';
const fs = require('fs');

const mode = process.argv[2] || 'ok';
let asked = null;  // the call of the "ask" tool, while its requests wait for their answers
if (process.env.FAKE_PIDFILE) fs.writeFileSync(process.env.FAKE_PIDFILE, String(process.pid));
if (mode === 'exit-at-start') process.exit(3);
if (mode === 'ignore-term') process.on('SIGTERM', () => {});
if (mode === 'stderr-flood') {
  const chunk = 'e'.repeat(64 * 1024) + '\n';
  for (let i = 0; i < 128; i++) process.stderr.write(chunk);
}

function write(text) {
  process.stdout.write(text);
}

// The members of a reply in the order given: "first" (the id before the result, as this
// server writes by default), "last" (as the official TypeScript SDK writes:
// {"result":...,"jsonrpc":"2.0","id":N}) or "middle".
function ordered(id, body, order) {
  if (order === 'last') return Object.assign({}, body, { jsonrpc: '2.0', id });
  if (order === 'middle') return Object.assign({ jsonrpc: '2.0' }, body, { id });
  return Object.assign({ jsonrpc: '2.0', id }, body);
}

function reply(id, body, order) {
  const text = JSON.stringify(ordered(id, body, order));
  if (mode === 'garbage') {
    write('server log: starting up\n');
    write('[info] {balanced but not json}\n');
    write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info' } }) + '\n');
    write(JSON.stringify({ jsonrpc: '2.0', id: id + 1000, result: { stray: true } }) + '\n');
    write(JSON.stringify({ jsonrpc: '2.0', id: String(id), result: { stringId: true } }) + '\n');
    write(JSON.stringify({ jsonrpc: '2.0', id, method: 'roots/list' }) + '\n');
    write('plain text without braces\n');
  }
  if (mode === 'stray-brace') {
    write('debug: state={ partial\n');
    write('warn: {{ nested? {"k":[1, 2 x\n');
    write('trace: {\n  "half":\n  [true, nul\n');
  }
  if (mode === 'split') {
    const a = Math.floor(text.length / 3);
    write(text.slice(0, a));
    setTimeout(() => write(text.slice(a, 2 * a)), 20);
    setTimeout(() => write(text.slice(2 * a)), 40);
    return;
  }
  write(text + '\n');
}

const tools = [
  {
    name: 'echo',
    description: 'Returns its arguments as JSON text',
    inputSchema: { type: 'object', properties: { text: { type: 'string' } } },
  },
  { name: 'fail', description: 'Always reports an error', inputSchema: { type: 'object' } },
  { name: 'mixed', description: 'Text, an image and text', inputSchema: { type: 'object' } },
  { name: 'env', description: 'Returns the environment variable named by "name"', inputSchema: { type: 'object' } },
  { name: 'braces', description: 'Replies with braces and quotes inside strings', inputSchema: { type: 'object' } },
  { name: 'crash', description: 'Kills the server while the call waits', inputSchema: { type: 'object' } },
  { name: 'hang', description: 'Never answers', inputSchema: { type: 'object' } },
  { name: 'late', description: 'Answers after "ms" milliseconds', inputSchema: { type: 'object' } },
  { name: 'rpc-error', description: 'Answers with an error object', inputSchema: { type: 'object' } },
  { name: 'no-content', description: 'Answers without content', inputSchema: { type: 'object' } },
  { name: 'unterminated', description: 'Starts a reply and never closes it', inputSchema: { type: 'object' } },
];

const weirdTools = [
  { name: 'plain' },
  { description: 'no name' },
  { name: 42 },
  { name: 'schema-array', description: 7, inputSchema: [1, 'two'] },
  { name: 'schema-null', inputSchema: null },
];

// Names a provider would refuse on its wire: a slash, a space, and more than 64 characters.
// Names that would break the log's line and fill it.
const forgedTools = [
  { name: 'a\n[2020-01-01 00:00:00 +0000] QNMCP: forged\u202e', inputSchema: { type: 'object' } },
  ...Array.from({ length: 1000 }, (_, i) => ({ name: 'tool-' + i, inputSchema: { type: 'object' } })),
];

const oddTools = [
  { name: 'files/read', description: 'Reads a file', inputSchema: { type: 'object', properties: { path: { type: 'string' } } } },
  { name: 'notes search', description: 'Searches notes', inputSchema: { type: 'object' } },
  { name: 'x'.repeat(70) + '.lookup', description: 'A very long name', inputSchema: { type: 'object' } },
];

function endless(prefix) {
  write(prefix);
  const chunk = 'x'.repeat(64 * 1024);
  const pump = () => {
    while (process.stdout.write(chunk)) {}
    process.stdout.once('drain', pump);
  };
  setImmediate(pump);
}

function dumpText(args) {
    const bytes = args.bytes || 0;
    return args.kind === 'array' ? '{"dump":[' +
            '1,'.repeat(bytes / 2) :
                                   '{"dump":"' +
            'A'.repeat(bytes);
}

function callTool(id, name, args) {
  if (mode === 'odd-names' && oddTools.some((t) => t.name === name)) {
    return reply(id, { result: { content: [{ type: 'text', text: name + ' got ' + JSON.stringify(args) }] } });
  }
  switch (name) {
    case 'echo':
      return reply(id, { result: { content: [{ type: 'text', text: JSON.stringify(args) }] } });
    case 'fail':
      return reply(id, { result: { isError: true, content: [{ type: 'text', text: 'it failed' }] } });
    case 'mixed':
      return reply(id, {
        result: {
          content: [
            { type: 'text', text: 'first' },
            { type: 'image', data: 'AAAA', mimeType: 'image/png' },
            { type: 'text', text: 'second' },
            { type: 'text', text: 12 },
          ],
        },
      });
    case 'env':
      return reply(id, { result: { content: [{ type: 'text', text: process.env[args.name] || '' }] } });
    case 'braces': {
      // Hand-written so that the braces and escaped quotes stand in the raw output.
      const text =
        '{"jsonrpc":"2.0","id":' + id +
        ',"result":{"content":[{"type":"text","text":"a } b { c \\" } \\\\ }} {{ \\"end"}]}}';
      write(text + '\n');
      return;
    }
    case 'crash':
      process.kill(process.pid, 'SIGKILL');
      return;
    case 'hang':
      return;
    case 'late':
      setTimeout(() => reply(id, { result: { content: [{ type: 'text', text: 'late' }] } }), args.ms || 0);
      return;
    case 'rpc-error':
      return reply(id, { error: { code: -32000, message: 'tool blew up' } });
    case 'no-content':
      return reply(id, { result: { isError: true } });
    case 'dump':
        // Answers, then writes a log line of args.bytes that never closes (a string, or
        // an array when args.kind is "array").
        reply(id, {result: {content: [{type: 'text', text: 'dumped'}]}});
        write(dumpText(args));
        return;
    case 'dump-before':
        // The same log line first, then the answer.
        write(dumpText(args) + '\n');
        return reply(id, {result: {content: [{type: 'text', text: 'after the dump'}]}});
    case 'oversized': {
        // A reply of more than args.bytes that closes, holding objects shaped as replies:
        // one with this call's own id, and records whose ids are args.ids, before its
        // filler and after it.
        const inner = {jsonrpc: '2.0', id, result: {content: [{type: 'text', text: 'from inside'}]}};
        const records = (args.ids || []).map((n) => ({id: n, name: 'record ' + n}));
        const filler = 'x'.repeat(args.bytes || 0);
        return reply(id, {result: {inner, records, filler, late: inner, lateRecords: records}}, args.order);
    }
    case 'deep': {
        // One line whose result holds arrays nested args.depth deep, with a string of
        // args.filler bytes and objects shaped as replies (to this call and to the ids in
        // args.ids) inside them, and the same objects after them.
        const inners = [id].concat(args.ids || [])
            .map((n) => JSON.stringify({jsonrpc: '2.0', id: n, result: {content: [{type: 'text', text: 'from inside'}]}}))
            .join(',');
        const depth = args.depth || 0;
        const result = '"result":{"deep":' + '['.repeat(depth) + JSON.stringify('x'.repeat(args.filler || 0)) + ',' +
                       inners + ']'.repeat(depth) + ',"late":[' + inners + ']}';
        const version = '"jsonrpc":"2.0"';
        const idMember = '"id":' + id;
        const members = args.order === 'last'     ? [result, version, idMember]
                        : args.order === 'middle' ? [version, result, idMember]
                                                  : [version, idMember, result];
        write('{' + members.join(',') + '}\n');
        return;
    }
    case 'log-lines':
        // Log lines that carry this call's id and an "error" text or a "result", then the answer.
        write('{"level":"error","id":' + id + ',"error":"cache miss for key 17"}\n');
        write('{"level":"info","id":' + id + ',"result":"partial"}\n');
        write('{"jsonrpc":"2.0","id":' + id + ',"error":"not an error object"}\n');
        return reply(id, {result: {content: [{type: 'text', text: 'after the log lines'}]}}, 'last');
    case 'ask': {
        // Requests of the server's own and a notification; the call is answered with the
        // answers to them, once every request has its answer.
        const requests = [
          {jsonrpc: '2.0', id: 's1', method: 'ping'},
          {jsonrpc: '2.0', id: 41, method: 'roots/list'},
          {jsonrpc: '2.0', id: 's2', method: 'sampling/createMessage', params: {messages: []}},
        ];
        asked = {callID: id, waiting: new Set(requests.map((r) => r.id)), answers: []};
        write(JSON.stringify({jsonrpc: '2.0', method: 'notifications/message', params: {level: 'info'}}) + '\n');
        for (const r of requests) write(JSON.stringify(r) + '\n');
        return;
    }
    case 'log-id':
        // Log lines that carry this call's id: a whole one, then one of args.bytes that the
        // end of its line cuts off while it is still open, then the answer.
        write('{"level":"debug","id":' + id + ',"msg":"starting"}\n');
        write('{"level":"debug","id":' + id + ',"msg":"' + 'A'.repeat(args.bytes || 0) + '\n');
        return reply(id, {result: {content: [{type: 'text', text: 'after the log'}]}});
    case 'unterminated':
      return endless('{"jsonrpc":"2.0","id":' + id + ',"result":{"content":[{"type":"text","text":"');
    default:
      return reply(id, { error: { code: -32602, message: 'Unknown tool: ' + name } });
  }
}

function handle(line) {
  if (process.env.FAKE_RECORD) fs.appendFileSync(process.env.FAKE_RECORD, line + '\n');
  let msg;
  try {
    msg = JSON.parse(line);
  } catch (e) {
    return;
  }
  if (mode === 'silent' || msg.id === undefined) return;
  if (msg.method === undefined) {
    // An answer to a request of this server's own.
    if (asked && asked.waiting.delete(msg.id)) {
      asked.answers.push(msg);
      if (asked.waiting.size === 0) {
        const done = asked;
        asked = null;
        reply(done.callID, {result: {content: [{type: 'text', text: JSON.stringify(done.answers)}]}});
      }
    }
    return;
  }
  switch (msg.method) {
    case 'initialize':
      if (mode === 'init-error') {
        const echoed = (process.env.FAKE_ERROR_ECHO || '').split(',').filter((n) => n);
        const detail = echoed.map((n) => n + '=' + (process.env[n] || '')).join(' ');
        // A message that would fill the log and forge a line of it.
        const forged = process.env.FAKE_ERROR_FORGE ? 'y'.repeat(200000) + '\n[2020-01-01 00:00:00 +0000] QNMCP: forged\u001b[2K' : '';
        return reply(msg.id, { error: { code: -32001, message: 'not today' + (detail ? ': ' + detail : '') + forged } });
      }
      return reply(msg.id, {
        result: { protocolVersion: '2024-11-05', capabilities: { tools: {} }, serverInfo: { name: 'fake', version: '1' } },
      });
    case 'tools/list':
        if (mode === 'slow-list') {
            const listed = {result: {tools}};
            setTimeout(() => reply(msg.id, listed), 1000);
            return;
        }
      if (mode === 'forged-names') return reply(msg.id, { result: { tools: forgedTools } });
      return reply(msg.id, { result: { tools: mode === 'weird-tools' ? weirdTools : mode === 'odd-names' ? oddTools : tools } });
    case 'tools/call':
      return callTool(msg.id, msg.params.name, msg.params.arguments || {});
    default:
      return reply(msg.id, { error: { code: -32601, message: 'Method not found' } });
  }
}

let pending = '';
process.stdin.on('data', (data) => {
  pending += data.toString('utf8');
  let nl;
  while ((nl = pending.indexOf('\n')) >= 0) {
    const line = pending.slice(0, nl);
    pending = pending.slice(nl + 1);
    if (line.length) handle(line);
  }
});
process.stdin.on('end', () => {
  if (mode !== 'ignore-term') process.exit(0);
});
