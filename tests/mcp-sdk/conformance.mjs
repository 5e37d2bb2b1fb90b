// kelvane-mcp driven by the official MCP TypeScript SDK's client over stdio, against the fake
// desktop: the client's own initialize, tools/list and a tools/call of each tool, with the
// SDK's own checks of every answer's shape; a call the client cancels while the desktop holds
// it; a ping while a call is held; and a table of raw lines (not JSON, a batch, a response, an unknown tool ...) with the
// JSON-RPC answers each must get.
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

// The fake desktop prints "ready", then the body of each call it verified, one a line; told
// "hold", it holds the next call unanswered ("holding") and says "hung up" when its client
// hangs up.
const desktop = spawn(fakeDesktopProgram, [env.KELVANE_HOME], { stdio: ['pipe', 'pipe', 'inherit'] });
const bodies = [];
const events = { holding: 0, 'hung up': 0 };
const ready = new Promise((resolve, reject) => {
  createInterface({ input: desktop.stdout }).on('line', (line) => {
    if (line === 'ready') resolve();
    else if (line in events) events[line] += 1;
    else bodies.push(line);
  });
  desktop.on('exit', (code) => reject(new Error(`the fake desktop ended with ${code}`)));
});

// Polls until the condition holds; the wait is only a guard against a hang, never a measure.
async function until(condition, what) {
  for (let i = 0; i < 1000; i += 1) {
    if (condition()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// kelvane-mcp spoken to line by line. The answers a line gets are what the server writes before
// its answer to a ping sent right after the line: the server answers in order, so a line that
// gets no answer shows as none, without waiting for a silence.
function rawSession() {
  const child = spawn(mcpProgram, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = () => {};
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    wake();
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  let marker = 0;
  return {
    async answersTo(line) {
      marker += 1;
      const done = JSON.stringify({ id: `marker-${marker}`, jsonrpc: '2.0', result: {} });
      child.stdin.write(`${line}\n${JSON.stringify({ jsonrpc: '2.0', id: `marker-${marker}`, method: 'ping' })}\n`);
      const got = [];
      for (;;) {
        while (lines.length === 0) await new Promise((r) => { wake = r; });
        const next = lines.shift();
        if (next === done) return got.map((text) => JSON.parse(text));
        got.push(next);
      }
    },
    async close() {
      child.stdin.end();
      return ended;
    },
  };
}

// [line, the answers it must get: [id, error code] for an error, [id, check of the result]]
const rawLines = [
  ['{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}}',
    [[1, (result) => assert.equal(result.protocolVersion, '2025-06-18')]]],
  ['{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}',
    [[2, (result) => assert.equal(result.protocolVersion, '2024-11-05')]]],
  ['{"jsonrpc":"2.0","method":"notifications/initialized"}', []],
  ['this is not JSON', [[null, -32700]]],
  ['{"jsonrpc":"2.0","id":3', [[null, -32700]]],
  ['[{"jsonrpc":"2.0","id":4,"method":"ping"}]', [[null, -32600]]],
  ['{"id":5,"method":"ping"}', [[5, -32600]]],
  ['{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}', [[null, -32600]]],
  ['42', [[null, -32600]]],
  ['{"jsonrpc":"2.0","id":13,"result":{}}', []],
  ['{"jsonrpc":"2.0","id":14,"error":{"code":-32601,"message":"no"}}', []],
  ['{"jsonrpc":"2.0","id":6,"method":"resources/list"}', [[6, -32601]]],
  ['{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kelvane_teleport","arguments":{}}}', [[7, -32602]]],
  ['{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"kelvane_ssh","arguments":{}}}',
    [[8, (result) => {
      assert.equal(result.isError, true);
      assert.match(result.content[0].text, /^Not supported yet: kelvane_ssh, kelvane_ssh_agent and kelvane_signin are planned/);
      assert.doesNotMatch(result.content[0].text, /docs\//);
    }]]],
  ['{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}}', []],
];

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

  // The SDK cancels a request it stops waiting for (an abort, or its request time-out): the
  // server withdraws the call from the desktop, and the next call is answered at once.
  await check('a cancelled call is withdrawn', async () => {
    desktop.stdin.write('hold\n');
    await until(() => events.holding === 1, 'the desktop to hold the next call');
    const seen = bodies.length;
    const abort = new AbortController();
    const held = client.callTool({ name: 'kelvane_code', arguments: { item: 'i3', why: 'held' } }, undefined,
      { signal: abort.signal });
    await until(() => bodies.length > seen, 'the held call to reach the desktop');
    abort.abort('the owner is away');
    await assert.rejects(held);
    await until(() => events['hung up'] === 1, 'the server to close the held call');
    const after = await client.callTool({ name: 'kelvane_find', arguments: { why: 'after' } });
    assert.equal(after.isError, false);
    assert.match(after.content[0].text, /^find received\./);
  });

  // The SDK's ping while a call waits for the owner is answered at once: a client that pings to
  // see that its server lives would otherwise take it for hung and restart it, which withdraws
  // the call. The ping has the SDK's own time-out, far beyond what an answer at once takes.
  await check('a ping is answered while a call waits', async () => {
    desktop.stdin.write('hold\n');
    await until(() => events.holding === 2, 'the desktop to hold the next call');
    const seen = bodies.length;
    const abort = new AbortController();
    const held = client.callTool({ name: 'kelvane_code', arguments: { item: 'i3', why: 'held for a ping' } },
      undefined, { signal: abort.signal });
    await until(() => bodies.length > seen, 'the held call to reach the desktop');
    assert.deepEqual(await client.ping(), {});
    abort.abort('done');
    await assert.rejects(held);
    await until(() => events['hung up'] === 2, 'the server to close the held call');
  });

  await client.close();
  await check('the desktop saw each call once', async () => {
    await until(() => bodies.length >= 9, 'every call');
    assert.deepEqual(bodies.map((b) => JSON.parse(b).op),
      ['pair', 'find', 'http', 'run', 'code', 'grants', 'code', 'find', 'code']);
    const http = JSON.parse(bodies[2]);
    assert.equal(http.method, 'GET');
    assert.deepEqual(http.headers, [['A', '1']]);
  });

  const raw = rawSession();
  for (const [line, expected] of rawLines) {
    await check(`raw line ${line}`, async () => {
      const answers = await raw.answersTo(line);
      assert.equal(answers.length, expected.length, JSON.stringify(answers));
      expected.forEach(([id, outcome], i) => {
        const answer = answers[i];
        assert.equal(answer.jsonrpc, '2.0');
        assert.deepEqual(answer.id, id);
        if (typeof outcome === 'number') assert.equal(answer.error?.code, outcome, JSON.stringify(answer));
        else outcome(answer.result);
      });
    });
  }
  await check('the raw session ends with its input', async () => assert.equal(await raw.close(), 0));
} catch (error) {
  failed += 1;
  console.error(`FAIL setup: ${error.stack ?? error}`);
} finally {
  desktop.stdin.end();
  rmSync(root, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
