'use strict';
// A stand-in for the Vetora service on 127.0.0.1, for tests only: the activity, request,
// decision and outcome endpoints below "<base>/api/v1/", a signing device of its own, and knobs
// that make it misbehave (bad ids, stamps and hashes, other statuses, bodies that are no JSON,
// slow answers). Only Node's built-in modules are used.
//
// Run: node fake-vetora.js --cert <pem> --key <pem> [--base /gw]. It prints "port <n>" once it
// listens and ends when its parent does. Tests steer it through POST /_control/<command> with
// a JSON body; every answer of the control endpoints is JSON.

const fs = require('node:fs');
const https = require('node:https');
const crypto = require('node:crypto');
const canon = require('./canon.js');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const base = option('--base', '');
const parentPid = process.ppid;

function newDevice() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  return { id: crypto.randomUUID(), key: raw.toString('base64'), privateKey };
}

let state;
function reset() {
  state = {
    source: 'kelvane',
    sourceKey: null,   // when set, any other Authorization is refused with 401
    now: null,         // Unix seconds the service believes it is; null: the real clock
    device: newDevice(),
    strangerDevice: newDevice(),  // a device the reporter has not pinned
    log: [],
    stored: new Map(), // request id -> {hash, expires_at, body}
    outcomes: [],
    events: [],        // decision stream; the cursor of event i is i + 1
    knobs: [],
  };
}
reset();

const now = () => (state.now !== null ? state.now : Math.floor(Date.now() / 1000));

// The first knob for this endpoint, used up when its count runs out.
function takeKnob(endpoint) {
  const i = state.knobs.findIndex((k) => k.endpoint === endpoint);
  if (i < 0) return null;
  const knob = state.knobs[i];
  if (--knob.count <= 0) state.knobs.splice(i, 1);
  return knob;
}

function reply(res, status, body, delayMs) {
  const bytes = Buffer.from(typeof body === 'string' ? body : canon.compact(body), 'utf8');
  setTimeout(() => {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': bytes.length });
    res.end(bytes);
  }, delayMs || 0);
}

// The answer to a posted notice: the stored request as the service keeps it, bent as a knob says.
function noticeAnswer(body, mutate) {
  const id = crypto.randomUUID();
  let expiresAt = canon.timeText(now());
  let hash = canon.requestHash(body, state.source, expiresAt, []);
  state.stored.set(id, { hash, expires_at: expiresAt, body });
  let shownId = id;
  if (mutate === 'id-upper') shownId = id.toUpperCase();
  if (mutate === 'stamp-offset') expiresAt = expiresAt.replace('Z', '+00:00');
  if (mutate === 'stamp-future') expiresAt = canon.timeText(now() + 301);
  if (mutate === 'stamp-month-13') expiresAt = expiresAt.slice(0, 5) + '13' + expiresAt.slice(7);
  if (mutate === 'hash-upper') hash = hash.toUpperCase();
  if (mutate === 'hash-other') hash = canon.requestHash(body, state.source + 'x', expiresAt, []);
  if (mutate === 'no-request') return { ok: true };
  return { request: { id: shownId, status: 'notice', expires_at: expiresAt, content_hash: hash } };
}

function api(req, res, path, query, text) {
  const knob = takeKnob(path.startsWith('requests/') ? 'outcome' : path);
  const auth = req.headers.authorization || '';
  if (state.sourceKey !== null && auth !== 'Source ' + state.sourceKey)
    return reply(res, 401, { error: 'unauthorized', message: 'unknown source key' });
  if (knob && knob.status !== undefined)
    return reply(res, knob.status, knob.body !== undefined ? knob.body : '', knob.delayMs);
  const delay = knob ? knob.delayMs : 0;
  let body = null;
  if (req.method === 'POST') {
    try { body = canon.parse(text); } catch (e) { return reply(res, 400, { error: 'bad_json', message: e.message }); }
  }
  if (req.method === 'POST' && path === 'activity') return reply(res, 200, { ok: true }, delay);
  if (req.method === 'POST' && path === 'requests') {
    try {
      return reply(res, 200, noticeAnswer(body, knob && knob.mutate), delay);
    } catch (e) {
      return reply(res, 422, { error: 'invalid', message: e.message }, delay);
    }
  }
  const outcome = /^requests\/([^/]+)\/outcome$/.exec(path);
  if (req.method === 'POST' && outcome) {
    if (!state.stored.has(outcome[1])) return reply(res, 404, { error: 'not_found' }, delay);
    state.outcomes.push({ id: outcome[1], body: text });
    return reply(res, 200, {}, delay);
  }
  if (req.method === 'GET' && path === 'decisions') {
    const after = Number(query.get('after') || '0');
    const limit = Number(query.get('limit') || '100');
    const page = state.events.slice(Math.max(after, 0), Math.max(after, 0) + limit);
    const cursor = page.length > 0 ? after + page.length : after;
    return reply(res, 200, '{"events":[' + page.join(',') + '],"cursor":' + cursor + '}', delay);
  }
  return reply(res, 404, { error: 'not_found', message: req.method + ' ' + path });
}

