'use strict';
// The real-time endpoint: a faye Bayeux server mounted at "/faye". Subscriptions and publishes
// from outside must carry a valid "ext"."access_token" whose user may use the channel; the
// emulator's own publishes carry an internal secret instead. The server can be restarted
// (every socket dropped, every client id forgotten) for the reconnection tests.

const crypto = require('crypto');
const faye = require('faye');

class Bayeux {
  constructor(state, options = {}) {
    this.state = state;
    this.mount = options.mount || '/faye';
    this.timeout = options.timeout || 45;
    this.ping = options.ping;
    this.secret = crypto.randomBytes(16).toString('hex');
    this.sockets = new Set();      // raw sockets of WebSocket upgrades and long polls
    this.webSockets = new Set();   // raw sockets of WebSocket upgrades only
    this.refusals = [];            // { channel, remaining, error }: meta messages to answer unsuccessfully
    this.subscriptions = new Map(); // channel -> Set of client ids
    this.waiters = [];              // { channel, resolve, timer }
    this.generation = 0;
    this.onClientPublish = null;    // (userId, channel, data) -> void
    this.create();
  }

  create() {
    this.generation += 1;
    const opts = { mount: this.mount, timeout: this.timeout };
    if (this.ping) opts.ping = this.ping;
    this.adapter = new faye.NodeAdapter(opts);
    this.subscriptions = new Map();
    this.client = null;
    const self = this;
    const generation = this.generation;
    this.adapter.addExtension({
      incoming(message, request, callback) {
        self.checkIncoming(message, request);
        callback(message);
      },
    });
    this.adapter.on('subscribe', (clientId, channel) => {
      if (generation !== self.generation) return;
      if (!self.subscriptions.has(channel)) self.subscriptions.set(channel, new Set());
      self.subscriptions.get(channel).add(clientId);
      self.wakeWaiters();
    });
    this.adapter.on('unsubscribe', (clientId, channel) => {
      if (generation !== self.generation) return;
      const set = self.subscriptions.get(channel);
      if (set) { set.delete(clientId); if (set.size === 0) self.subscriptions.delete(channel); }
    });
    this.adapter.on('disconnect', (clientId) => {
      if (generation !== self.generation) return;
      for (const [channel, set] of self.subscriptions) {
        set.delete(clientId);
        if (set.size === 0) self.subscriptions.delete(channel);
      }
    });
  }

  checkIncoming(message, request) {
    const channel = message.channel || '';
    const local = request === null;
    const ext = message.ext || {};
    if (!local && channel.startsWith('/meta/')) {
      const refusal = this.refusals.find((r) => r.channel === channel && r.remaining !== 0);
      if (refusal) {
        if (refusal.remaining > 0) refusal.remaining -= 1;
        this.refusals = this.refusals.filter((r) => r.remaining !== 0);
        message.error = refusal.error;
        delete message.ext;
        return;
      }
    }
    if (channel === '/meta/subscribe') {
      if (local && ext.emulator_secret === this.secret) return;
      const user = this.state.userForToken(ext.access_token);
      const subs = [].concat(message.subscription || []);
      if (!user) {
        message.error = '401::Authentication required';
      } else if (subs.length === 0 || !subs.every((s) => this.state.mayUseChannel(user.id, s))) {
        message.error = `403:${subs.join(',')}:Forbidden channel`;
      }
      delete message.ext;
      return;
    }
    if (channel.startsWith('/meta/')) {
      return;
    }
    // A publish.
    if (local && ext.emulator_secret === this.secret) {
      delete message.ext;
      return;
    }
    const user = this.state.userForToken(ext.access_token);
    const data = message.data;
    if (!user) {
      message.error = '401::Authentication required';
    } else if (!this.state.mayUseChannel(user.id, channel) || channel.startsWith('/user/')) {
      message.error = `403:${channel}:Forbidden channel`;
    } else if (!data || typeof data !== 'object' || data.type !== 'typing' || String(data.user_id) !== user.id) {
      // Clients announce their own typing, nothing else: no forged messages, receipts or typers.
      message.error = `403:${channel}:Only your own typing may be published`;
    }
    // Never hand one user's token to the other subscribers.
    delete message.ext;
    if (!message.error && this.onClientPublish) {
      const userId = user.id;
      setImmediate(() => this.onClientPublish(userId, channel, data));
    }
  }

  matches(request) {
    return this.adapter.check(request);
  }

  handle(req, res) {
    this.track(req.socket);
    this.adapter.handle(req, res);
  }

  handleUpgrade(req, socket, head) {
    this.track(socket);
    this.webSockets.add(socket);
    socket.once('close', () => this.webSockets.delete(socket));
    this.adapter.handleUpgrade(req, socket, head);
  }

  track(socket) {
    if (this.sockets.has(socket)) return;
    this.sockets.add(socket);
    socket.once('close', () => this.sockets.delete(socket));
  }

