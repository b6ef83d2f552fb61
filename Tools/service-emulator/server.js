#!/usr/bin/env node
'use strict';
// Plays the service on 127.0.0.1 for the tests and the demo: REST (every host under a path
// prefix of one port), the image upload and video transcoding services, the static map, the
// feature-flags and server-configuration files, and a real Bayeux server at "/faye".
//
//   node server.js --port 0 --fixture fixtures/demo.json
//
// prints "LISTENING <port>" on stdout once ready. See README.md for the layout and the
// control interface under "/_control/".

const http = require('http');
const path = require('path');

const { State } = require('./lib/state');
const { Bayeux } = require('./lib/bayeux');
const { Events } = require('./lib/events');
const { Media } = require('./lib/media');
const { EmojiPacks, handleEmojiRoute } = require('./lib/emoji');
const { Faults, MALFORMED } = require('./lib/faults');
const { buildRoutes, PUBLIC } = require('./lib/rest');
const { buildControl } = require('./lib/control');
const { handleLinkInfoRoute } = require('./lib/linkinfo');
const { handleTwitter, handleFacebookFeed } = require('./lib/social');
const { Search, handleSearchRoute } = require('./lib/search');
const { handleVenueRoute } = require('./lib/venues');
const { handleWebSiteRoute } = require('./lib/website');
const { readBody, decodeBody, sendJSON, sendEnvelope, envelope } = require('./lib/http-util');

const REST_PREFIXES = ['v3', 'v4', 'api'];

function parseArgs(argv) {
  const out = {
    port: 8090,
    host: '127.0.0.1',
    fixture: path.join(__dirname, 'fixtures', 'demo.json'),
    bayeuxTimeout: 45,
    quiet: false,
    exitOnStdinClose: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--port') out.port = parseInt(next(), 10);
    else if (a === '--host') out.host = next();
    else if (a === '--fixture') out.fixture = path.resolve(next());
    else if (a === '--bayeux-timeout') out.bayeuxTimeout = parseFloat(next());
    else if (a === '--quiet') out.quiet = true;
    else if (a === '--exit-on-stdin-close') out.exitOnStdinClose = true;
    else if (a === '--help') {
      process.stdout.write('usage: server.js [--port N] [--host H] [--fixture FILE] [--bayeux-timeout S] [--quiet] [--exit-on-stdin-close]\n');
      process.exit(0);
    } else {
      process.stderr.write(`unknown argument ${a}\n`);
      process.exit(2);
    }
  }
  return out;
}

function decodeSegments(match) {
  return match.map((m, i) => {
    if (i === 0 || m === undefined) return m;
    try { return decodeURIComponent(m); } catch (e) { return m; }
  });
}

// The Twitter password of an xAuth exchange never enters the request log (the service's own
// log-in bodies stay whole: the tests read them back).
function redactSecrets(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value) || value.x_auth_password === undefined) return value;
  return Object.assign({}, value, { x_auth_password: '<redacted>' });
}

function summariseBody(body) {
  if (body.kind === 'form') return redactSecrets(body.value);
  if (body.kind === 'multipart') {
    return {
      fields: body.value.fields,
      files: body.value.files.map((f) => ({ name: f.name, filename: f.filename, type: f.type, size: f.data.length })),
    };
  }
  return body.value;
}

