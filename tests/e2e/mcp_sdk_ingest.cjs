// Drives `orvex-note --mcp-serve` with the official MCP TypeScript SDK client through
// the YouTube metadata and image tools: neither hands this machine's own addresses (a
// loopback server) to yt-dlp or to a fetch.
//
// usage: node mcp_sdk_ingest.cjs <orvex-note program> <npm folder holding the SDK>
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const { program, Client, StdioClientTransport, root, home, dataDir, counts, check } =
  require('./harness.cjs').start('mcp_sdk_ingest.cjs', 'qn-e2e-ingest-');

// Half a second of a 440 Hz tone, 16 kHz mono 16-bit PCM.
function wav() {
  const rate = 16000;
  const samples = rate / 2;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVE', 8);
  head.write('fmt ', 12); head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24); head.writeUInt32LE(rate * 2, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34);
  head.write('data', 36); head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}
const clip = wav();
const seen = [];
const server = http.createServer((req, res) => {
  seen.push(req.url);
  const type = req.url.endsWith('.png') ? 'image/png' : 'audio/wav';
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': clip.length });
  res.end(req.method === 'HEAD' ? undefined : clip);
});

function environment() {
  const env = {};
  for (const name of ['PATH', 'DBUS_SESSION_BUS_ADDRESS', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LANG', 'TMPDIR']) {
    if (process.env[name] !== undefined) env[name] = process.env[name];
  }
  return Object.assign(env, {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    QN_DATA_DIR: dataDir,
  });
}

function text(result) {
  return (result.content || []).filter((c) => c.type === 'text').map((c) => c.text).join('');
}

async function main() {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const transport = new StdioClientTransport({ command: program, args: ['--mcp-serve'], env: environment(), stderr: 'pipe' });
  const client = new Client({ name: 'orvex-note-e2e-ingest', version: '1.0.0' });
  await client.connect(transport);

  const haveYtDlp = ['/usr/local/bin/yt-dlp', '/usr/bin/yt-dlp'].some((p) => fs.existsSync(p));
  const meta = await client.callTool({ name: 'youtube.get_metadata', arguments: { url: `${base}/clip.wav` } });
  if (haveYtDlp) {
    check('youtube.get_metadata refuses this machine', meta.isError === true &&
          text(meta) === 'YouTube fetch failed: refused: loopback addresses are not allowed', text(meta));
    const other = await client.callTool({ name: 'youtube.get_metadata', arguments: { url: 'https://example.com/?v=youtube.com/watch' } });
    check('youtube.get_metadata refuses a link outside YouTube', other.isError === true &&
          text(other) === 'YouTube fetch failed: only YouTube links can be fetched', text(other));
    check('yt-dlp fetched nothing', seen.length === 0, JSON.stringify(seen));
  } else {
    check('without yt-dlp the tool says how to install it', !meta.isError && text(meta).includes('apt install yt-dlp'),
          text(meta));
  }

  const created = await client.callTool({ name: 'card.create', arguments: { title: 'Pictures', text: 'x' } });
  const cardID = JSON.parse(text(created)).id;
  const before = seen.length;
  const image = await client.callTool({ name: 'image.addFromURL', arguments: { url: `${base}/p.png`, card_id: cardID } });
  check('image.addFromURL refuses this machine', image.isError === true &&
        text(image) === 'URL refused: loopback addresses are not allowed', text(image));
  const named = await client.callTool({ name: 'image.addFromURL', arguments: { url: 'http://localhost./p.png', card_id: cardID } });
  check('a name of this machine is refused too', named.isError === true &&
        text(named) === 'URL refused: loopback addresses are not allowed', text(named));
  check('nothing was fetched', seen.length === before, JSON.stringify(seen));
  const blocks = await client.callTool({ name: 'card.list_blocks', arguments: { card_id: cardID } });
  check('the card is unchanged', !blocks.isError && JSON.parse(text(blocks)).length === 1, text(blocks));
  await client.close();
}

main()
  .catch((error) => {
    counts.failed++;
    console.log(`FAIL unexpected error: ${error && error.stack ? error.stack : error}`);
  })
  .finally(() => {
    server.close();
    fs.rmSync(root, { recursive: true, force: true });
    console.log(`${counts.passed} passed, ${counts.failed} failed`);
    process.exit(counts.failed === 0 ? 0 : 1);
  });