// A decided event for a request, signed by the service's device unless the command says else.
function decidedEvent(c) {
  const device = c.device === 'stranger' ? state.strangerDevice : state.device;
  const signedAt = c.signed_at || canon.timeText(now());
  const hash = c.sign_hash || c.content_hash;
  const message = canon.decisionMessage(c.id, hash, c.choice, signedAt, device.id);
  let signature = crypto.sign(null, Buffer.from(message, 'utf8'), device.privateKey);
  if (c.signature === 'unreduced') signature = canon.unreduced(signature);
  let signatureText = signature.toString('base64');
  if (c.signature === 'bad-base64') signatureText = signatureText.slice(0, -2) + '!=';
  return {
    kind: 'decided',
    request: { id: c.id, content_hash: c.content_hash, decision: {
      choice: c.choice, signed_at: signedAt, device_id: device.id, signature: signatureText, comment: c.comment || '' } },
  };
}

function control(command, c) {
  switch (command) {
    case 'reset': reset(); return {};
    case 'set':
      if ('source' in c) state.source = c.source;
      if ('source_key' in c) state.sourceKey = c.source_key;
      if ('now' in c) state.now = c.now === null ? null : Number(c.now);
      return {};
    case 'device': return { id: state.device.id, key: state.device.key };
    case 'knob':
      state.knobs.push({ endpoint: c.endpoint, status: c.status, body: c.body, delayMs: c.delay_ms || 0,
        mutate: c.mutate, count: c.count || 1 });
      return {};
    case 'sign': return decidedEvent(c);
    case 'decide': state.events.push(JSON.stringify(decidedEvent(c))); return { cursor: state.events.length };
    case 'expire': state.events.push(JSON.stringify({ kind: 'expired', request: { id: c.id } })); return {};
    case 'event':
      for (let n = c.count || 1; n > 0; n--) state.events.push(c.raw);
      return {};
    case 'store':  // a request the reporter raised earlier, so that its outcome has somewhere to go
      state.stored.set(c.id, { hash: c.hash || '', expires_at: '', body: null });
      return {};
    case 'log': return { log: state.log, outcomes: state.outcomes };
    case 'canon': {
      // Each value's canonical text (or the error), and its hash as a stored request.
      const out = [];
      for (const v of c.get('values')) {
        const entry = {};
        try { entry.canonical = canon.canonical(v); } catch (e) { entry.error = e.message; }
        try { entry.request_hash = canon.requestHash(v, c.get('source'), c.get('expires_at'), c.get('choices')); }
        catch (e) { entry.request_hash_error = e.message; }
        out.push(entry);
      }
      return { results: out };
    }
    default: return { error: 'unknown command ' + command };
  }
}

const server = https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) },
  (req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'https://127.0.0.1');
      if (url.pathname.startsWith('/_control/')) {
        const command = url.pathname.slice('/_control/'.length);
        let answer;
        try {
          answer = command === 'canon' ? control(command, canon.parse(text)) : control(command, JSON.parse(text || '{}'));
        } catch (e) {
          answer = { error: e.message };
        }
        return reply(res, 200, answer);
      }
      state.log.push({ method: req.method, path: url.pathname + url.search, headers: req.rawHeaders, body: text });
      const root = base + '/api/v1/';
      if (!url.pathname.startsWith(root)) return reply(res, 404, { error: 'not_found', message: url.pathname });
      return api(req, res, url.pathname.slice(root.length), url.searchParams, text);
    });
  });
server.keepAliveTimeout = 1000;
server.listen(0, '127.0.0.1', () => process.stdout.write('port ' + server.address().port + '\n'));

// A test program that dies leaves no service behind.
setInterval(() => {
  if (process.ppid !== parentPid) process.exit(0);
}, 500).unref();
