// Data sources and plots. An "x-data-source" follows one IO (buffered when
// its "buffered" is "true", so every recorded sample arrives) and hands its
// samples to its parent; inside a "figure" it draws a time-series plot with
// the figure's axis attributes.

import uPlot from 'uplot';
import { IOElement, bool, parseText } from './base.js';
import { format } from '../format.js';

const MAX_POINTS = 20000;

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
      figure.plot ??= new Plot(figure);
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

function attr(figure, name, fallback) {
  const value = figure.getAttribute(name);
  return value === null ? fallback : value;
}

// The plot of a figure: one line per data source over wall-clock time.
export class Plot {
  constructor(figure) {
    this.figure = figure;
    this.sources = [];
    this.times = [];
    this.columns = [];
    figure.classList.add('x-figure');
    this.holder = document.createElement('div');
    this.holder.className = 'x-plot';
    figure.append(this.holder);
    this.observer = new ResizeObserver(() => this.resize());
    this.observer.observe(figure);
  }

  addSource(source) {
    this.sources.push(source);
    this.lastTimes ??= [];
    this.lastTimes.push(0);
    this.columns.push(new Array(this.times.length).fill(null));
    this.chart?.destroy();
    this.chart = null;
    this.resize();
    return this.sources.length - 1;
  }

  push(series, samples) {
    for (const { value, time } of samples) {
      // A sample seen already (the page's own, then the first update) once.
      if (!time || time <= this.lastTimes[series]) continue;
      this.lastTimes[series] = time;
      const y = typeof value === 'boolean' ? Number(value) : value;
      if (typeof y !== 'number') continue;
      this.times.push(time / 1e9);
      this.columns.forEach((column, i) => column.push(i === series ? y : null));
    }
    const extra = this.times.length - MAX_POINTS;
    if (extra > 0) {
      this.times.splice(0, extra);
      for (const column of this.columns) column.splice(0, extra);
    }
    this.redrawSoon();
  }

  redrawSoon() {
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => {
      this.pending = null;
      if (!this.chart) return;
      this.chart.setData([this.times, ...this.columns]);
      this.chart.setScale('x', this.xRange());
    });
  }

  xRange() {
    const f = this.figure;
    const span = Number(attr(f, 'bottom-axis-domain-max', '10')) - Number(attr(f, 'bottom-axis-domain-min', '0')) || 10;
    const hi = this.times.length ? this.times[this.times.length - 1] : Date.now() / 1000;
    const lo = this.times.length ? this.times[0] : hi;
    return hi - lo < span ? { min: hi - span, max: hi } : { min: lo, max: hi };
  }

  size() {
    const width = Math.max(200, Math.floor(this.figure.clientWidth));
    const height = Math.max(200, Math.floor(this.figure.clientHeight || 320) - 10);
    return { width, height };
  }

  options() {
    const f = this.figure;
    const yFormat = attr(f, 'right-axis-format', '');
    const min = Number(attr(f, 'right-axis-domain-min', 'NaN'));
    const max = Number(attr(f, 'right-axis-domain-max', 'NaN'));
    const mode = attr(f, 'right-axis-domain-mode', 'fit');
    const axis = { stroke: '#abb3bf', grid: { stroke: '#383e47', width: 1 }, ticks: { stroke: '#383e47' } };
    return {
      ...this.size(),
      legend: { show: false },
      // Room for the first time label, which sits centred on the left edge.
      padding: [12, 0, 0, 40],
      cursor: { drag: { x: false, y: false } },
      scales: {
        // Set by xRange: at least the figure's bottom domain (seconds), so
        // a few samples do not stretch over days.
        x: { time: true, auto: false, range: (u, lo, hi) => [lo, hi] },
        y: {
          range: (u, lo, hi) => {
            if (mode === 'fixed') return [min, max];
            if (mode === 'fixed_soft' && Number.isFinite(min) && Number.isFinite(max)) return [Math.min(lo ?? min, min), Math.max(hi ?? max, max)];
            return uPlot.rangeNum(lo ?? 0, hi ?? 1, 0.1, true);
          },
        },
      },
      axes: [
        { ...axis, grid: { ...axis.grid, show: bool(attr(f, 'grid-visible-x', 'true')) } },
        {
          ...axis,
          side: 1,
          size: 70,
          label: bool(attr(f, 'right-axis-label-visible', 'false')) ? attr(f, 'right-axis-label-text', '') : undefined,
          labelSize: 20,
          grid: { ...axis.grid, show: bool(attr(f, 'grid-visible-y', 'true')) },
          values: (u, ticks) => ticks.map((t) => (yFormat ? format(yFormat, t) : String(t))),
        },
      ],
      series: [{}, ...this.sources.map((s) => ({ label: s.getAttribute('label') ?? '', stroke: '#4c90f0', width: 1.5, spanGaps: true, points: { show: false } }))],
    };
  }

  resize() {
    if (!this.figure.isConnected || this.figure.clientWidth === 0) return;
    if (!this.chart) {
      this.chart = new uPlot(this.options(), [this.times, ...this.columns], this.holder);
      this.chart.setScale('x', this.xRange());
    } else this.chart.setSize(this.size());
  }
}
