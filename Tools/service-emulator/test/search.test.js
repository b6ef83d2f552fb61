'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { start, request } = require('../test-support/helpers');

test('media search services', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());

  await t.test('the web search proxy pages images and videos by offset and count', async () => {
    const r = await request(emu.base, 'GET', "/seekra/json.aspx?Sources=image&Query=%27cats%27&Image.Count=48&Image.Offset=96");
    assert.strictEqual(r.status, 200);
    const image = r.json.SearchResponse.Image;
    assert.strictEqual(image.Total, 120);
    assert.strictEqual(image.Offset, 96);
    assert.strictEqual(image.Results.length, 24);
    assert.match(image.Results[0].MediaUrl, /\/search-media\/img\/cats-96-\d+x\d+\.png$/);
    assert.ok(image.Results[0].Thumbnail.Url && image.Results[0].Url);

    const v = await request(emu.base, 'GET', '/seekra/json.aspx?Sources=video&Query=cats&Video.Count=10&Video.Offset=0');
    const video = v.json.SearchResponse.Video;
    assert.strictEqual(video.Results.length, 10);
    assert.ok(video.Results.some((x) => /SEEKRA/.test(x.PlayUrl)));
    assert.ok(video.Results.every((x) => x.StaticThumbnail.Url && typeof x.RunTime === 'number'));

    const none = await request(emu.base, 'GET', '/seekra/json.aspx?Sources=image&Query=nothing&Image.Count=48&Image.Offset=0');
    assert.strictEqual(none.json.SearchResponse.Image.Total, 0);
    await request(emu.base, 'POST', '/_control/settings', { json: { web_search_total: 20 } });
    const small = await request(emu.base, 'GET', '/seekra/json.aspx?Sources=image&Query=x&Image.Count=48&Image.Offset=0');
    assert.strictEqual(small.json.SearchResponse.Image.Results.length, 20);
  });

  await t.test('suggestions answer the query and its completions', async () => {
    const r = await request(emu.base, 'GET', '/seekra/osjson.aspx?query=cat');
    assert.deepStrictEqual(r.json, ['cat', ['CAT', 'cat videos', 'cats', 'cat pictures']]);
  });

  await t.test('the GIF search needs a key, pages by limit and offset and counts the total', async () => {
    const no = await request(emu.base, 'GET', '/giphy/v1/gifs/search?q=cats&limit=50&offset=0');
    assert.strictEqual(no.status, 403);
    const r = await request(emu.base, 'GET', '/giphy/v1/gifs/search?q=cats&api_key=k&limit=50&offset=100');
    assert.strictEqual(r.json.pagination.total_count, 150);
    assert.strictEqual(r.json.data.length, 50);
    const g = r.json.data[0];
    assert.strictEqual(g.id, 'cats-100');
    assert.ok(g.images.original.size && g.images.original.frames && g.images.fixed_width_downsampled.height);
    await request(emu.base, 'POST', '/_control/settings', { json: { gif_search_total: 3 } });
    const few = await request(emu.base, 'GET', '/giphy/v1/gifs/search?q=cats&api_key=k&limit=50&offset=0');
    assert.strictEqual(few.json.data.length, 3);
  });

  await t.test('the pictures and GIFs are our own, of the size their names give', async () => {
    const png = await request(emu.base, 'GET', '/search-media/img/cats-1-40x30.png');
    assert.strictEqual(png.headers['content-type'], 'image/png');
    assert.strictEqual(png.body.readUInt32BE(16), 40);
    assert.strictEqual(png.body.readUInt32BE(20), 30);
    const gif = await request(emu.base, 'GET', '/search-media/gif/cats-1-50x25.gif');
    assert.strictEqual(gif.headers['content-type'], 'image/gif');
    assert.strictEqual(gif.body.slice(0, 6).toString(), 'GIF89a');
    assert.strictEqual(gif.body.readUInt16LE(6), 50);
    assert.strictEqual(gif.body.readUInt16LE(8), 25);
    assert.strictEqual(gif.body.filter((b, i) => b === 0x2c && gif.body[i - 1] === 0 && gif.body[i - 8] === 0x21).length >= 4, true);
    const bad = await request(emu.base, 'GET', '/search-media/gif/../x.gif');
    assert.strictEqual(bad.status, 404);
  });

  await t.test('faults reach these paths like any other', async () => {
    await request(emu.base, 'POST', '/_control/fail', { json: { count: 1, status: 500, path: 'gifs/search' } });
    const r = await request(emu.base, 'GET', '/giphy/v1/gifs/search?q=cats&api_key=k&limit=50&offset=0');
    assert.strictEqual(r.status, 500);
  });
});
