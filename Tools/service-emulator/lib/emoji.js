'use strict';
// The emoji-pack service: the catalogue of packs and the sprite sheets it points to.
//
//   GET /powerup-service/powerups                   {"powerups": [catalogue item...]}
//   GET /emoji/<pack id>/keyboard.xhdpi.80x80.png    the emoji sheet of a pack
//   GET /emoji/<pack id>/icon.xhdpi.80x80.png        the icon sheet (normal cell, then highlighted)
//
// A sheet is a vertical strip of square cells, drawn here (no artwork): cell i of a pack is filled
// with cellColour(pack, i, kind), its top-left quarter is white and its bottom-right quarter is
// transparent, so a client that cuts the strip can be checked pixel by pixel and for orientation.
// Rows left over below the last whole cell (`extra_rows`) are magenta.

const { sendJSON, sendBytes, makePNG } = require('./http-util');

// pixel(x, y) -> [r, g, b, a]; an 8-bit RGBA PNG.
function makeRGBAPNG(width, height, pixel) {
  return makePNG(width, height, pixel, { alpha: true });
}

// The fill of cell `index` of a pack's sheet; kind is "keyboard" or "icon".
function cellColour(packId, index, kind) {
  const pack = parseInt(packId, 10) || 0;
  return [(index * 37 + 30) % 256, (pack * 50 + 20) % 256, kind === 'icon' ? 200 : 90];
}

function sheetPNG(packId, kind, cells, side, extraRows) {
  const height = cells * side + extraRows;
  return makeRGBAPNG(side, height, (x, y) => {
    const index = Math.floor(y / side);
    if (index >= cells) return [255, 0, 255, 255];
    const cy = y - index * side;
    const quarter = side / 4;
    if (x < quarter && cy < quarter) return [255, 255, 255, 255];
    if (x >= side - quarter && cy >= side - quarter) return [0, 0, 0, 0];
    return cellColour(packId, index, kind).concat([255]);
  });
}

// The packs the emulator starts with.
function defaultPacks() {
  return [
    {
      id: 'powerup-12', pack_id: 12, name: 'Trail Friends', updated_at: 1700000000, cells: 25, icon_cells: 2,
      transliterations: Array.from({ length: 25 }, (_, i) => `trail friend ${i + 1}`),
    },
    {
      id: 'powerup-7', pack_id: 7, name: 'Tiny Shapes', updated_at: 1700000100, cells: 6, icon_cells: 2,
      extra_rows: 30, transliterations: ['circle', 'square', 'triangle', 'star'],
    },
  ];
}

class EmojiPacks {
  constructor(baseURL) {
    this.baseURL = baseURL;
    this.reset();
  }

  reset() {
    this.packs = defaultPacks();
    this.extraItems = [{ id: 'sticker-1', type: 'sticker', name: 'Not an emoji pack', updated_at: 1700000000, meta: { pack_id: 99 } }];
  }

  // Control: {"packs": [...], "extra_items": [...]} replaces the packs and the other catalogue
  // items; {} restores the defaults. A pack: {"id", "pack_id", "name", "updated_at", "cells",
  // "icon_cells", "cell_size" (pixels, default 80), "extra_rows", "icon_extra_rows",
  // "transliterations", "keyboard_copies" (descriptors of the emoji sheet, default 1)}.
  configure(body) {
    if (body.packs === undefined && body.extra_items === undefined) this.reset();
    if (Array.isArray(body.packs)) this.packs = body.packs;
    if (Array.isArray(body.extra_items)) this.extraItems = body.extra_items;
    return { ok: true, powerups: this.catalogue() };
  }

  packById(packId) {
    return this.packs.find((p) => String(p.pack_id) === String(packId));
  }

  sheetURL(pack, kind) {
    return `${this.baseURL()}/emoji/${pack.pack_id}/${kind}.xhdpi.80x80.png`;
  }

  catalogue() {
    const items = this.packs.map((p) => {
      const copies = Math.max(1, parseInt(p.keyboard_copies || 1, 10));
      const keyboard = [];
      for (let i = 0; i < copies; i++) {
        const url = this.sheetURL(p, 'keyboard') + (i === 0 ? '' : `?copy=${i}`);
        keyboard.push({ density: 320, x: 80, y: 80, image_url: url });
      }
      // A lower density is listed too; the client uses only the 320 one.
      keyboard.unshift({ density: 160, x: 40, y: 40, image_url: `${this.baseURL()}/emoji/${p.pack_id}/keyboard.mdpi.40x40.png` });
      const meta = {
        pack_id: p.pack_id,
        icon: [{ density: 320, x: 80, y: 80, image_url: this.sheetURL(p, 'icon') }],
        keyboard,
      };
      if (p.transliterations) meta.transliterations = p.transliterations;
      return { id: p.id, type: 'emoji', name: p.name, updated_at: p.updated_at, meta };
    });
    return items.concat(this.extraItems);
  }

  serveCatalogue(res) {
    return sendJSON(res, 200, { meta: { code: 200, errors: [] }, powerups: this.catalogue() });
  }

  serveSheet(res, packId, kind) {
    const pack = this.packById(packId);
    if (!pack) return sendJSON(res, 404, { error: 'no such pack' });
    const side = Math.max(1, Math.min(512, parseInt(pack.cell_size || 80, 10)));
    if (kind === 'icon') {
      const cells = Math.max(0, parseInt(pack.icon_cells === undefined ? 2 : pack.icon_cells, 10));
      return sendBytes(res, 200, 'image/png', sheetPNG(packId, 'icon', cells, side, parseInt(pack.icon_extra_rows || 0, 10)));
    }
    const cells = Math.max(0, parseInt(pack.cells || 0, 10));
    return sendBytes(res, 200, 'image/png', sheetPNG(packId, 'keyboard', cells, side, parseInt(pack.extra_rows || 0, 10)));
  }
}

// The routes of the emoji-pack service and the pack-image storage host; true when answered.
function handleEmojiRoute(emoji, req, res, pathname) {
  if (req.method !== 'GET') return false;
  if (pathname === '/powerup-service/powerups') {
    emoji.serveCatalogue(res);
    return true;
  }
  const m = /^\/emoji\/([0-9]+)\/(keyboard|icon)\.xhdpi\.80x80\.png$/.exec(pathname);
  if (m) {
    emoji.serveSheet(res, m[1], m[2]);
    return true;
  }
  return false;
}

module.exports = { EmojiPacks, handleEmojiRoute, makeRGBAPNG, cellColour, sheetPNG };
