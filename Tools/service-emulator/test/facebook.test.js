'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { start, request } = require('../test-support/helpers');

test('facebook session', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());

  await t.test('a login answers a token whose profile can be read', async () => {
    const login = await request(emu.base, 'POST', '/facebook/oauth/access_token', { json: { permissions: ['email'] } });
    assert.strictEqual(login.status, 200);
    assert.ok(login.json.access_token);
    assert.ok(login.json.expires_at > Date.now() / 1000);
    const me = await request(emu.base, 'GET', '/facebook/me', { headers: { Authorization: `Bearer ${login.json.access_token}` } });
    assert.strictEqual(me.status, 200);
    assert.strictEqual(me.json.name, 'Demo User');
    const bad = await request(emu.base, 'GET', '/facebook/me', { headers: { Authorization: 'Bearer nope' } });
    assert.strictEqual(bad.status, 401);
  });

  await t.test('the login can be refused', async () => {
    await request(emu.base, 'POST', '/_control/settings', { json: { facebook_login: 'deny' } });
    const login = await request(emu.base, 'POST', '/facebook/oauth/access_token', { json: {} });
    assert.strictEqual(login.status, 400);
  });
});
