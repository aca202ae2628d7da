// `orvex-note --mcp-serve` on a large notebook with the C library's default heap settings
// beside the same build with the heap's trim threshold raised to 8 MiB
// (GLIBC_TUNABLES=glibc.malloc.trim_threshold=8388608, what a mallopt(M_TRIM_THRESHOLD)
// call at start would set): bursts of notebook.search for a common word, a rare word and
// card.list_recent, each call timed, then the resident memory after the burst and its peak.
// The two settings run in turn, QN_BENCH_RUNS times each (5 by default); medians.
//
// usage: node mcp_serve_heap_bench.cjs <orvex-note> <notebook db.sqlite> [calls of each kind]
// The notebook is copied into a fresh temporary folder for every run (startup_bench
// --generate <folder> 100000 makes one: "river" is in most of its cards).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Peer, median } = require('./mcp_peer.cjs');

const [program, notebook, countArg] = process.argv.slice(2);
const N = Number(countArg || process.env.QN_BENCH_CALLS || 300);
if (!program || !notebook || !fs.existsSync(notebook) || !(N > 0)) {
  console.error('usage: node mcp_serve_heap_bench.cjs <orvex-note> <db.sqlite> [calls of each kind]');
  process.exit(2);
}

const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;

const kinds = [
  ['notebook.search "river"', (p) => p.call('notebook.search', { query: 'river' })],
  ['notebook.search "lisbon plan"', (p) => p.call('notebook.search', { query: 'lisbon plan' })],
  ['card.list_recent 20', (p) => p.call('card.list_recent', { limit: 20 })],
];

async function run(tuned) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-heap-bench-'));
  fs.mkdirSync(path.join(root, 'home/.config'), { recursive: true });
  fs.mkdirSync(path.join(root, 'data'));
  fs.copyFileSync(notebook, path.join(root, 'data/db.sqlite'));
  const env = { PATH: process.env.PATH, LANG: process.env.LANG || 'C.UTF-8',
                HOME: path.join(root, 'home'), XDG_CONFIG_HOME: path.join(root, 'home/.config'),
                XDG_DATA_HOME: path.join(root, 'home/.local/share'), QN_DATA_DIR: path.join(root, 'data') };
  if (tuned) env.GLIBC_TUNABLES = 'glibc.malloc.trim_threshold=8388608';
  const peer = new Peer(program, ['--mcp-serve'], env);
  await peer.initialize();
  peer.initialized();
  await kinds[2][1](peer);  // the notebook open before the timing starts
  const latency = {};
  for (const [kind, call] of kinds) {
    const times = [];
    for (let i = 0; i < N; i++) {
      const t0 = process.hrtime.bigint();
      await call(peer);
      times.push(ms(t0));
    }
    latency[kind] = median(times);
  }
  const kb = peer.memoryKB();
  const memory = { rss: kb.rss / 1024, peak: kb.peak / 1024 };
  await peer.close();
  fs.rmSync(root, { recursive: true, force: true });
  return { latency, memory };
}

async function main() {
  const runs = Math.max(1, Number(process.env.QN_BENCH_RUNS || 5));
  const sides = { plain: [], tuned: [] };
  for (let r = 0; r < runs; r++) {
    // The two settings in turn, so that a busy moment of the machine falls on both.
    for (const tuned of r % 2 ? [true, false] : [false, true]) {
      const result = await run(tuned);
      sides[tuned ? 'tuned' : 'plain'].push(result);
      process.stderr.write(`  run ${r + 1} ${tuned ? 'trim threshold 8 MiB' : 'default heap'}: ` +
                           `${Object.values(result.latency).map((x) => x.toFixed(2)).join(' / ')} ms, ` +
                           `RSS ${result.memory.rss.toFixed(1)} MiB\n`);
    }
  }
  console.log(`medians of ${runs} runs, ${N} calls of each kind per run   default heap   trim threshold 8 MiB`);
  for (const [kind] of kinds) {
    const a = median(sides.plain.map((x) => x.latency[kind]));
    const b = median(sides.tuned.map((x) => x.latency[kind]));
    console.log(`  ${(kind + ' (ms/call)').padEnd(44)} ${a.toFixed(2).padStart(10)} ${b.toFixed(2).padStart(18)}`);
  }
  for (const field of ['rss', 'peak']) {
    const a = median(sides.plain.map((x) => x.memory[field]));
    const b = median(sides.tuned.map((x) => x.memory[field]));
    const label = field === 'rss' ? 'resident after the burst (MiB)' : 'peak resident (MiB)';
    console.log(`  ${label.padEnd(44)} ${a.toFixed(1).padStart(10)} ${b.toFixed(1).padStart(18)}`);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
