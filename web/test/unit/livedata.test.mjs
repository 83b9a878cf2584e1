import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decode, encode } from '@msgpack/msgpack';
import { LiveData } from '../../src/protocol/LiveData.js';

// Timers that run only when the test moves the clock.
class Clock {
  constructor() {
    this.now = 0;
    this.jobs = new Map();
    this.next = 1;
  }
  setTimeout(fn, ms) {
    const id = this.next++;
    this.jobs.set(id, { at: this.now + ms, fn });
    return id;
  }
  clearTimeout(id) {
    this.jobs.delete(id);
  }
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.jobs].filter(([, j]) => j.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
      if (!due) break;
      this.jobs.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
    }
    this.now = end;
  }
}

// A socket that records what the client sends; the test opens, answers and
// closes it.
function fakeSockets() {
  const sockets = [];
  class FakeSocket {
    constructor(url, protocol) {
      Object.assign(this, { url, protocol, readyState: 0, sent: [] });
      sockets.push(this);
    }
    send(data) {
      this.sent.push(data);
    }
    open() {
      this.readyState = 1;
      this.onopen?.();
    }
    close() {
      if (this.readyState === 3) return;
      this.readyState = 3;
      this.onclose?.();
    }
    receive(data) {
      this.onmessage?.({ data });
    }
    events() {
      return this.sent.filter((s) => typeof s === 'string').map((s) => JSON.parse(s));
    }
  }
  return { FakeSocket, sockets };
}

function client(options = {}) {
  const clock = new Clock();
  const { FakeSocket, sockets } = fakeSockets();
  const live = new LiveData({ url: 'ws://device/', WebSocketImpl: FakeSocket, timers: clock, pollDelay: 200, answerTimeout: 5000, ...options });
  return { clock, sockets, live };
}

const update = (data) => JSON.stringify({ event: 'update', data });

test('subscribes the followed fields, polls paced by the answers and hands out the samples', () => {
  const { clock, sockets, live } = client();
  const got = [];
  live.watch('/beam/dose/value', (s) => got.push(['dose', s]));
  live.watch('/beam/dose/writable', () => {});
  live.watch('/beam/plot/value', (s) => got.push(['plot', s]), { buffered: true });
  live.start();
  assert.equal(sockets.length, 1);
  assert.equal(sockets[0].protocol, 'json');
  assert.equal(sockets[0].url, 'ws://device/');
  sockets[0].open();

  assert.deepEqual(sockets[0].events(), [
    { event: 'subscribe', data: { '/beam/dose/value': false, '/beam/dose/writable': false, '/beam/plot/value': true } },
    { event: 'get', data: {} },
  ]);
  // No second "get" before the answer.
  clock.advance(1000);
  assert.equal(sockets[0].events().length, 2);

  sockets[0].receive(update({ '/beam/dose/value': [[2.5, 100]], '/beam/plot/value': [[1, 10], [2, 20]], '/other/value': [[0, 1]] }));
  assert.deepEqual(got, [
    ['dose', [{ value: 2.5, time: 100 }]],
    ['plot', [{ value: 1, time: 10 }, { value: 2, time: 20 }]],
  ]);
  clock.advance(199);
  assert.equal(sockets[0].events().length, 2);
  clock.advance(1);
  assert.deepEqual(sockets[0].events().at(-1), { event: 'get', data: {} });

  // An answer that does not read does not stall the polling.
  const gets = () => sockets[0].events().filter((e) => e.event === 'get').length;
  sockets[0].receive('{"event": "update", "data":{"/beam/dose/value":[[NaN,5]]}}');
  clock.advance(200);
  assert.equal(gets(), 3);
  assert.equal(sockets[0].readyState, 1);
  live.stop();
});

test('elements that come or go change the subscription; the newcomer starts from the latest sample', () => {
  const { clock, sockets, live } = client();
  live.start();
  sockets[0].open();
  const stopA = live.watch('/a/value', () => {});
  clock.advance(0);
  const subscribes = () => sockets[0].events().filter((e) => e.event === 'subscribe').map((e) => e.data);
  assert.deepEqual(subscribes().at(-1), { '/a/value': false });

  sockets[0].receive(update({ '/a/value': [[7, 70]] }));
  const late = [];
  live.watch('/a/value', (s) => late.push(s));
  live.watch('/a/value', () => {}, { buffered: true });
  live.watch('/b/value', () => {});
  clock.advance(0);
  assert.deepEqual(late, [[{ value: 7, time: 70 }]]);
  // One message for the changes made together; buffered wins for a field
  // that one watcher wants buffered.
  assert.deepEqual(subscribes(), [{}, { '/a/value': false }, { '/a/value': true, '/b/value': false }]);

  stopA();
  clock.advance(0);
  assert.equal(subscribes().length, 3, 'other watchers still follow /a/value');
  live.stop();
});

