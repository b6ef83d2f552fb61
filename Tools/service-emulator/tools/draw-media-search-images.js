#!/usr/bin/env node
'use strict';
// Draws the two small badges of the media search headers, our own drawings: "seekraPowered"
// (a magnifier beside three bars, at scale 2) and the animated "animatedGiphyPowered" GIF (a bar
// that sweeps across four frames).
//
//   node Tools/service-emulator/tools/draw-media-search-images.js Resources/Images

const fs = require('fs');
const path = require('path');
const { makeRGBAPNG } = require('../lib/emoji');
const { animatedGIF } = require('../lib/search');

const out = process.argv[2];
if (!out) {
  process.stderr.write('usage: draw-media-search-images.js <folder>\n');
  process.exit(2);
}

const S = 2, W = 60, H = 20;
const blue = [39, 163, 240, 255];
const png = makeRGBAPNG(W * S, H * S, (px, py) => {
  const x = (px + 0.5) / S, y = (py + 0.5) / S;
  const d = Math.hypot(x - 9, y - 9);
  if (d >= 4.5 && d <= 6.5) return blue;                                   // the glass
  if (x >= 13 && x <= 18 && Math.abs((y - 13) - (x - 13)) <= 1.2) return blue; // the handle
  for (let i = 0; i < 3; i++) {
    const top = 5 + i * 4;
    if (x >= 24 && x <= 56 - i * 8 && y >= top && y <= top + 2) return [94, 154, 29, 255];
  }
  return [0, 0, 0, 0];
});
fs.writeFileSync(path.join(out, 'seekraPowered@2x.png'), png);
fs.writeFileSync(path.join(out, 'animatedGiphyPowered.gif'), animatedGIF(80, 20, 'powered'));
