'use strict';
// The product's web site as the client opens it in its web view: the terms of service, the
// privacy policy, the help page and the phone verification help, each a small HTML page of its
// own. Paths end with or without a slash; anything else on the site falls through to the caller.
// "/redirect?to=<address>[&status=<3xx>]" answers a redirect to any address at all (302 unless
// another redirect status is asked for), as a hostile or careless page may: tests use it to see
// what the web view does with a page that leads somewhere by itself.
const { sendBytes } = require('./http-util');

const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

function redirect(res, searchParams) {
  const to = searchParams.get('to');
  const asked = searchParams.has('status') ? Number(searchParams.get('status')) : 302;
  if (!to || !REDIRECT_STATUSES.has(asked)) {
    sendBytes(res, 400, 'text/plain; charset=utf-8', Buffer.from('redirect needs "to" and a 3xx status\n'));
    return;
  }
  const body = Buffer.from('<!DOCTYPE html><html><head><title>Moved</title></head><body>Moved</body></html>\n');
  res.writeHead(asked, { Location: to, 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': body.length });
  res.end(body);
}

function page(title, paragraphs) {
  const body = paragraphs.map((p) => `<p>${p}</p>`).join('\n');
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>${title}</title>
<meta name="viewport" content="width=device-width">
<style>
body { font-family: sans-serif; margin: 16px; color: #333; background: #fff; }
h1 { font-size: 22px; color: #27a3f0; }
p { font-size: 15px; line-height: 1.4; }
</style></head>
<body><h1>${title}</h1>
${body}
</body></html>
`;
}

const PAGES = {
  terms: page('Terms of Service', [
    'These terms cover your use of Huxlo, the group messaging service.',
    'You keep the rights to what you post. You give Huxlo the right to deliver it to the people in your groups.',
    'Do not use Huxlo to send spam, to harass anyone or to break the law. We may close accounts that do.',
    'The service is provided as it is. We work to keep it running but cannot promise it never stops.',
  ]),
  privacy: page('Privacy Policy', [
    'Huxlo keeps the messages, photos and contacts you share so that your groups can see them.',
    'Your phone number and e-mail address are used to find your friends and to sign you in. We do not sell them.',
    'You can delete your account at any time; your messages are removed from our servers when you do.',
  ]),
  help: page('Huxlo Help', [
    'Start a group from the conversation list with the Start Group button, then add people by name, phone number or e-mail.',
    'People without the app get the group\'s messages as text messages and can answer them.',
    'Mute a group from its details screen when you want fewer alerts, or set sleep hours in Settings.',
  ]),
  phone_verification_support: page('Verifying your phone', [
    'We send a text message with a PIN to the number you entered. Type that PIN into the app to verify the number.',
    'If no text arrives within a few minutes, check the number and ask for a new PIN.',
  ]),
};

function handleWebSiteRoute(req, res, pathname, url) {
  const name = pathname.replace(/^\/+/, '').replace(/\/+$/, '');
  const isRedirect = name === 'redirect';
  if (!isRedirect && !Object.prototype.hasOwnProperty.call(PAGES, name)) return false;
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { Allow: 'GET, HEAD' });
    res.end();
    return true;
  }
  if (isRedirect) {
    redirect(res, url ? url.searchParams : new URLSearchParams());
    return true;
  }
  sendBytes(res, 200, 'text/html; charset=utf-8', Buffer.from(PAGES[name]));
  return true;
}

module.exports = { handleWebSiteRoute };
