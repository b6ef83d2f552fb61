'use strict';
const test = require('node:test');
const assert = require('node:assert');
const zlib = require('zlib');
const { start, request, DEMO_TOKEN } = require('../test-support/helpers');

test('REST', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const get = (p, token = DEMO_TOKEN) => request(emu.base, 'GET', p, { token });
  const post = (p, json, token = DEMO_TOKEN) => request(emu.base, 'POST', p, { token, json });

  await t.test('answers in the envelope and refuses a missing or unknown token', async () => {
    for (const token of [null, 'not-a-token']) {
      const r = await get('/v3/groups', token);
      assert.strictEqual(r.status, 401);
      assert.strictEqual(r.json.meta.code, 401);
      assert.ok(r.json.meta.errors.length > 0);
      assert.strictEqual(r.json.response, null);
    }
    const ok = await get('/users/me?app_id=Huxlo-iOS-1-7.1-en_US');
    assert.strictEqual(ok.status, 200);
    assert.deepStrictEqual(ok.json.meta, { code: 200, errors: [] });
    assert.strictEqual(ok.json.response.user.id, '1001');
    const seen = await get('/_control/requests?path=/users/me');
    assert.strictEqual(seen.json.requests.at(-1).app_id, 'Huxlo-iOS-1-7.1-en_US');
    const missing = await get('/v3/nothing-here');
    assert.strictEqual(missing.status, 404);
    assert.strictEqual(missing.json.meta.code, 404);
  });

  await t.test('pages a group gallery newest first and fills an unfilled one', async () => {
    const groups = await get('/groups');
    const gid = groups.json.response[0].id;
    for (let i = 0; i < 5; i++) {
      await request(emu.base, 'POST', '/_control/message', {
        json: { group_id: gid, user_id: '1001', text: `p${i}`, at: 1000 + i,
                attachments: [{ type: 'image', url: `{base}/image-store/g${i}` }] },
      });
    }
    const first = await get(`/groups/${gid}/gallery?per_page=3&page=1`);
    assert.strictEqual(first.status, 200);
    assert.strictEqual(first.json.response.items.length, 3);
    assert.strictEqual(first.json.response.more_items, true);
    const times = first.json.response.items.map((i) => i.created_at);
    assert.deepStrictEqual(times, [...times].sort((a, b) => b - a));
    const second = await get(`/groups/${gid}/gallery?per_page=3&page=2`);
    assert.ok(second.json.response.items.length >= 2);
    assert.strictEqual((await post(`/groups/${gid}/gallery/fill`, {})).status, 410);
    await request(emu.base, 'POST', '/_control/gallery', { json: { group_id: gid, unfilled: true } });
    const empty = await get(`/groups/${gid}/gallery?per_page=3&page=1`);
    assert.deepStrictEqual(empty.json.response, { items: [], more_items: true });
    assert.strictEqual((await post(`/groups/${gid}/gallery/fill`, {})).status, 202);
    assert.strictEqual((await get(`/groups/${gid}/gallery?per_page=3&page=1`)).json.response.items.length, 3);
  });

  await t.test('sleeps for the hours asked from now and wakes up on 0', async () => {
    const before = Math.floor(Date.now() / 1000);
    const asleep = await post('/users/1001', { user: { sleep_until: 6 } });
    assert.strictEqual(asleep.status, 200);
    const until = asleep.json.response.user.sleep_until;
    assert.ok(until >= before + 6 * 3600 && until <= before + 6 * 3600 + 5, String(until));
    const awake = await post('/users/1001', { user: { sleep_until: 0 } });
    assert.strictEqual(awake.json.response.user.sleep_until, null);
  });

  await t.test('pages groups newest first and direct-message partners', async () => {
    const made = await request(emu.base, 'POST', '/_control/generate', { json: { groups: 45, partners: 0 } });
    assert.strictEqual(made.json.group_ids.length, 45);
    assert.deepStrictEqual(made.json.partner_ids, []);
    assert.strictEqual(typeof made.json.friend_id, 'string');
    const seen = new Set();
    const sizes = [];
    for (let page = 1; ; page++) {
      const r = await get(`/v3/groups?page=${page}&per_page=20`);
      assert.strictEqual(r.status, 200);
      sizes.push(r.json.response.length);
      for (const g of r.json.response) {
        assert.strictEqual(g.id, g.group_id);
        assert.ok(Array.isArray(g.members));
        seen.add(g.id);
      }
      const times = r.json.response.map((g) => g.updated_at);
      assert.deepStrictEqual(times, [...times].sort((a, b) => b - a));
      if (r.json.response.length < 20) break;
    }
    assert.deepStrictEqual(sizes, [20, 20, 8]);
    assert.strictEqual(seen.size, 48);
    for (const id of made.json.group_ids) assert.ok(seen.has(id), id);
    const chats = await get('/chats?page=1&per_page=20');
    assert.strictEqual(chats.json.response.chats.length, 2);
    const first = chats.json.response.chats[0];
    assert.strictEqual(first.other_user.id, '1002');
    assert.strictEqual(first.last_message.text, 'Great, see you');
    assert.strictEqual(typeof first.updated_at, 'number');
  });

  await t.test('pages a conversation back with before_id', async () => {
    for (let i = 0; i < 25; i++) await request(emu.base, 'POST', '/_control/message', { json: { group_id: '2002', user_id: '1002', text: `n${i}`, publish: false } });
    const newest = await get('/v3/groups/2002/messages');
    const page = newest.json.response.messages;
    assert.strictEqual(page.length, 20);
    assert.strictEqual(page.at(-1).text, 'n24');
    const older = await get(`/v3/groups/2002/messages?before_id=${page[0].id}`);
    assert.strictEqual(older.json.response.messages.length, 8);
    assert.strictEqual(older.json.response.messages.at(-1).text, 'n4');
    const dm = await get('/v3/direct_messages?other_user_id=1002');
    assert.strictEqual(dm.json.response.direct_messages.length, 3);
    assert.strictEqual(dm.json.response.read_receipt.message_id, dm.json.response.direct_messages[1].id);
  });

  await t.test('posting a message is idempotent by its client guid', async () => {
    const body = { message: { id: 'ios123.456ABC', text: 'hello there', attachments: [] } };
    const a = await post('/v3/groups/2001/messages?app_id=x', body);
    assert.strictEqual(a.status, 201);
    const b = await post('/v3/groups/2001/messages?app_id=x', body);
    assert.strictEqual(b.status, 200);
    assert.strictEqual(a.json.response.message.id, b.json.response.message.id);
    assert.strictEqual(a.json.response.message.source_guid, 'ios123.456ABC');
    const page = await get('/v3/groups/2001/messages');
    assert.strictEqual(page.json.response.messages.filter((m) => m.source_guid === 'ios123.456ABC').length, 1);
    const dm = await post('/v3/direct_messages', { direct_message: { id: 'iosDM1', recipient_id: '1003', text: 'hi', attachments: [] } });
    assert.strictEqual(dm.json.response.direct_message.sender_id, '1001');
    const again = await post('/v3/direct_messages', { direct_message: { id: 'iosDM1', recipient_id: '1003', text: 'hi', attachments: [] } });
    assert.strictEqual(again.json.response.direct_message.id, dm.json.response.direct_message.id);
    const stranger = await post('/v3/groups/2001/messages', body, 'no-such-token');
    assert.strictEqual(stranger.status, 401);
    const notMember = await post('/v3/groups/2002/messages', { message: { id: 'g', text: 'x' } }, 'bruno-token');
    assert.strictEqual(notMember.status, 404);
  });

  await t.test('likes, member adding and relationships since a cursor', async () => {
    const page = await get('/v3/groups/2001/messages');
    const m = page.json.response.messages[0];
    const liked = await post(`/messages/2001/${m.id}/like`, {});
    assert.deepStrictEqual(liked.json.response.message.favorited_by, ['1001']);
    const unliked = await post(`/messages/2001/${m.id}/unlike`, {});
    assert.deepStrictEqual(unliked.json.response.message.favorited_by, []);

    const all = await get('/v4/relationships');
    const rels = all.json.response;
    assert.ok(rels.length >= 5);
    const cursor = rels.at(-1).updated_at_iso8601;
    const none = await get(`/v4/relationships?since=${encodeURIComponent(cursor)}`);
    assert.strictEqual(none.json.response.length, 0);

    const add = await post('/v3/groups/2002/members/add', { members: [
      { nickname: 'Bruno', guid: '2002:abc', user_id: '1003' },
      { nickname: 'New Person', guid: '2002:def', phone_number: '+15555550999' },
    ] });
    assert.strictEqual(add.status, 200);
    assert.strictEqual(add.json.response.members.length, 5);
    const after = await get(`/v4/relationships?since=${encodeURIComponent(cursor)}`);
    assert.ok(after.json.response.some((r) => r.user_id === '1003' || r.name === 'New Person'));
  });

  await t.test('contact import answers a batch that is polled with 444 until ready', async () => {
    const contacts = [{ name: 'Dana', phone_number: '+1 555 555 0105', guid: 'G-1' }, { name: 'Nobody', phone_number: '+1 555 000 0000', guid: 'G-2' }];
    const gz = zlib.gzipSync(Buffer.from(JSON.stringify(contacts)));
    const r = await request(emu.base, 'POST', '/v3/relationships/import_contacts?app_id=x', {
      token: DEMO_TOKEN, raw: gz, headers: { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip' },
    });
    assert.strictEqual(r.status, 200);
    const batch = r.json.response.batch_id;
    const first = await get(`/v4/relationships/batch/${batch}`);
    assert.strictEqual(first.status, 444);
    const ready = await get(`/v4/relationships/batch/${batch}`);
    assert.strictEqual(ready.status, 200);
    assert.strictEqual(ready.json.response.length, 1);
    assert.strictEqual(ready.json.response[0].guid, 'G-1');
    assert.strictEqual(ready.json.response[0].user_id, '1005');
  });

  await t.test('installations: create, 409 for a known client id, then update', async () => {
    const rec = { client_id: 'device-1', platform: 'iOS', manufacturer: 'Apple' };
    const a = await post('/installations', { installation: rec });
    assert.strictEqual(a.status, 201);
    const b = await post('/installations', { installation: rec });
    assert.strictEqual(b.status, 409);
    const c = await post('/installations/device-1', { installation: Object.assign({ user_id: '1001' }, rec) });
    assert.strictEqual(c.status, 200);
    assert.strictEqual(c.json.response.installation.user_id, '1001');
    const reg = await request(emu.base, 'POST', '/push_registrations', {
      token: DEMO_TOKEN,
      form: { 'push_registration[service]': 'ios', 'push_registration[registration_id]': 'abc123', 'push_registration[features][]': 'huxlo_sharing', app_id: 'x' },
    });
    assert.strictEqual(reg.json.response.push_registration.registration_id, 'abc123');
    assert.deepStrictEqual(reg.json.response.push_registration.features, ['huxlo_sharing']);
  });

  await t.test('files: feature flags, server configuration and the static map', async () => {
    const flags = await get('/huxlo-feature-flags/features.json', null);
    assert.strictEqual(flags.status, 200);
    assert.strictEqual(flags.json.gallery, true);
    const config = await get('/ios/4.4/server.json', null);
    assert.deepStrictEqual(config.json, {});
    const curated = await get('/hx-curated-media/production.json', null);
    assert.strictEqual(curated.status, 200);
    assert.match(curated.headers['content-type'], /^text\/plain/);
    assert.deepStrictEqual(Object.keys(curated.json).sort(), ['gif', 'image', 'video']);
    await request(emu.base, 'POST', '/_control/settings', { json: { curated_media: [1, 2] } });
    assert.deepStrictEqual((await get('/hx-curated-media/production.json', null)).json, [1, 2]);
    const map = await get('/maps/api/staticmap?zoom=13&size=227x113&maptype=roadmap&sensor=true&scale=2&markers=color:green%7C1.000000,2.000000&key=', null);
    assert.strictEqual(map.status, 200);
    assert.strictEqual(map.headers['content-type'], 'image/png');
    assert.strictEqual(map.body.readUInt32BE(16), 454);
    assert.strictEqual(map.body.readUInt32BE(20), 226);
  });
});