  serverClient() {
    if (!this.client) {
      this.client = this.adapter.getClient();
      const secret = this.secret;
      this.client.addExtension({
        outgoing(message, callback) {
          message.ext = Object.assign({}, message.ext, { emulator_secret: secret });
          callback(message);
        },
      });
    }
    return this.client;
  }

  // Publishes one event as the service; resolves once the server has taken it.
  publish(channel, data) {
    return Promise.resolve(this.serverClient().publish(channel, data)).then(() => true, () => false);
  }

  subscriberCount(channel) {
    const set = this.subscriptions.get(channel);
    return set ? set.size : 0;
  }

  // The channels one client is subscribed to.
  channelsOf(clientId) {
    const out = [];
    for (const [channel, set] of this.subscriptions) if (set.has(clientId)) out.push(channel);
    return out.sort();
  }

  subscriptionTable() {
    const out = {};
    for (const [channel, set] of this.subscriptions) out[channel] = set.size;
    return out;
  }

  // Resolves true once `count` clients are subscribed to the channel, false after the timeout.
  waitForSubscriber(channel, timeoutMs, count = 1) {
    if (this.subscriberCount(channel) >= count) return Promise.resolve(true);
    return new Promise((resolve) => {
      const waiter = { channel, resolve, count };
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        resolve(false);
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  wakeWaiters() {
    const ready = this.waiters.filter((w) => this.subscriberCount(w.channel) >= w.count);
    this.waiters = this.waiters.filter((w) => !ready.includes(w));
    for (const w of ready) { clearTimeout(w.timer); w.resolve(true); }
  }

  // Answers the next `count` meta messages of the channel ("/meta/handshake", "/meta/connect",
  // "/meta/subscribe", ...) unsuccessfully with the error.
  refuse(channel, count = 1, error = '500::Refused by the emulator') {
    this.refusals.push({ channel, remaining: count, error });
  }

  // Writes something broken on every open WebSocket, under faye's feet:
  //   "not-json"      a text frame that is not JSON
  //   "not-list"      a text frame holding one message object instead of a list
  //   "unknown"       a list with a message on a channel nobody subscribed, and one without data
  //   "garbage"       bytes that are not a WebSocket frame at all
  //   "cut"           the start of a text frame, then the socket closes
  //   "close"         the socket closes without a closing frame
  // Answers the number of sockets written to.
  breakSockets(kind, channel) {
    const frame = (text) => {
      const payload = Buffer.from(text, 'utf8');
      let header;
      if (payload.length < 126) {
        header = Buffer.from([0x81, payload.length]);
      } else if (payload.length < 65536) {
        header = Buffer.alloc(4);
        header[0] = 0x81; header[1] = 126; header.writeUInt16BE(payload.length, 2);
      } else {
        header = Buffer.alloc(10);
        header[0] = 0x81; header[1] = 127; header.writeBigUInt64BE(BigInt(payload.length), 2);
      }
      return Buffer.concat([header, payload]);
    };
    const ch = channel || '/user/unknown';
    let n = 0;
    for (const socket of [...this.webSockets]) {
      if (socket.destroyed) continue;
      n += 1;
      switch (kind) {
        case 'not-json': socket.write(frame('this is not JSON {')); break;
        case 'not-list': socket.write(frame(JSON.stringify({ channel: ch, data: { type: 'membership.create' } }))); break;
        case 'unknown': socket.write(frame(JSON.stringify([
          { channel: '/nobody/subscribed', data: { type: 'line.create', subject: {} } },
          { channel: ch },
          { channel: ch, data: { type: 'no.such.event' } },
        ]))); break;
        case 'garbage': socket.write(Buffer.from([0xf3, 0x05, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x00, 0xff])); break;
        case 'cut': {
          const whole = frame(JSON.stringify([{ channel: ch, data: { type: 'membership.create', padding: 'x'.repeat(200) } }]));
          socket.write(whole.slice(0, 40), () => socket.destroy());
          break;
        }
        case 'close': socket.destroy(); break;
        default: n -= 1; break;
      }
    }
    return n;
  }

  // Drops every socket and forgets every client id: clients must handshake again.
  restart() {
    const old = this.adapter;
    if (this.client) {
      try { this.client.disconnect(); } catch (e) { /* ignore */ }
      this.client = null;
    }
    for (const s of this.sockets) s.destroy();
    this.sockets.clear();
    this.webSockets.clear();
    this.refusals = [];
    try { old.close(); } catch (e) { /* already closed */ }
    this.create();
  }

  close() {
    if (this.client) {
      try { this.client.disconnect(); } catch (e) { /* ignore */ }
      this.client = null;
    }
    for (const s of this.sockets) s.destroy();
    this.sockets.clear();
    try { this.adapter.close(); } catch (e) { /* ignore */ }
    for (const w of this.waiters) { clearTimeout(w.timer); w.resolve(false); }
    this.waiters = [];
  }
}

module.exports = { Bayeux };
