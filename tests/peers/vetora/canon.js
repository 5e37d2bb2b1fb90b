'use strict';
// The service side of the request protocol, written apart from Kelvane's own code so that a
// mistake made the same way on both sides shows: a JSON reader that keeps integers whole
// (BigInt) and marks every number with a fraction or an exponent as a float, the canonical
// writer, the hashed form of a request, and the signed decision message.

const crypto = require('node:crypto');

const PROTOCOL_LABEL = 'vetora-req-v1';
const FLOAT_ERROR = 'a float in a request; the protocol forbids them';
const U64_MAX = (1n << 64n) - 1n;
const I64_MIN = -(1n << 63n);

// A number written with a fraction or an exponent, kept as its text.
class Float {
  constructor(text) { this.text = text; }
}

// ---- reading ----

function parse(text) {
  let at = 0;
  const fail = (what) => { throw new Error(`${what} at ${at}`); };
  const ws = () => { while (at < text.length && ' \t\n\r'.includes(text[at])) at++; };
  const value = (depth) => {
    if (depth > 128) fail('too deep');
    ws();
    const c = text[at];
    if (c === '{') {
      at++;
      const object = new Map();
      ws();
      if (text[at] === '}') { at++; return object; }
      for (;;) {
        ws();
        if (text[at] !== '"') fail('key expected');
        const key = string();
        ws();
        if (text[at++] !== ':') fail('colon expected');
        object.set(key, value(depth + 1));
        ws();
        if (text[at] === ',') { at++; continue; }
        if (text[at] === '}') { at++; return object; }
        fail('comma or brace expected');
      }
    }
    if (c === '[') {
      at++;
      const array = [];
      ws();
      if (text[at] === ']') { at++; return array; }
      for (;;) {
        array.push(value(depth + 1));
        ws();
        if (text[at] === ',') { at++; continue; }
        if (text[at] === ']') { at++; return array; }
        fail('comma or bracket expected');
      }
    }
    if (c === '"') return string();
    for (const [word, v] of [['true', true], ['false', false], ['null', null]])
      if (text.startsWith(word, at)) { at += word.length; return v; }
    const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(at, at + 400));
    if (!m || m[0] === '' || m[0] === '-') fail('value expected');
    at += m[0].length;
    return m[2] || m[3] ? new Float(m[0]) : BigInt(m[0]);
  };
  const string = () => {
    at++;  // the opening quote
    let out = '';
    for (;;) {
      if (at >= text.length) fail('unterminated string');
      const c = text[at++];
      if (c === '"') return out;
      if (c.charCodeAt(0) < 0x20) fail('control character in string');
      if (c !== '\\') { out += c; continue; }
      const e = text[at++];
      const simple = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' }[e];
      if (simple !== undefined) { out += simple; continue; }
      if (e !== 'u') fail('bad escape');
      const hex = text.slice(at, at + 4);
      if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail('bad \\u escape');
      at += 4;
      out += String.fromCharCode(parseInt(hex, 16));
    }
  };
  const result = value(0);
  ws();
  if (at !== text.length) fail('trailing characters');
  return result;
}

// ---- writing ----

const SHORT_ESCAPES = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };

function quote(s) {
  let out = '"';
  for (const ch of s) {
    if (SHORT_ESCAPES[ch] !== undefined) out += SHORT_ESCAPES[ch];
    else if (ch.codePointAt(0) < 0x20) out += '\\u00' + ch.codePointAt(0).toString(16).padStart(2, '0');
    else out += ch;
  }
  return out + '"';
}

function byteOrder(a, b) { return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8')); }

function canonical(v) {
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'bigint') {
    // Other readers hold an integer beyond 64 bits as a float.
    if (v > U64_MAX || v < I64_MIN) throw new Error(FLOAT_ERROR);
    return v.toString();
  }
  if (v instanceof Float) throw new Error(FLOAT_ERROR);
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  if (v instanceof Map) {
    const keys = [...v.keys()].sort(byteOrder);
    return '{' + keys.map((k) => quote(k) + ':' + canonical(v.get(k))).join(',') + '}';
  }
  throw new Error('not a JSON value');
}

