'use strict';
// The social networks the client reaches outside the service: Twitter's OAuth 1.0a endpoints
// (a request token, and the access token by xAuth with a user name and password, each signed
// with HMAC-SHA1 and checked here) and Facebook's Graph "me/feed" posting. Answers come from
// fixture accounts in the settings; nothing a client sends as a password is ever recorded.

const crypto = require('crypto');
const { sendJSON } = require('./http-util');

const DEFAULT_TWITTER = {
  consumer_key: 'HuxloEmulatorConsumer1',
  consumer_secret: 'HuxloEmulatorConsumerSecret0000000000000001',
  accounts: [{ username: 'demohuxlo', password: 'twitter-pass', user_id: '5550001', screen_name: 'DemoHuxlo' }],
};

function oauthEncode(text) {
  return encodeURIComponent(String(text)).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

// The "OAuth k="v", ..." header as a map (values decoded); null when it is not one.
function parseAuthorization(header) {
  const text = String(header || '');
  if (!text.startsWith('OAuth ')) return null;
  const out = {};
  const re = /([A-Za-z0-9_%.~-]+)="([^"]*)"/g;
  let m;
  while ((m = re.exec(text.slice(6))) !== null) {
    try { out[decodeURIComponent(m[1])] = decodeURIComponent(m[2]); } catch (e) { return null; }
  }
  return out;
}

// RFC 5849 signature base string over the URL's query, the form body and the oauth parameters.
function baseString(method, url, pairs) {
  const base = `${url.protocol}//${url.host.toLowerCase()}${url.pathname}`;
  const encoded = pairs.filter(([k]) => k !== 'oauth_signature').map(([k, v]) => [oauthEncode(k), oauthEncode(v)]);
  encoded.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  const normalised = encoded.map(([k, v]) => `${k}=${v}`).join('&');
  return `${method.toUpperCase()}&${oauthEncode(base)}&${oauthEncode(normalised)}`;
}

function sign(text, consumerSecret, tokenSecret) {
  return crypto.createHmac('sha1', `${oauthEncode(consumerSecret)}&${oauthEncode(tokenSecret || '')}`).update(text).digest('base64');
}

function formPairs(body) {
  if (!body || !body.bytes || body.bytes.length === 0) return [];
  return [...new URLSearchParams(body.bytes.toString('utf8'))];
}

function twitterSettings(state) {
  return Object.assign({}, DEFAULT_TWITTER, state.settings.twitter || {});
}

function sendForm(res, status, fields) {
  const text = new URLSearchParams(fields).toString();
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function twitterError(res, status, code, message) {
  return sendJSON(res, status, { errors: [{ code, message }] });
}

function handleTwitter(state, req, res, pathname, url, body) {
  if (!state.twitterTokens) state.twitterTokens = new Map();
  if (!state.twitterLog) state.twitterLog = [];
  const conf = twitterSettings(state);
  if (req.method !== 'POST') return twitterError(res, 404, 34, 'Sorry, that page does not exist');
  const oauth = parseAuthorization(req.headers.authorization);
  if (!oauth || oauth.oauth_signature_method !== 'HMAC-SHA1' || oauth.oauth_version !== '1.0' || !oauth.oauth_nonce ||
      !oauth.oauth_timestamp) {
    return twitterError(res, 400, 215, 'Bad Authentication data.');
  }
  if (oauth.oauth_consumer_key !== conf.consumer_key) return twitterError(res, 401, 32, 'Could not authenticate you.');
  const form = formPairs(body);
  const fields = Object.fromEntries(form);
  const token = oauth.oauth_token ? state.twitterTokens.get(oauth.oauth_token) : null;
  if (oauth.oauth_token && !token) return twitterError(res, 401, 89, 'Invalid or expired token.');
  const selfURL = new URL(pathname + url.search, `http://${req.headers.host}`);
  const pairs = [...selfURL.searchParams, ...form, ...Object.entries(oauth)];
  const expected = sign(baseString(req.method, selfURL, pairs), conf.consumer_secret, token ? token.secret : '');
  const signatureOK = expected === oauth.oauth_signature;
  state.twitterLog.push({ path: pathname, signature_ok: signatureOK, mode: fields.x_auth_mode || null, username: fields.x_auth_username || null });
  if (!signatureOK) return twitterError(res, 401, 32, 'Could not authenticate you.');

  const issue = (kind, extra) => {
    const value = `${kind}-${state.nextId()}-${crypto.randomBytes(6).toString('hex')}`;
    const secret = crypto.randomBytes(16).toString('hex');
    state.twitterTokens.set(value, Object.assign({ kind, secret }, extra));
    return { value, secret };
  };
  if (pathname === '/twitter/oauth/request_token') {
    const t = issue('request', { verifier: crypto.randomBytes(4).toString('hex') });
    return sendForm(res, 200, { oauth_token: t.value, oauth_token_secret: t.secret, oauth_callback_confirmed: 'true' });
  }
  if (pathname === '/twitter/oauth/access_token') {
    let account = null;
    if (fields.x_auth_mode === 'client_auth') {
      account = conf.accounts.find((a) => a.username === fields.x_auth_username && a.password === fields.x_auth_password);
    } else if (token && token.kind === 'request' && oauth.oauth_verifier === token.verifier) {
      account = conf.accounts[0];
      state.twitterTokens.delete(oauth.oauth_token);
    }
    if (!account) return twitterError(res, 401, 32, 'Could not authenticate you.');
    const t = issue('access', { user_id: account.user_id });
    return sendForm(res, 200, { oauth_token: t.value, oauth_token_secret: t.secret, user_id: account.user_id, screen_name: account.screen_name });
  }
  return twitterError(res, 404, 34, 'Sorry, that page does not exist');
}

// POST "me/feed" with the session's token ("Authorization: Bearer" or "access_token") and the
// "message" form field; the setting "facebook_feed" = "fail" refuses the post.
function handleFacebookFeed(state, req, res, url, body) {
  if (!state.facebookPosts) state.facebookPosts = [];
  const fields = Object.fromEntries(formPairs(body));
  const auth = String(req.headers.authorization || '');
  const token = auth.startsWith('Bearer ') ? auth.slice(7) : (fields.access_token || url.searchParams.get('access_token'));
  const known = token && state.facebookTokens && state.facebookTokens.get(token);
  if (!known || known.expiresAt * 1000 < Date.now()) return sendJSON(res, 401, { error: { message: 'Invalid OAuth access token', code: 190 } });
  if (state.settings.facebook_feed === 'fail') return sendJSON(res, 500, { error: { message: 'An unexpected error has occurred', code: 2 } });
  if (fields.message === undefined) return sendJSON(res, 400, { error: { message: 'The message is missing', code: 100 } });
  const id = `100001001_${state.nextId()}`;
  state.facebookPosts.push({ id, message: fields.message, audience: known.audience || null });
  return sendJSON(res, 200, { id });
}

module.exports = { handleTwitter, handleFacebookFeed, baseString, sign, oauthEncode, parseAuthorization, DEFAULT_TWITTER };