function startServer(options) {
  const server = http.createServer();
  const ctx = { options, server, port: 0, requests: [], requestSeq: 0, faults: new Faults() };
  const baseURL = () => `http://${options.host}:${ctx.port}`;

  function record(req, url, extra) {
    ctx.requestSeq += 1;
    const entry = Object.assign({
      seq: ctx.requestSeq,
      at: Date.now(),
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      app_id: url.searchParams.get('app_id'),
      token: req.headers['x-access-token'] || null,
      user_agent: req.headers['user-agent'] || null,
      content_type: req.headers['content-type'] || null,
      content_encoding: req.headers['content-encoding'] || null,
      headers: req.headers,
    }, extra);
    ctx.requests.push(entry);
    if (ctx.requests.length > 20000) ctx.requests.splice(0, ctx.requests.length - 20000);
    return entry;
  }

  async function handleRequest(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const pathname = url.pathname;

    if (ctx.bayeux.matches(req)) return ctx.bayeux.handle(req, res);

    let raw;
    try {
      raw = await readBody(req);
    } catch (e) {
      return sendJSON(res, e.status || 400, envelope(e.status || 400, null, [e.message]));
    }

    if (pathname.startsWith('/_control/')) return ctx.control(req, res, url, raw);

    let body;
    let bodyError = null;
    try {
      body = decodeBody(req, raw);
    } catch (e) {
      bodyError = e;
      body = { kind: 'raw', value: {}, bytes: raw };
    }
    const entry = record(req, url, { body: bodyError ? null : summariseBody(body), body_size: raw.length });
    res.on('finish', () => { entry.status = res.statusCode; });

    const delay = ctx.faults.take('delay', req.method, pathname);
    if (delay && delay.ms > 0) await new Promise((r) => setTimeout(r, delay.ms));
    if (ctx.faults.take('drop', req.method, pathname)) {
      entry.fault = 'drop';
      req.socket.destroy();
      return;
    }
    const cut = ctx.faults.take('cut', req.method, pathname);
    if (cut) {
      entry.fault = 'cut';
      res.end = (chunk) => {
        const bytes = chunk === undefined || chunk === null ? Buffer.alloc(0) : Buffer.from(chunk);
        res.write(bytes.subarray(0, Math.floor(bytes.length / 2)), () => setTimeout(() => req.socket.destroy(), cut.ms));
        return res;
      };
    }
    const failure = ctx.faults.take('fail', req.method, pathname);
    if (failure) {
      entry.fault = 'fail';
      if (failure.status === 204) {
        res.writeHead(204);
        return res.end();
      }
      if (failure.body !== undefined) return sendJSON(res, failure.status, failure.body);
      return sendEnvelope(res, failure.status, null, [`Injected failure ${failure.status}`]);
    }
    const malformed = ctx.faults.take('malformed', req.method, pathname);
    if (malformed) {
      entry.fault = 'malformed';
      const m = MALFORMED[malformed.format] || MALFORMED.json;
      res.writeHead(malformed.status, { 'Content-Type': m.type, 'Content-Length': Buffer.byteLength(m.body) });
      return res.end(m.body);
    }
    if (bodyError) return sendEnvelope(res, bodyError.status || 400, null, [bodyError.message]);

    return dispatch(req, res, url, body);
  }

  // The social-login service of the client's Facebook session: a login that answers a token and
  // its expiry (standing in for the login screen; the setting "facebook_login" = "deny" refuses),
  // and the "me" profile for a token it gave.
  function facebook(req, res, pathname, url, body) {
    const state = ctx.state;
    if (!state.facebookTokens) state.facebookTokens = new Map();
    const value = body && body.value && typeof body.value === 'object' ? body.value : {};
    if (req.method === 'POST' && pathname === '/facebook/oauth/access_token') {
      if (state.settings.facebook_login === 'deny') return sendJSON(res, 400, { error: { message: 'The user denied the login', code: 200 } });
      const token = `fb-${state.nextId()}-${Math.random().toString(36).slice(2)}`;
      const expiresAt = Math.floor(Date.now() / 1000) + 60 * 24 * 3600;
      const permissions = Array.isArray(value.permissions) ? value.permissions.map(String) : [];
      const audience = typeof value.default_audience === 'string' ? value.default_audience : null;
      state.facebookTokens.set(token, { expiresAt, permissions, audience });
      return sendJSON(res, 200, { access_token: token, expires_at: expiresAt, permissions });
    }
    if (req.method === 'GET' && pathname === '/facebook/me') {
      const auth = String(req.headers.authorization || '');
      const token = auth.startsWith('Bearer ') ? auth.slice(7) : url.searchParams.get('access_token');
      const known = token && state.facebookTokens.get(token);
      if (!known || known.expiresAt * 1000 < Date.now()) return sendJSON(res, 401, { error: { message: 'Invalid OAuth access token', code: 190 } });
      const profile = state.accounts.facebookProfile();
      return sendJSON(res, 200, { id: String(profile.id), name: profile.name, email: profile.email });
    }
    if (req.method === 'POST' && pathname === '/facebook/me/feed') return handleFacebookFeed(state, req, res, url, body);
    return sendJSON(res, 404, { error: { message: 'Unknown path' } });
  }

  function dispatch(req, res, url, body) {
    const pathname = url.pathname;
    const state = ctx.state;
    let m;

    // Files and media of the other hosts: no session token needed.
    if (req.method === 'GET' && pathname === '/huxlo-feature-flags/features.json') return sendJSON(res, 200, state.featureFlags);
    if (req.method === 'GET' && (m = /^\/ios\/([^/]+)\/server\.json$/.exec(pathname))) return sendJSON(res, 200, state.serverConfig);
    // The storage service serves the curated media file as plain text.
    if (req.method === 'GET' && pathname === '/hx-curated-media/production.json') {
      return sendJSON(res, 200, state.curatedMedia, { 'Content-Type': 'text/plain; charset=utf-8' });
    }
    if (pathname.startsWith('/facebook/')) return facebook(req, res, pathname, url, body);
    if (pathname.startsWith('/twitter/')) return handleTwitter(state, req, res, pathname, url, body);
    if (handleEmojiRoute(ctx.emoji, req, res, pathname)) return undefined;
    if (handleLinkInfoRoute(req, res, pathname, url, ctx.baseURL())) return undefined;
    if (handleSearchRoute(ctx.search, req, res, pathname, url)) return undefined;
    if (handleVenueRoute(req, res, pathname, url)) return undefined;
    if (handleWebSiteRoute(req, res, pathname, url)) return undefined;
    if (req.method === 'GET' && pathname === '/maps/api/staticmap') return ctx.media.staticMap(res, url.searchParams);
    if (req.method === 'GET' && (m = /^\/image-store\/([^/]+)$/.exec(pathname))) return ctx.media.serveImage(res, m[1]);
    if (req.method === 'GET' && (m = /^\/video-store\/([^/]+)$/.exec(pathname))) return ctx.media.serveVideo(res, m[1]);
    if (req.method === 'POST' && pathname === '/image-service/images') return ctx.media.uploadImage(req, res, body);
    if (req.method === 'POST' && pathname === '/video-service/transcode') return ctx.media.transcode(req, res, body);
    if (req.method === 'GET' && (m = /^\/video-service\/status\/([^/]+)$/.exec(pathname))) return ctx.media.status(res, m[1]);

    // REST: the main host at the root, the versioned host under "/v3/", "/v4/" and "/api/".
    let rest = pathname.replace(/^\/+/, '');
    let prefix = '';
    const first = rest.split('/')[0];
    if (REST_PREFIXES.includes(first)) {
      prefix = first;
      rest = rest.slice(first.length + 1);
    }
    rest = rest.replace(/\/+$/, '');

    const params = Object.assign({}, Object.fromEntries(url.searchParams));
    if (body.kind === 'json' && body.value && typeof body.value === 'object' && !Array.isArray(body.value)) Object.assign(params, body.value);
    if (body.kind === 'form' || body.kind === 'multipart') Object.assign(params, body.kind === 'form' ? body.value : body.value.fields);

    let methodMismatch = false;
    for (const r of ctx.routes) {
      const match = r.pattern.exec(rest);
      if (!match) continue;
      if (r.method !== req.method) { methodMismatch = true; continue; }
      const token = req.headers['x-access-token'];
      const user = state.userForToken(token);
      if (!user && !PUBLIC.has(rest)) {
        return sendEnvelope(res, 401, null, [token ? 'Invalid access token' : 'Access token required']);
      }
      let result;
      try {
        result = r.handler({ req, user, params, body, match: decodeSegments(match), prefix, url });
      } catch (e) {
        process.stderr.write(`route ${rest} failed: ${e.stack}\n`);
        return sendEnvelope(res, 500, null, ['Internal error']);
      }
      if (result.raw) {
        res.writeHead(result.status);
        return res.end();
      }
      return sendEnvelope(res, result.status, result.response, result.errors || []);
    }
    if (methodMismatch) return sendEnvelope(res, 405, null, ['Method not allowed']);
    return sendEnvelope(res, 404, null, ['Not found']);
  }

  server.on('request', (req, res) => {
    handleRequest(req, res).catch((e) => {
      process.stderr.write(`request failed: ${e.stack}\n`);
      if (!res.headersSent) sendEnvelope(res, 500, null, ['Internal error']);
      else res.destroy();
    });
  });
  server.on('upgrade', (req, socket, head) => {
    if (ctx.bayeux && ctx.bayeux.matches(req)) return ctx.bayeux.handleUpgrade(req, socket, head);
    socket.destroy();
  });
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\n\r\n');
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port, options.host, () => {
      ctx.port = server.address().port;
      ctx.state = new State(options.fixture, { baseURL: baseURL() });
      ctx.bayeux = new Bayeux(ctx.state, { timeout: options.bayeuxTimeout });
      ctx.events = new Events(ctx.state, ctx.bayeux);
      ctx.bayeux.onClientPublish = (userId, channel, data) => ctx.events.clientPublished(userId, channel, data);
      ctx.media = new Media(ctx.state, baseURL);
      ctx.search = new Search(ctx.state, baseURL);
      ctx.emoji = new EmojiPacks(baseURL);
      ctx.routes = buildRoutes(ctx.state, ctx.events);
      ctx.baseURL = baseURL;
      ctx.control = buildControl(ctx);
      ctx.resetState = (fixture) => {
        ctx.state.load(fixture || ctx.state.fixturePath);
        ctx.state.accounts.reset();
        ctx.emoji.reset();
        ctx.faults.clear();
        ctx.requests = [];
        ctx.events.published = [];
      };
      ctx.close = () => new Promise((done) => {
        ctx.bayeux.close();
        server.close(() => done());
        server.closeAllConnections();
      });
      resolve(ctx);
    });
  });
}

if (require.main === module) {
  const options = parseArgs(process.argv.slice(2));
  startServer(options).then((ctx) => {
    process.stdout.write(`LISTENING ${ctx.port}\n`);
    if (!/^(127\.|::1$|localhost$)/.test(options.host)) {
      process.stderr.write('warning: the control interface has no access check; listen on a loopback address only\n');
    }
    if (!options.quiet) {
      process.stderr.write(`service emulator on ${ctx.baseURL()} (demo token in ${options.fixture})\n`);
    }
    const stop = () => ctx.close().then(() => process.exit(0));
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    if (options.exitOnStdinClose) {
      process.stdin.on('end', stop);
      process.stdin.on('error', stop);
      process.stdin.resume();
    }
  }, (e) => {
    process.stderr.write(`cannot start: ${e.message}\n`);
    process.exit(1);
  });
}

module.exports = { startServer, parseArgs };
