// The picture server of http_client_bench, in a process of its own: a body of
// `bytes` bytes (a pattern that no shift or repeat of a piece leaves unchanged) on
// 127.0.0.1, at GET /length with a Content-Length and at GET /chunked in chunks of
// 1 MiB. Prints "<port> <size> <sha256>" on its first line once it listens, and ends
// when its standard input closes.
//
//   node http_client_bench_server.cjs BYTES

'use strict';
const http = require('node:http');
const crypto = require('node:crypto');

const size = Number(process.argv[2]);
if (!Number.isInteger(size) || size <= 0) {
  process.stderr.write('usage: node http_client_bench_server.cjs BYTES\n');
  process.exit(2);
}

const body = Buffer.allocUnsafe(size);
let x = 0x9e3779b9;
for (let i = 0; i + 4 <= size; i += 4) {
  x = (x ^ (x << 13)) >>> 0;
  x = (x ^ (x >>> 17)) >>> 0;
  x = (x ^ (x << 5)) >>> 0;
  body.writeUInt32LE(x, i);
}
for (let i = size - (size % 4); i < size; ++i) body[i] = i & 0xff;
const digest = crypto.createHash('sha256').update(body).digest('hex');

const kPiece = 1024 * 1024;

function sendChunked(res) {
  let at = 0;
  const more = () => {
    while (at < size) {
      const piece = body.subarray(at, Math.min(size, at + kPiece));
      at += piece.length;
      if (!res.write(piece)) return res.once('drain', more);
    }
    res.end();
  };
  more();
}

const server = http.createServer((req, res) => {
  if (req.method !== 'GET') {
    res.writeHead(405).end();
    return;
  }
  if (req.url === '/length') {
    res.writeHead(200, {'Content-Type': 'image/png', 'Content-Length': String(size)});
    res.end(body);
  } else if (req.url === '/chunked') {
    res.writeHead(200, {'Content-Type': 'image/png'});
    sendChunked(res);
  } else {
    res.writeHead(404).end();
  }
});
server.keepAliveTimeout = 60_000;
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port} ${size} ${digest}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
