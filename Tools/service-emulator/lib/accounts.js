'use strict';
// The account road of a signed-out client: the e-mail and Facebook look-ups that start a sign-up
// (a "registration"), the sign-up form's update, the PIN sent to a phone number, its confirmation
// or skipping, the call-me request, the registration polls that answer a token once the phone is
// verified, and password resets. A registration is verified by a confirming PIN or by a text
// message quoting its long PIN ("confirm (<long pin>)"), which tests deliver through the control
// interface; with the setting "texts_verify_after_polls" above 0 the text counts as arrived after
// that many polls, so a person trying the demo in the window gets through.

const crypto = require('crypto');
const { nowSeconds } = require('./state');

const SYSTEM_NUMBER = '+1 5555550199';

function str(v) {
  if (v === undefined || v === null) return null;
  return String(v);
}

function nested(params, key) {
  return params[key] && typeof params[key] === 'object' && !Array.isArray(params[key]) ? params[key] : {};
}

function looksLikeEmail(s) {
  return typeof s === 'string' && /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(s);
}

// A number the service accepts: a "+", a calling code, a blank, then at least 7 digits.
function viablePhone(s) {
  if (typeof s !== 'string') return false;
  const m = /^\+(\d{1,4}) ([\d\s()-]+)$/.exec(s.trim());
  return !!m && m[2].replace(/\D/g, '').length >= 7;
}

class Accounts {
  constructor(state) {
    this.state = state;
    this.reset();
  }

  reset() {
    this.registrations = new Map();  // id -> registration
    this.textsSent = [];             // PINs the service texted: { to, body, at }
    this.calls = [];                 // call-me requests: { to, pin, at }
    this.resets = [];                // password-reset mails: { email, at }
    this.verifications = new Map();  // long pin -> signed-in user's phone verification { id, user_id }
  }

  // A signed-in user's phone verification: a long PIN to quote in a text to the service's number.
  startPhoneVerification(user) {
    const verification = { id: this.state.nextId(), long_pin: crypto.randomBytes(4).toString('hex'), user_id: user.id };
    this.verifications.set(verification.long_pin, verification);
    return { id: verification.id, long_pin: verification.long_pin, system_phone_number: SYSTEM_NUMBER };
  }

  settings() {
    return Object.assign({ pin: '1234', texts_verify_after_polls: 0 }, this.state.settings);
  }

  // The Facebook user the client's Facebook session stands for (the setting "facebook_profile").
  facebookProfile() {
    return Object.assign({ id: '100001001', name: 'Demo User', email: 'demo@huxlo.test' }, this.state.settings.facebook_profile || {});
  }

  create(fields) {
    const id = this.state.nextId();
    const reg = {
      id,
      long_pin: crypto.randomBytes(4).toString('hex'),
      email: fields.email || null,
      name: fields.name || null,
      avatar_url: fields.avatar_url || null,
      facebook_id: fields.facebook_id || null,
      facebook_access_token: fields.facebook_access_token || null,
      device_id: fields.device_id || null,
      password: null,
      phone_number: null,
      pin: null,
      verified: false,
      polls: 0,
      user_id: null,
    };
    this.registrations.set(id, reg);
    return reg;
  }

  json(reg) {
    const out = { id: reg.id, long_pin: reg.long_pin, email: reg.email, system_number: SYSTEM_NUMBER };
    if (reg.name) out.name = reg.name;
    if (reg.avatar_url) out.avatar_url = reg.avatar_url;
    if (reg.phone_number) out.phone_number = reg.phone_number;
    return out;
  }

  find(id, longPin) {
    const reg = this.registrations.get(String(id));
    return reg && reg.long_pin === String(longPin) ? reg : null;
  }

  // The account a finished registration becomes (made once), signed in with a fresh token.
  signIn(reg, { verified }) {
    const state = this.state;
    let user = reg.user_id ? state.users.get(reg.user_id) : null;
    if (!user) {
      user = state.ensureUser({ name: reg.name || 'New User', email: reg.email, phone_number: reg.phone_number });
      user.password = reg.password;
      user.avatar = reg.avatar_url;
      if (reg.avatar_url) user.avatar_url = reg.avatar_url;
      const code = reg.phone_number && /^\+(\d+)/.exec(reg.phone_number);
      user.country_code = code ? code[1] : null;
      user.verified = verified;
      if (reg.facebook_id) {
        user.facebook_id = reg.facebook_id;
        user.facebook_access_token = reg.facebook_access_token;
      }
      reg.user_id = user.id;
    }
    if (!user.token) {
      user.token = state.newToken();
      state.tokens.set(user.token, user.id);
    }
    return { access_token: user.token, user: state.profileJSON(user), registration: this.json(reg) };
  }

  // A text message that reached the service's number: "confirm (<long pin>)" verifies the
  // registration with that long PIN, "confirm [<long pin>]" a signed-in user's phone verification.
  receiveText(body) {
    const m = /^\s*confirm\s*[([]\s*([^)\]\s]+)\s*[)\]]\s*$/i.exec(String(body || ''));
    if (!m) return { matched: false };
    const verification = this.verifications.get(m[1]);
    if (verification) {
      const user = this.state.users.get(verification.user_id);
      if (user) user.verified = true;
      return { matched: true, user_id: verification.user_id };
    }
    for (const reg of this.registrations.values()) {
      if (reg.long_pin === m[1]) {
        reg.verified = true;
        return { matched: true, registration_id: reg.id };
      }
    }
    return { matched: false };
  }
}

