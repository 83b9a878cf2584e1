import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decode, encode } from '@msgpack/msgpack';
import { decodeJSON, decodeMPack, encodeJSON, encodeMPack, entrySamples, subscribeData } from '../../src/protocol/codec.js';

test('JSON form: events out, updates in', () => {
  assert.equal(encodeJSON('subscribe', subscribeData([['/a/value', false], ['/b/value', true]])), '{"event":"subscribe","data":{"/a/value":false,"/b/value":true}}');
  assert.equal(encodeJSON('set', { '/a/value': 'say "hi"' }), '{"event":"set","data":{"/a/value":"say \\"hi\\""}}');
  assert.equal(encodeJSON('get'), '{"event":"get","data":{}}');

  // The server's reply, written exactly as it writes it.
  const update = decodeJSON('{"event": "update", "data":{"/a/value":[[1.5,1765670000123456789]],"/b/value":[[1,10],[2,20]]}}');
  assert.equal(update.event, 'update');
  assert.deepEqual(entrySamples(update.data['/a/value']), [{ value: 1.5, time: 1765670000123456789 }]);
  assert.deepEqual(entrySamples(update.data['/b/value']), [{ value: 1, time: 10 }, { value: 2, time: 20 }]);
  assert.deepEqual(decodeJSON('{"event": "update", "data":{}}'), { event: 'update', data: {} });

  for (const bad of ['', 'not json', '[1,2]', '{"data":{}}', '{"event":5}']) assert.equal(decodeJSON(bad), null, bad);
  assert.deepEqual(entrySamples('nonsense'), []);
  assert.deepEqual(entrySamples([[true, 5], 'x', [1]]), [{ value: true, time: 5 }]);
});

test('MessagePack form: maps out, the identifier stream in', () => {
  const set = encodeMPack('set', { '/a/value': 2.5, '/s/value': 'text' });
  assert.ok(set instanceof Uint8Array);
  assert.deepEqual(decode(set), { event: 'set', data: { '/a/value': 2.5, '/s/value': 'text' } });
  assert.deepEqual(decode(encodeMPack('get_id')), { event: 'get_id', data: {} });

  // "update_id", then id, path and "," between entries; ids in their
  // smallest unsigned form (fixint, uint 8, uint 16, uint 32).
  const stream = (...objects) => Buffer.concat(objects.map((o) => Buffer.from(encode(o))));
  assert.deepEqual(decodeMPack(stream('update_id')), { event: 'update_id', data: {} });
  assert.deepEqual(decodeMPack(stream('update_id', 7, '/a/value', ',', 200, '/b/value', ',', 300, '/c/value', ',', 70000, '/d/value')), {
    event: 'update_id',
    data: { 7: '/a/value', 200: '/b/value', 300: '/c/value', 70000: '/d/value' },
  });
  const bytes = stream('update_id', 1, '/a/value');
  assert.deepEqual(decodeMPack(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)).data, { 1: '/a/value' });

  assert.equal(decodeMPack(new Uint8Array([])), null);
  assert.equal(decodeMPack(new Uint8Array([0xc1])), null); // never used
  assert.equal(decodeMPack(stream('update', 1, '/a')), null);
  assert.equal(decodeMPack(stream('update_id', 1, '/a', 2, '/b')), null); // no separator
  assert.equal(decodeMPack(stream('update_id', '/a', 1)), null);
  assert.equal(decodeMPack(stream('update_id', 1)), null); // id without a path
});
