// The page's live-data client: one WebSocket to the page's own host with the
// subprotocol "json", which carries the subscriptions and the polling. The
// server pushes nothing: each "get" is answered by one "update" with the
// fields that changed, and the next "get" goes a short delay after each
// answer, so a live page is never idle long enough for the server to expire
// its session. With the "mpack" protocol, writes and identifier requests go
// as MessagePack over a second connection, which gets no updates.

import { decodeJSON, decodeMPack, encodeJSON, encodeMPack, entrySamples, subscribeData } from './codec.js';

const OPEN = 1;

export class LiveData {
  // url: the WebSocket URL; protocol: "json" or "mpack"; the rest is for
  // tests and tuning.
  constructor({
    url,
    protocol = 'json',
    WebSocketImpl = globalThis.WebSocket,
    timers = globalThis,
    pollDelay = 250,
    answerTimeout = 8000,
    keepAlive = 4000,
    minBackoff = 500,
    maxBackoff = 10000,
  }) {
    Object.assign(this, { url, protocol, WebSocketImpl, timers, pollDelay, answerTimeout, keepAlive, minBackoff, maxBackoff });
    this.fields = new Map(); // field path -> Set of {listener, buffered}
    this.tables = new Map(); // table path -> Set of listeners of its "update_table" entries
    this.tablesSent = null; // the subscribe_table text last sent on this connection
    this.ids = new Map(); // serial number -> path, from "update_id"
    this.last = new Map(); // field path -> its latest sample
    this.json = null;
    this.mpack = null;
    this.pendingSets = new Map();
    this.subscribed = null; // the subscribe text last sent on this connection
    this.backoff = minBackoff;
    this.stopped = true;
    this.timer = { poll: null, answer: null, reconnect: null, subscribe: null, keepAlive: null, mpackReconnect: null };
  }

  start() {
    if (!this.stopped) return;
    this.stopped = false;
    this.connect();
    if (this.protocol === 'mpack') this.connectMPack();
  }

  stop() {
    this.stopped = true;
    for (const name of Object.keys(this.timer)) this.clear(name);
    for (const socket of [this.json, this.mpack]) if (socket) socket.close();
    this.json = this.mpack = null;
  }

  // Follows one field. The listener gets the samples of each update, oldest
  // first, as [{value, time}]. Returns the function that stops following.
  watch(path, listener, { buffered = false } = {}) {
    const entry = { listener, buffered };
    let watchers = this.fields.get(path);
    if (!watchers) this.fields.set(path, (watchers = new Set()));
    watchers.add(entry);
    // A field that is followed already is not reported again until it
    // changes: a new watcher starts from the latest sample seen.
    const last = this.last.get(path);
    if (last) this.timers.setTimeout(() => watchers.has(entry) && listener([last]), 0);
    this.resubscribeSoon();
    return () => {
      watchers.delete(entry);
      if (!watchers.size && this.fields.get(path) === watchers) {
        this.fields.delete(path);
        this.last.delete(path);
      }
      this.resubscribeSoon();
    };
  }

  // Follows one table: the listener gets each "update_table" entry of it
  // ({config, rows}). A new subscription sends the whole table again, so the
  // set of tables is sent only when it changes.
  watchTable(path, listener) {
    let watchers = this.tables.get(path);
    if (!watchers) this.tables.set(path, (watchers = new Set()));
    watchers.add(listener);
    this.resubscribeSoon();
    return () => {
      watchers.delete(listener);
      if (!watchers.size && this.tables.get(path) === watchers) this.tables.delete(path);
      this.resubscribeSoon();
    };
  }

  // Writes a field: the value goes as its JSON text. A write made while the
  // connection is down waits for the next one (the latest per field).
  set(path, value) {
    this.pendingSets.set(path, value);
    this.flushSets();
  }

  // --- internals ---------------------------------------------------------------

  clear(name) {
    if (this.timer[name] !== null) this.timers.clearTimeout(this.timer[name]);
    this.timer[name] = null;
  }

  after(name, ms, fn) {
    this.clear(name);
    this.timer[name] = this.timers.setTimeout(() => {
      this.timer[name] = null;
      fn();
    }, ms);
  }

  connect() {
    const socket = new this.WebSocketImpl(this.url, 'json');
    this.json = socket;
    this.subscribed = null;
    this.tablesSent = null;
    socket.onopen = () => {
      if (this.json !== socket) return;
      this.resubscribe();
      this.flushSets();
      this.poll();
    };
    socket.onmessage = (event) => {
      if (this.json === socket && typeof event.data === 'string') this.receive(event.data);
    };
    socket.onclose = () => this.lost(socket);
    socket.onerror = () => socket.close();
  }

