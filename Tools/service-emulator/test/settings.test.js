'use strict';
// The settings screen's requests: profile fields and alert flags, unlinking Facebook and Twitter,
// a signed-in user's phone verification by text message, push registrations.
const test = require('node:test');
const assert = require('node:assert');
const { start, request, DEMO_TOKEN } = require('../test-support/helpers');

test('settings requests', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const post = (p, json) => request(emu.base, 'POST', p, { token: DEMO_TOKEN, json });
  const me = async () => (await request(emu.base, 'GET', '/users/me', { token: DEMO_TOKEN })).json.response.user;
  t.beforeEach(async () => { await request(emu.base, 'POST', '/_control/reset', { json: {} }); });

  await t.test('alert flags, avatar and Twitter credentials round trip; nulls unlink', async () => {
    const id = (await me()).id;
    let r = await post(`/users/${id}`, { user: { disable_favorite_notification: true, avatar_url: 'http://x/a' } });
    assert.strictEqual(r.status, 200);
    assert.strictEqual(r.json.response.user.disable_favorite_notification, true);
    assert.strictEqual(r.json.response.user.disable_started_using_notification, false);
    assert.strictEqual(r.json.response.user.avatar_url, 'http://x/a');
    await post(`/users/${id}`, { user: { twitter_username: 'demo', twitter_auth_token: 't', twitter_auth_token_secret: 's' } });
    assert.strictEqual((await me()).twitter_auth_token, 't');
    r = await post(`/users/${id}`, { user: { twitter_username: null, twitter_auth_token: null, twitter_auth_token_secret: null } });
    assert.strictEqual(r.json.response.user.twitter_auth_token, null);
    r = await post(`/users/${id}`, { user: { facebook_access_token: null, facebook_expiration_date: null, facebook_user_id: null } });
    assert.strictEqual(r.status, 200);
    assert.strictEqual(r.json.response.user.facebook_access_token, null);
  });

  await t.test('a phone verification is confirmed by a text quoting its long PIN in brackets', async () => {
    const r = await post('/phone_number_verifications', {});
    assert.strictEqual(r.status, 201);
    const v = r.json.response.phone_number_verification;
    assert.ok(v.long_pin && v.system_phone_number);
    const id = (await me()).id;
    await request(emu.base, 'POST', '/_control/text-message', { json: { body: `confirm [${v.long_pin}]` } });
    const user = await me();
    assert.strictEqual(user.id, id);
    assert.strictEqual(user.verified, true);
  });
});
