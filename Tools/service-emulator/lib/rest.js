'use strict';
// The REST paths of the service. Each route answers { status, response, errors } which the
// server wraps in the "meta"/"response" envelope; a route may also answer raw.

const { dmKey, nowSeconds } = require('./state');
const { Accounts, addAccountRoutes, isAccountPublicPath } = require('./accounts');

function list(v) {
  return Array.isArray(v) ? v : [];
}

function str(v) {
  if (v === undefined || v === null) return null;
  return String(v);
}

function intParam(v, def, min, max) {
  const n = parseInt(v, 10);
  if (!Number.isFinite(n)) return def;
  return Math.max(min, Math.min(max, n));
}

function ok(response, status = 200) {
  return { status, response };
}

function fail(status, message) {
  return { status, response: null, errors: [message] };
}

// Routes that need no session token.
const PUBLIC = {
  // The installation record reaches the service before anybody signs in.
  has: (rest) => rest === 'access_tokens' || /^installations(\/[^/]+)?$/.test(rest) || isAccountPublicPath(rest),
};

function buildRoutes(state, events) {
  const routes = [];
  const route = (method, pattern, handler) => routes.push({ method, pattern, handler });

  // ---- session and the user's own record ----

  route('POST', /^access_tokens$/, ({ params }) => {
    const email = str(params.email), password = str(params.password);
    const user = [...state.users.values()].find((u) => u.email && email && u.email.toLowerCase() === email.toLowerCase());
    if (!user || !user.password || user.password !== password) return fail(401, 'Invalid email or password');
    if (!user.token) { user.token = state.newToken(); state.tokens.set(user.token, user.id); }
    return ok({ access_token: user.token, user: state.profileJSON(user) });
  });

  if (!state.accounts) state.accounts = new Accounts(state);
  addAccountRoutes(route, state, state.accounts, ok, fail);

  route('GET', /^users\/me$/, ({ user }) => ok({ user: state.profileJSON(user) }));

  route('GET', /^users\/([^/]+)$/, ({ user, match }) => {
    const other = state.users.get(match[1]);
    if (!other) return fail(404, 'User not found');
    return ok({ user: other.id === user.id ? state.profileJSON(user) : state.partnerJSON(other, user.id) });
  });

  route('POST', /^users\/sms_mode$/, ({ user }) => { user.sms_mode = true; return ok({ user: state.profileJSON(user) }); });
  route('POST', /^users\/sms_mode\/delete$/, ({ user }) => { user.sms_mode = false; return ok({ user: state.profileJSON(user) }); });

  route('POST', /^users\/([^/]+)$/, ({ user, match, params }) => {
    if (match[1] !== user.id && match[1] !== 'me') return fail(403, 'Not allowed');
    const fields = params.user && typeof params.user === 'object' ? params.user : params;
    if (fields.name !== undefined) user.name = String(fields.name);
    if (fields.facebook_access_token === null) {
      user.facebook_id = null;
      user.facebook_access_token = null;
      user.facebook_expiration_date = null;
    } else if (fields.facebook_access_token !== undefined) {
      const known = state.facebookTokens && state.facebookTokens.get(String(fields.facebook_access_token));
      if (!known) return fail(422, 'The Facebook token is not valid');
      user.facebook_id = String(state.accounts.facebookProfile().id);
      user.facebook_access_token = String(fields.facebook_access_token);
      user.facebook_expiration_date = fields.facebook_expiration_date === undefined ? null : String(fields.facebook_expiration_date);
    }
    for (const key of ['twitter_username', 'twitter_auth_token', 'twitter_auth_token_secret', 'twitter_share', 'twitter_follow_huxlo']) {
      if (fields[key] !== undefined) user[key] = fields[key] === null ? null : String(fields[key]);
    }
    if (fields.avatar_url !== undefined) user.avatar_url = fields.avatar_url === null ? null : String(fields.avatar_url);
    for (const key of ['disable_started_using_notification', 'disable_favorite_notification']) {
      if (fields[key] !== undefined) user[key] = fields[key] === true || String(fields[key]) === 'true' || fields[key] === '1';
    }
    // Sleep is asked for in hours from now; 0 (or nothing) wakes the user up.
    if (fields.sleep_until !== undefined) {
      const hours = fields.sleep_until === null || fields.sleep_until === '' ? 0 : Number(fields.sleep_until);
      user.sleep_until = Number.isFinite(hours) && hours > 0 ? nowSeconds() + Math.round(hours * 3600) : null;
    }
    if (fields.read_receipts_disabled !== undefined) user.read_receipts_disabled = String(fields.read_receipts_disabled) === 'true' || fields.read_receipts_disabled === true || fields.read_receipts_disabled === '1';
    user.updated_at = nowSeconds();
    return ok({ user: state.profileJSON(user) });
  });

  // ---- groups ----

  route('GET', /^groups$/, ({ user, params }) => {
    const page = intParam(params.page, 1, 1, 1e6);
    const perPage = intParam(params.per_page, 20, 1, 500);
    const all = state.groupsOf(user.id).sort((a, b) => (b.updated_at - a.updated_at) || (a.id < b.id ? -1 : 1));
    return ok(all.slice((page - 1) * perPage, page * perPage).map((g) => state.groupJSON(g)));
  });

  route('GET', /^groups\/former$/, ({ user }) => ok(state.formerGroupsOf(user.id).map((g) => state.groupJSON(g))));

  route('POST', /^groups$/, ({ user, params }) => {
    const wanted = params.group && typeof params.group === 'object' ? params.group : null;
    if (!wanted || typeof wanted.name !== 'string' || wanted.name.trim() === '') return fail(422, 'A group needs a name');
    const id = state.nextId();
    state.loadGroup({ id, name: wanted.name, type: wanted.type || 'private', creator: user.id, members: [user.id], created_minutes_ago: 0 }, nowSeconds());
    const g = state.groups.get(id);
    if (typeof wanted.avatar_url === 'string') g.image_url = wanted.avatar_url;
    return ok({ group: state.groupV2JSON(g) }, 201);
  });

  route('POST', /^groups\/([^/]+)$/, ({ user, match, params }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    const change = params.group && typeof params.group === 'object' ? params.group : {};
    if (typeof change.name === 'string' && change.name.trim() !== '') g.name = change.name;
    if (change.avatar_url !== undefined) g.image_url = typeof change.avatar_url === 'string' ? change.avatar_url : null;
    if (change.description !== undefined) g.description = typeof change.description === 'string' ? change.description : null;
    if (change.office_mode !== undefined) g.office_mode = change.office_mode === true || change.office_mode === 'true' || change.office_mode === '1';
    if (change.share !== undefined) {
      const on = change.share === true || change.share === 'true' || change.share === '1';
      g.share_url = on ? `${state.baseURL}/join/${g.id}` : null;
    }
    state.touchGroup(g);
    return ok({ group: state.groupV2JSON(g) });
  });

  route('POST', /^groups\/([^/]+)\/memberships\/(mute|activate)$/, ({ user, match }) => {
    const g = state.groups.get(match[1]);
    const member = g && g.members.find((m) => m.user_id === user.id);
    if (!member) return fail(404, 'Group not found');
    if (match[2] === 'mute') { member.state = 'muted'; member.muted = true; } else { member.state = 'active'; member.muted = false; }
    state.touchGroup(g);
    return ok({ membership: state.memberJSON(member), group: state.groupV2JSON(g) });
  });

  route('POST', /^groups\/([^/]+)\/memberships\/([^/]+)\/destroy$/, ({ user, match }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    const member = g.members.find((m) => m.id === match[2]);
    if (!member) return fail(404, 'Membership not found');
    if (member.user_id !== user.id && g.creator_user_id !== user.id) return fail(403, 'Only the creator removes others');
    member.state = member.user_id === user.id ? 'exited' : 'removed';
    state.touchGroup(g);
    return ok({});
  });

  route('POST', /^groups\/([^/]+)\/memberships\/([^/]+)$/, ({ user, match, params }) => {
    const g = state.groups.get(match[1]);
    const member = g && g.members.find((m) => m.id === match[2] && m.user_id === user.id);
    if (!member) return fail(404, 'Membership not found');
    const change = params.membership && typeof params.membership === 'object' ? params.membership : {};
    if (typeof change.nickname === 'string' && change.nickname.trim() !== '') member.nickname = change.nickname;
    state.touchGroup(g);
    return ok({ membership: state.memberJSON(member) });
  });

  route('POST', /^groups\/([^/]+)\/destroy$/, ({ user, match }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    if (g.creator_user_id !== user.id) return fail(403, 'Only the creator ends a group');
    state.groups.delete(g.id);
    return ok({});
  });

  route('POST', /^groups\/([^/]+)\/clear_history$/, ({ user, match }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    return ok({});
  });

  // The recipients come as one form list, "recipient_ids[]=1&recipient_ids[]=2"; a bare value,
  // a comma list or an empty list is refused.
  route('POST', /^groups\/([^/]+)\/huxlo_shares$/, ({ user, match, params, body }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    const ids = params.recipient_ids;
    if (body.kind !== 'form' || !Array.isArray(ids) || ids.length === 0) return fail(422, 'recipient_ids must be a list');
    if (!ids.every((id) => typeof id === 'string' && /^[0-9A-Za-z_-]+$/.test(id) && state.users.has(id))) {
      return fail(422, 'Unknown recipient');
    }
    if (!state.huxloShares) state.huxloShares = [];
    state.huxloShares.push({ group_id: g.id, sender_id: user.id, recipient_ids: ids });
    return { status: 201, response: { shared: ids.length } };
  });

  route('GET', /^groups\/([^/]+)$/, ({ user, match }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    return ok(state.groupJSON(g));
  });

  // The group's gallery: every picture and video of its messages, newest first, by page. A group
  // marked "gallery_unfilled" answers no items with more to come until a fill is asked for.
  route('GET', /^groups\/([^/]+)\/gallery$/, ({ user, match, params }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    if (g.gallery_unfilled) return ok({ items: [], more_items: true });
    const perPage = intParam(params.per_page, 27, 1, 100);
    const page = intParam(params.page, 1, 1, 100000);
    const items = [];
    for (const m of g.messages) {
      for (const a of m.attachments || []) {
        if (a.type === 'image' && a.url) items.push({ url: a.url, created_at: m.created_at, message_id: m.id });
        if (a.type === 'video' && a.url) {
          items.push({ url: a.preview_url || a.url, video_url: a.url, created_at: m.created_at, message_id: m.id });
        }
      }
    }
    items.sort((a, b) => b.created_at - a.created_at);
    const slice = items.slice((page - 1) * perPage, page * perPage);
    return ok({ items: slice, more_items: page * perPage < items.length });
  });

  route('POST', /^groups\/([^/]+)\/gallery\/fill$/, ({ user, match }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    if (!g.gallery_unfilled) return fail(410, 'The gallery holds everything already');
    g.gallery_unfilled = false;
    return ok({}, 202);
  });

  route('GET', /^groups\/([^/]+)\/messages$/, ({ user, match, params }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    return ok({ messages: state.pageOf(g.messages, params.before_id) });
  });

  route('GET', /^groups\/([^/]+)\/messages\/([^/]+)$/, ({ user, match }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    const msg = g.messages.find((m) => m.id === match[2]);
    if (!msg) return fail(404, 'Message not found');
    return ok({ message: msg });
  });

  route('POST', /^groups\/([^/]+)\/messages$/, ({ user, match, params }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    const inner = params.message && typeof params.message === 'object' ? params.message : null;
    if (!inner) return fail(422, 'A message is required');
    const guid = str(inner.id) || str(inner.source_guid);
    if (guid && state.sourceGuids.has(guid)) return ok({ message: state.sourceGuids.get(guid) });
    const text = typeof inner.text === 'string' ? inner.text : null;
    const attachments = list(inner.attachments);
    if (!text && attachments.length === 0) return fail(422, 'A message needs text or an attachment');
    const msg = state.addGroupMessage(g, user.id, { text, attachments, sourceGuid: guid || undefined });
    events.groupMessage(g, msg);
    return ok({ message: msg }, 201);
  });

  route('POST', /^groups\/([^/]+)\/members\/add$/, ({ user, match, params }) => {
    const g = state.groups.get(match[1]);
    if (!state.isMember(g, user.id)) return fail(404, 'Group not found');
    const added = [];
    for (const opts of list(params.members)) {
      if (!opts || typeof opts !== 'object') continue;
      let target = opts.user_id ? state.users.get(String(opts.user_id)) : null;
      if (!target) target = state.userByPhoneOrEmail(opts.phone_number, opts.email);
      if (!target && (opts.phone_number || opts.email)) {
        target = state.ensureUser({ name: opts.nickname, phone_number: opts.phone_number, email: opts.email, app_installed: false });
      }
      if (!target) continue;
      const { member, added: isNew } = state.addMember(g, target.id, { nickname: opts.nickname || undefined });
      if (isNew) added.push(member);
    }
    if (added.length > 0) {
      const names = added.map((m) => m.nickname).join(', ');
      const adder = g.members.find((m) => m.user_id === user.id);
      const sys = state.addGroupMessage(g, user.id, {
        text: `${adder ? adder.nickname : user.name} added ${names}`, system: true,
      });
      events.membershipAdded(g, added);
      events.groupMessage(g, sys);
    }
    return ok(state.groupJSON(g));
  });

  // ---- direct messages ----

  route('GET', /^chats$/, ({ user, params }) => {
    const page = intParam(params.page, 1, 1, 1e6);
    const perPage = intParam(params.per_page, 20, 1, 500);
    const convs = state.conversationsOf(user.id).map((c) => state.chatJSON(c, user.id))
      .sort((a, b) => (b.updated_at - a.updated_at) || (a.id < b.id ? -1 : 1));
    return ok({ chats: convs.slice((page - 1) * perPage, page * perPage) });
  });

  route('GET', /^conversations$/, ({ user }) => {
    const out = state.groupsOf(user.id).map((g) => ({ type: 'group', id: g.id }));
    for (const c of state.conversationsOf(user.id)) {
      out.push({ type: 'direct_message', id: c.users[0] === user.id ? c.users[1] : c.users[0] });
    }
    return ok({ conversations: out });
  });

  route('GET', /^direct_messages$/, ({ user, params }) => {
    const other = str(params.other_user_id);
    if (!other || !state.users.has(other)) return fail(404, 'User not found');
    const conv = state.dms.get(dmKey(user.id, other));
    const messages = conv ? state.pageOf(conv.messages, params.before_id) : [];
    const response = { direct_messages: messages };
    const read = conv && conv.reads[other];
    if (read) response.read_receipt = { message_id: read.message_id, read_at: read.read_at };
    return ok(response);
  });

  route('GET', /^direct_messages\/([^/]+)$/, ({ user, match }) => {
    const entry = state.messagesById.get(match[1]);
    if (!entry || entry.kind !== 'direct_message' || !entry.container.users.includes(user.id)) return fail(404, 'Message not found');
    return ok({ message: entry.message, direct_message: entry.message });
  });

  route('POST', /^direct_messages$/, ({ user, params }) => {
    const inner = params.direct_message && typeof params.direct_message === 'object' ? params.direct_message : null;
    if (!inner) return fail(422, 'A direct message is required');
    const recipient = str(inner.recipient_id);
    if (!recipient || !state.users.has(recipient) || recipient === user.id) return fail(422, 'Unknown recipient');
    const guid = str(inner.id) || str(inner.source_guid);
    if (guid && state.sourceGuids.has(guid)) return ok({ direct_message: state.sourceGuids.get(guid) });
    const text = typeof inner.text === 'string' ? inner.text : null;
    const attachments = list(inner.attachments);
    if (!text && attachments.length === 0) return fail(422, 'A message needs text or an attachment');
    const msg = state.addDirectMessage(user.id, recipient, { text, attachments, sourceGuid: guid || undefined });
    events.directMessage(msg);
    return ok({ direct_message: msg }, 201);
  });

  route('POST', /^direct_messages\/clear_history$/, ({ user, params }) => {
    const other = str(params.other_user_id);
    const conv = other && state.dms.get(dmKey(user.id, other));
    if (conv) conv.messages = [];
    return ok({});
  });

  route('POST', /^read_receipts$/, ({ user, params }) => {
    const messageId = str(params.message_id);
    const entry = messageId && state.messagesById.get(messageId);
    if (!entry || entry.kind !== 'direct_message' || !entry.container.users.includes(user.id)) return fail(404, 'Message not found');
    const conv = entry.container;
    const other = conv.users[0] === user.id ? conv.users[1] : conv.users[0];
    const readAt = nowSeconds();
    conv.reads[user.id] = { message_id: messageId, read_at: readAt };
    events.readReceipt(user.id, other, messageId, readAt);
    return ok({ read_receipt: { user_id: user.id, message_id: messageId, read_at: readAt, chat_id: conv.key.replace('_', '+') } });
  });

  // ---- likes ----

  const like = (liked) => ({ user, match }) => {
    const entry = state.messagesById.get(match[2]);
    if (!entry) return fail(404, 'Message not found');
    const c = entry.container;
    const allowed = entry.kind === 'line' ? state.isMember(c, user.id) : c.users.includes(user.id);
    if (!allowed) return fail(404, 'Message not found');
    const msg = entry.message;
    const set = new Set(msg.favorited_by);
    if (liked) set.add(user.id); else set.delete(user.id);
    msg.favorited_by = [...set];
    return ok({ message: msg });
  };
  route('POST', /^messages\/([^/]+)\/([^/]+)\/like$/, like(true));
  route('POST', /^messages\/([^/]+)\/([^/]+)\/unlike$/, like(false));

  // ---- relationships and contact import ----

  route('GET', /^relationships$/, ({ user, params }) => {
    const since = str(params.since);
    return ok(state.relationshipsSince(user.id, since).map((r) => state.relationshipJSON(r)));
  });

  route('POST', /^relationships\/import_contacts$/, ({ user, params, body }) => {
    const entries = Array.isArray(body.value) ? body.value : list(params.contacts);
    const batchId = state.nextId();
    const found = [];
    for (const e of entries) {
      if (!e || typeof e !== 'object') continue;
      const target = state.userByPhoneOrEmail(e.phone_number, e.email);
      if (!target || target.id === user.id) continue;
      found.push({ userId: target.id, guid: str(e.guid) });
    }
    state.batches.set(batchId, { owner: user.id, pollsLeft: state.settings.batch_polls, found, count: entries.length });
    return ok({ batch_id: batchId, count: entries.length });
  });

  route('GET', /^relationships\/batch\/([^/]+)$/, ({ user, match }) => {
    const batch = state.batches.get(match[1]);
    if (!batch || batch.owner !== user.id) return fail(404, 'Batch not found');
    if (batch.pollsLeft > 0) {
      batch.pollsLeft -= 1;
      return fail(444, 'Batch is still being processed');
    }
    if (!batch.done) {
      batch.done = batch.found.map(({ userId, guid }) => state.addRelationship(user.id, userId, { reason: 0, guid }));
    }
    return ok(batch.done.map((r) => state.relationshipJSON(r)));
  });

  // ---- the device record and push registrations ----

  route('POST', /^installations$/, ({ params }) => {
    const rec = params.installation && typeof params.installation === 'object' ? params.installation : null;
    if (!rec) return fail(422, 'An installation is required');
    const clientId = str(rec.client_id);
    if (clientId && state.installations.has(clientId)) return fail(409, 'Installation exists');
    const id = clientId || state.nextId();
    state.installations.set(id, Object.assign({}, rec, { id }));
    return ok({ installation: state.installations.get(id) }, 201);
  });

  route('POST', /^installations\/([^/]+)$/, ({ match, params }) => {
    const rec = params.installation && typeof params.installation === 'object' ? params.installation : null;
    if (!rec) return fail(422, 'An installation is required');
    if (!state.installations.has(match[1])) return fail(404, 'Installation not found');
    state.installations.set(match[1], Object.assign({}, rec, { id: match[1] }));
    return ok({ installation: state.installations.get(match[1]) });
  });

  // A signed-in user's phone verification: the text message "confirm [<long pin>]" to the
  // service's number verifies it.
  route('POST', /^phone_number_verifications$/, ({ user }) => {
    const verification = state.accounts.startPhoneVerification(user);
    return ok({ phone_number_verification: verification }, 201);
  });

  route('POST', /^push_registrations$/, ({ user, params }) => {
    const reg = params.push_registration && typeof params.push_registration === 'object' ? params.push_registration : null;
    if (!reg || !reg.service) return fail(400, 'A push registration needs a service');
    const rec = Object.assign({ user_id: user.id }, reg);
    state.pushRegistrations.push(rec);
    return ok({ push_registration: rec }, 201);
  });

  route('POST', /^push_registrations\/destroy$/, ({ user, params }) => {
    const id = str(params.registration_id);
    state.pushRegistrations = state.pushRegistrations.filter((r) => !(r.user_id === user.id && (!id || r.registration_id === id)));
    return ok({});
  });

  route('POST', /^push_registrations\/disable_group_messages$/, () => ok({}));

  route('GET', /^web_views\/news_feed$/, () => {
    if (!state.newsFeed) return { raw: true, status: 204 };
    return ok(state.newsFeed);
  });

  return routes;
}

module.exports = { buildRoutes, PUBLIC };