test('group management', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const post = (p, json, token = DEMO_TOKEN) => request(emu.base, 'POST', p, { token, json });
  const created = await post('/groups', { group: { type: 'private', name: 'Picnic', avatar_url: null } });
  assert.strictEqual(created.status, 201);
  const g = created.json.response.group;
  assert.strictEqual(g.creator_id, '1001');
  assert.strictEqual(g.members.length, 1);
  const shared = await post(`/groups/${g.id}`, { group: { share: true } });
  assert.match(shared.json.response.group.share_url, /\/join\//);
  const mine = g.members[0].id;
  const muted = await post(`/groups/${g.id}/memberships/mute`, {});
  assert.strictEqual(muted.json.response.membership.state, 'muted');
  await post(`/groups/${g.id}/memberships/${mine}`, { membership: { nickname: 'Boss' } });
  const one = await request(emu.base, 'GET', `/v3/groups/${g.id}`, { token: DEMO_TOKEN });
  assert.strictEqual(one.json.response.members[0].nickname, 'Boss');
  assert.strictEqual(one.json.response.members[0].muted, true);

  const flat = await request(emu.base, 'GET', '/v3/groups/2002', { token: DEMO_TOKEN });
  const membership = flat.json.response.members.find((m) => m.user_id === '1001').id;
  // Only the creator removes others: a member's removal of someone else is refused and changes
  // nothing; the creator's removal marks the membership removed, and the member no longer counts.
  const dana = flat.json.response.members.find((m) => m.user_id === '1005').id;
  const refused = await post(`/groups/2002/memberships/${dana}/destroy`, {});
  assert.strictEqual(refused.status, 403);
  assert.ok(refused.json.meta.errors.length > 0);
  const still = await request(emu.base, 'GET', '/v3/groups/2002', { token: DEMO_TOKEN });
  assert.strictEqual(still.json.response.members.find((m) => m.user_id === '1005').state, 'active');
  const hike = await request(emu.base, 'GET', '/v3/groups/2001', { token: DEMO_TOKEN });
  const alice = hike.json.response.members.find((m) => m.user_id === '1002').id;
  assert.strictEqual((await post(`/groups/2001/memberships/${alice}/destroy`, {})).status, 200);
  const after = await request(emu.base, 'GET', '/v3/groups/2001', { token: DEMO_TOKEN });
  assert.strictEqual(after.json.response.members.find((m) => m.user_id === '1002').state, 'removed');
  assert.strictEqual((await post('/groups/2001/clear_history', {})).status, 200);
  assert.strictEqual((await post('/groups/2002/destroy', {})).status, 403);
  await post(`/groups/2002/memberships/${membership}/destroy`, {});
  assert.strictEqual((await request(emu.base, 'GET', '/v3/groups/2002', { token: DEMO_TOKEN })).status, 404);
  const former = await request(emu.base, 'GET', '/v3/groups/former', { token: DEMO_TOKEN });
  assert.deepStrictEqual(former.json.response.map((x) => x.id), ['2002']);
  await post('/groups/2002/memberships/activate', {});
  assert.strictEqual((await request(emu.base, 'GET', '/v3/groups/2002', { token: DEMO_TOKEN })).status, 200);
});
