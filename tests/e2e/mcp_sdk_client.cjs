// Drives `orvex-note --mcp-serve` with the official MCP TypeScript SDK client: connect,
// ping it, list the tools, create a card, append to it, read it back, search for it, then start
// the server again on the same data folder and find the card there.
//
// usage: node mcp_sdk_client.cjs <orvex-note program> <npm folder holding the SDK>
// Home, configuration and data live in a fresh temporary folder that is removed at the end.
'use strict';
const fs = require('fs');
const path = require('path');

const { program, Client, StdioClientTransport, root, home, dataDir, counts, check } =
  require('./harness.cjs').start('mcp_sdk_client.cjs', 'qn-e2e-sdk-');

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

async function connect() {
  const transport = new StdioClientTransport({
    command: program,
    args: ['--mcp-serve'],
    env: environment(),
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'orvex-note-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

function text(result) {
  return (result.content || []).filter((c) => c.type === 'text').map((c) => c.text).join('');
}

async function main() {
  const first = await connect();
  const server = first.client.getServerVersion();
  check('server names itself', server && server.name === 'orvex-note', JSON.stringify(server));

  const pong = await first.client.ping();
  check('ping is answered with an empty result', pong && Object.keys(pong).length === 0, JSON.stringify(pong));

  const { tools } = await first.client.listTools();
  check('43 tools listed', tools.length === 43, tools.length);
  const names = new Set(tools.map((t) => t.name));
  for (const name of ['card.create', 'card.append_text', 'card.read', 'notebook.search']) {
    check(`tool ${name} listed`, names.has(name));
  }
  check('every schema is an object schema', tools.every((t) => t.inputSchema && t.inputSchema.type === 'object'));

  const created = await first.client.callTool({
    name: 'card.create',
    arguments: { title: 'SDK card', text: 'written by the SDK client' },
  });
  check('card.create succeeds', !created.isError, text(created));
  const cardID = JSON.parse(text(created)).id;
  check('card.create returns an id', typeof cardID === 'string' && cardID.length === 26, text(created));

  const appended = await first.client.callTool({
    name: 'card.append_text',
    arguments: { card_id: cardID, text: 'quokka marmalade recipe' },
  });
  check('card.append_text succeeds', !appended.isError, text(appended));

  const read = await first.client.callTool({ name: 'card.read', arguments: { id: cardID } });
  check('card.read shows both texts',
        !read.isError && text(read).includes('written by the SDK client') && text(read).includes('quokka marmalade'),
        text(read));

  const found = await first.client.callTool({ name: 'notebook.search', arguments: { query: 'quokka' } });
  check('notebook.search finds the card', !found.isError && text(found).includes(cardID), text(found));

  const unknown = await first.client.callTool({ name: 'no.such_tool', arguments: {} });
  check('an unknown tool is an error result', unknown.isError === true && text(unknown).startsWith('Unknown tool: '));
  await first.client.close();

  const second = await connect();
  const again = await second.client.callTool({ name: 'notebook.search', arguments: { query: 'quokka marmalade' } });
  check('after a restart the card is found again', !again.isError && text(again).includes(cardID), text(again));
  const reread = await second.client.callTool({ name: 'card.read', arguments: { id: cardID } });
  check('after a restart the card reads back', text(reread).includes('quokka marmalade'), text(reread));
  await second.client.close();
  check('the server reported its data folder', first.stderr().includes(`[mcp-serve] QN_DATA_DIR=${dataDir}`),
        first.stderr());
}

main()
  .catch((error) => {
    counts.failed++;
    console.log(`FAIL unexpected error: ${error && error.stack ? error.stack : error}`);
  })
  .finally(() => {
    fs.rmSync(root, { recursive: true, force: true });
    console.log(`${counts.passed} passed, ${counts.failed} failed`);
    process.exit(counts.failed === 0 ? 0 : 1);
  });
