'use strict';
// The outside search services the media search screen talks to, played with our own small
// pictures and GIFs:
//
//   GET /seekra/json.aspx?Sources=image|video&Query=..&Image.Count=N&Image.Offset=K (Video.* likewise)
//        the web image and video search proxy: {"SearchResponse": {"Image"|"Video": {Total, Offset, Results}}}
//   GET /seekra/osjson.aspx?query=..      typed suggestions: [query, [completions]]
//   GET /giphy/v1/gifs/search?q=..&api_key=..&limit=N&offset=K
//        the GIF search: {"data": [...], "pagination": {"total_count", "count", "offset"}}
//   GET /search-media/img/<name>-<w>x<h>.png      a generated picture of w x h pixels
//   GET /search-media/gif/<name>-<w>x<h>.gif      a generated animated GIF (4 frames) of w x h pixels
//
// A query holding "nothing" finds no results. The totals are settings ("web_search_total",
// "gif_search_total"); faults come from the control interface like every other path.

const { sendJSON, sendBytes, solidPNG, colourForText } = require('./http-util');

const MAX_SIDE = 400;

function slug(text) {
  return String(text).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40) || 'q';
}

function hsl(text, shift) {
  const [r, g, b] = colourForText(text + shift);
  return [r, g, b];
}

// An animated GIF of `frames` frames, each a different colour with a moving bar, coded with a
// 16-colour table and LZW literals only (a clear code every 12 codes keeps the width at 5 bits).
function animatedGIF(width, height, name, frames = 4) {
  const palette = [];
  for (let i = 0; i < 16; i++) palette.push(...hsl(name, i));
  const out = [];
  const push16 = (v) => out.push(v & 0xff, (v >> 8) & 0xff);
  out.push(...Buffer.from('GIF89a'));
  push16(width); push16(height);
  out.push(0xf3, 0, 0); // global table of 16 colours
  out.push(...palette);
  out.push(0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0'), 0x03, 0x01, 0x00, 0x00, 0x00);
  for (let f = 0; f < frames; f++) {
    out.push(0x21, 0xf9, 0x04, 0x00, 10, 0, 0, 0); // 0.1 s a frame
    out.push(0x2c); push16(0); push16(0); push16(width); push16(height); out.push(0);
    out.push(4); // minimum code size
    const codes = [16];
    let run = 0;
    const bar = Math.floor((f / frames) * width);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const inBar = x >= bar && x < bar + Math.max(2, Math.floor(width / 6));
        codes.push(inBar ? 15 : (f * 3 + Math.floor(y * 4 / height)) % 12);
        if (++run === 12) { codes.push(16); run = 0; }
      }
    }
    codes.push(17);
    const bytes = [];
    let acc = 0, bits = 0;
    for (const c of codes) {
      acc |= c << bits; bits += 5;
      while (bits >= 8) { bytes.push(acc & 0xff); acc >>= 8; bits -= 8; }
    }
    if (bits > 0) bytes.push(acc & 0xff);
    for (let i = 0; i < bytes.length; i += 255) {
      const chunk = bytes.slice(i, i + 255);
      out.push(chunk.length, ...chunk);
    }
    out.push(0);
  }
  out.push(0x3b);
  return Buffer.from(out);
}

class Search {
  constructor(state, baseURL) {
    this.state = state;
    this.baseURL = baseURL;
  }

  settings() {
    const s = this.state.settings;
    return {
      webTotal: s.web_search_total !== undefined ? s.web_search_total : 120,
      gifTotal: s.gif_search_total !== undefined ? s.gif_search_total : 150,
    };
  }

