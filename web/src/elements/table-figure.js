// The plot of a table's channels ("x-table-figure"), drawn from the same
// table subscription as its grid: each channel is a y column against an x
// column. The channels are the "x-data-source" children of a table's figure
// ("index", "x-index", "label", "color", "format"), or, without children,
// the configuration's channel lists. The figure's axis attributes are those
// of the pages' figures ("right-axis-format", "right-axis-domain-mode", ...).
// A "figure" with "window-path-table" is drawn the same way. A figure with
// only a "window-path" (the work window it stands in) plots the table that a
// table grid of the same device shows, in this page or in another window of
// the workspace, and follows the grid's choice.

import uPlot from 'uplot';
import { bool, cssColor, h, whenParsed } from './base.js';
import { format } from '../format.js';
import { tableModel } from './table-model.js';

const PALETTE = ['#4c90f0', '#f0b726', '#32a467', '#e76a6e', '#bdadff', '#3fa6da', '#ec9a3c', '#72ca9b', '#d69fd6', '#8abbff'];
// Redraws follow chunks at most this often: a plot of a whole acquisition
// is redrawn from all of its rows.
const REDRAW_MS = 400;

class TableFigure {
  // host: the element whose attributes set the axes and which holds the plot.
  constructor(host, path) {
    this.host = host;
    this.path = path;
    host.classList.add('x-figure');
    this.holder = h('div', { class: 'x-plot' });
    host.append(this.holder);
    this.model = tableModel(path);
    this.model.add(this);
    this.observer = new ResizeObserver(() => this.resize());
    this.observer.observe(host);
  }

  // The time-series plot asks a figure's plot for these; a table's figure
  // takes its data from the table instead.
  addSource() {
    return -1;
  }
  push() {}

  destroy() {
    this.model.remove(this);
    this.observer.disconnect();
    this.chart?.destroy();
    this.chart = null;
  }

  attr(name, fallback) {
    const value = this.host.getAttribute(name);
    return value === null ? fallback : value;
  }

  // [{x, y, label, color, format}] of the channels drawn.
  channels() {
    const sources = [...this.host.querySelectorAll(':scope > x-data-source[index]')];
    const config = this.model.config ?? {};
    const list = (name) => (Array.isArray(config[name]) ? config[name] : []);
    let channels;
    if (sources.length) {
      channels = sources
        .filter((s) => !bool(s.getAttribute('hidden')))
        .map((s) => ({ y: Number(s.getAttribute('index')), x: s.hasAttribute('x-index') ? Number(s.getAttribute('x-index')) : -1, label: s.getAttribute('label') ?? '', color: s.getAttribute('color') ?? '', format: s.getAttribute('format') ?? '' }));
    } else {
      const xs = list('colChannelX');
      channels = list('colChannelY').map((y, i) => ({ y: Number(y), x: xs[i] === undefined ? -1 : Number(xs[i]), label: String(list('colNames')[y] ?? ''), color: String(list('colChannelColors')[i] ?? ''), format: String(list('colFormat')[y] ?? '') }));
    }
    // One x column for the plot: the first channel's; others with another x
    // column would be drawn against the wrong values and are left out.
    const x = channels[0]?.x ?? -1;
    return channels.filter((c) => c.y >= 0 && c.x === x);
  }

  tableChanged({ config }) {
    if (config) {
      const key = JSON.stringify(this.channels());
      if (key !== this.key) {
        this.key = key;
        this.chart?.destroy();
        this.chart = null;
      }
    }
    this.redrawSoon();
  }

  redrawSoon() {
    if (this.timer) return;
    const wait = Math.max(0, REDRAW_MS - (performance.now() - (this.drawn ?? 0)));
    this.timer = setTimeout(() => {
      this.timer = null;
      requestAnimationFrame(() => this.redraw());
    }, wait);
  }

  // The columns as uPlot data: x values, then one array per channel; rows
  // with no x are left out.
  data(channels) {
    const model = this.model;
    const count = model.rowCount;
    const xs = [];
    const ys = channels.map(() => []);
    for (let row = 0; row < count; row++) {
      const x = channels[0].x >= 0 ? model.cell(row, channels[0].x) : row;
      if (typeof x !== 'number' && typeof x !== 'boolean') continue;
      xs.push(Number(x));
      channels.forEach((c, i) => {
        const y = model.cell(row, c.y);
        ys[i].push(typeof y === 'number' || typeof y === 'boolean' ? Number(y) : null);
      });
    }
    return [xs, ...ys];
  }

  redraw() {
    this.drawn = performance.now();
    if (!this.host.isConnected || this.host.clientWidth === 0) return;
    const channels = this.channels();
    if (!channels.length) return;
    const data = this.data(channels);
    if (!this.chart) this.chart = new uPlot(this.options(channels), data, this.holder);
    else this.chart.setData(data);
  }

  size() {
    return { width: Math.max(200, Math.floor(this.host.clientWidth)), height: Math.max(160, Math.floor(this.host.clientHeight || 300) - 10) };
  }

  resize() {
    if (this.chart) this.chart.setSize(this.size());
    else this.redrawSoon();
  }

