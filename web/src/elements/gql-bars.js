// The beam-range bar figure ("visualization-mode" "gql_bars"): one bar per
// channel data source ("group" its 1-based channel) at the channel's
// calibration energy ("calibration-array-path"), without the channels that
// "suppress-channels" lists; over it the Gaussian fit of
// "gaussian-fit-vector-path" (centroid, sigma and amplitude in channels),
// the centroid line and the compare line of "compare-line-data-path" (one
// value per channel). Their colours follow the colour IOs the figure names.
// The value axis is on the right; the bottom axis carries the energies of
// the channels that "tick-values" lists.
//
// The run's figure adds: "expected-bars" (a list of 1-based fractional
// channels, 0 for none) drawn as upright markers where each beam of the
// program is expected; "measured-data" (centroid, sigma, amplitude and
// theoretical sigma of each measured beam, four values a beam) drawn as one
// Gaussian curve per beam; "line-mode" draws the channels as a line rather
// than as bars; "visualizations-normalization-mode" scales the channels and
// each curve to a peak of 1, so that beams of any charge compare. With
// "buttons-crosshair" a button switches a crosshair that follows the
// pointer and reads its energy and value.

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
    this.expected = [];
    this.measured = [];
    this.crosshair = null;
    this.colors = { fit: 'red', pristine: 'gold', centroid: 'cobalt', compare: 'green' };
    this.unwatch = [];
    this.drawn = [];
    figure.classList.add('x-figure', 'x-bar-figure');
    this.canvas = h('canvas', { class: 'x-bars' });
    this.holder = h('div', { class: 'x-plot' }, this.canvas);
    this.legend = h('div', { class: 'x-legend' });
    figure.append(this.holder, this.legend);
    if (bool(attr(figure, 'buttons-crosshair', 'false'))) {
      this.crosshairButton = h('button', { type: 'button', class: 'bp5-button bp5-small bp5-minimal x-crosshair-button', title: 'Crosshair' }, 'Crosshair');
      this.crosshairButton.addEventListener('click', () => {
        this.crosshairOn = !this.crosshairOn;
        this.crosshairButton.classList.toggle('bp5-active', this.crosshairOn);
        this.crosshair = null;
        this.redrawSoon();
      });
      this.canvas.addEventListener('mousemove', (event) => {
        if (!this.crosshairOn) return;
        const rect = this.canvas.getBoundingClientRect();
        this.crosshair = { x: event.clientX - rect.left, y: event.clientY - rect.top };
        this.redrawSoon();
      });
      this.canvas.addEventListener('mouseleave', () => {
        this.crosshair = null;
        this.redrawSoon();
      });
      figure.append(this.crosshairButton);
    }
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
    follow('expected-bars', (v) => (this.expected = Array.isArray(v) ? v.map(Number) : []));
    follow('measured-data', (v) => (this.measured = Array.isArray(v) ? v.map(Number) : []));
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
    const normalize = bool(attr(f, 'visualizations-normalization-mode', 'false'));
    const lineMode = bool(attr(f, 'line-mode', 'false'));
    let bars = [...this.channels.entries()]
      .filter(([n]) => !this.suppressed.has(n))
      .sort((a, b) => a[0] - b[0])
      .map(([n, c]) => ({ n, x: geo.place(n), y: c.value, color: c.color }));
    if (normalize) {
      const peak = Math.max(0, ...bars.map((b) => Math.abs(b.y)).filter(Number.isFinite));
      if (peak > 0) bars = bars.map((b) => ({ ...b, y: b.y / peak }));
    }
    // One curve per measured beam, each of peak 1 when normalised.
    const measured = [];
    for (let i = 0; i + 2 < this.measured.length; i += 4) {
      const [mean, sigma, amplitude] = this.measured.slice(i, i + 3);
      const fit = [mean, sigma, normalize ? 1 : amplitude];
      const points = gaussianCurve(fit, geo.positions, geo.first, geo.last);
      if (points.length) measured.push(points);
    }
    const expected = this.expected.filter((c) => Number.isFinite(c) && c > 0).map((c) => geo.place(c));
    const wantFit = bool(attr(f, 'visualizations-mode', 'false')) && bool(attr(f, 'visualizations-gaussian-fit', 'false'));
    const wantCentroid = bool(attr(f, 'visualizations-mode', 'false')) && bool(attr(f, 'visualizations-centroid-mode', 'false'));
    const curve = wantFit ? gaussianCurve(this.fit, geo.positions, geo.first, geo.last) : [];
    const compare = this.compare.map((v, i) => ({ x: geo.place(i + 1), y: Number(v) })).filter((p) => Number.isFinite(p.y));
    const values = [...bars.map((b) => b.y), ...curve.map((p) => p.y), ...compare.map((p) => p.y), ...measured.flat().map((p) => p.y)].filter(Number.isFinite);
    const [lo, hi] = normalize ? [0, 1.05] : this.valueRange(values);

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
    if (lineMode) {
      const shown = bars.filter((bar) => Number.isFinite(bar.y));
      g.strokeStyle = seriesColor(shown[0]?.color) || BAR;
      g.lineWidth = 2;
      g.beginPath();
      shown.forEach((bar, i) => (i ? g.lineTo(xOf(bar.x), clampY(bar.y)) : g.moveTo(xOf(bar.x), clampY(bar.y))));
      g.stroke();
      g.lineWidth = 1;
      this.drawn = shown.map((bar) => bar.n);
    } else {
      for (const bar of bars) {
        if (!Number.isFinite(bar.y)) continue;
        const w = Math.max(1, (geo.widths[bar.n - 1] / (geo.hi - geo.lo || 1)) * plotW * 0.8);
        const y = clampY(bar.y);
        g.fillStyle = seriesColor(bar.color) || BAR;
        g.fillRect(xOf(bar.x) - w / 2, Math.min(y, base), w, Math.max(1, Math.abs(base - y)));
        this.drawn.push(bar.n);
      }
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
    const expectedColor = seriesColor('cobalt');
    const measuredColor = seriesColor('green');
    for (const x of expected) line([{ x, y: lo }, { x, y: hi }], expectedColor, [4, 4]);
    for (const points of measured) line(points, measuredColor);
    if (this.crosshair) {
      const { x, y } = this.crosshair;
      g.strokeStyle = AXIS;
      g.lineWidth = 1;
      g.setLineDash([2, 3]);
      g.beginPath();
      g.moveTo(x + 0.5, top);
      g.lineTo(x + 0.5, top + plotH);
      g.moveTo(left, y + 0.5);
      g.lineTo(left + plotW, y + 0.5);
      g.stroke();
      g.setLineDash([]);
      const energy = geo.lo + ((x - left) / (plotW || 1)) * (geo.hi - geo.lo);
      const value = lo + (1 - (y - top) / (plotH || 1)) * (hi - lo);
      g.fillStyle = AXIS;
      g.textAlign = 'left';
      g.textBaseline = 'bottom';
      g.fillText(`${format('.2f', energy)}${geo.energies ? ' MeV' : ''}, ${format(yFormat, value)}`, Math.min(x + 6, left + plotW - 120), Math.max(top + 14, y - 4));
    }
    if (curve.length) line(curve, fitColor);
    const mean = Number(this.fit[0]);
    const centroid = wantCentroid && Number.isFinite(mean) && mean > 0 ? geo.place(mean) : null;
    if (centroid !== null) line([{ x: centroid, y: lo }, { x: centroid, y: hi }], centroidColor, [6, 4]);

    const items = [legendItem(seriesColor(bars[0]?.color) || BAR, `Channels (${this.drawn.length})`, lineMode ? 'line' : 'bar')];
    if (this.figure.hasAttribute('expected-bars')) items.push(legendItem(expectedColor, `Expected (${expected.length})`, 'line'));
    if (this.figure.hasAttribute('measured-data')) items.push(legendItem(measuredColor, `Measured (${measured.length})`, 'line'));
    if (wantFit) items.push(legendItem(fitColor, curve.length ? `Gaussian fit: σ ${format('.3~g', Number(this.fit[1]))} ch` : 'Gaussian fit: none', 'line'));
    if (wantCentroid) items.push(legendItem(centroidColor, centroid !== null ? `Centroid: ${format('.2f', centroid)}${geo.energies ? ' MeV' : ''}` : 'Centroid: none', 'line'));
    if (compare.length) items.push(legendItem(compareColor, 'Compare', 'line'));
    showLegendItems(this, items);
    f.dataset.bars = String(this.drawn.length);
    f.dataset.compare = String(compare.length);
    f.dataset.fit = String(curve.length > 0);
    f.dataset.centroid = centroid === null ? '' : String(centroid);
    f.dataset.axis = geo.energies ? 'energy' : 'channel';
    f.dataset.expected = String(expected.length);
    f.dataset.measured = String(measured.length);
    f.dataset.lines = String(lineMode);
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
