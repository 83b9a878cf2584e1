// The beam-range bar figure ("visualization-mode" "gql_bars"): one bar per
// channel data source ("group" its 1-based channel) at the channel's
// calibration energy ("calibration-array-path"), without the channels that
// "suppress-channels" lists; over it the Gaussian fit of
// "gaussian-fit-vector-path" (centroid, sigma and amplitude in channels),
// the centroid line and the compare line of "compare-line-data-path" (one
// value per channel). Their colours follow the colour IOs the figure names.
// The value axis is on the right; the bottom axis carries the energies of
// the channels that "tick-values" lists.

import { attr, bool, canvasContext, drawSoon, h } from './base.js';
import { format } from '../format.js';
import { liveData } from '../protocol/LiveData.js';
import { barWidths, calibrationPositions, gaussianCurve, positionOf } from './energy-axis.js';
import { AXIS, GRID, channelList, drawAxisTitles, drawValueTicks, legendItem, seriesColor, showLegendItems } from './plot.js';

const BAR = '#f2b824';

export class GqlBarPlot {
  constructor(figure) {
    this.figure = figure;
    this.sources = [];
    this.channels = new Map(); // channel number -> {value, color}
    this.suppressed = new Set();
    this.calibration = null;
    this.fit = [];
    this.compare = [];
    this.colors = { fit: 'red', pristine: 'gold', centroid: 'cobalt', compare: 'green' };
    this.unwatch = [];
    this.drawn = [];
    figure.classList.add('x-figure', 'x-bar-figure');
    this.canvas = h('canvas', { class: 'x-bars' });
    this.holder = h('div', { class: 'x-plot' }, this.canvas);
    this.legend = h('div', { class: 'x-legend' });
    figure.append(this.holder, this.legend);
    new ResizeObserver(() => this.redrawSoon()).observe(figure);
    const follow = (name, fn) => {
      const path = attr(figure, name, '');
      if (!path) return;
      this.unwatch.push(
        liveData().watch(`${path}/value`, (samples) => {
          fn(samples[samples.length - 1].value);
          this.redrawSoon();
        }),
      );
    };
    follow('suppress-channels', (v) => (this.suppressed = new Set(channelList(v))));
    follow('calibration-array-path', (v) => (this.calibration = Array.isArray(v) ? v : null));
    follow('gaussian-fit-vector-path', (v) => (this.fit = Array.isArray(v) ? v : []));
    follow('compare-line-data-path', (v) => (this.compare = Array.isArray(v) ? v : []));
    follow('gaussian-fit-color-path', (v) => (this.colors.fit = v));
    follow('pristine-curve-color-path', (v) => (this.colors.pristine = v));
    follow('centroid-color-path', (v) => (this.colors.centroid = v));
    follow('compare-line-color-path', (v) => (this.colors.compare = v));
    if (bool(attr(figure, 'enable-tooltip', 'false'))) {
      this.canvas.addEventListener('mousemove', (event) => this.tooltip(event));
    }
  }

  addSource(source) {
    this.sources.push(source);
    const n = Number(source.getAttribute('group')) || this.sources.length;
    this.channels.set(n, { value: Number(source.getAttribute('value')), color: source.getAttribute('color') });
    source.channel = n;
    this.redrawSoon();
    return this.sources.length - 1;
  }

  push(index, samples) {
    const channel = this.channels.get(this.sources[index]?.channel);
    if (!channel) return;
    channel.value = Number(samples[samples.length - 1].value);
    this.redrawSoon();
  }

  redrawSoon() {
    drawSoon(this);
  }

  // The channel span and where each channel stands on the energy axis.
  geometry() {
    const numbers = [...this.channels.keys()];
    const first = numbers.length ? Math.min(...numbers) : 1;
    const last = Math.max(first, numbers.length ? Math.max(...numbers) : 128, this.compare.length);
    const positions = calibrationPositions(this.calibration, last);
    const place = (channel) => positionOf(channel, positions);
    const all = [];
    for (let n = 1; n <= last; n++) all.push(place(n));
    const widths = barWidths(all);
    const lo = place(first) - widths[first - 1] / 2;
    const hi = place(last) + widths[last - 1] / 2;
    return { first, last, positions, place, widths, lo, hi, energies: !!positions };
  }

