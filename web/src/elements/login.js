// The login form of the device (its "user_authorization_login" button and
// the user name, e-mail and password inputs beside it) gets a status line: the
// form's "text_error" when a login fails, and the user once logged in. The
// token of a good login reaches only the connection that logged in; the page
// keeps it as a cookie, which every later connection (a WebSocket handshake,
// an upload) presents for the settings that need a login.

import { h, icon, whenParsed } from './base.js';
import { liveData } from '../protocol/LiveData.js';
import { tokenClaims, tokenLive } from '../protocol/token.js';

const USER_KEY = 'qva_user';

function rememberUser(name) {
  try {
    globalThis.localStorage?.setItem(USER_KEY, name);
  } catch {
    // A page without storage shows no name.
  }
}

function rememberedUser() {
  try {
    return globalThis.localStorage?.getItem(USER_KEY) ?? '';
  } catch {
    return '';
  }
}

// Adds the status line under one login form; `base` is the path of the
// login node ("/admin/authorization").
function mountForm(button, base) {
  const status = h('div', { class: 'x-login-status', role: 'status', 'aria-live': 'polite' });
  const error = h('div', { class: 'bp5-callout bp5-intent-danger x-login-error', hidden: true });
  const user = h('div', { class: 'bp5-callout bp5-intent-success x-login-user', hidden: true });
  status.append(error, user);
  (button.closest('fieldset') ?? button.parentElement).append(status);

  const client = liveData();
  const show = (token) => {
    const live = tokenLive(token);
    user.hidden = !live;
    if (!live) return;
    const name = rememberedUser() || `user ${tokenClaims(token).id}`;
    user.replaceChildren(icon('user'), h('span', { class: 'x-login-name', text: ` Logged in as ${name}` }));
  };
  client.watch(`${base}/text_error/value`, (samples) => {
    const text = String(samples[samples.length - 1].value ?? '');
    error.textContent = text;
    error.hidden = !text;
  });
  client.watch(`${base}/token/value`, (samples) => {
    const token = String(samples[samples.length - 1].value ?? '');
    if (!token) return;
    if (token !== client.token) {
      // A login of this page: the user is the one typed into the form.
      const form = button.closest('fieldset') ?? document;
      const typed = ['user_name', 'email'].map((name) => form.querySelector(`x-input[path$="/${name}"] input`)?.value ?? '').find((text) => text);
      if (typed) rememberUser(typed);
    }
    client.useToken(token);
    show(token);
  });
  show(client.token);
}

// Every login form of the page, once the page is parsed.
export function mountLogins() {
  whenParsed(() => {
    for (const button of document.querySelectorAll('x-button[path$="/user_authorization_login"]')) {
      const base = button.getAttribute('path').replace(/\/user_authorization_login$/, '');
      mountForm(button, base);
    }
  });
}
