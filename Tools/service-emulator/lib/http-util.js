'use strict';
// Small HTTP helpers: reading bodies (JSON, forms with nested keys, multipart, gzip), answering
// in the service's envelope, and generating PNG images of our own.

const zlib = require('zlib');

function readBody(req, limit = 64 * 1024 * 1024) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(Object.assign(new Error('body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Sets obj[a][b][] = value for a key written "a[b][]", the way the platform's client encodes
// nested parameters.
function assignNested(obj, key, value) {
  const parts = [];
  const m = key.match(/^([^[]*)(.*)$/);
  parts.push(m[1]);
  const rest = m[2];
  const re = /\[([^\]]*)\]/g;
  let mm;
  while ((mm = re.exec(rest)) !== null) parts.push(mm[1]);
  let cur = obj;
  for (let i = 0; i < parts.length; i++) {
    const p = parts[i];
    const last = i === parts.length - 1;
    if (p === '' && Array.isArray(cur)) {
      if (last) { cur.push(value); return; }
      const next = parts[i + 1] === '' ? [] : {};
      cur.push(next);
      cur = next;
      continue;
    }
    if (last) {
      cur[p] = value;
      return;
    }
    if (cur[p] === undefined || typeof cur[p] !== 'object') {
      cur[p] = parts[i + 1] === '' ? [] : {};
    }
    cur = cur[p];
  }
}

function parseForm(text) {
  const out = {};
  for (const [k, v] of new URLSearchParams(text)) assignNested(out, k, v);
  return out;
}

function parseMultipart(buffer, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
  if (!m) throw Object.assign(new Error('multipart without boundary'), { status: 400 });
  const boundary = Buffer.from('--' + (m[1] || m[2]).trim());
  const fields = {};
  const files = [];
  let pos = buffer.indexOf(boundary);
  if (pos < 0) throw Object.assign(new Error('multipart boundary not found'), { status: 400 });
  for (;;) {
    pos += boundary.length;
    if (buffer.slice(pos, pos + 2).toString() === '--') break;
    if (buffer.slice(pos, pos + 2).toString() === '\r\n') pos += 2;
    const headerEnd = buffer.indexOf('\r\n\r\n', pos);
    if (headerEnd < 0) throw Object.assign(new Error('multipart part without headers'), { status: 400 });
    const headerText = buffer.slice(pos, headerEnd).toString('utf8');
    const next = buffer.indexOf(boundary, headerEnd + 4);
    if (next < 0) throw Object.assign(new Error('multipart part not terminated'), { status: 400 });
    let content = buffer.slice(headerEnd + 4, next);
    if (content.length >= 2 && content[content.length - 2] === 13 && content[content.length - 1] === 10) {
      content = content.slice(0, content.length - 2);
    }
    const headers = {};
    for (const line of headerText.split('\r\n')) {
      const i = line.indexOf(':');
      if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
    }
    const disp = headers['content-disposition'] || '';
    const name = (/\bname="([^"]*)"/.exec(disp) || [])[1];
    const filename = (/\bfilename="([^"]*)"/.exec(disp) || [])[1];
    if (filename !== undefined) {
      files.push({ name, filename, type: headers['content-type'] || 'application/octet-stream', data: content });
    } else if (name !== undefined) {
      assignNested(fields, name, content.toString('utf8'));
    }
    pos = next;
  }
  return { fields, files };
}

// Decodes a request body by its content type. Answers { kind, value } where kind is "json",
// "form", "multipart", "empty" or "raw".
function decodeBody(req, raw) {
  let data = raw;
  const encoding = (req.headers['content-encoding'] || '').toLowerCase();
  if (encoding === 'gzip' && data.length > 0) {
    try {
      data = zlib.gunzipSync(data);
    } catch (e) {
      throw Object.assign(new Error('body is not valid gzip'), { status: 400 });
    }
  }
  const type = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  if (data.length === 0) return { kind: 'empty', value: {}, bytes: data };
  if (type === 'application/json' || type === 'text/json') {
    try {
      return { kind: 'json', value: JSON.parse(data.toString('utf8')), bytes: data };
    } catch (e) {
      throw Object.assign(new Error('body is not valid JSON'), { status: 400 });
    }
  }
  if (type === 'application/x-www-form-urlencoded') {
    return { kind: 'form', value: parseForm(data.toString('utf8')), bytes: data };
  }
  if (type === 'multipart/form-data') {
    return { kind: 'multipart', value: parseMultipart(data, req.headers['content-type']), bytes: data };
  }
  return { kind: 'raw', value: {}, bytes: data };
}

function sendJSON(res, status, object, extraHeaders = {}) {
  const body = Buffer.from(JSON.stringify(object));
  res.writeHead(status, Object.assign({
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
  }, extraHeaders));
  res.end(body);
}

function envelope(status, response, errors = []) {
  return { meta: { code: status, errors }, response: response === undefined ? null : response };
}

function sendEnvelope(res, status, response, errors = []) {
  sendJSON(res, status, envelope(status, response, errors));
}

function sendError(res, status, message) {
  sendEnvelope(res, status, null, [message]);
}

function sendBytes(res, status, type, bytes) {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': bytes.length });
  res.end(bytes);
}

// ---- PNG images of our own (solid colours, a grid, a marker) ----

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = (c & 1) ? (0xedb88320 ^ (c >>> 1)) : (c >>> 1);
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = crcTable[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// pixel(x, y) -> [r, g, b] (or [r, g, b, a] with alpha); an 8-bit RGB or RGBA PNG.
function makePNG(width, height, pixel, { alpha = false } = {}) {
  const w = Math.max(1, Math.min(4096, Math.floor(width)));
  const h = Math.max(1, Math.min(4096, Math.floor(height)));
  const channels = alpha ? 4 : 3;
  const raw = Buffer.alloc((w * channels + 1) * h);
  let o = 0;
  for (let y = 0; y < h; y++) {
    raw[o++] = 0;
    for (let x = 0; x < w; x++) {
      const values = pixel(x, y);
      for (let c = 0; c < channels; c++) raw[o++] = values[c];
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = alpha ? 6 : 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function colourForText(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return [64 + (h & 0x7f), 64 + ((h >>> 8) & 0x7f), 64 + ((h >>> 16) & 0x7f)];
}

function solidPNG(width, height, rgb) {
  return makePNG(width, height, () => rgb);
}

// A plain map: light ground, a street grid, a green marker in the middle.
function mapPNG(width, height) {
  const cx = Math.floor(width / 2), cy = Math.floor(height / 2);
  const r = Math.max(3, Math.floor(Math.min(width, height) / 12));
  return makePNG(width, height, (x, y) => {
    const dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy <= r * r) return [40, 170, 60];
    if (x % 32 === 0 || y % 32 === 0) return [255, 255, 255];
    return [233, 229, 220];
  });
}

module.exports = {
  readBody, decodeBody, parseForm, parseMultipart, assignNested,
  sendJSON, sendEnvelope, sendError, sendBytes, envelope,
  makePNG, pngChunk, solidPNG, mapPNG, colourForText, crc32,
};
