'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { start, request } = require('../test-support/helpers');

const ID = 'A'.repeat(48);
const SECRET = 'B1'.repeat(24);

test('venue search', async (t) => {
  const emu = await start();
  t.after(() => emu.stop());
  const search = (query) => request(emu.base, 'GET', `/v2/venues/search?v=20140707&ll=51.507400,-0.127800${query}`);

  await t.test('nearby venues come nearest first with their distances', async () => {
    const r = await search(`&client_id=${ID}&client_secret=${SECRET}`);
    assert.strictEqual(r.status, 200);
    const venues = r.json.response.venues;
    assert.ok(venues.length >= 5);
    assert.strictEqual(venues[0].name, 'Blue Cafe');
    assert.strictEqual(venues[0].distance, 0);
    const distances = venues.filter((v) => v.distance !== undefined).map((v) => v.distance);
    assert.deepStrictEqual(distances, [...distances].sort((a, b) => a - b));
    assert.ok(venues.some((v) => v.location === undefined), 'a venue without a location is served too');
  });

  await t.test('a query keeps the names that contain it, in any case', async () => {
    const r = await search(`&query=CAFE&client_id=${ID}&client_secret=${SECRET}`);
    assert.deepStrictEqual(r.json.response.venues.map((v) => v.name), ['Blue Cafe']);
  });

  await t.test('missing or malformed credentials are refused', async () => {
    assert.strictEqual((await search('')).status, 400);
    assert.strictEqual((await search(`&client_id=short&client_secret=${SECRET}`)).status, 400);
  });
});