  valueRange(values) {
    const f = this.figure;
    const min = Number(attr(f, 'right-axis-domain-min', 'NaN'));
    const max = Number(attr(f, 'right-axis-domain-max', 'NaN'));
    const mode = attr(f, 'right-axis-domain-mode', 'fit');
    let lo = values.length ? Math.min(0, ...values) : 0;
    let hi = values.length ? Math.max(0, ...values) : 1;
    if (mode === 'fixed' && Number.isFinite(min) && Number.isFinite(max)) return [min, max];
    if (mode === 'fixed_soft') {
      // The fixed domain at least, widened to what must be seen.
      if (Number.isFinite(min)) lo = Math.min(lo, min);
      if (Number.isFinite(max)) hi = Math.max(hi, max);
    }
    if (!(hi > lo)) hi = lo + 1;
    return [lo, hi + (hi - lo) * 0.05];
  }

  draw() {
    const f = this.figure;
    const width = Math.max(200, Math.floor(f.clientWidth));
    const height = Math.max(160, Math.floor(f.clientHeight || 320) - this.legend.offsetHeight - 10);
    const g = canvasContext(this.canvas, width, height);

    const geo = this.geometry();
    const bars = [...this.channels.entries()]
      .filter(([n]) => !this.suppressed.has(n))
      .sort((a, b) => a[0] - b[0])
      .map(([n, c]) => ({ n, x: geo.place(n), y: c.value, color: c.color }));
    const wantFit = bool(attr(f, 'visualizations-mode', 'false')) && bool(attr(f, 'visualizations-gaussian-fit', 'false'));
    const wantCentroid = bool(attr(f, 'visualizations-mode', 'false')) && bool(attr(f, 'visualizations-centroid-mode', 'false'));
    const curve = wantFit ? gaussianCurve(this.fit, geo.positions, geo.first, geo.last) : [];
    const compare = this.compare.map((v, i) => ({ x: geo.place(i + 1), y: Number(v) })).filter((p) => Number.isFinite(p.y));
    const values = [...bars.map((b) => b.y), ...curve.map((p) => p.y), ...compare.map((p) => p.y)].filter(Number.isFinite);
    const [lo, hi] = this.valueRange(values);

    const units = this.sources.map((s) => s.getAttribute('units') ?? '');
    const unit = units.length && units.every((u) => u === units[0]) ? units[0] : '';
    const text = bool(attr(f, 'right-axis-label-visible', 'false')) ? attr(f, 'right-axis-label-text', '') : '';
    const label = text && unit ? `${text} (${unit})` : text || unit;
    const bottomText = bool(attr(f, 'bottom-axis-label-visible', 'false')) ? (geo.energies ? attr(f, 'bottom-axis-label-text', '') : 'Channel') : '';
    const left = 12;
    const right = (Number(attr(f, 'right-axis-padding', '')) || 60) + 20 + (label ? 24 : 0);
    const top = 12;
    const bottom = 26 + (bottomText ? 22 : 0);
    const plotW = width - left - right;
    const plotH = height - top - bottom;
    const xOf = (x) => left + ((x - geo.lo) / (geo.hi - geo.lo || 1)) * plotW;
    const yOf = (y) => top + (1 - (y - lo) / (hi - lo || 1)) * plotH;
    const clampY = (y) => yOf(Math.max(lo, Math.min(hi, y)));
    this.view = { geo, xOf, bars };

    g.font = '13px sans-serif';
    g.lineWidth = 1;
    const yFormat = attr(f, 'right-axis-format', '.4g');
    const box = { left, top, plotW, plotH, width };
    drawValueTicks(g, box, lo, hi, yOf, yFormat, true);
    // The listed channels' energies below, or the channel numbers.
    let ticks = [];
    try {
      ticks = JSON.parse(attr(f, 'tick-values', '[]')).map(Number).filter(Number.isFinite);
    } catch {
      ticks = [];
    }
    g.textBaseline = 'top';
    g.textAlign = 'center';
    for (const t of ticks) {
      const x = Math.round(xOf(geo.place(t))) + 0.5;
      g.strokeStyle = GRID;
      g.beginPath();
      g.moveTo(x, top + plotH);
      g.lineTo(x, top + plotH + 4);
      g.stroke();
      g.fillStyle = AXIS;
      g.fillText(geo.energies ? format('.1f', geo.place(t)) : String(t), x, top + plotH + 6);
    }
    drawAxisTitles(g, box, bottomText, label);

    const base = yOf(Math.max(lo, Math.min(hi, 0)));
    this.drawn = [];
    for (const bar of bars) {
      if (!Number.isFinite(bar.y)) continue;
      const w = Math.max(1, (geo.widths[bar.n - 1] / (geo.hi - geo.lo || 1)) * plotW * 0.8);
      const y = clampY(bar.y);
      g.fillStyle = seriesColor(bar.color) || BAR;
      g.fillRect(xOf(bar.x) - w / 2, Math.min(y, base), w, Math.max(1, Math.abs(base - y)));
      this.drawn.push(bar.n);
    }
    g.strokeStyle = AXIS;
    g.beginPath();
    g.moveTo(left, Math.round(base) + 0.5);
    g.lineTo(left + plotW, Math.round(base) + 0.5);
    g.stroke();

    const line = (points, color, dash = []) => {
      g.strokeStyle = color;
      g.lineWidth = 2;
      g.setLineDash(dash);
      g.beginPath();
      points.forEach((p, i) => (i ? g.lineTo(xOf(p.x), clampY(p.y)) : g.moveTo(xOf(p.x), clampY(p.y))));
      g.stroke();
      g.setLineDash([]);
    };
    const fitColor = seriesColor(this.colors.fit) || seriesColor('red');
    const centroidColor = seriesColor(this.colors.centroid) || seriesColor('cobalt');
    const compareColor = seriesColor(this.colors.compare) || seriesColor('green');
    if (compare.length > 1) line(compare, compareColor, [6, 3]);
    if (curve.length) line(curve, fitColor);
    const mean = Number(this.fit[0]);
    const centroid = wantCentroid && Number.isFinite(mean) && mean > 0 ? geo.place(mean) : null;
    if (centroid !== null) line([{ x: centroid, y: lo }, { x: centroid, y: hi }], centroidColor, [6, 4]);

    const items = [legendItem(seriesColor(bars[0]?.color) || BAR, `Channels (${this.drawn.length})`, 'bar')];
    if (wantFit) items.push(legendItem(fitColor, curve.length ? `Gaussian fit: σ ${format('.3~g', Number(this.fit[1]))} ch` : 'Gaussian fit: none', 'line'));
    if (wantCentroid) items.push(legendItem(centroidColor, centroid !== null ? `Centroid: ${format('.2f', centroid)}${geo.energies ? ' MeV' : ''}` : 'Centroid: none', 'line'));
    if (compare.length) items.push(legendItem(compareColor, 'Compare', 'line'));
    showLegendItems(this, items);
    f.dataset.bars = String(this.drawn.length);
    f.dataset.compare = String(compare.length);
    f.dataset.fit = String(curve.length > 0);
    f.dataset.centroid = centroid === null ? '' : String(centroid);
    f.dataset.axis = geo.energies ? 'energy' : 'channel';
  }

  // The channel under the pointer, its energy and value.
  tooltip(event) {
    if (!this.view) return;
    const { geo, xOf, bars } = this.view;
    const rect = this.canvas.getBoundingClientRect();
    const px = event.clientX - rect.left;
    let best = null;
    for (const bar of bars) if (!best || Math.abs(xOf(bar.x) - px) < Math.abs(xOf(best.x) - px)) best = bar;
    if (!best) return;
    const unit = this.sources[0]?.getAttribute('units') ?? '';
    const energy = geo.energies ? `, ${format('.2f', best.x)} MeV` : '';
    this.canvas.title = `Channel ${best.n}${energy}: ${format(attr(this.figure, 'right-axis-format', '.4g'), best.y)}${unit ? ` ${unit}` : ''}`;
  }
}