  webSearch(res, params) {
    const sources = String(params.get('Sources') || 'image');
    const video = sources === 'video';
    const kind = video ? 'Video' : 'Image';
    const query = String(params.get('Query') || '');
    const count = Math.max(0, Math.min(100, parseInt(params.get(`${kind}.Count`), 10) || 0));
    const offset = Math.max(0, parseInt(params.get(`${kind}.Offset`), 10) || 0);
    const total = /nothing/i.test(query) ? 0 : this.settings().webTotal;
    const name = slug(query);
    const base = this.baseURL();
    const results = [];
    for (let i = offset; i < Math.min(total, offset + count); i++) {
      const w = 160 + (i % 4) * 40, h = 120 + (i % 3) * 40;
      if (video) {
        // Every seventh video lives on a host the client does not show.
        const host = i % 7 === 6 ? 'video.SEEKRA.test' : `www.videos-${i % 3}.test`;
        results.push({
          Title: `${query.replace(/'/g, '')} video ${i + 1}`,
          PlayUrl: `http://${host}/watch/${name}-${i}`,
          RunTime: i % 5 === 0 ? 0 : 15000 * (i % 5) + 5000,
          StaticThumbnail: { Url: `${base}/search-media/img/${name}-v${i}-${w}x${h}.png` },
        });
      } else {
        results.push({
          Title: `${query.replace(/'/g, '')} picture ${i + 1}`,
          MediaUrl: `${base}/search-media/img/${name}-${i}-${w * 2}x${h * 2}.png`,
          Url: `http://www.pages-${i % 5}.test/${name}/${i}`,
          Thumbnail: { Url: `${base}/search-media/img/${name}-${i}-${w}x${h}.png` },
        });
      }
    }
    const answer = { SearchResponse: { Query: { SearchTerms: query } } };
    answer.SearchResponse[kind] = { Total: total, Offset: offset, Results: results };
    sendJSON(res, 200, answer);
  }

  suggestions(res, params) {
    const query = String(params.get('query') || '');
    const completions = query ? [query.toUpperCase(), `${query} videos`, `${query}s`, `${query} pictures`] : [];
    sendJSON(res, 200, [query, completions], { 'Content-Type': 'application/x-suggestions+json' });
  }

  gifRecord(name, i) {
    const base = this.baseURL();
    const w = 200, h = 100 + (i % 5) * 40;
    const small = (side) => Math.max(8, Math.round(side / 4));
    return {
      type: 'gif',
      id: `${name}-${i}`,
      url: `http://gifs.test/gifs/${name}-${i}`,
      source: i % 2 === 0 ? `http://www.source-${i % 3}.test/${name}/${i}` : undefined,
      images: {
        original: { url: `${base}/search-media/gif/${name}-${i}-${small(w) * 2}x${small(h) * 2}.gif`, width: String(w * 2), height: String(h * 2), size: String(40000 + i * 100), frames: '4' },
        fixed_width_downsampled: { url: `${base}/search-media/gif/${name}-${i}-${small(w)}x${small(h)}.gif`, width: String(w), height: String(h) },
        fixed_width_still: { url: `${base}/search-media/img/${name}-${i}-${w}x${h}.png`, width: String(w), height: String(h) },
      },
    };
  }

  gifSearch(res, params) {
    if (!params.get('api_key')) return sendJSON(res, 403, { message: 'No API key found in request.' });
    const query = String(params.get('q') || '');
    const limit = Math.max(0, Math.min(100, parseInt(params.get('limit'), 10) || 25));
    const offset = Math.max(0, parseInt(params.get('offset'), 10) || 0);
    const total = /nothing/i.test(query) ? 0 : this.settings().gifTotal;
    const name = slug(query);
    const data = [];
    for (let i = offset; i < Math.min(total, offset + limit); i++) data.push(this.gifRecord(name, i));
    sendJSON(res, 200, { data, pagination: { total_count: total, count: data.length, offset }, meta: { status: 200, msg: 'OK' } });
  }

  picture(res, name, kind) {
    const m = /^([a-z0-9-]+)-(\d+)x(\d+)\.(png|gif)$/.exec(name);
    if (!m || m[4] !== kind) return sendJSON(res, 404, { error: 'no such picture' });
    const w = Math.min(MAX_SIDE, Math.max(1, parseInt(m[2], 10)));
    const h = Math.min(MAX_SIDE, Math.max(1, parseInt(m[3], 10)));
    if (kind === 'gif') return sendBytes(res, 200, 'image/gif', animatedGIF(w, h, m[1]));
    return sendBytes(res, 200, 'image/png', solidPNG(w, h, colourForText(m[1])));
  }
}

// Answers the routes above; false when the path is none of them.
function handleSearchRoute(search, req, res, pathname, url) {
  if (req.method !== 'GET') return false;
  let m;
  if (pathname === '/seekra/json.aspx') { search.webSearch(res, url.searchParams); return true; }
  if (pathname === '/seekra/osjson.aspx') { search.suggestions(res, url.searchParams); return true; }
  if (pathname === '/giphy/v1/gifs/search') { search.gifSearch(res, url.searchParams); return true; }
  if ((m = /^\/search-media\/(img|gif)\/([^/]+)$/.exec(pathname))) {
    search.picture(res, m[2], m[1] === 'img' ? 'png' : 'gif');
    return true;
  }
  return false;
}

module.exports = { Search, handleSearchRoute, animatedGIF };
