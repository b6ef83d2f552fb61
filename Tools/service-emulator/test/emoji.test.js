'use strict';
const test = require('node:test');
const assert = require('node:assert');
const zlib = require('zlib');
const { start, request, DEMO_TOKEN } = require('../test-support/helpers');
const { cellColour } = require('../lib/emoji');

// Reads back the RGBA PNGs the emulator draws (one IDAT, filter 0 on every row).
function readPNG(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])));
  let o = 8;
  let width = 0, height = 0, colourType = -1;
  const idat = [];
  while (o < bytes.length) {
    const len = bytes.readUInt32BE(o);
    const type = bytes.toString('ascii', o + 4, o + 8);
    const data = bytes.subarray(o + 8, o + 8 + len);
    if (type === 'IHDR') { width = data.readUInt32BE(0); height = data.readUInt32BE(4); colourType = data[9]; }
    if (type === 'IDAT') idat.push(data);
    o += 12 + len;
  }
  assert.strictEqual(colourType, 6);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const pixel = (x, y) => {
    const at = y * (width * 4 + 1) + 1 + x * 4;
    return [raw[at], raw[at + 1], raw[at + 2], raw[at + 3]];
  };
  return { width, height, pixel };
}

test('emoji-pack service', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());

  await t.test('the catalogue lists the emoji packs with density-320 sheets and keeps other items', async () => {
    const r = await request(emu.base, 'GET', '/powerup-service/powerups?app_id=test', { token: DEMO_TOKEN });
    assert.strictEqual(r.status, 200);
    const items = r.json.powerups;
    const emoji = items.filter((i) => i.type === 'emoji');
    assert.deepStrictEqual(emoji.map((i) => i.meta.pack_id), [12, 7]);
    assert.ok(items.some((i) => i.type !== 'emoji'));
    for (const item of emoji) {
      assert.ok(item.id && item.updated_at && item.name);
      const icon = item.meta.icon.filter((d) => d.density === 320);
      const keyboard = item.meta.keyboard.filter((d) => d.density === 320);
      assert.strictEqual(icon.length, 1);
      assert.strictEqual(keyboard.length, 1);
      assert.ok(keyboard[0].image_url.startsWith(emu.base));
      assert.ok(keyboard[0].image_url.endsWith(`/emoji/${item.meta.pack_id}/keyboard.xhdpi.80x80.png`));
    }
    const seen = await request(emu.base, 'GET', '/_control/requests?path=/powerup-service/powerups');
    assert.strictEqual(seen.json.requests[0].token, DEMO_TOKEN);
    assert.strictEqual(seen.json.requests[0].app_id, 'test');
  });

  await t.test('a sheet is a strip of square cells drawn from the pack, the remainder rows below', async () => {
    const r = await request(emu.base, 'GET', '/emoji/7/keyboard.xhdpi.80x80.png');
    assert.strictEqual(r.status, 200);
    assert.strictEqual(r.headers['content-type'], 'image/png');
    const png = readPNG(r.body);
    assert.strictEqual(png.width, 80);
    assert.strictEqual(png.height, 6 * 80 + 30);
    for (let i = 0; i < 6; i++) {
      assert.deepStrictEqual(png.pixel(40, i * 80 + 40), cellColour('7', i, 'keyboard').concat([255]));
      assert.deepStrictEqual(png.pixel(5, i * 80 + 5), [255, 255, 255, 255]);
      assert.strictEqual(png.pixel(75, i * 80 + 75)[3], 0);
    }
    assert.deepStrictEqual(png.pixel(40, 6 * 80 + 10), [255, 0, 255, 255]);
    const icon = readPNG((await request(emu.base, 'GET', '/emoji/7/icon.xhdpi.80x80.png')).body);
    assert.strictEqual(icon.height, 160);
    assert.deepStrictEqual(icon.pixel(40, 120), cellColour('7', 1, 'icon').concat([255]));
    assert.strictEqual((await request(emu.base, 'GET', '/emoji/999/keyboard.xhdpi.80x80.png')).status, 404);
  });

  await t.test('the packs can be replaced for a test and come back on reset', async () => {
    const set = await request(emu.base, 'POST', '/_control/emoji-packs', {
      json: { packs: [{ id: 'p3', pack_id: 3, name: 'Three', updated_at: 5, cells: 2, icon_cells: 1, keyboard_copies: 2 }], extra_items: [] },
    });
    assert.strictEqual(set.status, 200);
    const items = (await request(emu.base, 'GET', '/powerup-service/powerups')).json.powerups;
    assert.strictEqual(items.length, 1);
    const urls = items[0].meta.keyboard.filter((d) => d.density === 320).map((d) => d.image_url);
    assert.strictEqual(urls.length, 2);
    assert.notStrictEqual(urls[0], urls[1]);
    assert.strictEqual(readPNG((await request(emu.base, 'GET', '/emoji/3/icon.xhdpi.80x80.png')).body).height, 80);
    await request(emu.base, 'POST', '/_control/reset', { json: {} });
    const back = (await request(emu.base, 'GET', '/powerup-service/powerups')).json.powerups;
    assert.deepStrictEqual(back.filter((i) => i.type === 'emoji').map((i) => i.meta.pack_id), [12, 7]);
  });

  await t.test('faults apply to the catalogue like any other path', async () => {
    await request(emu.base, 'POST', '/_control/fail', { json: { count: 1, status: 503, path: '/powerup-service/powerups' } });
    assert.strictEqual((await request(emu.base, 'GET', '/powerup-service/powerups')).status, 503);
    assert.strictEqual((await request(emu.base, 'GET', '/powerup-service/powerups')).status, 200);
  });
});
