'use strict';
// The link-info service ("/link-info/info?url=", "/link-info/tweet?url=") and the video-information
// lookup ("/vimeo/api/v2/video/<id>.json"), answering from our own fixtures: a page's title and
// favicon, a tweet's author and text, a video's title and thumbnail. Unknown links answer as the
// real services do: a page without content has a null title, an unknown tweet or video is a 404.
const { sendJSON, sendBytes, solidPNG } = require('./http-util');

const PAGES = {
  'https://example.com/page': { title: 'Example page', favicon: '/link-info/favicon/example.png' },
  'https://example.com/no-icon': { title: 'A page without an icon', favicon: null },
  'https://example.com/empty': { title: null, favicon: null },
  'https://www.youtube.com/watch?v=abc': { title: 'A video of a cat', thumbnail_url: '/link-info/thumb/abc.png' },
  // The other linked-video sites the client looks up here (the short YouTube form, Vine and
  // WorldStarHipHop), so that the demo shows each kind of preview.
  'https://youtu.be/abc': { title: 'A video of a cat', thumbnail_url: '/link-info/thumb/abc.png' },
  'https://vine.co/v/demo1': { title: 'Six seconds of waves', thumbnail_url: '/link-info/thumb/vine-demo1.png' },
  'http://www.worldstarhiphop.com/videos/video.php?v=wshh1': {
    title: 'A street dance', thumbnail_url: '/link-info/thumb/wshh1.png',
  },
};

const HUXLO_TWEET = {
  profile_image_url: '/link-info/favicon/huxlo.png', name: 'Huxlo', screen_name: 'huxlo',
  created_at: 1700000000, text: 'Group messaging for everyone: https://example.com/page or call 650-253-0000',
};

// A tweet link with "/status/" or the older "/statuses/" (the client previews both).
const TWEETS = {
  'https://twitter.com/huxlo/status/1': HUXLO_TWEET,
  'https://twitter.com/huxlo/statuses/1': HUXLO_TWEET,
};

const VIMEO = { '1234': [{ title: 'A short film', thumbnail_medium: '/link-info/thumb/vimeo-1234.png' }], '5678': [] };

function absolute(base, value) {
  return typeof value === 'string' && value.startsWith('/') ? base + value : value;
}

function withAbsolute(base, answer) {
  const out = {};
  for (const [k, v] of Object.entries(answer)) out[k] = absolute(base, v);
  return out;
}

// Answers a request of these services, or returns false when the path is not one of theirs.
function handleLinkInfoRoute(req, res, pathname, url, base) {
  if (req.method !== 'GET') return false;
  let m;
  if (pathname === '/link-info/info') {
    const link = url.searchParams.get('url') || '';
    const page = PAGES[link];
    if (!page) return sendJSON(res, 200, { title: null, favicon: null }), true;
    return sendJSON(res, 200, withAbsolute(base, page)), true;
  }
  if (pathname === '/link-info/tweet') {
    const tweet = TWEETS[url.searchParams.get('url') || ''];
    if (!tweet) return sendJSON(res, 404, { error: 'no such tweet' }), true;
    return sendJSON(res, 200, withAbsolute(base, tweet)), true;
  }
  if ((m = /^\/link-info\/(favicon|thumb)\/([A-Za-z0-9_-]+)\.png$/.exec(pathname))) {
    const side = m[1] === 'favicon' ? 28 : 160;
    const shade = [...m[2]].reduce((a, c) => (a * 31 + c.charCodeAt(0)) % 200, 7);
    return sendBytes(res, 200, 'image/png', solidPNG(side, m[1] === 'favicon' ? side : 120, [40 + shade, 120, 200])), true;
  }
  if ((m = /^\/vimeo\/api\/v2\/video\/([0-9]+)\.json$/.exec(pathname))) {
    const answer = VIMEO[m[1]];
    if (!answer) return sendJSON(res, 404, { error: 'not found' }), true;
    return sendJSON(res, 200, answer.map((e) => withAbsolute(base, e))), true;
  }
  return false;
}

module.exports = { handleLinkInfoRoute, PAGES, TWEETS };