  options(channels) {
    const yFormat = this.attr('right-axis-format', '');
    const min = Number(this.attr('right-axis-domain-min', 'NaN'));
    const max = Number(this.attr('right-axis-domain-max', 'NaN'));
    const mode = this.attr('right-axis-domain-mode', 'fit');
    const config = this.model.config ?? {};
    const xName = channels[0].x >= 0 ? String(config.colNames?.[channels[0].x] ?? '') : 'row';
    const xUnit = channels[0].x >= 0 ? String(config.colUnits?.[channels[0].x] ?? '') : '';
    const bottomLabel = bool(this.attr('bottom-axis-label-visible', 'false')) ? `${this.attr('bottom-axis-label-text', '')} ${this.attr('bottom-axis-label-units', '')}`.trim() : `${xName}${xUnit ? ` (${xUnit})` : ''}`;
    const axis = { stroke: '#abb3bf', grid: { stroke: '#383e47', width: 1 }, ticks: { stroke: '#383e47' } };
    return {
      ...this.size(),
      legend: { show: channels.length <= 16 },
      padding: [12, 0, 0, 8],
      cursor: { drag: { x: true, y: false } },
      scales: {
        x: { time: false },
        y: {
          range: (u, lo, hi) => {
            if (mode === 'fixed' && Number.isFinite(min) && Number.isFinite(max)) return [min, max];
            if (mode === 'fixed_soft' && Number.isFinite(min) && Number.isFinite(max)) return [Math.min(lo ?? min, min), Math.max(hi ?? max, max)];
            return uPlot.rangeNum(lo ?? 0, hi ?? 1, 0.1, true);
          },
        },
      },
      axes: [
        { ...axis, label: bottomLabel, labelSize: 20, grid: { ...axis.grid, show: bool(this.attr('grid-visible-x', 'true')) } },
        {
          ...axis,
          side: 1,
          size: Number(this.attr('right-axis-padding', '70')) || 70,
          label: bool(this.attr('right-axis-label-visible', 'false')) ? this.attr('right-axis-label-text', '') : undefined,
          labelSize: 20,
          grid: { ...axis.grid, show: bool(this.attr('grid-visible-y', 'true')) },
          values: (u, ticks) => ticks.map((t) => (yFormat ? format(yFormat, t) : String(t))),
        },
      ],
      series: [
        { label: xName || 'x' },
        ...channels.map((c, i) => ({
          label: c.label,
          stroke: cssColor(c.color) && !/^(white|black)$/i.test(c.color) ? cssColor(c.color) : PALETTE[i % PALETTE.length],
          width: 1.25,
          spanGaps: false,
          points: { show: false },
          value: (u, v) => (v === null || v === undefined ? '' : c.format ? format(c.format, v) : String(v)),
        })),
      ],
    };
  }
}

// The table a grid shows, for the figures of other windows: the last one in
// the browser's storage, and every change on a channel of the same origin.
const SHOWN_KEY = 'x-table-shown';
const shownChannel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(SHOWN_KEY) : null;

export function announceShownTable(path) {
  try {
    localStorage.setItem(SHOWN_KEY, path);
  } catch {
    // Storage may be off: the channel alone tells the open windows.
  }
  shownChannel?.postMessage(path);
}

// The device of a work window: its path without "/io" and its own name.
function deviceOf(windowPath) {
  const path = windowPath.replace(/^\/io(?=\/)/, '');
  return path.slice(0, path.lastIndexOf('/'));
}

export class XTableFigure extends HTMLElement {
  connectedCallback() {
    whenParsed(() => {
      if (!this.isConnected || this.figure || this.following) return;
      const path = this.getAttribute('path') ?? this.getAttribute('window-path-table');
      if (path) this.figure = new TableFigure(this, path);
      else if (this.hasAttribute('window-path')) this.follow(deviceOf(this.getAttribute('window-path')));
    });
  }
  disconnectedCallback() {
    this.figure?.destroy();
    this.figure = null;
    if (this.following) shownChannel?.removeEventListener('message', this.following);
    this.following = null;
  }

  follow(device) {
    this.hint = h('p', { class: 'bp5-text-muted padding-05', text: 'The table shown in the table window is plotted here.' });
    this.append(this.hint);
    const take = (path) => {
      if (typeof path !== 'string' || !path.startsWith(`${device}/`) || path === this.figure?.path) return;
      this.figure?.destroy();
      this.querySelector(':scope > .x-plot')?.remove();
      this.hint.hidden = true;
      this.figure = new TableFigure(this, path);
    };
    this.following = (event) => take(event.data);
    shownChannel?.addEventListener('message', this.following);
    try {
      take(localStorage.getItem(SHOWN_KEY));
    } catch {
      // Storage may be off: the next choice of a grid is taken.
    }
  }
}

// The figures of tables on the page. Called before the data sources are
// defined, so that their figure already has its plot when they look for it.
export function mountTableFigures() {
  whenParsed(() => {
    for (const figure of document.querySelectorAll('figure[window-path-table]')) figure.plot ??= new TableFigure(figure, figure.getAttribute('window-path-table'));
  });
}