test('a user write goes as "set" with the value as JSON, also when made while disconnected', () => {
  const { sockets, live } = client();
  live.start();
  live.set('/beam/name/value', 'Ion "A"');
  live.set('/beam/dose/value', 1.25);
  live.set('/beam/dose/value', 3);
  assert.equal(sockets[0].sent.length, 0);
  sockets[0].open();
  const sets = sockets[0].sent.filter((s) => s.includes('"set"'));
  assert.deepEqual(sets, ['{"event":"set","data":{"/beam/name/value":"Ion \\"A\\"","/beam/dose/value":3}}']);
  live.set('/beam/on/value', true);
  assert.equal(sockets[0].sent.at(-1), '{"event":"set","data":{"/beam/on/value":true}}');
  live.stop();
});

test('reconnects with growing back-off after a loss, and when an answer does not come', () => {
  const { clock, sockets, live } = client({ minBackoff: 500, maxBackoff: 2000 });
  live.watch('/a/value', () => {});
  live.start();
  sockets[0].open();
  sockets[0].close();
  clock.advance(499);
  assert.equal(sockets.length, 1);
  clock.advance(1);
  assert.equal(sockets.length, 2);
  sockets[1].close();
  clock.advance(999);
  assert.equal(sockets.length, 2);
  clock.advance(1);
  assert.equal(sockets.length, 3);

  // A connection that opens but never answers its "get" is given up.
  sockets[2].open();
  assert.deepEqual(sockets[2].events().map((e) => e.event), ['subscribe', 'get']);
  clock.advance(5000);
  assert.equal(sockets[2].readyState, 3);
  clock.advance(2000);
  assert.equal(sockets.length, 4);
  // An answer resets the back-off.
  sockets[3].open();
  sockets[3].receive(update({}));
  sockets[3].close();
  clock.advance(500);
  assert.equal(sockets.length, 5);
  live.stop();
  clock.advance(60000);
  assert.equal(sockets.length, 5, 'a stopped client stays down');
});

test('with "mpack", writes and identifier requests go as MessagePack on a second connection', () => {
  const { clock, sockets, live } = client({ protocol: 'mpack', keepAlive: 4000 });
  live.watch('/a/value', () => {});
  live.start();
  assert.deepEqual(sockets.map((s) => s.protocol), ['json', 'mpack']);
  const [json, mpack] = sockets;
  assert.equal(mpack.binaryType, 'arraybuffer');
  json.open();
  mpack.open();
  assert.deepEqual(decode(mpack.sent[0]), { event: 'get_id', data: {} });

  live.set('/a/value', 4.5);
  assert.deepEqual(decode(mpack.sent.at(-1)), { event: 'set', data: { '/a/value': 4.5 } });
  assert.ok(!json.sent.some((s) => s.includes('"set"')), 'no write on the JSON connection');
  // Subscriptions and polling stay on the JSON connection.
  assert.deepEqual(json.events().map((e) => e.event), ['subscribe', 'get']);

  const reply = Buffer.concat(['update_id', 12, '/a/value'].map((o) => Buffer.from(encode(o))));
  mpack.receive(reply.buffer.slice(reply.byteOffset, reply.byteOffset + reply.length));
  assert.equal(live.ids.get(12), '/a/value');

  // Asked again regularly, so the connection never idles out.
  clock.advance(4000);
  assert.equal(mpack.sent.filter((b) => decode(b).event === 'get_id').length, 2);
  mpack.close();
  clock.advance(500);
  assert.equal(sockets.at(-1).protocol, 'mpack');
  assert.equal(sockets.length, 3);
  live.stop();
});

test('tables are followed with "subscribe_table", sent only when the set changes, and their entries handed out', () => {
  const { clock, sockets, live } = client();
  live.start();
  sockets[0].open();
  const tables = () => sockets[0].events().filter((e) => e.event === 'subscribe_table').map((e) => e.data);
  assert.deepEqual(tables(), [], 'no table was followed yet');
  const got = [];
  const stopGrid = live.watchTable('/a/table', (entry) => got.push(['grid', entry]));
  const stopPlot = live.watchTable('/a/table', (entry) => got.push(['plot', entry]));
  clock.advance(0);
  // A second view of the same table does not subscribe again: a new
  // subscription would send the whole table once more.
  assert.deepEqual(tables(), [{ '/a/table': true }]);
  const entry = { config: { rowCount: 2, columnCount: 1 }, rows: [[0, [1]], [1, [null]]] };
  sockets[0].receive(JSON.stringify({ event: 'update_table', data: { '/a/table': entry, '/other': {} } }));
  assert.deepEqual(got, [
    ['grid', entry],
    ['plot', entry],
  ]);
  stopPlot();
  clock.advance(0);
  assert.equal(tables().length, 1);
  stopGrid();
  clock.advance(0);
  assert.deepEqual(tables().at(-1), {}, 'the last view ends the subscription');

  // A new connection subscribes its tables again.
  live.watchTable('/b/table', () => {});
  clock.advance(0);
  sockets[0].close();
  clock.advance(500);
  sockets[1].open();
  assert.deepEqual(sockets[1].events().filter((e) => e.event === 'subscribe_table').map((e) => e.data), [{ '/b/table': true }]);
  live.stop();
});
