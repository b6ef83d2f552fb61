'use strict';
// Starts an emulator in this process on a free port, and small HTTP helpers for the tests.

const http = require('http');
const path = require('path');
const { startServer } = require('../server');

const FIXTURE = path.join(__dirname, '..', 'fixtures', 'demo.json');
const DEMO_TOKEN = 'huxlo-demo-token';

async function start(extra = {}) {
  const ctx = await startServer(Object.assign({
    port: 0, host: '127.0.0.1', fixture: FIXTURE, bayeuxTimeout: 10, quiet: true,
  }, extra));
  const base = ctx.baseURL();
  return { ctx, base, stop: () => ctx.close() };
}

// request(base, method, path, { token, json, form, headers, raw }) -> { status, headers, body, json }
function request(base, method, pathAndQuery, opts = {}) {
  return new Promise((resolve, reject) => {
    const url = new URL(pathAndQuery, base);
    const headers = Object.assign({}, opts.headers || {});
    let payload = null;
    if (opts.token) headers['X-Access-Token'] = opts.token;
    if (opts.json !== undefined) {
      payload = Buffer.from(JSON.stringify(opts.json));
      headers['Content-Type'] = 'application/json';
    } else if (opts.form !== undefined) {
      payload = Buffer.from(new URLSearchParams(opts.form).toString());
      headers['Content-Type'] = 'application/x-www-form-urlencoded';
    } else if (opts.raw !== undefined) {
      payload = opts.raw;
    }
    if (payload) headers['Content-Length'] = payload.length;
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const body = Buffer.concat(chunks);
        let json;
        try { json = JSON.parse(body.toString('utf8')); } catch (e) { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, body, json });
      });
    });
    req.on('error', reject);
    if (payload) req.write(payload);
    req.end();
  });
}

function multipart(fieldName, filename, type, data, boundary = 'huxloBoundary7MA4YWxk') {
  const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${fieldName}"; filename="${filename}"\r\nContent-Type: ${type}\r\n\r\n`);
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  return { body: Buffer.concat([head, data, tail]), contentType: `multipart/form-data; boundary=${boundary}` };
}

module.exports = { start, request, multipart, FIXTURE, DEMO_TOKEN };
