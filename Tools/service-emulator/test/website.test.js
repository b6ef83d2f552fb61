'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { start, request } = require('../test-support/helpers');

test('web site pages', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());

  await t.test('the pages the client opens answer HTML with their title, with no session', async () => {
    const cases = [
      ['/terms', 'Terms of Service'],
      ['/privacy', 'Privacy Policy'],
      ['/help/', 'Huxlo Help'],
      ['/phone_verification_support', 'Verifying your phone'],
    ];
    for (const [path, title] of cases) {
      const r = await request(emu.base, 'GET', path);
      assert.strictEqual(r.status, 200, path);
      assert.match(r.headers['content-type'], /^text\/html/, path);
      assert.ok(r.body.toString('utf8').includes(`<title>${title}</title>`), path);
    }
  });

  await t.test('other methods are refused and other paths are not pages', async () => {
    assert.strictEqual((await request(emu.base, 'POST', '/terms')).status, 405);
    assert.strictEqual((await request(emu.base, 'GET', '/terms-and-more')).status, 404);
  });

  await t.test('the redirecting page leads anywhere it is told to, with the status asked for', async () => {
    const probe = 'mailto:someone@example.test?subject=hi&attach=/etc/passwd';
    const cases = [
      [`/redirect?to=${encodeURIComponent(probe)}`, 302, probe],
      ['/redirect?to=tel%3A%2B15551234&status=301', 301, 'tel:+15551234'],
      ['/redirect?to=sms%3A%2B1555&status=307', 307, 'sms:+1555'],
      ['/redirect/?to=%2Fterms&status=303', 303, '/terms'],
      ['/redirect?to=http%3A%2F%2F127.0.0.1%3A1%2Fx&status=308', 308, 'http://127.0.0.1:1/x'],
    ];
    for (const [path, status, location] of cases) {
      const r = await request(emu.base, 'GET', path);
      assert.strictEqual(r.status, status, path);
      assert.strictEqual(r.headers.location, location, path);
      assert.match(r.headers['content-type'], /^text\/html/, path);
    }
    // Without an address, or with a status that is no redirect, it refuses.
    for (const path of ['/redirect', '/redirect?to=', '/redirect?to=%2Fterms&status=200', '/redirect?to=%2Fterms&status=x']) {
      const r = await request(emu.base, 'GET', path);
      assert.strictEqual(r.status, 400, path);
      assert.strictEqual(r.headers.location, undefined, path);
    }
    assert.strictEqual((await request(emu.base, 'POST', '/redirect?to=%2Fterms')).status, 405);
  });
});
