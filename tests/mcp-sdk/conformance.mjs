// kelvane-mcp driven by the official MCP TypeScript SDK's client over stdio, against the fake
// desktop: the client's own initialize, tools/list and a tools/call of each tool, with the
// SDK's own checks of every answer's shape.
//
//   node conformance.mjs <kelvane-mcp> <kelvane-fake-desktop>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [mcpProgram, fakeDesktopProgram] = process.argv.slice(2);
const root = mkdtempSync(join(tmpdir(), 'kelvane-sdk-'));
const env = {
  KELVANE_HOME: join(root, 'data'),
  XDG_STATE_HOME: join(root, 'state'),
  HOME: root,
  PATH: process.env.PATH ?? '/usr/bin:/bin',
  ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? '',
};

// The fake desktop prints "ready", then the body of each call it verified, one a line.
const desktop = spawn(fakeDesktopProgram, [env.KELVANE_HOME], { stdio: ['pipe', 'pipe', 'inherit'] });
const bodies = [];
const ready = new Promise((resolve, reject) => {
  createInterface({ input: desktop.stdout }).on('line', (line) => {
    if (line === 'ready') resolve();
    else bodies.push(line);
  });
  desktop.on('exit', (code) => reject(new Error(`the fake desktop ended with ${code}`)));
});

let failed = 0;
let passed = 0;
async function check(name, body) {
  try {
    await body();
    passed += 1;
  } catch (error) {
    failed += 1;
    console.error(`FAIL ${name}: ${error.stack ?? error}`);
  }
}

try {
  await ready;
  const paired = spawnSync(mcpProgram, ['pair', '--name', 'SDK test'], { env, encoding: 'utf8' });
  assert.equal(paired.status, 0, paired.stdout + paired.stderr);

  const client = new Client({ name: 'sdk-conformance', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mcpProgram, args: [], env, stderr: 'inherit' }));

  await check('initialize', async () => {
    assert.deepEqual(client.getServerVersion(), { name: 'kelvane', version: '0.17.2' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions() ?? '', /^Kelvane lets you use the owner's credentials/);
  });

  await check('tools/list', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name),
      ['kelvane_find', 'kelvane_http', 'kelvane_run', 'kelvane_code', 'kelvane_grants']);
    for (const tool of tools) assert.equal(tool.inputSchema.type, 'object');
  });

  const calls = [
    ['kelvane_find', { query: 'azure', why: 'find the key' }, 'find'],
    ['kelvane_http', { item: 'i1', method: 'get', url: 'https://example.com/', headers: { A: '1' }, why: 'read' }, 'http'],
    ['kelvane_run', { item: 'i2', argv: ['az', 'login'], max_minutes: 3, why: 'log in' }, 'run'],
    ['kelvane_code', { item: 'i3', why: 'sign in' }, 'code'],
    ['kelvane_grants', {}, 'grants'],
  ];
  for (const [name, args, op] of calls) {
    await check(`tools/call ${name}`, async () => {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, false);
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].type, 'text');
      const [first, data] = result.content[0].text.split('\n\n');
      assert.equal(first, `${op} received.`);
      const echoed = JSON.parse(data);
      assert.equal(echoed.op, op);
      assert.equal(echoed.ctx.app, 'sdk-conformance 1.0.0');
    });
  }

  await check('refused argv', async () => {
    const result = await client.callTool({ name: 'kelvane_run', arguments: { item: 'i', argv: 'ls', why: 'w' } });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, 'argv must be an array of strings: the program, then each argument.');
  });

  await client.close();
  await check('the desktop saw each call once', async () => {
    for (let i = 0; i < 50 && bodies.length < 6; i += 1) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(bodies.map((b) => JSON.parse(b).op), ['pair', 'find', 'http', 'run', 'code', 'grants']);
    const http = JSON.parse(bodies[2]);
    assert.equal(http.method, 'GET');
    assert.deepEqual(http.headers, [['A', '1']]);
  });
} catch (error) {
  failed += 1;
  console.error(`FAIL setup: ${error.stack ?? error}`);
} finally {
  desktop.stdin.end();
  rmSync(root, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
