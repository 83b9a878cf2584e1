import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LiveData } from '../../src/protocol/LiveData.js';
import { tokenClaims, tokenLive } from '../../src/protocol/token.js';

const part = (object) => Buffer.from(JSON.stringify(object)).toString('base64url');
const tokenFor = (claims) => `${part({ alg: 'RS256', typ: 'JWT' })}.${part(claims)}.c2ln`;

test('a token reads as its claims and counts only until its expiry', () => {
  const now = Date.UTC(2026, 0, 1);
  const token = tokenFor({ id: 7, iat: now / 1000, exp: now / 1000 + 600 });
  assert.deepEqual(tokenClaims(token), { id: 7, iat: now / 1000, exp: now / 1000 + 600 });
  assert.equal(tokenLive(token, now), true);
  assert.equal(tokenLive(token, now + 601000), false);
  assert.equal(tokenLive(tokenFor({ id: 7 }), now), false, 'no expiry');
  for (const bad of ['', 'a', 'a.!!!.c', undefined]) assert.equal(tokenClaims(bad), null, String(bad));
});

test('the token of a login becomes the cookie and the MessagePack connection presents it anew', () => {
  const sockets = [];
  class FakeSocket {
    constructor(url, protocol) {
      Object.assign(this, { url, protocol, readyState: 0 });
      sockets.push(this);
    }
    send() {}
    close() {
      this.readyState = 3;
      this.onclose?.();
    }
  }
  const timers = { setTimeout: (fn) => (fn(), 0), clearTimeout() {} };
  const saved = globalThis.document;
  globalThis.document = { cookie: 'theme=dark' };
  try {
    const live = new LiveData({ url: 'ws://device/', protocol: 'mpack', WebSocketImpl: FakeSocket, timers: { setTimeout: () => 0, clearTimeout() {} } });
    assert.equal(live.token, '');
    live.start();
    assert.deepEqual(sockets.map((s) => s.protocol), ['json', 'mpack']);
    live.timers = timers;
    const exp = Math.floor(Date.now() / 1000) + 3600;
    const token = tokenFor({ id: 7, exp });
    live.useToken(token);
    assert.match(globalThis.document.cookie, new RegExp(`^qva_token=${token.replace(/\./g, '\\.')}; path=/; max-age=(3599|3600); SameSite=Strict$`));
    assert.equal(sockets[1].readyState, 3);
    assert.deepEqual(sockets.map((s) => s.protocol), ['json', 'mpack', 'mpack'], 'a new MessagePack connection');
    // The same token again changes nothing.
    live.useToken(token);
    assert.equal(sockets.length, 3);
    // A page loaded later starts with the cookie's token.
    globalThis.document = { cookie: `theme=dark; qva_token=${token}` };
    assert.equal(new LiveData({ url: 'ws://device/', WebSocketImpl: FakeSocket }).token, token);
  } finally {
    globalThis.document = saved;
  }
});
