'use strict';
// The service's data, in memory, seeded from a fixture file. Every JSON shape the service sends
// is built here, so that REST answers and real-time events carry the same objects.

const fs = require('fs');
const crypto = require('crypto');

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

function iso8601(seconds, seq) {
  // Millisecond part carries a sequence so that two changes in one second still sort apart.
  const d = new Date(seconds * 1000 + (seq % 1000));
  return d.toISOString();
}

// Orders two user ids by their digit runs, so that "9" sorts before "10".
function compareIds(a, b) {
  const na = /^\d+$/.test(a), nb = /^\d+$/.test(b);
  if (na && nb) {
    if (a.length !== b.length) return a.length - b.length;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

function dmKey(a, b) {
  const [x, y] = [String(a), String(b)].sort(compareIds);
  return `${x}_${y}`;
}

class State {
  constructor(fixturePath, options = {}) {
    this.fixturePath = fixturePath;
    this.baseURL = options.baseURL || 'http://127.0.0.1';
    this.load(fixturePath);
  }

  // ---- loading ----

  load(fixturePath) {
    const fixture = fixturePath ? JSON.parse(fs.readFileSync(fixturePath, 'utf8')) : {};
    this.fixturePath = fixturePath;
    const t0 = nowSeconds();
    this.nextIdValue = 5000000;
    this.relSeq = 0;
    this.users = new Map();          // id -> user record
    this.tokens = new Map();         // token -> user id
    this.groups = new Map();         // id -> group record
    this.dms = new Map();            // "a_b" -> { key, users: [a, b], messages: [], reads: {uid: {message_id, read_at}} }
    this.relationships = new Map();  // owner id -> [relationship record]
    this.installations = new Map();  // client id -> record
    this.pushRegistrations = [];     // every registration posted
    this.uploads = new Map();        // image id -> { data, type }
    this.videos = new Map();         // video id -> { data, type, conversationId, polls, thumbnail }
    this.batches = new Map();        // batch id -> { owner, pollsLeft, relationships }
    this.sourceGuids = new Map();    // source guid -> message (idempotent posting)
    this.messagesById = new Map();   // message id -> { message, kind, container }
    this.featureFlags = fixture.feature_flags || {};
    this.serverConfig = fixture.server_config || {};
    // The curated media file of the storage service (any JSON; tests may serve a non-object).
    this.curatedMedia = fixture.curated_media !== undefined ? fixture.curated_media : {
      image: { description: 'Popular pictures', suggestions: [{ link: 'http://127.0.0.1/image-store/curated-1' }] },
      video: { description: 'Popular videos', suggestions: [] },
      gif: { description: 'Popular GIFs', suggestions: [] },
    };
    this.newsFeed = fixture.news_feed || null;
    this.settings = Object.assign({
      transcode_polls: 2,
      batch_polls: 1,
      relationships_page_size: 50,
      typing_to_user_channels: true,
    }, fixture.settings || {});
    this.demoUserId = String(fixture.account || '');

    for (const u of fixture.users || []) {
      const id = String(u.id);
      const created = t0 - Math.round((u.created_minutes_ago || 60 * 24 * 90) * 60);
      const user = {
        id,
        name: u.name || `User ${id}`,
        email: u.email || null,
        password: u.password || null,
        phone_number: u.phone_number || null,
        country_code: u.country_code || null,
        avatar_url: u.avatar === false ? null : `${this.baseURL}/image-store/avatar-${id}`,
        created_at: created,
        updated_at: created,
        app_installed: u.app_installed !== false,
        token: u.token || null,
        sleep_until: null,
        read_receipts_disabled: false,
      };
      this.users.set(id, user);
      if (user.token) this.tokens.set(user.token, id);
    }
    if (!this.demoUserId && this.users.size > 0) this.demoUserId = this.users.keys().next().value;

    for (const g of fixture.groups || []) this.loadGroup(g, t0);
    for (const d of fixture.direct_messages || []) this.loadDM(d, t0);
    for (const r of fixture.relationships || []) {
      const owner = String(r.owner || this.demoUserId);
      this.addRelationship(owner, String(r.user), {
        reason: r.reason === undefined ? 1 : r.reason,
        at: t0 - Math.round((r.minutes_ago || 0) * 60),
      });
    }
  }

  loadGroup(g, t0) {
    const id = String(g.id || this.nextId());
    const created = t0 - Math.round((g.created_minutes_ago || 60 * 24 * 30) * 60);
    const group = {
      id,
      name: g.name || 'Group',
      type: g.type || 'private',
      creator_user_id: String(g.creator || (g.members || [])[0] || this.demoUserId),
      image_url: g.avatar ? `${this.baseURL}/image-store/group-${id}` : null,
      description: g.description || null,
      share_url: g.share ? `${this.baseURL}/join/${id}` : null,
      phone_number: g.phone_number || null,
      office_mode: !!g.office_mode,
      created_at: created,
      updated_at: created,
      members: [],
      messages: [],
    };
    this.groups.set(id, group);
    for (const m of g.members || []) {
      const opts = typeof m === 'object' ? m : { user: m };
      this.addMember(group, String(opts.user), { muted: !!opts.muted, state: opts.state, at: created });
    }
    for (const m of g.messages || []) {
      const at = t0 - Math.round((m.minutes_ago || 0) * 60);
      this.addGroupMessage(group, String(m.user || group.creator_user_id), {
        text: m.text, attachments: m.attachments, system: !!m.system, at,
        favorited_by: m.favorited_by,
      });
    }
    if (g.updated_minutes_ago !== undefined) group.updated_at = t0 - Math.round(g.updated_minutes_ago * 60);
  }

  loadDM(d, t0) {
    const [a, b] = (d.between || []).map(String);
    const conv = this.dmConversation(a, b);
    for (const m of d.messages || []) {
      const at = t0 - Math.round((m.minutes_ago || 0) * 60);
      const from = String(m.from || a);
      this.addDirectMessage(from, from === a ? b : a, { text: m.text, attachments: m.attachments, at });
    }
    for (const r of d.reads || []) {
      const msg = conv.messages[r.message_index === undefined ? conv.messages.length - 1 : r.message_index];
      if (msg) conv.reads[String(r.by)] = { message_id: msg.id, read_at: msg.created_at + 30 };
    }
  }

  nextId() {
    this.nextIdValue += 1;
    return String(this.nextIdValue);
  }

  newToken() {
    return crypto.randomBytes(16).toString('hex');
  }

  // ---- users ----

  userForToken(token) {
    if (!token) return null;
    const id = this.tokens.get(token);
    return id ? this.users.get(id) : null;
  }

  ensureUser(fields) {
    const id = fields.id ? String(fields.id) : this.nextId();
    let u = this.users.get(id);
    if (!u) {
      const t = nowSeconds();
      u = {
        id, name: fields.name || `User ${id}`, email: fields.email || null, password: null,
        phone_number: fields.phone_number || null, country_code: null,
        avatar_url: fields.avatar === false ? null : `${this.baseURL}/image-store/avatar-${id}`,
        created_at: t, updated_at: t, app_installed: fields.app_installed !== false,
        token: fields.token || null, sleep_until: null, read_receipts_disabled: false,
      };
      this.users.set(id, u);
      if (u.token) this.tokens.set(u.token, id);
    }
    return u;
  }

  userByPhoneOrEmail(phone, email) {
    const digits = (s) => String(s || '').replace(/[^0-9]/g, '');
    for (const u of this.users.values()) {
      if (phone && u.phone_number && digits(u.phone_number).endsWith(digits(phone).slice(-10)) && digits(phone).length >= 7) return u;
      if (email && u.email && u.email.toLowerCase() === String(email).toLowerCase()) return u;
    }
    return null;
  }

  // The partner shape ("user", "other_user").
  partnerJSON(u, viewerId) {
    const json = {
      id: u.id,
      name: u.name,
      avatar_url: u.avatar_url,
      created_at: u.created_at,
      updated_at: u.updated_at,
      app_installed: u.app_installed,
    };
    if (viewerId) {
      const conv = this.dms.get(dmKey(u.id, viewerId));
      const last = conv && conv.messages[conv.messages.length - 1];
      if (last) json.last_message = { id: last.id, created_at: last.created_at };
    }
    return json;
  }

  // The signed-in user's own record ("users/me").
  profileJSON(u) {
    return {
      id: u.id,
      name: u.name,
      email: u.email,
      phone_number: u.phone_number,
      country_code: u.country_code,
      avatar_url: u.avatar_url,
      created_at: u.created_at,
      updated_at: u.updated_at,
      verified: u.verified !== false,
      sms_disabled: false,
      local_sms_available: false,
      admin: false,
      international: false,
      needs_password: false,
      read_receipts_disabled: !!u.read_receipts_disabled,
      sleep_until: u.sleep_until,
      disable_started_using_notification: !!u.disable_started_using_notification,
      disable_favorite_notification: !!u.disable_favorite_notification,
      twitter_username: u.twitter_auth_token ? (u.twitter_username || null) : null,
      twitter_auth_token: u.twitter_auth_token || null,
      twitter_auth_token_secret: u.twitter_auth_token ? (u.twitter_auth_token_secret || null) : null,
      facebook_access_token: u.facebook_access_token || null,
      facebook_expiration_date: u.facebook_access_token ? (u.facebook_expiration_date || null) : null,
    };
  }

  // ---- groups ----

  addMember(group, userId, { muted = false, state, at, nickname } = {}) {
    const user = this.users.get(userId) || this.ensureUser({ id: userId });
    let member = group.members.find((m) => m.user_id === userId);
    if (member) {
      member.state = 'active';
      return { member, added: false };
    }
    member = {
      id: this.nextId(),
      user_id: userId,
      nickname: nickname || user.name,
      avatar_url: user.avatar_url,
      muted,
      autokicked: false,
      state: state || (muted ? 'muted' : 'active'),
      created_at: at || nowSeconds(),
    };
    group.members.push(member);
    // Members of a common group are related.
    for (const other of group.members) {
      if (other.user_id === userId) continue;
      this.addRelationship(userId, other.user_id, { reason: 1, onlyIfMissing: true });
      this.addRelationship(other.user_id, userId, { reason: 1, onlyIfMissing: true });
    }
    return { member, added: true };
  }

  isMember(group, userId) {
    return !!group && group.members.some((m) => m.user_id === userId && m.state !== 'removed' && m.state !== 'exited');
  }

  formerGroupsOf(userId) {
    return [...this.groups.values()].filter((g) => g.members.some((m) => m.user_id === userId && (m.state === 'removed' || m.state === 'exited')));
  }

  groupsOf(userId) {
    return [...this.groups.values()].filter((g) => this.isMember(g, userId));
  }

  memberJSON(m) {
    return {
      id: m.id,
      user_id: m.user_id,
      nickname: m.nickname,
      avatar_url: m.avatar_url,
      muted: m.muted,
      autokicked: m.autokicked,
      state: m.state,
    };
  }

  // The older group shape, as the group pages and the single-group answer carry it.
  groupJSON(g) {
    const visible = g.messages;
    const last = visible[visible.length - 1];
    const lastNonSystem = [...visible].reverse().find((m) => !m.system);
    const json = {
      id: g.id,
      group_id: g.id,
      name: g.name,
      type: g.type,
      creator_user_id: g.creator_user_id,
      image_url: g.image_url,
      description: g.description,
      share_url: g.share_url,
      phone_number: g.phone_number,
      office_mode: g.office_mode,
      created_at: g.created_at,
      updated_at: g.updated_at,
      members_count: g.members.length,
      members: g.members.map((m) => this.memberJSON(m)),
      messages: {
        count: visible.length,
        last_message_id: last ? last.id : null,
        last_message_created_at: last ? last.created_at : null,
        preview: lastNonSystem ? {
          nickname: lastNonSystem.name,
          text: lastNonSystem.text || null,
          image_url: lastNonSystem.picture_url || null,
        } : null,
      },
    };
    if (last) json.last_line_created_at = String(last.created_at);
    return json;
  }

  // The newer group shape, as the answers to creating and changing a group carry it.
  groupV2JSON(g) {
    return {
      id: g.id,
      name: g.name,
      creator_id: g.creator_user_id,
      type: g.type,
      avatar_url: g.image_url,
      description: g.description,
      share_url: g.share_url,
      phone_number: g.phone_number,
      office_mode: g.office_mode,
      created_at: g.created_at,
      updated_at: g.updated_at,
      members: g.members.filter((m) => m.state !== 'removed' && m.state !== 'exited').map((m) => this.memberJSON(m)),
    };
  }

  touchGroup(g, at) {
    g.updated_at = Math.max(g.updated_at + 1, at || nowSeconds());
  }

  // ---- messages ----

  normaliseAttachments(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((a) => a && typeof a === 'object' && typeof a.type === 'string').map((a) => {
      const copy = Object.assign({}, a);
      // Fixtures name the emulator's own address as "{base}".
      for (const key of ['url', 'preview_url', 'source_url']) {
        if (typeof copy[key] === 'string') copy[key] = copy[key].replace('{base}', this.baseURL);
      }
      if (copy.type === 'location' && copy.lat !== undefined && copy.lng !== undefined && !copy.url) {
        copy.url = `${this.baseURL}/maps/api/staticmap?zoom=13&size=227x113&maptype=roadmap&sensor=true&scale=2&markers=color:green%7C${copy.lat},${copy.lng}`;
      }
      return copy;
    });
  }

  addGroupMessage(group, userId, { text, attachments, system = false, at, sourceGuid, favorited_by } = {}) {
    const user = this.users.get(userId) || this.ensureUser({ id: userId });
    const member = group.members.find((m) => m.user_id === userId);
    const atts = this.normaliseAttachments(attachments);
    const image = atts.find((a) => a.type === 'image' && a.url);
    const created = at || nowSeconds();
    const msg = {
      id: this.nextId(),
      source_guid: sourceGuid || `srv${crypto.randomBytes(8).toString('hex')}`,
      group_id: group.id,
      user_id: userId,
      name: member ? member.nickname : user.name,
      avatar_url: user.avatar_url,
      text: text === undefined ? null : text,
      created_at: created,
      system: !!system,
      favorited_by: Array.isArray(favorited_by) ? favorited_by.map(String) : [],
      attachments: atts,
    };
    if (image) msg.picture_url = image.url;
    // Keep the list in time order (fixture messages may come in any order).
    let i = group.messages.length;
    while (i > 0 && group.messages[i - 1].created_at > created) i--;
    group.messages.splice(i, 0, msg);
    this.sourceGuids.set(msg.source_guid, msg);
    this.messagesById.set(msg.id, { message: msg, kind: 'line', container: group });
    this.touchGroup(group, created);
    return msg;
  }

  dmConversation(a, b) {
    const key = dmKey(a, b);
    let conv = this.dms.get(key);
    if (!conv) {
      conv = { key, users: key.split('_'), messages: [], reads: {} };
      this.dms.set(key, conv);
    }
    return conv;
  }

  conversationsOf(userId) {
    return [...this.dms.values()].filter((c) => c.users.includes(userId) && c.messages.length > 0);
  }

  addDirectMessage(senderId, recipientId, { text, attachments, at, sourceGuid } = {}) {
    const sender = this.users.get(senderId) || this.ensureUser({ id: senderId });
    this.users.get(recipientId) || this.ensureUser({ id: recipientId });
    const conv = this.dmConversation(senderId, recipientId);
    const atts = this.normaliseAttachments(attachments);
    const image = atts.find((a) => a.type === 'image' && a.url);
    const created = at || nowSeconds();
    const [x, y] = conv.users;
    const msg = {
      id: this.nextId(),
      source_guid: sourceGuid || `srv${crypto.randomBytes(8).toString('hex')}`,
      conversation_id: `${x}+${y}`,
      sender_id: senderId,
      user_id: senderId,
      recipient_id: recipientId,
      name: sender.name,
      avatar_url: sender.avatar_url,
      text: text === undefined ? null : text,
      created_at: created,
      system: false,
      favorited_by: [],
      attachments: atts,
    };
    if (image) msg.picture_url = image.url;
    let i = conv.messages.length;
    while (i > 0 && conv.messages[i - 1].created_at > created) i--;
    conv.messages.splice(i, 0, msg);
    this.sourceGuids.set(msg.source_guid, msg);
    this.messagesById.set(msg.id, { message: msg, kind: 'direct_message', container: conv });
    return msg;
  }

  // The newest `size` messages, or the `size` before the message `beforeId`, oldest first.
  pageOf(messages, beforeId, size = 20) {
    let end = messages.length;
    if (beforeId !== undefined && beforeId !== null && beforeId !== '') {
      const i = messages.findIndex((m) => m.id === String(beforeId));
      end = i >= 0 ? i : 0;
    }
    return messages.slice(Math.max(0, end - size), end);
  }

  // The direct-message list entry ("chats").
  chatJSON(conv, viewerId) {
    const otherId = conv.users[0] === viewerId ? conv.users[1] : conv.users[0];
    const other = this.users.get(otherId);
    const last = conv.messages[conv.messages.length - 1];
    return {
      id: conv.key.replace('_', '+'),
      other_user: this.partnerJSON(other, viewerId),
      updated_at: last ? last.created_at : 0,
      last_message: last ? {
        id: last.id, text: last.text, picture_url: last.picture_url || null, created_at: last.created_at,
        sender_id: last.sender_id,
      } : null,
    };
  }

  // ---- relationships ----

  addRelationship(ownerId, userId, { reason = 1, at, onlyIfMissing = false, guid } = {}) {
    if (ownerId === userId) return null;
    const list = this.relationships.get(ownerId) || [];
    this.relationships.set(ownerId, list);
    let r = list.find((x) => x.user_id === userId);
    if (r && onlyIfMissing) return r;
    const user = this.users.get(userId) || this.ensureUser({ id: userId });
    const t = at || nowSeconds();
    this.relSeq += 1;
    if (!r) {
      r = { id: this.nextId(), user_id: userId, created_at: t };
      list.push(r);
    }
    Object.assign(r, {
      name: user.name,
      avatar_url: user.avatar_url,
      reason: (r.reason || 0) | reason,
      app_installed: user.app_installed,
      notify_direct_messages: true,
      notify_open_groups: true,
      hidden: false,
      updated_at: t,
      updated_at_iso8601: iso8601(t, this.relSeq),
    });
    if (guid) r.guid = guid;
    return r;
  }

  relationshipJSON(r) {
    const json = {
      id: r.id, user_id: r.user_id, name: r.name, avatar_url: r.avatar_url, reason: r.reason,
      app_installed: r.app_installed, notify_direct_messages: r.notify_direct_messages,
      notify_open_groups: r.notify_open_groups, hidden: r.hidden, created_at: r.created_at,
      updated_at: r.updated_at, updated_at_iso8601: r.updated_at_iso8601,
      related: { user_id: r.user_id, name: r.name },
    };
    if (r.guid) json.guid = r.guid;
    return json;
  }

  relationshipsSince(ownerId, since) {
    const list = [...(this.relationships.get(ownerId) || [])];
    list.sort((a, b) => (a.updated_at_iso8601 < b.updated_at_iso8601 ? -1 : a.updated_at_iso8601 > b.updated_at_iso8601 ? 1 : 0));
    const after = since ? list.filter((r) => r.updated_at_iso8601 > since) : list;
    return after.slice(0, this.settings.relationships_page_size);
  }

  // ---- channel rights ----

  // May the user subscribe to (or publish on) the channel?
  mayUseChannel(userId, channel) {
    let m = /^\/user\/([^/*]+)$/.exec(channel);
    if (m) return m[1] === userId;
    m = /^\/group\/([^/*]+)$/.exec(channel);
    if (m) return this.isMember(this.groups.get(m[1]), userId);
    m = /^\/direct_message\/([^/*_]+)_([^/*_]+)$/.exec(channel);
    if (m) return m[1] === userId || m[2] === userId;
    return false;
  }

  summary() {
    let groupMessages = 0;
    for (const g of this.groups.values()) groupMessages += g.messages.length;
    let directMessages = 0;
    for (const c of this.dms.values()) directMessages += c.messages.length;
    return {
      users: this.users.size, groups: this.groups.size, group_messages: groupMessages,
      direct_conversations: this.dms.size, direct_messages: directMessages,
      installations: this.installations.size, uploads: this.uploads.size, videos: this.videos.size,
    };
  }
}

module.exports = { State, dmKey, compareIds, nowSeconds };
