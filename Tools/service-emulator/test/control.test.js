'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { start, request, DEMO_TOKEN } = require('../test-support/helpers');

test('control interface', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const control = (name, json) => request(emu.base, 'POST', `/_control/${name}`, { json });
  const groups = () => request(emu.base, 'GET', '/v3/groups?page=1&per_page=20', { token: DEMO_TOKEN });

  await t.test('fails the next N matching requests with a status', async () => {
    await control('fail', { count: 2, status: 503, path: '/groups' });
    const other = await request(emu.base, 'GET', '/users/me', { token: DEMO_TOKEN });
    assert.strictEqual(other.status, 200);
    assert.strictEqual((await groups()).status, 503);
    const second = await groups();
    assert.strictEqual(second.status, 503);
    assert.strictEqual(second.json.meta.code, 503);
    assert.strictEqual((await groups()).status, 200);
    await control('fail', { count: 1, status: 401, path: '/^\\/users\\/me$/' });
    assert.strictEqual((await request(emu.base, 'GET', '/users/me', { token: DEMO_TOKEN })).status, 401);
  });

  await t.test('answers a given JSON instead of its own', async () => {
    const odd = { meta: { code: 200, errors: [] }, response: { message: null } };
    await control('answer', { count: 1, body: odd, path: '/messages', method: 'POST' });
    const r = await request(emu.base, 'POST', '/v3/groups/2001/messages', { token: DEMO_TOKEN, json: { message: { id: 'x', text: 'y' } } });
    assert.strictEqual(r.status, 200);
    assert.deepStrictEqual(r.json, odd);
    const page = await request(emu.base, 'GET', '/v3/groups/2001/messages', { token: DEMO_TOKEN });
    assert.ok(!page.json.response.messages.some((m) => m.source_guid === 'x'));
  });

  await t.test('answers a status of its own: 201 with its JSON, 204 with no body at all', async () => {
    const path = '/groups/2002/memberships/activate';
    await control('answer', { count: 1, status: 201, body: { meta: { code: 201, errors: [] }, response: {} }, path });
    const created = await request(emu.base, 'POST', path, { token: DEMO_TOKEN });
    assert.strictEqual(created.status, 201);
    assert.strictEqual(created.json.meta.code, 201);
    const refused = await control('answer', { count: 1, status: 500, path });
    assert.strictEqual(refused.status, 400, 'any other status still needs its body');
    await control('answer', { count: 1, status: 204, path });
    const empty = await request(emu.base, 'POST', path, { token: DEMO_TOKEN });
    assert.strictEqual(empty.status, 204);
    assert.strictEqual(empty.body.length, 0);
    assert.strictEqual(empty.headers['content-type'], undefined);
    const own = await request(emu.base, 'POST', path, { token: DEMO_TOKEN });
    assert.strictEqual(own.status, 200, 'the service answers for itself again');
  });

  await t.test('answers malformed JSON, HTML, slowly, or not at all', async () => {
    await control('malformed', { count: 1, format: 'json' });
    const broken = await groups();
    assert.strictEqual(broken.status, 200);
    assert.strictEqual(broken.json, undefined);
    await control('malformed', { count: 1, format: 'html' });
    const html = await groups();
    assert.match(html.headers['content-type'], /^text\/html/);
    assert.match(html.body.toString(), /<html>/);
    await control('delay', { ms: 300, count: 1 });
    const t0 = Date.now();
    assert.strictEqual((await groups()).status, 200);
    assert.ok(Date.now() - t0 >= 290);
    await control('drop', { count: 1 });
    await assert.rejects(groups());
    assert.strictEqual((await groups()).status, 200);
  });

  await t.test('reads back what was posted, and resets to the fixture', async () => {
    await request(emu.base, 'DELETE', '/_control/requests');
    await request(emu.base, 'POST', '/v3/groups/2001/messages?app_id=Huxlo-iOS-1', {
      token: DEMO_TOKEN, json: { message: { id: 'iosC1', text: 'logged', attachments: [] } },
    });
    const seen = await request(emu.base, 'GET', '/_control/requests?method=POST');
    assert.strictEqual(seen.json.requests.length, 1);
    const r = seen.json.requests[0];
    assert.strictEqual(r.path, '/v3/groups/2001/messages');
    assert.strictEqual(r.app_id, 'Huxlo-iOS-1');
    assert.strictEqual(r.token, DEMO_TOKEN);
    assert.strictEqual(r.status, 201);
    assert.deepStrictEqual(r.body, { message: { id: 'iosC1', text: 'logged', attachments: [] } });

    await control('message', { group_id: '2001', user_id: '1002', text: 'injected', publish: false });
    await control('fail', { count: 5, status: 500 });
    await control('reset', {});
    const page = await request(emu.base, 'GET', '/v3/groups/2001/messages', { token: DEMO_TOKEN });
    assert.strictEqual(page.status, 200);
    assert.ok(!page.json.response.messages.some((m) => m.text === 'injected' || m.text === 'logged'));
    const state = await request(emu.base, 'GET', '/_control/state');
    assert.strictEqual(state.json.demo_token, DEMO_TOKEN);
    assert.deepStrictEqual(state.json.faults, []);
  });
});
