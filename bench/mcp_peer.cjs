// An MCP client for the benchmarks: a newline-delimited JSON-RPC peer over a child's
// standard input and output, one request at a time, with the child's memory from /proc.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');

class Peer {
  constructor(command, args, env) {
    this.started = process.hrtime.bigint();
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
    this.buffer = '';
    this.waiting = new Map();
    this.nextID = 1;
    this.peakKB = 0;
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      this.buffer += chunk;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        if (!line.trim()) continue;
        let msg;
        try { msg = JSON.parse(line); } catch { continue; }
        const done = this.waiting.get(msg.id);
        if (done) { this.waiting.delete(msg.id); done(msg); }
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }
  request(method, params) {
    const id = this.nextID++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, (msg) => (msg.error ? reject(new Error(JSON.stringify(msg.error))) : resolve(msg.result)));
      this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
  }
  notify(method) { this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method }) + '\n'); }
  // The handshake's request; its notification follows with initialized().
  initialize() {
    return this.request('initialize', {
      protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'bench', version: '1' },
    });
  }
  initialized() { this.notify('notifications/initialized'); }
  // A tool's text; an error when the tool reports one.
  async call(name, args) {
    const result = await this.request('tools/call', { name, arguments: args });
    const text = result.content.map((c) => c.text).join('');
    if (result.isError) throw new Error(`${name}: ${text}`);
    return text;
  }
  // The child's resident memory now and at its peak, in KiB; null once it is gone.
  memoryKB() {
    try {
      const status = fs.readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
      const kb = (field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status)[1]);
      return { rss: kb('VmRSS'), peak: kb('VmHWM') };
    } catch {
      return null;
    }
  }
  // Keeps the highest peak seen in peakKB.
  sampleMemory() {
    const m = this.memoryKB();
    if (m) this.peakKB = Math.max(this.peakKB, m.peak);
  }
  async close() {
    this.sampleMemory();
    this.child.stdin.end();
    await this.exited;
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
};

module.exports = { Peer, median };
