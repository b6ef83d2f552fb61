'use strict';
const test = require('node:test');
const assert = require('node:assert');
const faye = require('faye');
const { start, request, DEMO_TOKEN } = require('../test-support/helpers');

// A faye client that sends the session token with its subscriptions, as the app does.
function client(base, token) {
  const c = new faye.Client(`${base}/faye`, { timeout: 20, retry: 0.2 });
  c.addExtension({
    outgoing(message, callback) {
      if (message.channel === '/meta/subscribe' || !message.channel.startsWith('/meta/')) {
        message.ext = Object.assign({}, message.ext, { access_token: token });
      }
      callback(message);
    },
  });
  return c;
}

function subscribe(c, channel, onMessage) {
  const sub = c.subscribe(channel, onMessage);
  return new Promise((resolve, reject) => sub.then(() => resolve(sub), reject));
}

function nextMessage(list, count = 1, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${count} messages, got ${list.length}`)), timeoutMs);
    const check = () => {
      if (list.length >= count) { clearTimeout(timer); resolve(list); } else setTimeout(check, 5);
    };
    check();
  });
}

test('real time', async (t) => {
  const emu = await start();
  const clients = [];
  t.after(async () => {
    await Promise.all(clients.map((c) => Promise.resolve(c.disconnect()).catch(() => {})));
    await emu.stop();
  });
  const make = (token) => { const c = client(emu.base, token); clients.push(c); return c; };
  const control = (name, json) => request(emu.base, 'POST', `/_control/${name}`, { json });

  await t.test('a posted message reaches every member on the user channel', async () => {
    const demo = make(DEMO_TOKEN);
    const alice = make('alice-token');
    const got = [], gotAlice = [];
    await subscribe(demo, '/user/1001', (m) => got.push(m));
    await subscribe(alice, '/user/1002', (m) => gotAlice.push(m));
    const posted = await request(emu.base, 'POST', '/v3/groups/2001/messages', {
      token: DEMO_TOKEN, json: { message: { id: 'iosGuid-rt-1', text: 'real time hello', attachments: [] } },
    });
    assert.strictEqual(posted.status, 201);
    await nextMessage(got);
    await nextMessage(gotAlice);
    assert.strictEqual(got[0].type, 'line.create');
    assert.strictEqual(got[0].subject.source_guid, 'iosGuid-rt-1');
    assert.strictEqual(got[0].subject.group_id, '2001');
    assert.strictEqual(gotAlice[0].subject.id, posted.json.response.message.id);
  });

  await t.test('subscriptions need a token whose user may read the channel', async () => {
    const nobody = make('not-a-token');
    await assert.rejects(subscribe(nobody, '/user/1001', () => {}));
    const alice = make('alice-token');
    await assert.rejects(subscribe(alice, '/user/1001', () => {}));
    await assert.rejects(subscribe(make('bruno-token'), '/group/2002', () => {}));
    await subscribe(alice, '/group/2002', () => {});
    await subscribe(alice, '/direct_message/1001_1002', () => {});
  });

  await t.test('typing, read receipts, direct messages and injected events', async () => {
    const demo = make(DEMO_TOKEN);
    const onUser = [], onGroup = [], onDM = [];
    await subscribe(demo, '/user/1001', (m) => onUser.push(m));
    await subscribe(demo, '/group/2001', (m) => onGroup.push(m));
    await subscribe(demo, '/direct_message/1001_1002', (m) => onDM.push(m));

    await control('typing', { user_id: '1002', group_id: '2001' });
    await nextMessage(onGroup);
    assert.deepStrictEqual(onGroup[0], { type: 'typing', user_id: '1002' });
    await nextMessage(onUser);
    assert.deepStrictEqual(onUser[0], { event: 'user.typing.start', user_id: '1002', group_id: '2001' });

    onUser.length = 0;
    const r = await control('read', { user_id: '1002', other_user_id: '1001' });
    await nextMessage(onDM);
    assert.strictEqual(onDM[0].type, 'read_receipt.create');
    assert.strictEqual(onDM[0].subject.user_id, '1002');
    assert.strictEqual(onDM[0].subject.message_id, r.json.message_id);
    await nextMessage(onUser);
    assert.strictEqual(onUser[0].type, 'read_receipt.create');

    onUser.length = 0;
    await request(emu.base, 'POST', '/v3/direct_messages', {
      token: 'alice-token', json: { direct_message: { id: 'iosA1', recipient_id: '1001', text: 'psst', attachments: [] } },
    });
    await nextMessage(onUser);
    assert.strictEqual(onUser[0].type, 'direct_message.create');
    assert.strictEqual(onUser[0].subject.sender_id, '1002');

    onUser.length = 0;
    await control('event', { channel: '/user/1001', data: { type: 'membership.create' } });
    await nextMessage(onUser);
    assert.deepStrictEqual(onUser[0], { type: 'membership.create' });
  });

  await t.test('a client typing on a group channel is relayed and told to the members', async () => {
    const alice = make('alice-token');
    const bruno = make('bruno-token');
    const onBrunoUser = [], onBrunoGroup = [];
    await subscribe(bruno, '/user/1003', (m) => onBrunoUser.push(m));
    await subscribe(bruno, '/group/2001', (m) => onBrunoGroup.push(m));
    await alice.publish('/group/2001', { type: 'typing', user_id: '1002' });
    await nextMessage(onBrunoGroup);
    assert.deepStrictEqual(onBrunoGroup[0], { type: 'typing', user_id: '1002' });
    assert.strictEqual(onBrunoGroup[0].ext, undefined);
    await nextMessage(onBrunoUser);
    assert.strictEqual(onBrunoUser[0].event, 'user.typing.start');
    await assert.rejects(Promise.resolve(make('bruno-token').publish('/group/2002', { type: 'typing', user_id: '1003' })));
    await assert.rejects(Promise.resolve(alice.publish('/group/2001', { type: 'typing', user_id: '1003' })));
    await assert.rejects(Promise.resolve(alice.publish('/direct_message/1001_1002', { type: 'read_receipt.create', subject: {} })));
    await assert.rejects(Promise.resolve(alice.publish('/user/1001', { type: 'typing', user_id: '1002' })));
  });

  await t.test('a burst arrives whole and in order', async () => {
    const demo = make(DEMO_TOKEN);
    const got = [];
    await subscribe(demo, '/user/1001', (m) => got.push(m));
    const b = await control('burst', { channel: '/user/1001', count: 500, kind: 'line.create', group_id: '2001', user_id: '1002' });
    assert.strictEqual(b.json.count, 500);
    await nextMessage(got, 500);
    assert.strictEqual(new Set(got.map((m) => m.subject.id)).size, 500);
    assert.strictEqual(got[499].subject.text, 'Burst 499');
  });

  await t.test('a restarted server forgets the client, which handshakes again and gets new events', async () => {
    const demo = make(DEMO_TOKEN);
    const got = [];
    await subscribe(demo, '/user/1001', (m) => got.push(m));
    const before = await request(emu.base, 'GET', '/_control/subscriptions');
    assert.ok(before.json.channels['/user/1001'] >= 1);
    const restarted = await control('restart-bayeux', {});
    assert.deepStrictEqual(restarted.json.channels, {});
    // Every client of the earlier checks comes back too: wait for all of them.
    const back = await control('wait-subscribed', { channel: '/user/1001', timeout_ms: 15000, count: before.json.channels['/user/1001'] });
    assert.strictEqual(back.json.ok, true);
    await control('event', { channel: '/user/1001', data: { type: 'membership.create', n: 2 } });
    await nextMessage(got);
    assert.strictEqual(got.at(-1).n, 2);
  });
});

test('the plain receiver tool counts a burst', async (t) => {
  const { spawn } = require('child_process');
  const path = require('path');
  const emu = await start();
  t.after(() => emu.stop());
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'tools', 'faye-receiver.js'),
    '--url', `${emu.base}/faye`, '--token', DEMO_TOKEN, '--channel', '/user/1001', '--count', '300', '--timeout-ms', '10000']);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const done = new Promise((resolve) => child.on('exit', resolve));
  const ready = await request(emu.base, 'POST', '/_control/wait-subscribed', { json: { channel: '/user/1001', timeout_ms: 10000 } });
  assert.strictEqual(ready.json.ok, true);
  await request(emu.base, 'POST', '/_control/burst', { json: { channel: '/user/1001', count: 300, data: { type: 'membership.create' } } });
  assert.strictEqual(await done, 0);
  const m = /RECEIVED 300 (\d+) (\d+)/.exec(out);
  assert.ok(m, out);
  assert.ok(Number(m[2]) >= Number(m[1]));
});
