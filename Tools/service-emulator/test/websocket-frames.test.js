'use strict';
// The app speaks Bayeux over a bare WebSocket: one JSON object per frame, a new connect after
// every connect reply. These checks use such a socket rather than a Bayeux client library.
const test = require('node:test');
const assert = require('node:assert');
const WebSocket = require('faye-websocket');
const { start, request, DEMO_TOKEN } = require('../test-support/helpers');

const TYPES = ['long-polling', 'callback-polling', 'iframe', 'websocket'];

class Socket {
  constructor(url) {
    this.ws = new WebSocket.Client(url);
    this.replies = [];
    this.closed = false;
    this.opened = new Promise((resolve, reject) => {
      this.ws.on('open', resolve);
      this.ws.on('error', reject);
    });
    this.frames = [];
    this.ws.on('message', (e) => {
      this.frames.push(e.data);
      let list;
      try { list = JSON.parse(e.data); } catch (err) { return; }
      if (!Array.isArray(list)) return;
      for (const m of list) {
        this.replies.push(m);
        if (m.channel === '/meta/connect' && m.successful && this.keepConnecting) this.connect(this.clientId);
      }
    });
    this.ws.on('close', (e) => { this.closed = true; this.closeCode = e.code; });
  }

  send(message) {
    message.id = `msg_${(Date.now() / 1000).toFixed(6)}_1`;
    this.ws.send(JSON.stringify(message));
  }

  connect(clientId) {
    this.send({ channel: '/meta/connect', connectionType: 'websocket', clientId, supportedConnectionTypes: TYPES });
  }

  async waitFor(predicate, timeoutMs = 5000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const found = this.replies.find(predicate);
      if (found) return found;
      if (Date.now() > until) throw new Error(`no such reply; got ${JSON.stringify(this.replies)}`);
      await new Promise((r) => setTimeout(r, 5));
    }
  }

  async until(condition, timeoutMs = 5000) {
    const limit = Date.now() + timeoutMs;
    while (!condition()) {
      if (Date.now() > limit) throw new Error('condition not met in time');
      await new Promise((r) => setTimeout(r, 5));
    }
  }

  close() {
    this.keepConnecting = false;
    this.ws.close();
  }
}

test('bare WebSocket frames', async (t) => {
  const emu = await start({ bayeuxTimeout: 1 });
  const sockets = [];
  t.after(async () => { for (const s of sockets) s.close(); await emu.stop(); });
  const open = async () => { const s = new Socket(`ws://127.0.0.1:${emu.ctx.port}/faye`); sockets.push(s); await s.opened; return s; };

  let clientId;
  await t.test('handshake, connect loop, subscribe with the token and delivery', async () => {
    const s = await open();
    s.send({ channel: '/meta/handshake', version: '1.0', supportedConnectionTypes: TYPES });
    const hs = await s.waitFor((m) => m.channel === '/meta/handshake');
    assert.strictEqual(hs.successful, true);
    assert.strictEqual(typeof hs.clientId, 'string');
    assert.ok(hs.supportedConnectionTypes.includes('websocket'));
    assert.ok(hs.advice);
    clientId = hs.clientId;
    s.clientId = clientId;
    s.keepConnecting = true;
    s.connect(clientId);
    s.send({ channel: '/meta/subscribe', clientId, subscription: '/user/1001', ext: { access_token: 'wrong' } });
    const refused = await s.waitFor((m) => m.channel === '/meta/subscribe');
    assert.strictEqual(refused.successful, false);
    assert.match(refused.error, /^401/);
    s.send({ channel: '/meta/subscribe', clientId, subscription: '/user/1001', ext: { access_token: DEMO_TOKEN } });
    await s.waitFor((m) => m.channel === '/meta/subscribe' && m.successful);
    await request(emu.base, 'POST', '/_control/event', { json: { channel: '/user/1001', data: { type: 'membership.create' } } });
    const ev = await s.waitFor((m) => m.channel === '/user/1001');
    assert.deepStrictEqual(ev.data, { type: 'membership.create' });
    // The server holds a connect for its timeout, then answers it; the loop goes on.
    const held = s.replies.filter((m) => m.channel === '/meta/connect').length;
    await s.until(() => s.replies.filter((m) => m.channel === '/meta/connect').length > held, 4000);
  });

  await t.test('unsuccessful replies and broken frames on demand', async () => {
    const s = await open();
    await request(emu.base, 'POST', '/_control/bayeux-refuse', { json: { channel: '/meta/handshake', count: 1 } });
    s.send({ channel: '/meta/handshake', version: '1.0', supportedConnectionTypes: TYPES });
    const refused = await s.waitFor((m) => m.channel === '/meta/handshake');
    assert.strictEqual(refused.successful, false);
    assert.strictEqual(refused.clientId, undefined);
    s.replies.length = 0;
    s.send({ channel: '/meta/handshake', version: '1.0', supportedConnectionTypes: TYPES });
    const hs = await s.waitFor((m) => m.channel === '/meta/handshake');
    assert.strictEqual(hs.successful, true);
    await request(emu.base, 'POST', '/_control/bayeux-refuse', { json: { channel: '/meta/connect', count: 1 } });
    s.connect(hs.clientId);
    const connect = await s.waitFor((m) => m.channel === '/meta/connect');
    assert.strictEqual(connect.successful, false);

    for (const kind of ['not-json', 'not-list', 'unknown']) {
      const before = s.frames.length;
      const r = await request(emu.base, 'POST', '/_control/bayeux-break', { json: { kind, channel: '/user/1001' } });
      assert.ok(r.json.sockets >= 1);
      await s.until(() => s.frames.length > before);
    }
    assert.strictEqual(s.frames.at(-3), 'this is not JSON {');
    assert.ok(!Array.isArray(JSON.parse(s.frames.at(-2))));
    assert.strictEqual(JSON.parse(s.frames.at(-1))[0].channel, '/nobody/subscribed');
    assert.strictEqual(s.closed, false);
    await request(emu.base, 'POST', '/_control/bayeux-break', { json: { kind: 'cut' } });
    await s.until(() => s.closed);
    const g = await open();
    await request(emu.base, 'POST', '/_control/bayeux-break', { json: { kind: 'garbage' } });
    await g.until(() => g.closed);
  });

  await t.test('after a restart the old client id is unknown and the advice says handshake', async () => {
    const before = sockets[0];
    await request(emu.base, 'POST', '/_control/restart-bayeux', { json: {} });
    await before.until(() => before.closed);
    const s = await open();
    s.connect(clientId);
    const reply = await s.waitFor((m) => m.channel === '/meta/connect');
    assert.strictEqual(reply.successful, false);
    assert.match(reply.error, /^401/);
    assert.strictEqual(reply.advice.reconnect, 'handshake');
  });
});