function addAccountRoutes(route, state, accounts, ok, fail) {
  const existingUserWithEmail = (email) => [...state.users.values()].find((u) => u.email && email && u.email.toLowerCase() === email.toLowerCase());

  route('POST', /^registrations\/email_create$/, ({ params }) => {
    const fields = nested(params, 'registration');
    const email = str(fields.email);
    if (!looksLikeEmail(email)) return fail(422, 'Please enter a valid e-mail address');
    if (existingUserWithEmail(email)) return fail(409, 'An account exists for this address');
    const reg = accounts.create({ email, device_id: str(fields.device_id) });
    return ok({ registration: accounts.json(reg) }, 201);
  });

  route('POST', /^registrations\/facebook_create$/, ({ params }) => {
    const fields = nested(params, 'registration');
    const token = str(fields.facebook_access_token);
    const known = token && state.facebookTokens && state.facebookTokens.get(token);
    if (!known) return fail(401, 'The Facebook session is not valid');
    const profile = accounts.facebookProfile();
    const linked = [...state.users.values()].find((u) => u.facebook_id && u.facebook_id === String(profile.id));
    if (linked) {
      if (!linked.token) { linked.token = state.newToken(); state.tokens.set(linked.token, linked.id); }
      return ok({ access_token: linked.token, user: state.profileJSON(linked) });
    }
    if (existingUserWithEmail(profile.email)) return fail(409, 'An account exists for this person');
    const reg = accounts.create({
      email: profile.email, name: profile.name, facebook_id: String(profile.id), facebook_access_token: token,
      avatar_url: `${state.baseURL}/image-store/facebook-${profile.id}`, device_id: str(fields.device_id),
    });
    return ok({ registration: accounts.json(reg) }, 201);
  });

  route('GET', /^registrations\/([^/]+)\/([^/]+)$/, ({ match }) => {
    const reg = accounts.find(match[1], match[2]);
    if (!reg) return fail(404, 'Registration not found');
    reg.polls += 1;
    const after = parseInt(accounts.settings().texts_verify_after_polls, 10) || 0;
    if (!reg.verified && after > 0 && reg.polls >= after) reg.verified = true;
    if (!reg.verified || !reg.password) return ok({ registration: accounts.json(reg) });
    return ok(accounts.signIn(reg, { verified: true }));
  });

  route('POST', /^registrations\/([^/]+)\/([^/]+)\/send_pin$/, ({ match, params }) => {
    const reg = accounts.find(match[1], match[2]);
    if (!reg) return fail(404, 'Registration not found');
    const phone = str(nested(params, 'registration').phone_number);
    if (!viablePhone(phone)) return fail(400, 'That does not look like a phone number');
    const digits = phone.replace(/\D/g, '');
    const owner = [...state.users.values()].find((u) => u.phone_number && u.phone_number.replace(/\D/g, '') === digits && u.id !== reg.user_id);
    if (owner) return fail(400, 'That number belongs to another account');
    reg.phone_number = phone.trim();
    reg.pin = String(accounts.settings().pin);
    accounts.textsSent.push({ to: reg.phone_number, body: `Your Huxlo PIN is ${reg.pin}`, at: nowSeconds() });
    return ok({ registration: accounts.json(reg) });
  });

  route('POST', /^registrations\/([^/]+)\/([^/]+)\/confirm$/, ({ match, params }) => {
    const reg = accounts.find(match[1], match[2]);
    if (!reg) return fail(404, 'Registration not found');
    if (!reg.pin) return fail(422, 'No PIN was sent yet');
    if (str(nested(params, 'registration').pin) !== reg.pin) return fail(422, 'That PIN is not right');
    reg.verified = true;
    return ok(accounts.signIn(reg, { verified: true }));
  });

  route('POST', /^registrations\/([^/]+)\/([^/]+)\/skip_pin$/, ({ match }) => {
    const reg = accounts.find(match[1], match[2]);
    if (!reg) return fail(404, 'Registration not found');
    if (!reg.phone_number) return fail(422, 'A phone number is needed first');
    if (reg.phone_number.startsWith('+1 ')) return fail(403, 'Numbers in this region must be confirmed');
    return ok(accounts.signIn(reg, { verified: false }));
  });

  route('POST', /^registrations\/([^/]+)\/([^/]+)$/, ({ match, params }) => {
    const reg = accounts.find(match[1], match[2]);
    if (!reg) return fail(404, 'Registration not found');
    const fields = nested(params, 'registration');
    const name = str(fields.name), password = str(fields.password);
    if (!name || !name.trim().includes(' ')) return fail(422, 'Please enter your full name');
    if (!password || password.length < 6) return fail(422, 'The password needs at least 6 characters');
    reg.name = name.trim();
    reg.password = password;
    if (fields.avatar_url !== undefined) reg.avatar_url = str(fields.avatar_url);
    return ok({ registration: accounts.json(reg) });
  });

  route('POST', /^pin_callback_request$/, ({ params }) => {
    const phone = str(params.phone_number);
    const reg = [...accounts.registrations.values()].find((r) => r.phone_number && r.phone_number === (phone || '').trim());
    if (!reg) return fail(404, 'No PIN was sent to that number');
    accounts.calls.push({ to: reg.phone_number, pin: reg.pin, at: nowSeconds() });
    return ok({});
  });

  route('POST', /^email_password_resets$/, ({ params }) => {
    const email = str(params.email);
    if (!existingUserWithEmail(email)) return fail(404, 'No account uses that address');
    accounts.resets.push({ email, at: nowSeconds() });
    return ok({}, 202);
  });
}

// The account paths a signed-out client calls (no session token).
function isAccountPublicPath(rest) {
  return /^registrations\//.test(rest) || rest === 'pin_callback_request' || rest === 'email_password_resets';
}

module.exports = { Accounts, addAccountRoutes, isAccountPublicPath, SYSTEM_NUMBER };
