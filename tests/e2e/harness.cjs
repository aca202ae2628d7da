// What the end-to-end scripts share: their two arguments, the MCP SDK from the npm
// folder, a private home and data folder, and the "ok"/"FAIL" lines they count.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { createRequire } = require('module');

function start(script, tmpPrefix) {
  const [program, npmDir] = process.argv.slice(2);
  if (!program || !npmDir) {
    console.error(`usage: node ${script} <orvex-note> <npm dir>`);
    process.exit(2);
  }
  const sdk = createRequire(path.join(path.resolve(npmDir), 'package.json'));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), tmpPrefix));
  const home = path.join(root, 'home');
  const dataDir = path.join(root, 'data');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.mkdirSync(dataDir);
  const counts = { passed: 0, failed: 0 };
  function check(what, ok, detail) {
    if (ok) {
      counts.passed++;
      console.log(`ok   ${what}`);
    } else {
      counts.failed++;
      console.log(`FAIL ${what}${detail === undefined ? '' : ': ' + detail}`);
    }
  }
  return {
    program,
    Client: sdk('@modelcontextprotocol/sdk/client/index.js').Client,
    StdioClientTransport: sdk('@modelcontextprotocol/sdk/client/stdio.js').StdioClientTransport,
    root,
    home,
    dataDir,
    counts,
    check,
  };
}

module.exports = { start };
