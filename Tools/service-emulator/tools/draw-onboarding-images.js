#!/usr/bin/env node
'use strict';
// Draws the pictures of the tutorial and what's-new screens, our own drawings at scale 2: the
// deck's three panels (conversation list, chat, group tray) as flat mock-ups, phones of three
// sizes, the welcome logo, a cloud, the blue background and three slides of the media search.
//
//   node Tools/service-emulator/tools/draw-onboarding-images.js Resources/Images

const fs = require('fs');
const path = require('path');
const { makeRGBAPNG } = require('../lib/emoji');

const S = 2;
const out = process.argv[2];
if (!out) {
  process.stderr.write('usage: draw-onboarding-images.js <folder>\n');
  process.exit(2);
}

// A picture from a list of shapes in points: rects {r: [x, y, w, h], c: [r, g, b, a]}, round
// rects with "rad", circles {o: [cx, cy, radius]}; later shapes paint over earlier ones.
function draw(name, w, h, shapes, ground = [0, 0, 0, 0]) {
  const png = makeRGBAPNG(w * S, h * S, (px, py) => {
    const x = (px + 0.5) / S, y = (py + 0.5) / S;
    let colour = ground;
    for (const s of shapes) {
      let inside = false;
      if (s.r) {
        const [rx, ry, rw, rh] = s.r;
        inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
        if (inside && s.rad) {
          const cx = Math.min(Math.max(x, rx + s.rad), rx + rw - s.rad);
          const cy = Math.min(Math.max(y, ry + s.rad), ry + rh - s.rad);
          inside = (x - cx) ** 2 + (y - cy) ** 2 <= s.rad * s.rad;
        }
      } else if (s.o) {
        const [cx, cy, rad] = s.o;
        inside = (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad;
      } else if (s.g) {
        // a vertical gradient over the whole picture
        const t = y / h;
        colour = s.g[0].map((v, i) => Math.round(v + (s.g[1][i] - v) * t));
        continue;
      }
      if (inside) colour = s.c;
    }
    return colour;
  });
  fs.writeFileSync(path.join(out, `${name}@2x.png`), png);
}

const W = 150, H = 240;
const white = [255, 255, 255, 255], paper = [243, 243, 240, 255], grey = [200, 199, 194, 255];
const dark = [60, 60, 64, 255], blue = [39, 163, 240, 255], green = [136, 202, 0, 255];
const rows = (x, y, n, wide, colour) => {
  const list = [];
  for (let i = 0; i < n; i++) {
    list.push({ o: [x + 10, y + i * 30 + 10, 8], c: grey });
    list.push({ r: [x + 24, y + i * 30 + 4, wide, 5], c: colour });
    list.push({ r: [x + 24, y + i * 30 + 13, wide * 0.6, 4], c: grey });
  }
  return list;
};

draw('leftTray', W, H, [{ r: [0, 0, W, H], c: dark }, { r: [0, 0, W, 24], c: [40, 40, 44, 255] }, ...rows(8, 34, 6, 80, white)]);
draw('rightTray', W, H, [{ r: [0, 0, W, H], c: dark }, { r: [0, 0, W, 24], c: [40, 40, 44, 255] },
  { r: [40, 32, 70, 70], c: grey, rad: 8 }, ...rows(8, 112, 4, 80, white)]);
draw('center', W, H, [{ r: [0, 0, W, H], c: paper }, { r: [0, 0, W, 24], c: blue },
  { r: [10, 36, 90, 22], c: white, rad: 8 }, { r: [50, 66, 90, 22], c: [206, 236, 160, 255], rad: 8 },
  { r: [10, 96, 70, 22], c: white, rad: 8 }, { r: [40, 126, 100, 40], c: [206, 236, 160, 255], rad: 8 },
  { r: [0, H - 28, W, 28], c: white }, { r: [8, H - 22, 104, 16], c: paper, rad: 6 }, { r: [118, H - 22, 24, 16], c: green, rad: 6 }]);
const phone = (x, w, h) => [{ r: [x, 150 - h, w, h], c: [30, 30, 34, 255], rad: 8 }, { r: [x + 4, 150 - h + 12, w - 8, h - 24], c: paper },
  { r: [x + 4, 150 - h + 12, w - 8, 10], c: blue }];
draw('workOnEveryPhone', 220, 150, [...phone(0, 56, 100), ...phone(70, 64, 120), ...phone(148, 72, 146)]);
draw('newWelcomeLogo', 120, 120, [{ o: [60, 60, 58], c: white }, { o: [60, 60, 48], c: blue },
  { r: [30, 38, 60, 36], c: white, rad: 10 }, { r: [40, 70, 14, 14], c: white }]);
draw('wumbleCloud', 300, 180, [{ o: [90, 110, 60], c: white }, { o: [160, 80, 70], c: white }, { o: [225, 115, 55], c: white },
  { r: [60, 110, 190, 60], c: white }]);
draw('welcomeBackground', 320, 568, [{ g: [[34, 162, 238, 255], [23, 111, 163, 255]] }]);
const slide = (accent) => [{ r: [0, 0, 220, 220], c: white, rad: 12 }, { r: [10, 10, 200, 26], c: paper, rad: 8 },
  { r: [18, 18, 60, 10], c: grey }, { r: [10, 46, 96, 76], c: accent, rad: 6 }, { r: [114, 46, 96, 76], c: grey, rad: 6 },
  { r: [10, 130, 96, 76], c: grey, rad: 6 }, { r: [114, 130, 96, 76], c: accent, rad: 6 }];
draw('upgradeSlide1', 220, 220, slide([255, 170, 60, 255]));
draw('upgradeSlide2', 220, 220, slide([39, 163, 240, 255]));
draw('upgradeSlide3', 220, 220, slide(green.slice(0, 3).concat([255])));
