#!/usr/bin/env node
'use strict';
// Draws the icon sheet of the emoji keyboard's recent tab, our own drawing: a clock face in two
// square cells of 80 pixels (40 points at scale 2), grey for the normal tab icon and blue for the
// highlighted one, on a transparent ground.
//
//   node Tools/service-emulator/tools/draw-recent-emoji-sprite.js Resources/Images/recentEmojiSprite@2x.png

const fs = require('fs');
const { makeRGBAPNG } = require('../lib/emoji');

const SIDE = 80;
const COLOURS = [[140, 140, 145], [39, 163, 240]];

function clockCoverage(x, y) {
  const cx = SIDE / 2, cy = SIDE / 2;
  const dx = x + 0.5 - cx, dy = y + 0.5 - cy;
  const r = Math.sqrt(dx * dx + dy * dy);
  if (r >= 28 && r <= 34) return 1;                       // the rim
  if (Math.abs(dx) <= 2.5 && dy <= 0 && dy >= -22) return 1; // the minute hand, to twelve
  if (Math.abs(dy) <= 2.5 && dx >= 0 && dx <= 16) return 1;  // the hour hand, to three
  return 0;
}

const out = process.argv[2];
if (!out) {
  process.stderr.write('usage: draw-recent-emoji-sprite.js <output.png>\n');
  process.exit(2);
}
const png = makeRGBAPNG(SIDE, SIDE * 2, (x, y) => {
  const cell = Math.floor(y / SIDE);
  const [r, g, b] = COLOURS[cell];
  return clockCoverage(x, y - cell * SIDE) ? [r, g, b, 255] : [0, 0, 0, 0];
});
fs.writeFileSync(out, png);
