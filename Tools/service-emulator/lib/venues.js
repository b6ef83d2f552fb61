'use strict';
// The venue search ("/v2/venues/search?v=&ll=lat,lng[&query=]&client_id=&client_secret="): fixture
// venues near the demo's place, nearest first, each with its distance in metres from "ll"; a
// query keeps the venues whose name contains it (any case). Missing or malformed credentials are a
// 400, as the real service answers them.
const { sendJSON } = require('./http-util');

const VENUES = [
  { id: 'v-blue-cafe', name: 'Blue Cafe', location: { address: '12 Harbour Street', lat: 51.50740, lng: -0.12780 } },
  { id: 'v-green-park', name: 'Green Park', location: { address: 'Piccadilly', lat: 51.50680, lng: -0.14290 } },
  { id: 'v-old-mill', name: 'The Old Mill Bakery', location: { address: '3 Mill Lane', lat: 51.51020, lng: -0.13010 } },
  { id: 'v-river-books', name: 'River Books', location: { address: '88 Bank Side', lat: 51.50550, lng: -0.12400 } },
  { id: 'v-station', name: 'Central Station', location: { lat: 51.50310, lng: -0.11320 } },
  { id: 'v-equator', name: 'Equator Marker', location: { address: 'Null Island', lat: 0, lng: 9.5 } },
  { id: 'v-nowhere', name: 'Pop-up Market' },
];

const CREDENTIAL = /^[A-Z0-9]{48}$/;

function metres(lat1, lng1, lat2, lng2) {
  const r = Math.PI / 180;
  const a = Math.sin((lat2 - lat1) * r / 2) ** 2 +
    Math.cos(lat1 * r) * Math.cos(lat2 * r) * Math.sin((lng2 - lng1) * r / 2) ** 2;
  return Math.round(2 * 6371000 * Math.asin(Math.min(1, Math.sqrt(a))));
}

function handleVenueRoute(req, res, pathname, url) {
  if (pathname !== '/v2/venues/search') return false;
  if (req.method !== 'GET') return sendJSON(res, 405, { meta: { code: 405 } }), true;
  const p = url.searchParams;
  if (!CREDENTIAL.test(p.get('client_id') || '') || !CREDENTIAL.test(p.get('client_secret') || '')) {
    return sendJSON(res, 400, { meta: { code: 400, errorType: 'invalid_auth' }, response: {} }), true;
  }
  const ll = /^(-?\d+(?:\.\d+)?),(-?\d+(?:\.\d+)?)$/.exec(p.get('ll') || '');
  if (!ll || !p.get('v')) return sendJSON(res, 400, { meta: { code: 400, errorType: 'param_error' }, response: {} }), true;
  const lat = parseFloat(ll[1]);
  const lng = parseFloat(ll[2]);
  const query = (p.get('query') || '').toLowerCase();
  const venues = VENUES
    .filter((v) => !query || v.name.toLowerCase().includes(query))
    .map((v) => {
      const out = JSON.parse(JSON.stringify(v));
      if (out.location && typeof out.location.lat === 'number') out.distance = metres(lat, lng, out.location.lat, out.location.lng);
      return out;
    })
    .sort((a, b) => (a.distance === undefined ? Infinity : a.distance) - (b.distance === undefined ? Infinity : b.distance));
  return sendJSON(res, 200, { meta: { code: 200 }, response: { venues } }), true;
}

module.exports = { handleVenueRoute, VENUES };
