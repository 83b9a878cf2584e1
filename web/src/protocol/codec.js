// The two wire forms of the live-data protocol. A message is an event name and
// its data: in the JSON form one object {"event": name, "data": data} per text
// frame; in the MessagePack form one map with the same two keys per binary
// frame. The MessagePack form answers only "get_id", with a stream of objects:
// "update_id", then id, path and "," between entries.

import { encode, decodeMulti } from '@msgpack/msgpack';

export function encodeJSON(event, data = {}) {
  return JSON.stringify({ event, data });
}

// Returns {event, data}, or null for a text that is no event object.
export function decodeJSON(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!message || typeof message !== 'object' || typeof message.event !== 'string') return null;
  return { event: message.event, data: message.data ?? {} };
}

export function encodeMPack(event, data = {}) {
  return encode({ event, data });
}

// Decodes a binary reply of the MessagePack form. "update_id" gives data as a
// map from id (number) to path; anything else gives null.
export function decodeMPack(bytes) {
  let objects;
  try {
    objects = [...decodeMulti(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes)];
  } catch {
    return null;
  }
  if (objects[0] !== 'update_id') return null;
  const data = {};
  let i = 1;
  while (i + 1 < objects.length) {
    const id = objects[i];
    const path = objects[i + 1];
    if (typeof id !== 'number' || typeof path !== 'string') return null;
    data[id] = path;
    i += 2;
    if (i < objects.length) {
      if (objects[i] !== ',') return null;
      i += 1;
    }
  }
  if (i !== objects.length) return null;
  return { event: 'update_id', data };
}

// The subscribe data: field path to its "buffered" flag.
export function subscribeData(fields) {
  const data = {};
  for (const [path, buffered] of fields) data[path] = !!buffered;
  return data;
}

// The samples of one "update" entry, oldest first, as [{value, time}]: a plain
// entry holds one sample, a buffered entry all recorded since the last "get".
// Times are nanoseconds; past 2^53 they lose their last digits, which a page
// never shows.
export function entrySamples(entry) {
  if (!Array.isArray(entry)) return [];
  return entry.filter((s) => Array.isArray(s) && s.length >= 2).map(([value, time]) => ({ value, time: Number(time) }));
}
