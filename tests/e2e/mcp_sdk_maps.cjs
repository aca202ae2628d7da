// Drives `orvex-note --mcp-serve` with the official MCP TypeScript SDK client through
// the route and log tools: a loopback geocoder answering in Nominatim's jsonv2 format
// stands in for the public one, and every other map address points at a closed port.
//
// usage: node mcp_sdk_maps.cjs <orvex-note program> <npm folder holding the SDK>
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const { program, Client, StdioClientTransport, root, home, dataDir, counts, check } =
  require('./harness.cjs').start('mcp_sdk_maps.cjs', 'qn-e2e-maps-');

// jsonv2 search answers by query text.
const places = {
  'Boston': [{
    place_id: 1, licence: 'Data © OpenStreetMap contributors, ODbL 1.0. http://osm.org/copyright',
    osm_type: 'relation', osm_id: 2315704, lat: '42.3554334', lon: '-71.060511', category: 'boundary',
    type: 'administrative', place_rank: 16, importance: 0.8, addresstype: 'city', name: 'Boston',
    display_name: 'Boston, Suffolk County, Massachusetts, United States',
    address: { city: 'Boston', county: 'Suffolk County', state: 'Massachusetts', country: 'United States',
               country_code: 'us' },
    boundingbox: ['42.2279112', '42.3969775', '-71.1912491', '-70.8044881'],
  }],
  'Cambridge': [{
    place_id: 2, licence: 'Data © OpenStreetMap contributors, ODbL 1.0. http://osm.org/copyright',
    osm_type: 'relation', osm_id: 1933745, lat: '42.3750997', lon: '-71.1056157', category: 'boundary',
    type: 'administrative', place_rank: 16, importance: 0.7, addresstype: 'city', name: 'Cambridge',
    display_name: 'Cambridge, Middlesex County, Massachusetts, United States',
    address: { city: 'Cambridge', state: 'Massachusetts', country: 'United States', country_code: 'us' },
    boundingbox: ['42.352', '42.404', '-71.160', '-71.063'],
  }],
};
const seen = [];
const geocoder = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  seen.push(url.pathname);
  const body = url.pathname === '/search' ? JSON.stringify(places[url.searchParams.get('q')] || []) : '[]';
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
});

function environment(port) {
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
    QN_GEOCODER_URL: `http://127.0.0.1:${port}`,
    QN_GEOCODER_INTERVAL_MS: '0',
    QN_ROUTER_URL: 'http://127.0.0.1:1',
    QN_TILE_URL: 'http://127.0.0.1:1/{z}/{x}/{y}.png',
    QN_RADAR_URL: 'http://127.0.0.1:1',
    QN_NMEA_SOURCE: 'socket://127.0.0.1:1',
  });
}

function text(result) {
  return (result.content || []).filter((c) => c.type === 'text').map((c) => c.text).join('');
}

async function main() {
  await new Promise((resolve) => geocoder.listen(0, '127.0.0.1', resolve));
  const transport = new StdioClientTransport({
    command: program, args: ['--mcp-serve'], env: environment(geocoder.address().port), stderr: 'pipe',
  });
  const client = new Client({ name: 'orvex-note-e2e-maps', version: '1.0.0' });
  await client.connect(transport);

  const created = await client.callTool({
    name: 'card.create',
    arguments: { title: 'Trip', text: '10:00:00 start\n10:00:05 start\n10:00:09 arrive' },
  });
  const cardID = JSON.parse(text(created)).id;

  const route = await client.callTool({
    name: 'map.add_route', arguments: { origin: 'Boston', destination: 'Cambridge', card_id: cardID },
  });
  check('map.add_route succeeds', !route.isError, text(route));
  const answer = route.isError ? {} : JSON.parse(text(route));
  check('map.add_route names both ends',
        answer.origin === 'Boston, Boston, Massachusetts' && answer.destination === 'Cambridge, Cambridge, Massachusetts',
        text(route));
  check('the geocoder was asked twice', seen.filter((p) => p === '/search').length === 2, JSON.stringify(seen));

  const missing = await client.callTool({
    name: 'map.add_route', arguments: { origin: 'Boston', destination: 'Atlantis', card_id: cardID },
  });
  check('an unknown place is an error result',
        missing.isError === true && text(missing) === 'Could not geocode destination: Atlantis', text(missing));

  const dedup = await client.callTool({ name: 'log.deduplicate', arguments: { card_id: cardID } });
  check('log.deduplicate succeeds', !dedup.isError, text(dedup));
  const stats = dedup.isError ? {} : JSON.parse(text(dedup));
  check('log.deduplicate reports its counts',
        stats.mode === 'normalized' && stats.input_lines === 3 && stats.output_lines === 2 &&
            stats.removed_lines === 1 && stats.compression_pct === 33,
        text(dedup));

  const blocks = await client.callTool({ name: 'card.list_blocks', arguments: { card_id: cardID } });
  const list = blocks.isError ? [] : JSON.parse(text(blocks));
  check('the card holds the merged log and the route',
        list.length === 2 && list[0].type === 'text' && list[0].preview.includes('[×2]') && list[1].type === 'map',
        text(blocks));
  await client.close();
}

main()
  .catch((error) => {
    counts.failed++;
    console.log(`FAIL unexpected error: ${error && error.stack ? error.stack : error}`);
  })
  .finally(() => {
    geocoder.close();
    fs.rmSync(root, { recursive: true, force: true });
    console.log(`${counts.passed} passed, ${counts.failed} failed`);
    process.exit(counts.failed === 0 ? 0 : 1);
  });
