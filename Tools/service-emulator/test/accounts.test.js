'use strict';
// The account road: look-ups by e-mail and Facebook, the sign-up form, PINs, skipping, the
// call-me request, verification by text message and by polls, password resets.
const test = require('node:test');
const assert = require('node:assert');
const { start, request } = require('../test-support/helpers');

const control = (emu, name, json) => request(emu.base, 'POST', `/_control/${name}`, { json });

async function newRegistration(emu, email = 'newcomer@huxlo.test') {
  const r = await request(emu.base, 'POST', '/registrations/email_create', { form: { 'registration[email]': email, 'registration[platform]': 'ios' } });
  assert.strictEqual(r.status, 201);
  return r.json.response.registration;
}

async function update(emu, reg, fields) {
  const form = {};
  for (const [k, v] of Object.entries(fields)) form[`registration[${k}]`] = v;
  return request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}`, { form });
}

test('account road', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  t.beforeEach(async () => { await control(emu, 'reset', {}); await control(emu, 'settings', { texts_verify_after_polls: 0 }); });

  await t.test('an unknown address starts a registration, a known one answers 409, a bad one 422', async () => {
    const reg = await newRegistration(emu);
    assert.ok(reg.id && reg.long_pin && reg.system_number);
    assert.strictEqual(reg.email, 'newcomer@huxlo.test');
    const known = await request(emu.base, 'POST', '/registrations/email_create', { form: { 'registration[email]': 'DEMO@huxlo.test' } });
    assert.strictEqual(known.status, 409);
    const bad = await request(emu.base, 'POST', '/registrations/email_create', { form: { 'registration[email]': 'nope' } });
    assert.strictEqual(bad.status, 422);
  });

  await t.test('sign-up, PIN and confirmation make an account that logs in with the password as typed', async () => {
    const reg = await newRegistration(emu);
    assert.strictEqual((await update(emu, reg, { name: 'Nia', password: 'secret1' })).status, 422);
    assert.strictEqual((await update(emu, reg, { name: 'Nia Ode', password: ' sec ' })).status, 422);
    assert.strictEqual((await update(emu, reg, { name: 'Nia Ode', password: ' secret ' })).status, 200);
    const bad = await request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}/send_pin`, { form: { 'registration[phone_number]': '+44 12' } });
    assert.strictEqual(bad.status, 400);
    const taken = await request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}/send_pin`, { form: { 'registration[phone_number]': '+1 5555550101' } });
    assert.strictEqual(taken.status, 400);
    const sent = await request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}/send_pin`, { form: { 'registration[phone_number]': '+44 7700900123' } });
    assert.strictEqual(sent.status, 200);
    const wrong = await request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}/confirm`, { form: { 'registration[pin]': '9999' } });
    assert.strictEqual(wrong.status, 422);
    const call = await request(emu.base, 'POST', '/pin_callback_request', { form: { phone_number: '+44 7700900123' } });
    assert.strictEqual(call.status, 200);
    const right = await request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}/confirm`, { form: { 'registration[pin]': '1234' } });
    assert.strictEqual(right.status, 200);
    const { access_token: token, user } = right.json.response;
    assert.ok(token);
    assert.strictEqual(user.name, 'Nia Ode');
    assert.strictEqual(user.verified, true);
    const me = await request(emu.base, 'GET', '/users/me', { token });
    assert.strictEqual(me.json.response.user.id, user.id);
    const login = await request(emu.base, 'POST', '/access_tokens', { form: { grant_type: 'password', email: 'newcomer@huxlo.test', password: ' secret ' } });
    assert.strictEqual(login.status, 200);
    const trimmed = await request(emu.base, 'POST', '/access_tokens', { form: { grant_type: 'password', email: 'newcomer@huxlo.test', password: 'secret' } });
    assert.strictEqual(trimmed.status, 401);
    const record = (await request(emu.base, 'GET', '/_control/accounts')).json;
    assert.strictEqual(record.texts_sent.length, 1);
    assert.strictEqual(record.calls.length, 1);
  });

  await t.test('skipping the PIN is refused for "+1 " numbers only', async () => {
    for (const [phone, status] of [['+1 2025550111', 403], ['+12 5550111222', 200]]) {
      await control(emu, 'reset', {});
      const reg = await newRegistration(emu);
      await update(emu, reg, { name: 'Sam Ray', password: 'secret1' });
      await request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}/send_pin`, { form: { 'registration[phone_number]': phone } });
      const skip = await request(emu.base, 'POST', `/registrations/${reg.id}/${reg.long_pin}/skip_pin`, {});
      assert.strictEqual(skip.status, status, phone);
      if (status === 200) assert.strictEqual(skip.json.response.user.verified, false);
    }
  });

  await t.test('polls answer a token once the quoting text arrives, or after the set number of polls', async () => {
    const reg = await newRegistration(emu);
    await update(emu, reg, { name: 'Lee Park', password: 'secret1' });
    const poll = () => request(emu.base, 'GET', `/registrations/${reg.id}/${reg.long_pin}`);
    assert.strictEqual((await poll()).json.response.access_token, undefined);
    assert.deepStrictEqual((await control(emu, 'text-message', { body: 'confirm (nothing)' })).json, { matched: false });
    assert.strictEqual((await control(emu, 'text-message', { body: `confirm (${reg.long_pin})` })).json.matched, true);
    const done = await poll();
    assert.ok(done.json.response.access_token);
    assert.ok(done.json.response.user.id);
    const other = await newRegistration(emu, 'patient@huxlo.test');
    await update(emu, other, { name: 'Pat Ient', password: 'secret1' });
    await control(emu, 'settings', { texts_verify_after_polls: 2 });
    const p = () => request(emu.base, 'GET', `/registrations/${other.id}/${other.long_pin}`);
    assert.strictEqual((await p()).json.response.access_token, undefined);
    assert.ok((await p()).json.response.access_token);
    assert.strictEqual((await request(emu.base, 'GET', `/registrations/${other.id}/wrong`)).status, 404);
  });

  await t.test('Facebook: a new person registers, a known address conflicts, a linked account signs in', async () => {
    const fbLogin = async () => (await request(emu.base, 'POST', '/facebook/oauth/access_token', { json: { permissions: ['email'] } })).json.access_token;
    const create = (token) => request(emu.base, 'POST', '/registrations/facebook_create', { form: { 'registration[facebook_access_token]': token } });
    assert.strictEqual((await create('forged')).status, 401);
    const token = await fbLogin();
    assert.strictEqual((await create(token)).status, 409);
    const link = await request(emu.base, 'POST', '/users/1001', { token: 'huxlo-demo-token', json: { user: { facebook_access_token: token, facebook_expiration_date: '1900000000' } } });
    assert.strictEqual(link.status, 200);
    assert.strictEqual(link.json.response.user.facebook_access_token, token);
    const linked = await create(token);
    assert.strictEqual(linked.status, 200);
    assert.strictEqual(linked.json.response.user.id, '1001');
    assert.ok(linked.json.response.access_token);
    await control(emu, 'settings', { facebook_profile: { id: '777', name: 'Fresh Face', email: 'fresh@huxlo.test' } });
    const fresh = await create(await fbLogin());
    assert.strictEqual(fresh.status, 201);
    assert.strictEqual(fresh.json.response.registration.name, 'Fresh Face');
    assert.strictEqual(fresh.json.response.registration.email, 'fresh@huxlo.test');
  });

  await t.test('a signed-out device records its installation without a token', async () => {
    const r = await request(emu.base, 'POST', '/installations', { json: { installation: { client_id: 'newcomer-device', platform: 'iOS' } } });
    assert.strictEqual(r.status, 201);
    const others = await request(emu.base, 'GET', '/groups', {});
    assert.strictEqual(others.status, 401);
  });

  await t.test('a password reset is accepted for a known address only', async () => {
    const known = await request(emu.base, 'POST', `/email_password_resets?email=${encodeURIComponent('demo@huxlo.test')}`, {});
    assert.strictEqual(known.status, 202);
    const unknown = await request(emu.base, 'POST', '/email_password_resets?email=x%2By%40huxlo.test', {});
    assert.strictEqual(unknown.status, 404);
  });
});
