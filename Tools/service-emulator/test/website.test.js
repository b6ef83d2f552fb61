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
});
