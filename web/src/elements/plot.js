// Data sources and plots. An "x-data-source" follows one IO (buffered when
// its "buffered" is "true", so every recorded sample arrives) and hands its
// samples to its parent; inside a "figure" it is one series of the figure's
// plot: a time-series plot with the figure's axis attributes, or, with
// "visualization-mode" "bars", a channel profile of one bar per channel, or
// with "heatmap" an image (heatmap.js), or with "gql_bars" the beam-range
// profile over energy (gql-bars.js).

import uPlot from 'uplot';
import { IOElement, attr, bool, canvasContext, drawSoon, h, numberAttr, parseText, whenParsed } from './base.js';
import { format } from '../format.js';
import { gaussianOf } from './gaussian.js';
import { HeatmapPlot } from './heatmap.js';
import { GqlBarPlot } from './gql-bars.js';
import { liveData } from '../protocol/LiveData.js';

// Series colours: the fourth shades of the colour palette's families (bright
// enough on the dark page), then their second and fifth shades.
const PALETTE = [
  '#2e95d6', // blue_4
  '#f55656', // red_4
  '#38b371', // green_4
  '#f29d49', // orange_4
  '#f2b824', // gold_4
  '#48aff0', // blue_5
  '#f67373', // red_5
  '#41cc91', // green_5
  '#f9b366', // orange_5
  '#fbc940', // gold_5
  '#1f6ba3', // blue_2
  '#c23030', // red_2
  '#268050', // green_2
  '#bf7326', // orange_2
  '#bf8c0a', // gold_2
  '#a7b8c2', // gray_4
];

// The colour words that data sources carry.
const NAMED = {
  blue: '#2e95d6',
  red: '#f55656',
  green: '#38b371',
  orange: '#f29d49',
  gold: '#f2b824',
  yellow: '#fbc940',
  gray: '#8a9ba8',
  grey: '#8a9ba8',
  white: '#f5f8fa',
  rose: '#ff66a1',
  vermilion: '#ff6e4a',
  violet: '#ad99ff',
  purple: '#c274c2',
  lime: '#b6d94c',
  indigo: '#9179f2',
  cobalt: '#4580e6',
  turquoise: '#2ee6d6',
  forest: '#62d96b',
  cyan: '#14ccbd',
  sepia: '#af855a',
};