  connectMPack() {
    const socket = new this.WebSocketImpl(this.url, 'mpack');
    socket.binaryType = 'arraybuffer';
    this.mpack = socket;
    socket.onopen = () => {
      if (this.mpack !== socket) return;
      this.flushSets();
      this.requestIds();
    };
    socket.onmessage = (event) => {
      const message = typeof event.data === 'string' ? null : decodeMPack(event.data);
      if (message) this.ids = new Map(Object.entries(message.data).map(([id, path]) => [Number(id), path]));
    };
    socket.onclose = () => {
      if (this.mpack !== socket) return;
      this.mpack = null;
      this.clear('keepAlive');
      if (!this.stopped) this.after('mpackReconnect', this.backoff, () => this.connectMPack());
    };
    socket.onerror = () => socket.close();
  }

  // "get_id" on the MessagePack connection: its answer maps ids to paths,
  // and asking regularly keeps that connection from expiring.
  requestIds() {
    if (!this.mpack || this.mpack.readyState !== OPEN) return;
    this.mpack.send(encodeMPack('get_id', {}));
    this.after('keepAlive', this.keepAlive, () => this.requestIds());
  }

  lost(socket) {
    if (this.json !== socket) return;
    this.json = null;
    this.clear('poll');
    this.clear('answer');
    if (this.stopped) return;
    const delay = this.backoff;
    this.backoff = Math.min(this.maxBackoff, this.backoff * 2);
    this.after('reconnect', delay, () => this.connect());
  }

  send(event, data) {
    if (!this.json || this.json.readyState !== OPEN) return false;
    this.json.send(encodeJSON(event, data));
    return true;
  }

  poll() {
    if (!this.send('get', {})) return;
    // No answer in time: the connection is dead although it looks open.
    const socket = this.json;
    this.after('answer', this.answerTimeout, () => socket.close());
  }

  receive(text) {
    const message = decodeJSON(text);
    // A reply that does not read is still the answer to the "get": polling
    // goes on, and the next update brings what changed.
    if (!message || message.event === 'update') {
      this.clear('answer');
      this.backoff = this.minBackoff;
      this.after('poll', this.pollDelay, () => this.poll());
    }
    if (!message) return;
    if (message.event === 'update') {
      for (const [path, entry] of Object.entries(message.data)) this.apply(path, entrySamples(entry));
    } else if (message.event === 'update_table') {
      for (const [path, entry] of Object.entries(message.data)) this.applyTable(path, entry);
    } else if (message.event === 'update_id') {
      this.ids = new Map(Object.entries(message.data).map(([id, path]) => [Number(id), path]));
    }
  }

  apply(path, samples) {
    const watchers = this.fields.get(path);
    if (!watchers || !samples.length) return;
    this.last.set(path, samples[samples.length - 1]);
    for (const { listener } of [...watchers]) {
      try {
        listener(samples);
      } catch (error) {
        console.error(error);
      }
    }
  }

  applyTable(path, entry) {
    for (const listener of [...(this.tables.get(path) ?? [])]) {
      try {
        listener(entry);
      } catch (error) {
        console.error(error);
      }
    }
  }

  resubscribeSoon() {
    if (this.timer.subscribe === null) this.after('subscribe', 0, () => this.resubscribe());
  }

  // Subscribes the whole set of followed fields; a field that any watcher
  // wants buffered is subscribed buffered.
  resubscribe() {
    this.clear('subscribe');
    const fields = [...this.fields].map(([path, watchers]) => [path, [...watchers].some((w) => w.buffered)]);
    const text = encodeJSON('subscribe', subscribeData(fields));
    if (!this.json || this.json.readyState !== OPEN) return;
    if (text !== this.subscribed) {
      this.json.send(text);
      this.subscribed = text;
    }
    const tables = encodeJSON('subscribe_table', Object.fromEntries([...this.tables.keys()].map((path) => [path, true])));
    // Never sent while no table was ever followed on this connection.
    if (tables !== this.tablesSent && (this.tables.size || this.tablesSent)) {
      this.json.send(tables);
      this.tablesSent = tables;
    }
  }

  flushSets() {
    if (!this.pendingSets.size) return;
    if (this.protocol === 'mpack') {
      if (!this.mpack || this.mpack.readyState !== OPEN) return;
      this.mpack.send(encodeMPack('set', Object.fromEntries(this.pendingSets)));
    } else if (!this.send('set', Object.fromEntries(this.pendingSets))) return;
    this.pendingSets.clear();
  }
}

// The page's one client, made on first use.
let client = null;
export function liveData() {
  if (!client) {
    const scheme = globalThis.location?.protocol === 'https:' ? 'wss:' : 'ws:';
    client = new LiveData({
      url: `${scheme}//${globalThis.location?.host}/`,
      protocol: globalThis.dataProtocol === 'mpack' ? 'mpack' : 'json',
    });
    client.start();
  }
  return client;
}
