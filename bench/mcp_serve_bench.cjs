// Sends the same sequence of tool calls over standard input and output to
// `orvex-note --mcp-serve` and to @modelcontextprotocol/server-memory (its nearest
// equivalents: create_entities, add_observations, open_nodes, search_nodes, and twenty
// nodes opened at once beside the listing of the twenty newest cards) and prints
// calls per second, time from start to the first reply and peak resident memory, with
// the ratios against the targets (at least 5x the calls per second, at most a quarter of
// the start-up time, at most half the memory).
//
// usage: node mcp_serve_bench.cjs <orvex-note> <npm folder> [calls of each kind]
// Every server works in a fresh temporary folder; nothing else is touched. The two
// servers run in turn, QN_BENCH_RUNS times each (3 by default), and the medians are
// compared. QN_BENCH_DB names a notebook (db.sqlite) that orvex-note starts from, to see
// how the figures grow with the notebook.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Peer, median } = require('./mcp_peer.cjs');

const [program, npmDir, countArg] = process.argv.slice(2);
const N = Number(countArg || process.env.QN_BENCH_CALLS || 2000);
if (!program || !npmDir || !(N > 0)) {
  console.error('usage: node mcp_serve_bench.cjs <orvex-note> <npm dir> [calls of each kind]');
  process.exit(2);
}
const memoryServer = path.join(path.resolve(npmDir), 'node_modules/@modelcontextprotocol/server-memory/dist/index.js');
if (!fs.existsSync(memoryServer)) {
  console.error(`missing ${memoryServer}: run scripts/install-deps.sh`);
  process.exit(2);
}

function environment(root) {
  const env = {};
  for (const name of ['PATH', 'DBUS_SESSION_BUS_ADDRESS', 'LANG']) if (process.env[name]) env[name] = process.env[name];
  return Object.assign(env, {
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'home/.config'),
    XDG_DATA_HOME: path.join(root, 'home/.local/share'),
    QN_DATA_DIR: path.join(root, 'data'),
    MEMORY_FILE_PATH: path.join(root, 'memory.jsonl'),
  });
}

const seconds = (from, to) => Number(to - from) / 1e9;

async function measure(label, start, steps) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-bench-'));
  fs.mkdirSync(path.join(root, 'home/.config'), { recursive: true });
  fs.mkdirSync(path.join(root, 'data'));
  if (process.env.QN_BENCH_DB && label === 'orvex-note') {
    fs.copyFileSync(process.env.QN_BENCH_DB, path.join(root, 'data/db.sqlite'));
  }
  const peer = start(environment(root));
  await peer.initialize();
  const firstReply = seconds(peer.started, process.hrtime.bigint());
  peer.initialized();
  const sampler = setInterval(() => peer.sampleMemory(), 100);
  const begin = process.hrtime.bigint();
  let calls = 0;
  for (const [kind, step] of steps) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < N; i++) { await step(peer, i); calls++; }
    peer.sampleMemory();
    const rate = N / seconds(t0, process.hrtime.bigint());
    process.stderr.write(`  ${label}: ${N} × ${kind}, ${rate.toFixed(0)} calls/s\n`);
  }
  const elapsed = seconds(begin, process.hrtime.bigint());
  clearInterval(sampler);
  await peer.close();
  fs.rmSync(root, { recursive: true, force: true });
  return { label, firstReply, callsPerSecond: calls / elapsed, peakMB: peer.peakKB / 1024, calls, elapsed };
}

function runOurs() {
  const ids = [];
  return measure('orvex-note', (env) => new Peer(program, ['--mcp-serve'], env), [
    ['card.create', async (p, i) => { ids[i] = JSON.parse(await p.call('card.create', { title: `Bench ${i}`, text: `alpha${i}` })).id; }],
    ['card.append_text', (p, i) => p.call('card.append_text', { card_id: ids[i], text: `beta${i} gamma` })],
    ['card.read', (p, i) => p.call('card.read', { id: ids[i] })],
    ['notebook.search', (p, i) => p.call('notebook.search', { query: `beta${i}` })],
    ['card.list_recent', (p) => p.call('card.list_recent', { limit: 20 })],
  ]);
}

function runTheirs() {
  return measure('server-memory', (env) => new Peer(process.execPath, [memoryServer], env), [
    ['create_entities', (p, i) => p.call('create_entities', { entities: [{ name: `Bench ${i}`, entityType: 'card', observations: [`alpha${i}`] }] })],
    ['add_observations', (p, i) => p.call('add_observations', { observations: [{ entityName: `Bench ${i}`, contents: [`beta${i} gamma`] }] })],
    ['open_nodes', (p, i) => p.call('open_nodes', { names: [`Bench ${i}`] })],
    ['search_nodes', (p, i) => p.call('search_nodes', { query: `beta${i}` })],
    // Twenty named entities: the nearest to a listing of the twenty newest cards.
    ['open_nodes (20)', (p, i) => p.call('open_nodes', { names: Array.from({ length: 20 }, (_, k) => `Bench ${(i + k) % N}`) })],
  ]);
}

async function main() {
  const runs = Math.max(1, Number(process.env.QN_BENCH_RUNS || 3));
  const results = { ours: [], theirs: [] };
  for (let r = 0; r < runs; r++) {
    // The two sides in turn, so that a busy moment of the machine falls on both.
    results.ours.push(await runOurs());
    results.theirs.push(await runTheirs());
  }
  const summary = (label, list) => ({
    label,
    firstReply: median(list.map((x) => x.firstReply)),
    callsPerSecond: median(list.map((x) => x.callsPerSecond)),
    peakMB: median(list.map((x) => x.peakMB)),
    calls: list[0].calls,
  });
  const ours = summary('orvex-note', results.ours);
  const theirs = summary('server-memory', results.theirs);
  for (const r of [ours, theirs]) {
    console.log(`${r.label.padEnd(14)} median of ${runs}: first reply ${(r.firstReply * 1000).toFixed(1)} ms, ` +
                `${r.callsPerSecond.toFixed(0)} calls/s (${r.calls} calls), peak RSS ${r.peakMB.toFixed(1)} MiB`);
  }
  const speed = ours.callsPerSecond / theirs.callsPerSecond;
  const startup = ours.firstReply / theirs.firstReply;
  const memory = ours.peakMB / theirs.peakMB;
  console.log(`calls/s ratio   ${speed.toFixed(2)}x  (target >= 5)     ${speed >= 5 ? 'met' : 'NOT met'}`);
  console.log(`start-up ratio  ${startup.toFixed(2)}x  (target <= 0.25)  ${startup <= 0.25 ? 'met' : 'NOT met'}`);
  console.log(`peak RSS ratio  ${memory.toFixed(2)}x  (target <= 0.5)   ${memory <= 0.5 ? 'met' : 'NOT met'}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