export function seriesColor(name) {
  if (!name) return '';
  const key = String(name).toLowerCase();
  return NAMED[key] ?? (/^#|^rgb|^hsl/.test(key) ? String(name) : '');
}

// Picks for each wanted colour (or none) a colour no earlier series has.
export function distinctColors(wanted) {
  const used = new Set();
  let next = 0;
  return wanted.map((name) => {
    let color = seriesColor(name);
    if (!color || used.has(color)) {
      while (next < PALETTE.length && used.has(PALETTE[next])) next++;
      color = next < PALETTE.length ? PALETTE[next++] : `hsl(${(used.size * 47) % 360} 70% 60%)`;
    }
    used.add(color);
    return color;
  });
}

export const AXIS = '#abb3bf';
export const GRID = '#383e47';

export class XDataSource extends IOElement {
  static fields = ['value'];
  get buffered() {
    return bool(this.getAttribute('buffered'));
  }
  build() {
    const time = Number(this.getAttribute('time'));
    // Text forms of vectors are not read back: the first update brings them.
    this.current = time ? parseText(this.getAttribute('value'), true) : undefined;
    const figure = this.parentElement;
    if (figure?.tagName === 'FIGURE') {
      figure.plot ??= makePlot(figure);
      this.series = figure.plot.addSource(this);
      if (time && typeof this.current === 'number') figure.plot.push(this.series, [{ value: this.current, time }]);
    }
  }
  samples(name, samples) {
    this.current = samples[samples.length - 1].value;
    this.parentElement?.plot?.push(this.series, samples);
    this.parentElement?.dispatchEvent(new CustomEvent('x-samples', { detail: { source: this, samples } }));
  }
}

// The figure's plot, made by its first data source, or for a bar figure that
// has none by the page once it is parsed.
export function makePlot(figure) {
  const mode = attr(figure, 'visualization-mode', '');
  if (mode === 'heatmap') return new HeatmapPlot(figure);
  if (mode === 'gql_bars') return new GqlBarPlot(figure);
  return mode === 'bars' ? new BarPlot(figure) : new TimePlot(figure);
}

// The value axis label: the figure's text and the series' common unit.
function axisLabel(figure, units) {
  const text = bool(attr(figure, 'right-axis-label-visible', 'false')) ? attr(figure, 'right-axis-label-text', '') : '';
  const unit = units.length && units.every((u) => u === units[0]) ? units[0] : '';
  // A label that already names the unit ("Pressure (psi)") keeps it once.
  if (text && unit && !text.endsWith(`(${unit})`)) return `${text} (${unit})`;
  return text || unit;
}

// The value range of the axis for the figure's domain mode.
function valueRange(figure, lo, hi) {
  const min = numberAttr(figure, 'right-axis-domain-min', NaN);
  const max = numberAttr(figure, 'right-axis-domain-max', NaN);
  const mode = attr(figure, 'right-axis-domain-mode', 'fit');
  if (mode === 'fixed' && Number.isFinite(min) && Number.isFinite(max)) return [min, max];
  const has = Number.isFinite(lo) && Number.isFinite(hi);
  if (mode === 'fixed_soft' && Number.isFinite(min) && Number.isFinite(max)) {
    if (!has) return [min, max];
    const a = Math.min(lo, min);
    const b = Math.max(hi, max);
    const pad = (b - a) * 0.05;
    return [lo < min ? a - pad : a, hi > max ? b + pad : b];
  }
  if (!has) return [0, 1];
  const r = uPlot.rangeNum(lo, hi, 0.1, true);
  return [r[0], r[1]];
}

// The legend under a plot: a line of the series' colour and its label.
export function legendItem(color, label, kind = 'line') {
  return h('span', { class: 'x-legend-item', 'data-color': color }, h('span', { class: `x-legend-mark x-legend-${kind}`, style: `background:${color}` }), h('span', { text: label }));
}

// A time-series plot: one line per data source over wall-clock time. Each
// series keeps its own samples for the figure's window (its bottom domain in
// seconds), so a slow series is not pushed out by a fast one; a series that
// stopped changing is drawn at its last value up to now.
export class TimePlot {
  constructor(figure) {
    this.figure = figure;
    this.sources = [];
    this.series = [];
    this.offset = null; // device time minus browser time, in seconds
    figure.classList.add('x-figure');
    this.holder = h('div', { class: 'x-plot' });
    this.legend = h('div', { class: 'x-legend' });
    figure.append(this.holder, this.legend);
    this.observer = new ResizeObserver(() => this.resize());
    this.observer.observe(figure);
    this.timer = setInterval(() => this.redrawSoon(), 250);
  }

  get span() {
    const f = this.figure;
    return numberAttr(f, 'bottom-axis-domain-max', 10) - numberAttr(f, 'bottom-axis-domain-min', 0) || 10;
  }

  addSource(source) {
    this.sources.push(source);
    this.series.push({ t: [], v: [] });
    this.chart?.destroy();
    this.chart = null;
    this.resize();
    return this.sources.length - 1;
  }

  push(index, samples) {
    const series = this.series[index];
    if (!series) return;
    const now = Date.now() / 1000;
    for (const { value, time } of samples) {
      const t = time / 1e9;
      // A sample seen already (the page's own, then the first update) once.
      if (!time || (series.t.length && t <= series.t[series.t.length - 1])) continue;
      const y = typeof value === 'boolean' ? Number(value) : value;
      if (typeof y !== 'number') continue;
      series.t.push(t);
      series.v.push(y);
      if (this.offset === null || t - now > this.offset) this.offset = t - now;
    }
    // The window, and a little more, or at most 200000 samples.
    const keepFrom = series.t.length ? series.t[series.t.length - 1] - this.span * 1.5 : 0;
    let drop = 0;
    while (drop < series.t.length && series.t[drop] < keepFrom) drop++;
    drop = Math.max(drop, series.t.length - 200000);
    if (drop > 0) {
      series.t.splice(0, drop);
      series.v.splice(0, drop);
    }
    this.redrawSoon();
  }

  // Device time now, as far as the samples tell it.
  now() {
    let last = 0;
    for (const s of this.series) if (s.t.length) last = Math.max(last, s.t[s.t.length - 1]);
    const clock = Date.now() / 1000 + (this.offset ?? 0);
    return Math.max(last, this.offset === null ? last || clock : clock);
  }

  // The samples of every series on one time axis: exact while they are few,
  // else the minimum and maximum of each series in each of a fixed number of
  // time buckets (a grid shared by all series, so they stay aligned).
  data() {
    const hi = this.now();
    const lo = hi - this.span;
    const windows = this.series.map((s) => {
      let i = s.t.length;
      while (i > 0 && s.t[i - 1] >= lo) i--;
      // The sample before the window starts the line at its left edge.
      return { t: s.t, v: s.v, from: Math.max(0, i - 1) };
    });
    const total = windows.reduce((n, w) => n + w.t.length - w.from, 0);
    const buckets = Math.max(100, Math.floor((this.chart?.width ?? 800) / 2));
    let times;
    let columns;
    if (total <= buckets * 4) {
      const set = new Set();
      for (const w of windows) for (let i = w.from; i < w.t.length; i++) set.add(w.t[i]);
      set.add(hi);
      times = [...set].sort((a, b) => a - b);
      const at = new Map(times.map((t, i) => [t, i]));
      columns = windows.map((w) => {
        const column = new Array(times.length).fill(null);
        for (let i = w.from; i < w.t.length; i++) column[at.get(w.t[i])] = w.v[i];
        return column;
      });
    } else {
      const dt = this.span / buckets;
      times = [];
      for (let b = 0; b < buckets; b++) times.push(lo + b * dt, lo + (b + 0.5) * dt);
      times.push(hi);
      columns = windows.map((w) => {
        const column = new Array(times.length).fill(null);
        for (let i = w.from; i < w.t.length; i++) {
          const b = Math.max(0, Math.min(buckets - 1, Math.floor((w.t[i] - lo) / dt)));
          const v = w.v[i];
          const a = column[2 * b];
          const z = column[2 * b + 1];
          column[2 * b] = a === null ? v : Math.min(a, v);
          column[2 * b + 1] = z === null ? v : Math.max(z, v);
        }
        return column;
      });
    }
    // A series that has not changed is held at its last value up to now.
    windows.forEach((w, i) => {
      if (w.v.length) columns[i][times.length - 1] = w.v[w.v.length - 1];
    });
    return { times, columns, lo, hi };
  }

  redrawSoon() {
    if (this.pending || !this.chart) return;
    this.pending = requestAnimationFrame(() => {
      this.pending = null;
      if (!this.figure.isConnected) {
        clearInterval(this.timer);
        return;
      }
      if (!this.chart) return;
      const { times, columns, lo, hi } = this.data();
      this.chart.setData([times, ...columns], false);
      this.chart.setScale('x', { min: lo, max: hi });
      this.showLegend();
    });
  }

  size() {
    const width = Math.max(200, Math.floor(this.figure.clientWidth));
    const free = Math.floor(this.figure.clientHeight || 320) - this.legend.offsetHeight - 10;
    return { width, height: Math.max(200, free) };
  }

  colors() {
    return distinctColors(this.sources.map((s) => s.getAttribute('color')));
  }

  labels() {
    return this.sources.map((s, i) => s.getAttribute('label') || s.getAttribute('name') || `Series ${i + 1}`);
  }

  // The legend: each series' colour, label and latest value.
  showLegend() {
    const colors = this.colors();
    const labels = this.labels();
    if (!this.legendItems || this.legendItems.length !== this.sources.length) {
      this.legendItems = this.sources.map((s, i) => {
        const item = legendItem(colors[i], labels[i]);
        item.append(h('span', { class: 'x-legend-value' }));
        return item;
      });
      this.legend.replaceChildren(...this.legendItems);
      this.legend.hidden = this.sources.length < 2;
    }
    const yFormat = attr(this.figure, 'right-axis-format', '');
    this.sources.forEach((s, i) => {
      const series = this.series[i];
      const value = series.v[series.v.length - 1];
      const units = s.getAttribute('units');
      this.legendItems[i].lastChild.textContent = value === undefined ? '' : `${yFormat ? format(yFormat, value) : value}${units ? ` ${units}` : ''}`;
    });
  }

  options() {
    const f = this.figure;
    const yFormat = attr(f, 'right-axis-format', '');
    const axis = { stroke: AXIS, grid: { stroke: GRID, width: 1 }, ticks: { stroke: GRID }, font: '13px sans-serif', labelFont: '14px sans-serif' };
    const colors = this.colors();
    const units = this.sources.map((s) => s.getAttribute('units') ?? '');
    return {
      ...this.size(),
      legend: { show: false },
      // Room for the first time label, which sits centred on the left edge.
      padding: [12, 0, 0, 60],
      cursor: { drag: { x: false, y: false } },
      scales: {
        // Set on each redraw to the figure's window, ending now.
        x: { time: true, auto: false, range: (u, lo, hi) => [lo, hi] },
        y: { range: (u, lo, hi) => valueRange(f, lo, hi) },
      },
      axes: [
        { ...axis, grid: { ...axis.grid, show: bool(attr(f, 'grid-visible-x', 'true')) } },
        {
          ...axis,
          side: 1,
          size: 80,
          label: axisLabel(f, units) || undefined,
          labelSize: 24,
          grid: { ...axis.grid, show: bool(attr(f, 'grid-visible-y', 'true')) },
          values: (u, ticks) => ticks.map((t) => (yFormat ? format(yFormat, t) : String(t))),
        },
      ],
      series: [{}, ...this.sources.map((s, i) => ({ label: this.labels()[i], stroke: colors[i], width: 2, spanGaps: true, points: { show: false } }))],
    };
  }

  resize() {
    if (!this.figure.isConnected || this.figure.clientWidth === 0) return;
    if (!this.chart) {
      this.showLegend();
      const { times, columns, lo, hi } = this.data();
      this.chart = new uPlot(this.options(), [times, ...columns], this.holder);
      this.chart.setScale('x', { min: lo, max: hi });
    } else this.chart.setSize(this.size());
  }
}

// The channel numbers a "suppress-channels" value names: a list of 1-based
// numbers, as an array or as its text.
export function channelList(value) {
  if (Array.isArray(value)) return value.map(Number).filter(Number.isFinite);
  if (typeof value === 'number') return [value];
  if (typeof value !== 'string') return [];
  return value
    .replace(/[[\]]/g, '')
    .split(/[,\s]+/)
    .filter(Boolean)
    .map(Number)
    .filter(Number.isFinite);
}

// A channel profile: one bar per channel ("group" of each data source is its
// channel number), without the channels that "suppress-channels" lists; the
// Gaussian fit and the centroid where the figure's attributes ask for them.
// A bar figure without data sources shows the channel inputs ("channel_<n>")
// beside it, as the product pages render them.
export class BarPlot {
  constructor(figure) {
    this.figure = figure;
    this.channels = new Map(); // channel number -> {value, color, label}
    this.sources = [];
    this.suppressed = new Set();
    this.drawn = [];
    this.unwatch = [];
    figure.classList.add('x-figure', 'x-bar-figure');
    this.canvas = h('canvas', { class: 'x-bars' });
    this.holder = h('div', { class: 'x-plot' }, this.canvas);
    this.legend = h('div', { class: 'x-legend' });
    figure.append(this.holder, this.legend);
    this.observer = new ResizeObserver(() => this.redrawSoon());
    this.observer.observe(figure);
    const suppress = attr(figure, 'suppress-channels', '');
    if (suppress) {
      this.unwatch.push(
        liveData().watch(`${suppress}/value`, (samples) => {
          this.suppressed = new Set(channelList(samples[samples.length - 1].value));
          this.redrawSoon();
        }),
      );
    }
    // Without data sources of its own the figure takes the page's channel
    // inputs once the page is parsed.
    queueMicrotask(() =>
      whenParsed(() => {
        if (this.sources.length || !figure.isConnected) return;
        const inputs = [...(figure.parentElement ?? document).querySelectorAll('x-input[path]')]
          .map((input) => ({ input, n: Number(/\/channel_(\d+)$/.exec(input.getAttribute('path'))?.[1]) }))
          .filter(({ n }) => Number.isInteger(n) && n > 0);
        for (const { input, n } of inputs) {
          if (this.channels.has(n)) continue;
          const path = input.getAttribute('path');
          this.channels.set(n, { value: Number(input.getAttribute('value')), color: input.getAttribute('color'), label: input.getAttribute('label') ?? `Channel ${n}` });
          this.unwatch.push(liveData().watch(`${path}/value`, (samples) => this.setChannel(n, samples[samples.length - 1].value)));
        }
        this.redrawSoon();
      }),
    );
  }

  addSource(source) {
    this.sources.push(source);
    const n = Number(source.getAttribute('group')) || this.sources.length;
    this.channels.set(n, { value: Number(source.getAttribute('value')), color: source.getAttribute('color'), label: source.getAttribute('label') ?? `Channel ${n}` });
    source.channel = n;
    this.redrawSoon();
    return this.sources.length - 1;
  }

  push(index, samples) {
    const source = this.sources[index];
    if (source) this.setChannel(source.channel, samples[samples.length - 1].value);
  }

  setChannel(n, value) {
    const channel = this.channels.get(n);
    if (!channel) return;
    channel.value = typeof value === 'boolean' ? Number(value) : Number(value);
    this.redrawSoon();
  }

  redrawSoon() {
    drawSoon(this);
  }

  // The channels shown: numbers in order with their values.
  shown() {
    return [...this.channels.entries()]
      .filter(([n]) => !this.suppressed.has(n))
      .sort((a, b) => a[0] - b[0])
      .map(([n, c]) => ({ x: n, y: c.value, color: c.color }));
  }

  ticks(first, last) {
    try {
      const list = JSON.parse(attr(this.figure, 'tick-values', 'null'));
      if (Array.isArray(list) && list.length) return list.map(Number).filter(Number.isFinite);
    } catch {
      // Not a list: ticks of its own below.
    }
    const count = last - first + 1;
    const step = count > 128 ? 32 : count > 64 ? 16 : count > 16 ? 8 : count > 8 ? 2 : 1;
    const list = [first];
    for (let t = Math.ceil((first + 1) / step) * step; t <= last; t += step) list.push(t);
    return list;
  }

  draw() {
    const f = this.figure;
    const width = Math.max(200, Math.floor(f.clientWidth));
    const height = Math.max(200, Math.floor(f.clientHeight || 320) - this.legend.offsetHeight - 10);
    const g = canvasContext(this.canvas, width, height);

    const bars = this.shown();
    const all = [...this.channels.keys()];
    const first = all.length ? Math.min(...all) : 1;
    const last = all.length ? Math.max(...all) : 1;
    const values = bars.map((b) => b.y).filter(Number.isFinite);
    const [lo, hi] = valueRange(f, values.length ? Math.min(0, ...values) : NaN, values.length ? Math.max(0, ...values) : NaN);
    const yFormat = attr(f, 'right-axis-format', '.4g');
    const units = [...this.channels.values()].length ? this.units() : [];
    const label = axisLabel(f, units);
    const bottomLabel = bool(attr(f, 'bottom-axis-label-visible', 'false')) ? attr(f, 'bottom-axis-label-text', '') : '';

    const left = 12;
    const right = 80 + (label ? 24 : 0);
    const top = 12;
    const bottom = 26 + (bottomLabel ? 22 : 0);
    const plotW = width - left - right;
    const plotH = height - top - bottom;
    const xOf = (x) => left + ((x - first + 0.5) / (last - first + 1)) * plotW;
    const yOf = (y) => top + (1 - (y - lo) / (hi - lo || 1)) * plotH;

    g.font = '13px sans-serif';
    g.lineWidth = 1;
    // Value grid and ticks on the right.
    const box = { left, top, plotW, plotH, width };
    drawValueTicks(g, box, lo, hi, yOf, yFormat, bool(attr(f, 'grid-visible-y', 'true')));
    // Channel ticks below.
    g.textBaseline = 'top';
    g.textAlign = 'center';
    for (const t of this.ticks(first, last)) {
      const x = Math.round(xOf(t)) + 0.5;
      if (bool(attr(f, 'grid-visible-x', 'false'))) {
        g.strokeStyle = GRID;
        g.beginPath();
        g.moveTo(x, top);
        g.lineTo(x, top + plotH);
        g.stroke();
      }
      g.fillStyle = AXIS;
      g.fillText(String(t), x, top + plotH + 6);
    }
    drawAxisTitles(g, box, bottomLabel, label);

    // The bars, from zero (or the axis' edge) to the value.
    const base = yOf(Math.max(lo, Math.min(hi, 0)));
    const barW = Math.max(1, (plotW / (last - first + 1)) * (Number(attr(f, 'bottom-axis-spacing', '')) === 0 ? 1 : 0.8) - (plotW / (last - first + 1) > 4 ? 1 : 0));
    const fallback = PALETTE[0];
    this.drawn = [];
    for (const bar of bars) {
      if (!Number.isFinite(bar.y)) continue;
      const y = yOf(Math.max(lo, Math.min(hi, bar.y)));
      g.fillStyle = seriesColor(bar.color) || fallback;
      g.fillRect(xOf(bar.x) - barW / 2, Math.min(y, base), barW, Math.max(1, Math.abs(base - y)));
      this.drawn.push(bar.x);
    }
    g.strokeStyle = AXIS;
    g.beginPath();
    g.moveTo(left, Math.round(base) + 0.5);
    g.lineTo(left + plotW, Math.round(base) + 0.5);
    g.stroke();

    // The overlays the figure asks for.
    const overlays = bool(attr(f, 'visualizations-mode', 'false'));
    const wantFit = overlays && bool(attr(f, 'visualizations-gaussian-fit', 'false'));
    const wantCentroid = overlays && bool(attr(f, 'visualizations-centroid-mode', 'false'));
    const fit = wantFit || wantCentroid ? gaussianOf(bars) : null;
    this.fit = fit;
    if (fit && wantFit && fit.sigma > 0) {
      g.strokeStyle = NAMED.white;
      g.lineWidth = 2;
      g.beginPath();
      for (let px = 0; px <= plotW; px += 2) {
        const x = first - 0.5 + (px / plotW) * (last - first + 1);
        const y = fit.floor + fit.amplitude * Math.exp(-((x - fit.mean) ** 2) / (2 * fit.sigma ** 2));
        const py = yOf(Math.max(lo, Math.min(hi, y)));
        if (px === 0) g.moveTo(left + px, py);
        else g.lineTo(left + px, py);
      }
      g.stroke();
    }
    if (fit && wantCentroid) {
      const x = Math.round(xOf(fit.mean)) + 0.5;
      g.strokeStyle = NAMED.rose;
      g.lineWidth = 2;
      g.setLineDash([6, 4]);
      g.beginPath();
      g.moveTo(x, top);
      g.lineTo(x, top + plotH);
      g.stroke();
      g.setLineDash([]);
    }
    this.showLegend(bars, fit, wantFit, wantCentroid);
    f.dataset.bars = String(this.drawn.length);
  }

  units() {
    const list = [];
    for (const source of this.sources) list.push(source.getAttribute('units') ?? '');
    if (!this.sources.length) {
      const input = this.figure.parentElement?.querySelector('x-input[path$="/channel_1"]');
      if (input) list.push(input.getAttribute('units') ?? '');
    }
    return list;
  }

  showLegend(bars, fit, wantFit, wantCentroid) {
    const colors = [...new Set(bars.map((b) => seriesColor(b.color) || PALETTE[0]))];
    const items = [legendItem(colors[0] ?? PALETTE[0], `Channels (${bars.length})`, 'bar')];
    if (this.suppressed.size) items.push(legendItem(GRID, `Suppressed ${[...this.suppressed].sort((a, b) => a - b).join(', ')}`, 'bar'));
    if (wantFit) items.push(legendItem(NAMED.white, fit && fit.sigma > 0 ? `Gaussian fit: σ ${format('.3~g', fit.sigma)} ch` : 'Gaussian fit: none'));
    if (wantCentroid) items.push(legendItem(NAMED.rose, fit ? `Centroid: channel ${format('.4~g', fit.mean)}` : 'Centroid: none'));
    showLegendItems(this, items);
  }
}

// The bar figures' axes; `box` is the plot area: its left and top edges,
// its width and height, and the canvas' width.

// The value ticks right of the plot area, with their grid lines if `grid`.
export function drawValueTicks(g, box, lo, hi, yOf, yFormat, grid) {
  const { left, plotW, plotH } = box;
  g.textBaseline = 'middle';
  g.textAlign = 'left';
  for (const t of niceTicks(lo, hi, Math.max(2, Math.floor(plotH / 40)))) {
    const y = Math.round(yOf(t)) + 0.5;
    if (grid) {
      g.strokeStyle = GRID;
      g.beginPath();
      g.moveTo(left, y);
      g.lineTo(left + plotW, y);
      g.stroke();
    }
    g.fillStyle = AXIS;
    g.fillText(format(yFormat, t), left + plotW + 6, y);
  }
}

// The bottom axis' title below the ticks, the right one's turned beside them.
export function drawAxisTitles(g, box, bottomText, rightText) {
  const { left, top, plotW, plotH, width } = box;
  if (bottomText) {
    g.font = '14px sans-serif';
    g.fillText(bottomText, left + plotW / 2, top + plotH + 28);
  }
  if (rightText) {
    g.save();
    g.font = '14px sans-serif';
    g.translate(width - 10, top + plotH / 2);
    g.rotate(Math.PI / 2);
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(rightText, 0, 0);
    g.restore();
  }
}

// The legend's items are replaced only when their texts change, so that a
// redraw at the data's rate leaves the legend alone.
export function showLegendItems(plot, items) {
  const text = items.map((i) => i.textContent).join('|');
  if (text !== plot.legendText) {
    plot.legendText = text;
    plot.legend.replaceChildren(...items);
  }
}

// About `count` round tick values from lo to hi.
export function niceTicks(lo, hi, count) {
  if (!(hi > lo)) return [lo];
  const raw = (hi - lo) / count;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * magnitude).find((s) => s >= raw) ?? raw;
  const list = [];
  for (let t = Math.ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) list.push(Math.abs(t) < step * 1e-9 ? 0 : Number(t.toPrecision(12)));
  return list;
}

// Bar figures without data sources are made once the page is parsed.
export function mountBarFigures() {
  whenParsed(() => {
    for (const figure of document.querySelectorAll('figure[visualization-mode="bars"]')) figure.plot ??= makePlot(figure);
  });
}
