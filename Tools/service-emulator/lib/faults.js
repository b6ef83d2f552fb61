'use strict';
// Faults that tests arm through the control interface: fail the next N requests with a status,
// answer slowly, answer malformed JSON or HTML, drop the connection without an answer, or cut an
// answer off halfway.
// A fault matches every request unless it names a path pattern (a substring of the path, or a
// regular expression written "/.../").

function patternMatcher(pattern) {
  if (!pattern) return () => true;
  const p = String(pattern);
  if (p.length > 2 && p.startsWith('/') && p.endsWith('/')) {
    const re = new RegExp(p.slice(1, -1));
    return (path) => re.test(path);
  }
  return (path) => path.includes(p);
}

class Faults {
  constructor() {
    this.list = [];
  }

  clear() {
    this.list = [];
  }

  // kind: "fail" | "delay" | "malformed" | "drop" | "cut"
  add(kind, opts) {
    const count = opts.count === undefined ? (kind === 'delay' ? -1 : 1) : parseInt(opts.count, 10);
    if (!Number.isFinite(count) || count === 0) return null;
    const fault = {
      kind,
      remaining: count,
      status: opts.status === undefined ? (kind === 'fail' ? 500 : 200) : parseInt(opts.status, 10),
      ms: Math.max(0, parseInt(opts.ms || 0, 10) || 0),
      format: opts.format || 'json',
      body: opts.body,
      method: opts.method ? String(opts.method).toUpperCase() : null,
      pattern: opts.path || null,
      matches: patternMatcher(opts.path),
    };
    this.list.push(fault);
    return fault;
  }

  // Takes (consumes one use of) the first fault of the kind that matches the request.
  take(kind, method, path) {
    for (const f of this.list) {
      if (f.kind !== kind || f.remaining === 0) continue;
      if (f.method && f.method !== method) continue;
      if (!f.matches(path)) continue;
      if (f.remaining > 0) f.remaining -= 1;
      if (f.remaining === 0) this.list = this.list.filter((x) => x !== f);
      return f;
    }
    return null;
  }

  describe() {
    return this.list.map((f) => ({ kind: f.kind, remaining: f.remaining, status: f.status, ms: f.ms, format: f.format, path: f.pattern, method: f.method }));
  }
}

const MALFORMED = {
  json: { type: 'application/json; charset=utf-8', body: '{"meta": {"code": 200, "errors": []}, "response": [{"id": "1", "name": "trunc' },
  html: { type: 'text/html; charset=utf-8', body: '<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>' },
  empty: { type: 'application/json; charset=utf-8', body: '' },
  garbage: { type: 'application/json; charset=utf-8', body: '\u0000\u00ff not json at all \u0001' },
  // Well-formed JSON whose text holds a byte that is not UTF-8 (an "é" sent as Latin-1).
  latin1: { type: 'application/json; charset=utf-8', body: Buffer.from('{"meta": {"code": 200, "errors": []}, "response": {"html": "<p>Caf\u00e9</p>", "last_update_at": 200}}', 'latin1') },
};

module.exports = { Faults, MALFORMED };
