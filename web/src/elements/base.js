// What every element of the pages shares: the page may still be parsing when
// an element is upgraded (the main script runs async), so elements that read
// their children build once the document is parsed; IO elements follow the
// fields of the IO named by their "path" attribute through the live-data
// client and fall back to the attribute values the server rendered.

import { liveData } from '../protocol/LiveData.js';
import { format } from '../format.js';

export function whenParsed(fn) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn, { once: true });
  else fn();
}

export function h(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') element.className = value;
    else if (key === 'text') element.textContent = value;
    else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
    else element.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children.flat()) if (child !== null && child !== undefined) element.append(child);
  return element;
}

export function icon(name, extra = '') {
  return h('span', { class: `bp5-icon bp5-icon-standard bp5-icon-${name} ${extra}`.trim(), 'aria-hidden': 'true' });
}

// An attribute text as the value it stands for: "true"/"false" as booleans,
// numbers as numbers when the element is numeric, anything else as text.
export function parseText(text, numeric) {
  if (text === null || text === undefined) return undefined;
  if (text === 'true') return true;
  if (text === 'false') return false;
  if (numeric && text.trim() !== '' && !Number.isNaN(Number(text))) return Number(text);
  return text;
}

// The IO's colour words as the kit's colours.
const COLORS = {
  red: '#cd4246',
  green: '#238551',
  blue: '#2d72d2',
  orange: '#c87619',
  yellow: '#d1980b',
  gray: '#5f6b7c',
  grey: '#5f6b7c',
  purple: '#9d3f9d',
  violet: '#7961db',
  cyan: '#147eb3',
  white: '#f6f7f9',
  black: '#1c2127',
};
const INTENTS = { red: 'danger', green: 'success', blue: 'primary', orange: 'warning', yellow: 'warning' };

export function cssColor(name) {
  if (!name) return '';
  return COLORS[String(name).toLowerCase()] ?? String(name);
}

export function intentClass(name) {
  const intent = INTENTS[String(name ?? '').toLowerCase()];
  return intent ? `bp5-intent-${intent}` : '';
}

export function bool(text) {
  return text === true || text === 'true';
}

// An element that shows one IO. Subclasses give `fields` (the field names
// they follow), build their DOM in build() and show values in show(field).
export class IOElement extends HTMLElement {
  static fields = ['value', 'writable'];

  constructor() {
    super();
    this.values = {};
    this.unwatch = [];
    this.built = false;
  }

  get path() {
    return this.getAttribute('path') ?? '';
  }

  get buffered() {
    return false;
  }

  get numeric() {
    return bool(this.getAttribute('numeric'));
  }

  // The latest value of a field: live when one came, else the attribute.
  field(name) {
    if (name in this.values) return this.values[name];
    return parseText(this.getAttribute(name), name === 'value' ? this.numeric : true);
  }

  get editable() {
    return !bool(this.getAttribute('readonly')) && this.field('writable') !== false && this.field('readonly') !== true;
  }

  formatted(value = this.field('value')) {
    return format(this.getAttribute('format') ?? '', value);
  }

  set(value, field = 'value') {
    if (!this.path) return;
    liveData().set(`${this.path}/${field}`, value);
  }

  connectedCallback() {
    whenParsed(() => {
      if (!this.isConnected) return;
      if (!this.built) {
        this.built = true;
        this.build();
        for (const name of this.constructor.fields) this.show(name);
      }
      this.follow();
    });
  }

  disconnectedCallback() {
    for (const stop of this.unwatch) stop();
    this.unwatch = [];
  }

  follow() {
    if (this.unwatch.length || !this.path) return;
    const client = liveData();
    for (const name of this.constructor.fields) {
      const buffered = name === 'value' && this.buffered;
      this.unwatch.push(client.watch(`${this.path}/${name}`, (samples) => this.receive(name, samples), { buffered }));
    }
  }

  receive(name, samples) {
    this.values[name] = samples[samples.length - 1].value;
    this.samples?.(name, samples);
    this.show(name);
  }

  build() {}
  show() {}
}

// A figure's attribute, or `fallback` where it has none.
export function attr(figure, name, fallback) {
  const value = figure.getAttribute(name);
  return value === null ? fallback : value;
}

// A figure's numeric attribute, or `fallback` where it has none or no number.
export function numberAttr(figure, name, fallback) {
  const value = Number(attr(figure, name, ''));
  return attr(figure, name, null) === null || Number.isNaN(value) ? fallback : value;
}

// Draws a figure's picture at most about ten times a second, however often
// its data change; a figure taken off the page stops watching its data.
// `owner` keeps `figure`, `draw`, `unwatch`, and the timer state `pending`
// and `last`.
export function drawSoon(owner) {
  if (owner.pending) return;
  const wait = Math.max(0, (owner.last ?? 0) + 100 - Date.now());
  owner.pending = setTimeout(() => {
    owner.pending = null;
    owner.last = Date.now();
    if (owner.figure.isConnected) owner.draw();
    else for (const stop of owner.unwatch.splice(0)) stop();
  }, wait);
}

// The canvas's 2-D context for a picture of `width` by `height` CSS pixels,
// cleared: the backing store takes the screen's pixel ratio, so lines stay
// sharp on a high-density screen, and drawing goes in CSS pixels.
export function canvasContext(canvas, width, height) {
  const ratio = window.devicePixelRatio || 1;
  const backingWidth = Math.round(width * ratio);
  const backingHeight = Math.round(height * ratio);
  if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
    canvas.width = backingWidth;
    canvas.height = backingHeight;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  return g;
}
