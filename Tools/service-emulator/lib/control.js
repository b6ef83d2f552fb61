'use strict';
// The control interface for tests, under "/_control/" (JSON in, JSON out). See README.md.

const { sendJSON } = require('./http-util');
const { dmKey, nowSeconds } = require('./state');

function buildControl(ctx) {
  const handlers = new Map();
  const on = (method, name, fn) => handlers.set(`${method} ${name}`, fn);

  on('GET', 'health', () => ({ ok: true, port: ctx.port, base_url: ctx.baseURL() }));

  on('GET', 'state', () => {
    const s = ctx.state;
    const demo = s.users.get(s.demoUserId);
    return Object.assign(s.summary(), {
      demo_user_id: s.demoUserId,
      demo_token: demo ? demo.token : null,
      faults: ctx.faults.describe(),
      settings: s.settings,
      bayeux_generation: ctx.bayeux.generation,
    });
  });

  on('POST', 'reset', (body) => {
    ctx.resetState(body.fixture);
    return { ok: true };
  });

  on('POST', 'fail', (body) => ({ ok: !!ctx.faults.add('fail', body) }));
  // Answers the next N matching requests with the given JSON (and status, default 200) instead
  // of the service's own answer: for answers the service would rarely give. A 204 (No Content)
  // is answered without a body, so it needs none.
  on('POST', 'answer', (body) => {
    if (body.body === undefined && parseInt(body.status, 10) !== 204) return { status: 400, error: 'body needed' };
    return { ok: !!ctx.faults.add('fail', Object.assign({ status: 200 }, body)) };
  });
  on('POST', 'delay', (body) => ({ ok: !!ctx.faults.add('delay', body) }));
  on('POST', 'malformed', (body) => ({ ok: !!ctx.faults.add('malformed', body) }));
  on('POST', 'drop', (body) => ({ ok: !!ctx.faults.add('drop', body) }));
  on('POST', 'clear-faults', () => { ctx.faults.clear(); return { ok: true }; });
  // Cuts the next N matching answers short: their head promises the whole body, the first half of
  // it goes out, and the connection closes ("ms" later, default at once).
  on('POST', 'cut', (body) => ({ ok: !!ctx.faults.add('cut', body) }));
  // Stores a video (its bytes in base64 as "data") as if uploaded and transcoded; answers its
  // address in the video store.
  on('POST', 'video', (body) => {
    const data = typeof body.data === 'string' ? Buffer.from(body.data, 'base64') : Buffer.alloc(0);
    if (data.length === 0) return { status: 400, error: 'data (base64) needed' };
    const id = `fixture${ctx.state.nextId()}`;
    ctx.state.videos.set(id, { data, type: 'video/mp4', conversationId: null, pollsLeft: 0, polls: 0, thumbnail: `thumb-${id}` });
    return { id, url: `${ctx.baseURL()}/video-store/${id}.mp4` };
  });

  on('POST', 'restart-bayeux', () => {
    ctx.bayeux.restart();
    return { ok: true, generation: ctx.bayeux.generation, channels: ctx.bayeux.subscriptionTable() };
  });

  on('POST', 'bayeux-refuse', (body) => {
    const channel = String(body.channel || '/meta/connect');
    if (!channel.startsWith('/meta/')) return { status: 400, error: 'a /meta/ channel is needed' };
    ctx.bayeux.refuse(channel, body.count === undefined ? 1 : parseInt(body.count, 10), body.error ? String(body.error) : undefined);
    return { ok: true };
  });

  on('POST', 'bayeux-break', (body) => {
    const kinds = ['not-json', 'not-list', 'unknown', 'garbage', 'cut', 'close'];
    if (!kinds.includes(body.kind)) return { status: 400, error: `kind is one of ${kinds.join(', ')}` };
    return { ok: true, sockets: ctx.bayeux.breakSockets(body.kind, body.channel) };
  });

  // What the social networks received: Facebook posts, Twitter exchanges (never a password),
  // and the group shares to contacts.
  on('GET', 'social', () => ({
    facebook_posts: ctx.state.facebookPosts || [],
    twitter: ctx.state.twitterLog || [],
    huxlo_shares: ctx.state.huxloShares || [],
  }));

  on('GET', 'requests', (body, url) => {
    const q = url.searchParams;
    const path = q.get('path');
    const method = q.get('method');
    const since = parseInt(q.get('since') || '0', 10) || 0;
    const out = ctx.requests.filter((r) => r.seq > since
      && (!path || r.path.includes(path))
      && (!method || r.method === method.toUpperCase()));
    return { requests: out };
  });
  on('DELETE', 'requests', () => { ctx.requests = []; return { ok: true }; });

  on('GET', 'published', (body, url) => {
    const channel = url.searchParams.get('channel');
    return { events: ctx.events.published.filter((e) => !channel || e.channel === channel) };
  });

  // A text message reaching the service's number (what a phone's composer would send).
  on('POST', 'text-message', (body) => ctx.state.accounts.receiveText(body.body));
  on('GET', 'accounts', () => {
    const a = ctx.state.accounts;
    return {
      registrations: [...a.registrations.values()].map((r) => Object.assign(a.json(r), { verified: r.verified, polls: r.polls, user_id: r.user_id, password: r.password })),
      texts_sent: a.textsSent, calls: a.calls, resets: a.resets,
    };
  });

  // Subscribers per channel; with ?client_id=..., also the channels of that client.
  on('GET', 'subscriptions', (body, url) => {
    const clientId = url.searchParams.get('client_id');
    const out = { channels: ctx.bayeux.subscriptionTable() };
    if (clientId) out.client_channels = ctx.bayeux.channelsOf(clientId);
    return out;
  });

  on('POST', 'wait-subscribed', async (body) => {
    const timeout = Math.min(60000, Math.max(0, parseInt(body.timeout_ms || 5000, 10)));
    const count = Math.max(1, parseInt(body.count || 1, 10) || 1);
    const ok = await ctx.bayeux.waitForSubscriber(String(body.channel || ''), timeout, count);
    return { ok, subscribers: ctx.bayeux.subscriberCount(String(body.channel || '')) };
  });

  // Stores a message as if someone had posted it, and publishes it as the service would.
  on('POST', 'message', async (body) => {
    const s = ctx.state;
    if (body.group_id !== undefined) {
      const g = s.groups.get(String(body.group_id));
      if (!g) return { status: 404, error: 'no such group' };
      const userId = String(body.user_id || g.creator_user_id);
      const msg = s.addGroupMessage(g, userId, {
        text: body.text, attachments: body.attachments, system: !!body.system,
        at: body.created_at, sourceGuid: body.source_guid,
      });
      if (body.publish !== false) await ctx.events.groupMessage(g, msg);
      return { message: msg };
    }
    const sender = String(body.sender_id || '');
    const recipient = String(body.recipient_id || '');
    if (!sender || !recipient || sender === recipient) return { status: 400, error: 'group_id, or sender_id and recipient_id, needed' };
    const msg = s.addDirectMessage(sender, recipient, {
      text: body.text, attachments: body.attachments, at: body.created_at, sourceGuid: body.source_guid,
    });
    if (body.publish !== false) await ctx.events.directMessage(msg);
    return { message: msg };
  });

  // Publishes any event on any channel; with "store", a "line.create" or
  // "direct_message.create" subject is also kept as a message.
  on('POST', 'event', async (body) => {
    const channel = String(body.channel || '');
    if (!channel.startsWith('/')) return { status: 400, error: 'channel needed' };
    const data = body.data === undefined ? {} : body.data;
    if (body.store && data && data.subject) storeSubject(data);
    const ok = await ctx.events.publish(channel, data);
    return { ok };
  });

  function storeSubject(data) {
    const s = ctx.state;
    const sub = data.subject;
    if (data.type === 'line.create' && s.groups.has(String(sub.group_id))) {
      const g = s.groups.get(String(sub.group_id));
      const msg = s.addGroupMessage(g, String(sub.user_id || g.creator_user_id), {
        text: sub.text, attachments: sub.attachments, system: !!sub.system, at: sub.created_at, sourceGuid: sub.source_guid,
      });
      if (sub.id !== undefined) {
        s.messagesById.delete(msg.id);
        msg.id = String(sub.id);
        s.messagesById.set(msg.id, { message: msg, kind: 'line', container: g });
      }
      data.subject = msg;
    } else if (data.type === 'direct_message.create' && sub.sender_id && sub.recipient_id) {
      const msg = s.addDirectMessage(String(sub.sender_id), String(sub.recipient_id), {
        text: sub.text, attachments: sub.attachments, at: sub.created_at, sourceGuid: sub.source_guid,
      });
      data.subject = msg;
    }
  }

  on('POST', 'typing', async (body) => {
    const userId = String(body.user_id || '');
    if (!userId) return { status: 400, error: 'user_id needed' };
    await ctx.events.typing(userId, {
      groupId: body.group_id === undefined ? undefined : String(body.group_id),
      otherUserId: body.other_user_id === undefined ? undefined : String(body.other_user_id),
      stop: !!body.stop,
    });
    return { ok: true };
  });

  // The user reads the conversation with other_user_id up to message_id (default: the newest).
  on('POST', 'read', async (body) => {
    const s = ctx.state;
    const userId = String(body.user_id || '');
    const other = String(body.other_user_id || '');
    const conv = s.dms.get(dmKey(userId, other));
    if (!conv || conv.messages.length === 0) return { status: 404, error: 'no such conversation' };
    const messageId = body.message_id ? String(body.message_id) : conv.messages[conv.messages.length - 1].id;
    const readAt = nowSeconds();
    conv.reads[userId] = { message_id: messageId, read_at: readAt };
    await ctx.events.readReceipt(userId, other, messageId, readAt);
    return { ok: true, message_id: messageId, read_at: readAt };
  });

  // Publishes `count` events on `channel` as fast as the server takes them. With kind
  // "line.create" (and group_id, user_id) each event is a new message of that group, stored
  // when "store" is true; otherwise each event is `data` with "seq" set.
  on('POST', 'burst', async (body) => {
    const s = ctx.state;
    const channel = String(body.channel || '');
    const count = Math.max(0, Math.min(1000000, parseInt(body.count || 0, 10) || 0));
    if (!channel.startsWith('/')) return { status: 400, error: 'channel needed' };
    const started = Date.now();
    const jobs = [];
    const group = body.kind === 'line.create' ? s.groups.get(String(body.group_id)) : null;
    if (body.kind === 'line.create' && !group) return { status: 404, error: 'no such group' };
    const t = nowSeconds();
    for (let i = 0; i < count; i++) {
      let data;
      if (group) {
        const userId = String(body.user_id || group.creator_user_id);
        let msg;
        if (body.store) {
          msg = s.addGroupMessage(group, userId, { text: `${body.text || 'Burst'} ${i}`, at: t });
        } else {
          msg = {
            id: s.nextId(), source_guid: `burst${started}-${i}`, group_id: group.id, user_id: userId,
            name: (s.users.get(userId) || {}).name || userId, text: `${body.text || 'Burst'} ${i}`,
            created_at: t, system: false, favorited_by: [], attachments: [],
          };
        }
        data = { type: 'line.create', subject: msg };
      } else {
        data = Object.assign({}, body.data || {}, { seq: i });
      }
      jobs.push(ctx.bayeux.publish(channel, data));
    }
    await Promise.all(jobs);
    return { ok: true, count, started_at: started, finished_at: Date.now() };
  });

  // Adds many conversations to a user for the refresh benchmarks.
  on('POST', 'generate', (body) => {
    const s = ctx.state;
    const owner = String(body.user_id || s.demoUserId);
    const groups = Math.max(0, Math.min(100000, parseInt(body.groups || 0, 10) || 0));
    const partners = Math.max(0, Math.min(100000, parseInt(body.partners || 0, 10) || 0));
    const perChat = Math.max(0, Math.min(100, parseInt(body.messages_per_conversation === undefined ? 1 : body.messages_per_conversation, 10) || 0));
    const t = nowSeconds();
    const made = { groups: [], partners: [] };
    const other = s.ensureUser({ name: 'Generated Friend' });
    for (let i = 0; i < groups; i++) {
      const id = s.nextId();
      s.loadGroup({ id, name: `Generated group ${i + 1}`, creator: owner, members: [owner, other.id], created_minutes_ago: 60 * 24 }, t);
      const g = s.groups.get(id);
      for (let k = 0; k < perChat; k++) s.addGroupMessage(g, k % 2 ? owner : other.id, { text: `Message ${k + 1}`, at: t - 3600 - i * 10 + k });
      made.groups.push(id);
    }
    for (let i = 0; i < partners; i++) {
      const u = s.ensureUser({ name: `Generated partner ${i + 1}` });
      for (let k = 0; k < Math.max(1, perChat); k++) s.addDirectMessage(k % 2 ? owner : u.id, k % 2 ? u.id : owner, { text: `Hello ${k + 1}`, at: t - 3600 - i * 10 + k });
      made.partners.push(u.id);
    }
    return {
      ok: true, groups: made.groups.length, partners: made.partners.length,
      group_ids: made.groups, partner_ids: made.partners, friend_id: other.id,
    };
  });

  // The emoji packs of the emoji-pack service (see lib/emoji.js); {} restores the defaults.
  on('GET', 'emoji-packs', () => ({ ok: true, powerups: ctx.emoji.catalogue() }));
  on('POST', 'emoji-packs', (body) => ctx.emoji.configure(body));

  // A group whose gallery must be filled first (its pages hold nothing, with more to come).
  on('POST', 'gallery', (body) => {
    const g = ctx.state.groups.get(String(body.group_id));
    if (!g) return { ok: false, error: 'no such group' };
    g.gallery_unfilled = !!body.unfilled;
    return { ok: true };
  });

  on('POST', 'settings', (body) => {
    const s = ctx.state;
    for (const key of ['transcode_polls', 'batch_polls', 'relationships_page_size']) {
      if (body[key] !== undefined) s.settings[key] = Math.max(0, parseInt(body[key], 10) || 0);
    }
    if (body.typing_to_user_channels !== undefined) s.settings.typing_to_user_channels = !!body.typing_to_user_channels;
    if (body.feature_flags !== undefined) s.featureFlags = body.feature_flags;
    if (body.server_config !== undefined) s.serverConfig = body.server_config;
    if (body.curated_media !== undefined) s.curatedMedia = body.curated_media;
    if (body.news_feed !== undefined) s.newsFeed = body.news_feed;
    for (const key of ['web_search_total', 'gif_search_total']) {
      if (body[key] !== undefined) s.settings[key] = Math.max(0, parseInt(body[key], 10) || 0);
    }
    if (body.facebook_login !== undefined) s.settings.facebook_login = String(body.facebook_login);
    if (body.facebook_profile !== undefined) s.settings.facebook_profile = body.facebook_profile;
    if (body.facebook_feed !== undefined) s.settings.facebook_feed = String(body.facebook_feed);
    if (body.twitter !== undefined) s.settings.twitter = body.twitter;
    if (body.pin !== undefined) s.settings.pin = String(body.pin);
    if (body.texts_verify_after_polls !== undefined) s.settings.texts_verify_after_polls = Math.max(0, parseInt(body.texts_verify_after_polls, 10) || 0);
    return { ok: true, settings: s.settings };
  });

  return async function control(req, res, url, raw) {
    const name = url.pathname.slice('/_control/'.length).replace(/\/+$/, '');
    const handler = handlers.get(`${req.method} ${name}`);
    if (!handler) return sendJSON(res, 404, { error: `no control ${req.method} ${name}` });
    let body = {};
    if (raw.length > 0) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch (e) {
        return sendJSON(res, 400, { error: 'control bodies are JSON' });
      }
      if (!body || typeof body !== 'object') body = {};
    }
    try {
      const result = await handler(body, url);
      const status = result && result.status ? result.status : 200;
      return sendJSON(res, status, result);
    } catch (e) {
      return sendJSON(res, 500, { error: e.message });
    }
  };
}

module.exports = { buildControl };
