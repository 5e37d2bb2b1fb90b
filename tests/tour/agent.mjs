// The AI agent of the tour: the official MCP TypeScript SDK's client connected to kelvane-mcp
// over stdio. It reads one tool call a line on standard input ({"name": ..., "arguments": ...})
// and prints each answer as one line ({"isError": ..., "text": ...}), so the tour can speak for
// the agent one step at a time.
//
//   node tour-agent.mjs <kelvane-mcp> [its arguments]
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [mcpProgram, ...mcpArguments] = process.argv.slice(2);
const client = new Client({ name: 'tour-agent', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: mcpProgram, args: mcpArguments, env: process.env, stderr: 'inherit' }));
console.log(JSON.stringify({ ready: true }));

for await (const line of createInterface({ input: process.stdin })) {
  if (line.trim() === '') continue;
  const { name, arguments: args } = JSON.parse(line);
  try {
    // The owner answers on screen; the request may wait for that as long as the tour allows.
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 300000 });
    const text = result.content.map((c) => c.text ?? '').join('\n');
    console.log(JSON.stringify({ isError: result.isError === true, text }));
  } catch (error) {
    console.log(JSON.stringify({ isError: true, text: `client error: ${error.message ?? error}` }));
  }
}
await client.close();
