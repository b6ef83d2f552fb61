'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { start, request } = require('../test-support/helpers');

test('link-info and video-information services', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());

  await t.test('a known page answers its title and an absolute favicon that serves a PNG', async () => {
    const r = await request(emu.base, 'GET', '/link-info/info?url=' + encodeURIComponent('https://example.com/page'));
    assert.strictEqual(r.status, 200);
    assert.strictEqual(r.json.title, 'Example page');
    assert.match(r.json.favicon, /^http:\/\/127\.0\.0\.1:\d+\/link-info\/favicon\/example\.png$/);
    const icon = await request(r.json.favicon, 'GET', r.json.favicon);
    assert.strictEqual(icon.headers['content-type'], 'image/png');
  });

  await t.test('an unknown page has a null title; an unknown tweet or video is a 404', async () => {
    const page = await request(emu.base, 'GET', '/link-info/info?url=' + encodeURIComponent('https://nowhere.invalid/x?a=1&b=2'));
    assert.deepStrictEqual(page.json, { title: null, favicon: null });
    const tweet = await request(emu.base, 'GET', '/link-info/tweet?url=' + encodeURIComponent('https://twitter.com/x/status/9'));
    assert.strictEqual(tweet.status, 404);
    const video = await request(emu.base, 'GET', '/vimeo/api/v2/video/999.json');
    assert.strictEqual(video.status, 404);
  });

  await t.test('a tweet and the video lookups answer their fixtures', async () => {
    const tweet = await request(emu.base, 'GET', '/link-info/tweet?url=' + encodeURIComponent('https://twitter.com/huxlo/status/1'));
    assert.strictEqual(tweet.json.screen_name, 'huxlo');
    assert.strictEqual(typeof tweet.json.created_at, 'number');
    const yt = await request(emu.base, 'GET', '/link-info/info?url=' + encodeURIComponent('https://www.youtube.com/watch?v=abc'));
    assert.strictEqual(yt.json.title, 'A video of a cat');
    assert.match(yt.json.thumbnail_url, /\/link-info\/thumb\/abc\.png$/);
    const vimeo = await request(emu.base, 'GET', '/vimeo/api/v2/video/1234.json');
    assert.strictEqual(vimeo.json[0].title, 'A short film');
    const empty = await request(emu.base, 'GET', '/vimeo/api/v2/video/5678.json');
    assert.deepStrictEqual(empty.json, []);
  });

  await t.test('every linked-video site the client looks up here, and the older tweet links', async () => {
    for (const [link, title] of [
      ['https://youtu.be/abc', 'A video of a cat'],
      ['https://vine.co/v/demo1', 'Six seconds of waves'],
      ['http://www.worldstarhiphop.com/videos/video.php?v=wshh1', 'A street dance'],
    ]) {
      const r = await request(emu.base, 'GET', '/link-info/info?url=' + encodeURIComponent(link));
      assert.strictEqual(r.status, 200, link);
      assert.strictEqual(r.json.title, title, link);
      const thumb = await request(r.json.thumbnail_url, 'GET', r.json.thumbnail_url);
      assert.strictEqual(thumb.headers['content-type'], 'image/png', link);
    }
    const tweet = await request(emu.base, 'GET', '/link-info/tweet?url=' + encodeURIComponent('https://twitter.com/huxlo/statuses/1'));
    assert.strictEqual(tweet.status, 200);
    assert.strictEqual(tweet.json.name, 'Huxlo');
  });
});