// Compact JSON for answers: object members in the order they were set.
function compact(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return String(v);
  if (typeof v === 'bigint' || typeof v === 'number') return String(v);
  if (v instanceof Float) return v.text;
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(compact).join(',') + ']';
  if (v instanceof Map) return '{' + [...v].map(([k, x]) => quote(k) + ':' + compact(x)).join(',') + '}';
  if (typeof v === 'object') return '{' + Object.entries(v).map(([k, x]) => quote(k) + ':' + compact(x)).join(',') + '}';
  throw new Error('not a JSON value');
}

// ---- the hashed form ----

// Unicode's White_Space property.
const WHITE_SPACE = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
  0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000]);

function trim(s) {
  const chars = [...s];
  let start = 0;
  let end = chars.length;
  while (start < end && WHITE_SPACE.has(chars[start].codePointAt(0))) start++;
  while (end > start && WHITE_SPACE.has(chars[end - 1].codePointAt(0))) end--;
  return chars.slice(start, end).join('');
}

function get(object, key) { return object instanceof Map ? object.get(key) : undefined; }
function textOr(v, fallback) { return typeof v === 'string' ? v : fallback; }
function objectOr(v) { return v instanceof Map ? v : new Map(); }

function impact(v) {
  const out = new Map();
  if (!(v instanceof Map)) { out.set('level', 'medium'); return out; }
  out.set('level', v.has('level') ? v.get('level') : 'medium');
  for (const key of ['reversible', 'targets', 'risks', 'blast_radius']) if (v.has(key)) out.set(key, v.get(key));
  return out;
}

function contentHash(request) {
  const hashed = new Map();
  for (const name of ['source', 'source_ref', 'kind', 'title', 'summary', 'detail', 'facts', 'command', 'diff',
    'impact', 'context', 'choices', 'expires_at']) {
    if (!request.has(name)) throw new Error('the request has no ' + name);
    hashed.set(name, request.get(name));
  }
  hashed.set('v', PROTOCOL_LABEL);
  return crypto.createHash('sha256').update(Buffer.from(canonical(hashed), 'utf8')).digest('hex');
}

function requestHash(request, source, expiresAt, choices) {
  const r = request instanceof Map ? request : new Map();
  return contentHash(new Map([
    ['source', source],
    ['source_ref', trim(textOr(get(r, 'source_ref'), ''))],
    ['kind', trim(textOr(get(r, 'kind'), ''))],
    ['title', trim(textOr(get(r, 'title'), ''))],
    ['summary', textOr(get(r, 'summary'), '')],
    ['detail', textOr(get(r, 'detail'), '')],
    ['facts', objectOr(get(r, 'facts'))],
    ['command', textOr(get(r, 'command'), '')],
    ['diff', textOr(get(r, 'diff'), '')],
    ['impact', impact(get(r, 'impact'))],
    ['context', objectOr(get(r, 'context'))],
    ['choices', choices],
    ['expires_at', expiresAt],
  ]));
}

// ---- stamps and decisions ----

function timeText(seconds) { return new Date(Number(seconds) * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z'); }

function decisionMessage(id, hash, choice, signedAt, deviceId) {
  return [PROTOCOL_LABEL, id, hash, choice, signedAt, deviceId].join('\n');
}

// The group order of Ed25519, little-endian, for signatures whose scalar is not reduced.
const ORDER = Buffer.from('edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010', 'hex');

function unreduced(signature) {
  const out = Buffer.from(signature);
  let carry = 0;
  for (let i = 0; i < 32; i++) {
    const sum = out[32 + i] + ORDER[i] + carry;
    out[32 + i] = sum & 0xff;
    carry = sum >> 8;
  }
  return out;
}

module.exports = { Float, parse, canonical, compact, quote, contentHash, requestHash, impact, trim, timeText,
  decisionMessage, unreduced, PROTOCOL_LABEL, FLOAT_ERROR };
