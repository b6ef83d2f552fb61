'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { start, request } = require('../test-support/helpers');
const { baseString, sign, oauthEncode, DEFAULT_TWITTER } = require('../lib/social');

// An OAuth 1.0a header for a form POST, signed the way the client signs it.
function signedHeader(base, path, form, { key = DEFAULT_TWITTER.consumer_key, secret = DEFAULT_TWITTER.consumer_secret, token, tokenSecret } = {}) {
  const oauth = {
    oauth_consumer_key: key, oauth_nonce: 'n' + Math.random().toString(36).slice(2), oauth_signature_method: 'HMAC-SHA1',
    oauth_timestamp: String(Math.floor(Date.now() / 1000)), oauth_version: '1.0',
  };
  if (token) oauth.oauth_token = token;
  const url = new URL(path, base);
  oauth.oauth_signature = sign(baseString('POST', url, [...Object.entries(form), ...Object.entries(oauth)]), secret, tokenSecret);
  return 'OAuth ' + Object.entries(oauth).map(([k, v]) => `${oauthEncode(k)}="${oauthEncode(v)}"`).join(', ');
}

test('social networks', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const xauth = (username, password) => ({ x_auth_mode: 'client_auth', x_auth_password: password, x_auth_username: username });

  await t.test('the signature base string of the published example', () => {
    const url = new URL('http://photos.example.net/photos?file=vacation.jpg&size=original');
    const pairs = [...url.searchParams, ['oauth_consumer_key', 'dpf43f3p2l4k3l03'], ['oauth_nonce', 'kllo9940pd9333jh'],
      ['oauth_signature_method', 'HMAC-SHA1'], ['oauth_timestamp', '1191242096'], ['oauth_token', 'nnch734d00sl2jdk'], ['oauth_version', '1.0']];
    assert.strictEqual(sign(baseString('GET', url, pairs), 'kd94hf93k423kf44', 'pfkkdhi9sl3r4s00'), 'tR3+Ty81lMeYAr/Fid0kMTYa/WM=');
  });

  await t.test('xAuth with the right password answers a token, a wrong one or a bad signature is refused', async () => {
    const path = '/twitter/oauth/access_token';
    const good = xauth('demohuxlo', 'twitter-pass');
    const ok = await request(emu.base, 'POST', path, { form: good, headers: { Authorization: signedHeader(emu.base, path, good) } });
    assert.strictEqual(ok.status, 200);
    const fields = Object.fromEntries(new URLSearchParams(ok.body.toString()));
    assert.ok(fields.oauth_token && fields.oauth_token_secret);
    assert.strictEqual(fields.screen_name, 'DemoHuxlo');

    const wrong = xauth('demohuxlo', 'nope');
    const refused = await request(emu.base, 'POST', path, { form: wrong, headers: { Authorization: signedHeader(emu.base, path, wrong) } });
    assert.strictEqual(refused.status, 401);
    assert.ok(!refused.body.toString().includes('oauth_token'));

    const forged = await request(emu.base, 'POST', path, { form: good, headers: { Authorization: signedHeader(emu.base, path, good, { secret: 'other' }) } });
    assert.strictEqual(forged.status, 401);

    const log = await request(emu.base, 'GET', '/_control/social');
    assert.deepStrictEqual(log.json.twitter.map((e) => e.signature_ok), [true, true, false]);
    const requests = await request(emu.base, 'GET', '/_control/requests?path=' + encodeURIComponent(path));
    assert.ok(!JSON.stringify(requests.json).includes('twitter-pass'), 'a password never reaches the request log');
  });

  await t.test('a request token, then the access token with its verifier', async () => {
    const rt = await request(emu.base, 'POST', '/twitter/oauth/request_token', { form: {}, headers: { Authorization: signedHeader(emu.base, '/twitter/oauth/request_token', {}) } });
    assert.strictEqual(rt.status, 200);
    const fields = Object.fromEntries(new URLSearchParams(rt.body.toString()));
    assert.strictEqual(fields.oauth_callback_confirmed, 'true');
    const bad = await request(emu.base, 'POST', '/twitter/oauth/access_token', { form: {}, headers: { Authorization: signedHeader(emu.base, '/twitter/oauth/access_token', {}, { token: 'unknown' }) } });
    assert.strictEqual(bad.status, 401);
  });

  await t.test('a Facebook post with the session token lands on the feed; a refused one does not', async () => {
    const login = await request(emu.base, 'POST', '/facebook/oauth/access_token', { json: { permissions: ['publish_actions'], default_audience: 'everyone' } });
    const auth = { Authorization: `Bearer ${login.json.access_token}` };
    const post = await request(emu.base, 'POST', '/facebook/me/feed', { form: { message: 'Join “Café” ☕' }, headers: auth });
    assert.strictEqual(post.status, 200);
    assert.ok(post.json.id);
    const noToken = await request(emu.base, 'POST', '/facebook/me/feed', { form: { message: 'x' } });
    assert.strictEqual(noToken.status, 401);
    await request(emu.base, 'POST', '/_control/settings', { json: { facebook_feed: 'fail' } });
    const failed = await request(emu.base, 'POST', '/facebook/me/feed', { form: { message: 'y' }, headers: auth });
    assert.strictEqual(failed.status, 500);
    await request(emu.base, 'POST', '/_control/settings', { json: { facebook_feed: 'ok' } });
    const log = await request(emu.base, 'GET', '/_control/social');
    assert.deepStrictEqual(log.json.facebook_posts.map((p) => [p.message, p.audience]), [['Join “Café” ☕', 'everyone']]);
  });

  await t.test('shares to contacts take one list encoding only', async () => {
    const token = 'huxlo-demo-token';
    const path = '/groups/2001/huxlo_shares';
    const list = await request(emu.base, 'POST', path, { token, raw: Buffer.from('recipient_ids[]=1002&recipient_ids[]=1003'), headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
    assert.strictEqual(list.status, 201);
    const comma = await request(emu.base, 'POST', path, { token, form: { recipient_ids: '1002,1003' } });
    assert.strictEqual(comma.status, 422);
    const json = await request(emu.base, 'POST', path, { token, json: { recipient_ids: ['1002'] } });
    assert.strictEqual(json.status, 422);
    const unknown = await request(emu.base, 'POST', path, { token, raw: Buffer.from('recipient_ids[]=9999'), headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
    assert.strictEqual(unknown.status, 422);
    const log = await request(emu.base, 'GET', '/_control/social');
    assert.deepStrictEqual(log.json.huxlo_shares, [{ group_id: '2001', sender_id: '1001', recipient_ids: ['1002', '1003'] }]);
  });
});
