'use strict';
const test = require('node:test');
const assert = require('node:assert');
const http = require('http');
const { start, request, multipart, DEMO_TOKEN } = require('../test-support/helpers');

test('media services', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());

  await t.test('an uploaded photo is served under its address and every size variant', async () => {
    const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(2000, 7), Buffer.from([0xff, 0xd9])]);
    const mp = multipart('file', 'photo1797620000.123456.jpg', 'image/jpeg', jpeg);
    const r = await request(emu.base, 'POST', '/image-service/images', {
      token: DEMO_TOKEN, raw: mp.body, headers: { 'Content-Type': mp.contentType },
    });
    assert.strictEqual(r.status, 201);
    const url = r.json.payload.url;
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/image-store\/[0-9a-f]+$/);
    for (const suffix of ['', '.large', '.preview', '.avatar']) {
      const img = await request(url + suffix, 'GET', url + suffix);
      assert.strictEqual(img.status, 200);
      assert.strictEqual(img.headers['content-type'], 'image/jpeg');
      assert.ok(img.body.equals(jpeg));
    }
    const bad = await request(emu.base, 'POST', '/image-service/images', { token: DEMO_TOKEN, json: {} });
    assert.strictEqual(bad.status, 400);
    const avatar = await request(emu.base, 'GET', '/image-store/avatar-1002.avatar');
    assert.strictEqual(avatar.headers['content-type'], 'image/png');
  });

  await t.test('a transcoding answers 202 for the configured number of polls, then the addresses', async () => {
    await request(emu.base, 'POST', '/_control/settings', { json: { transcode_polls: 3 } });
    const video = Buffer.alloc(5000, 3);
    const mp = multipart('file', 'video1797620000.000000.mov', 'video/quicktime', video);
    const r = await request(emu.base, 'POST', '/video-service/transcode', {
      token: DEMO_TOKEN, raw: mp.body, headers: { 'Content-Type': mp.contentType, 'X-Conversation-Id': '2001' },
    });
    assert.strictEqual(r.status, 201);
    const statusURL = r.json.status_url;
    const statuses = [];
    let last;
    for (let i = 0; i < 5; i++) {
      last = await request(statusURL, 'GET', statusURL, { token: DEMO_TOKEN });
      statuses.push(last.status);
    }
    assert.deepStrictEqual(statuses, [202, 202, 202, 200, 200]);
    assert.match(last.json.url, /\/video-store\/[0-9a-f]+\.mp4$/);
    const file = await request(last.json.url, 'GET', last.json.url);
    assert.ok(file.body.equals(video));
    const thumb = await request(last.json.thumbnail_url, 'GET', last.json.thumbnail_url);
    assert.strictEqual(thumb.headers['content-type'], 'image/png');
    const seen = await request(emu.base, 'GET', '/_control/requests?path=/video-service/transcode');
    assert.strictEqual(seen.json.requests[0].headers['x-conversation-id'], '2001');
    assert.strictEqual(seen.json.requests[0].body.files[0].size, 5000);
  });
});

test('fixture images name the emulator itself', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const page = await request(emu.base, 'GET', '/v3/groups/2001/messages', { token: DEMO_TOKEN });
  const photo = page.json.response.messages.find((m) => m.picture_url);
  assert.strictEqual(photo.picture_url, `${emu.base}/image-store/photo-ridge-view`);
  assert.deepStrictEqual(photo.attachments, [{ type: 'image', url: photo.picture_url }]);
  const img = await request(emu.base, 'GET', '/image-store/photo-ridge-view.large');
  assert.strictEqual(img.headers['content-type'], 'image/png');
});

// Reads an answer whole or until its connection closes, without failing on a cut.
function readUntilClosed(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', () => {});
      res.on('close', () => resolve({ status: res.statusCode, length: res.headers['content-length'], body: Buffer.concat(chunks), complete: res.complete }));
    });
    req.on('error', reject);
  });
}

test('fixture videos and answers cut off halfway', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const video = Buffer.from(Array.from({ length: 4000 }, (_, i) => i % 251));

  const stored = await request(emu.base, 'POST', '/_control/video', { json: { data: video.toString('base64') } });
  assert.strictEqual(stored.status, 200);
  assert.match(stored.json.url, /^http:\/\/127\.0\.0\.1:\d+\/video-store\/[A-Za-z0-9]+\.mp4$/);
  const whole = await readUntilClosed(stored.json.url);
  assert.strictEqual(whole.status, 200);
  assert.ok(whole.complete);
  assert.ok(whole.body.equals(video));
  const empty = await request(emu.base, 'POST', '/_control/video', { json: {} });
  assert.strictEqual(empty.status, 400);

  await request(emu.base, 'POST', '/_control/cut', { json: { count: 1, path: '/video-store/' } });
  const cut = await readUntilClosed(stored.json.url);
  assert.strictEqual(cut.status, 200);
  assert.strictEqual(cut.length, String(video.length), 'the head promises the whole body');
  assert.strictEqual(cut.complete, false);
  assert.ok(cut.body.equals(video.subarray(0, video.length / 2)));
  // One use only: the next answer is whole again.
  const again = await readUntilClosed(stored.json.url);
  assert.ok(again.complete && again.body.equals(video));
});
