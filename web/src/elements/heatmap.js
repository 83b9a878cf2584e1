// The heatmap figure: "visualization-mode" "heatmap", one data source of an
// image IO ("data-width" × "data-height" values, row by row from the top).
// The figure's attributes choose what is drawn beside the pixels: the grid
// between pixels ("grid-visible-x", "grid-visible-y"), a crosshair toggled
// by a button that reads the pixel under the pointer ("buttons-crosshair"),
// the colour legend with its range ("heatmap-settings-legend") and the
// pixels an IO lists by index, outlined ("highlight-pixels": the IO's path).
// The colour range is the figure's z domain, widened to the values shown so
// that nothing saturates unseen.

import { attr, bool, canvasContext, drawSoon, h, numberAttr } from './base.js';
import { format } from '../format.js';
import { liveData } from '../protocol/LiveData.js';
import { STOPS, heatColor, heatRange } from './heatmap-scale.js';

const AXIS = '#abb3bf';
const GRID = 'rgba(56, 62, 71, 0.9)';
const HIGHLIGHT = '#2ee6d6';
const CROSSHAIR = '#f5f8fa';

export class HeatmapPlot {
  constructor(figure) {
    this.figure = figure;
    this.values = [];
    this.width = 0;
    this.height = 0;
    this.highlighted = new Set();
    this.unwatch = [];
    this.pointer = null;
    this.crosshair = false;
    figure.classList.add('x-figure', 'x-heatmap-figure');
    this.canvas = h('canvas', { class: 'x-heatmap' });
    this.holder = h('div', { class: 'x-plot' }, this.canvas);
    this.readout = h('span', { class: 'x-heatmap-readout' });
    const tools = h('div', { class: 'x-heatmap-tools' });
    if (bool(attr(figure, 'buttons-crosshair', 'false'))) {
      this.crosshairButton = h('button', {
        type: 'button',
        class: 'bp5-button bp5-small x-heatmap-crosshair',
        text: 'Crosshair',
        onclick: () => {
          this.crosshair = !this.crosshair;
          this.crosshairButton.classList.toggle('bp5-active', this.crosshair);
          this.redrawSoon();
        },
      });
      tools.append(this.crosshairButton);
    }
    tools.append(this.readout);
    this.legend = h('div', { class: 'x-heatmap-legend' });
    this.legend.hidden = !bool(attr(figure, 'heatmap-settings-legend', 'false'));
    figure.append(tools, this.holder, this.legend);
    this.canvas.addEventListener('pointermove', (event) => {
      const box = this.canvas.getBoundingClientRect();
      this.pointer = { x: event.clientX - box.left, y: event.clientY - box.top };
      if (this.crosshair) this.redrawSoon();
    });
    this.canvas.addEventListener('pointerleave', () => {
      this.pointer = null;
      this.readout.textContent = '';
      if (this.crosshair) this.redrawSoon();
    });
    this.observer = new ResizeObserver(() => this.redrawSoon());
    this.observer.observe(figure);
    const highlight = attr(figure, 'highlight-pixels', '');
    if (highlight) {
      this.unwatch.push(
        liveData().watch(`${highlight}/value`, (samples) => {
          const list = samples[samples.length - 1].value;
          this.highlighted = new Set(Array.isArray(list) ? list.map(Number) : []);
          this.redrawSoon();
        }),
      );
    }
  }

  addSource(source) {
    this.width = Number(source.getAttribute('data-width')) || 0;
    this.height = Number(source.getAttribute('data-height')) || 0;
    this.source = source;
    this.redrawSoon();
    return 0;
  }

  push(index, samples) {
    const value = samples[samples.length - 1].value;
    this.values = Array.isArray(value) ? value.map(Number) : [];
    this.redrawSoon();
  }

  redrawSoon() {
    drawSoon(this);
  }

  // The grid's size: the source's, or a square of the values.
  size() {
    if (this.width > 0 && this.height > 0) return [this.width, this.height];
    const side = Math.round(Math.sqrt(this.values.length));
    return [side, side];
  }

  draw() {
    const [columns, rows] = this.size();
    const cssWidth = Math.max(50, this.holder.clientWidth);
    const cssHeight = Math.max(50, this.holder.clientHeight);
    const g = canvasContext(this.canvas, cssWidth, cssHeight);
    if (!columns || !rows) return;
    // Square pixels, centred, with room for the axes' labels.
    const margin = { left: 36, bottom: 22, top: 6, right: 6 };
    const cell = Math.max(1, Math.min((cssWidth - margin.left - margin.right) / columns, (cssHeight - margin.top - margin.bottom) / rows));
    const x0 = margin.left + Math.max(0, (cssWidth - margin.left - margin.right - cell * columns) / 2);
    const y0 = margin.top;
    this.geometry = { x0, y0, cell, columns, rows };
    const zMin = numberAttr(this.figure, 'z-axis-domain-min', NaN);
    const zMax = numberAttr(this.figure, 'z-axis-domain-max', NaN);
    const [lo, hi] = heatRange(this.values, zMin, zMax);
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < columns; c++) {
        const v = this.values[r * columns + c];
        g.fillStyle = heatColor((v - lo) / (hi - lo));
        g.fillRect(x0 + c * cell, y0 + r * cell, Math.ceil(cell), Math.ceil(cell));
      }
    }
    g.strokeStyle = GRID;
    g.lineWidth = 1;
    if (bool(attr(this.figure, 'grid-visible-x', 'false')))
      for (let c = 0; c <= columns; c++) this.line(g, x0 + c * cell, y0, x0 + c * cell, y0 + rows * cell);
    if (bool(attr(this.figure, 'grid-visible-y', 'false')))
      for (let r = 0; r <= rows; r++) this.line(g, x0, y0 + r * cell, x0 + columns * cell, y0 + r * cell);
    g.strokeStyle = HIGHLIGHT;
    g.lineWidth = 2;
    for (const k of this.highlighted) {
      if (!(k >= 0 && k < columns * rows)) continue;
      g.strokeRect(x0 + (k % columns) * cell + 1, y0 + Math.floor(k / columns) * cell + 1, cell - 2, cell - 2);
    }
    this.drawAxes(g, columns, rows, x0, y0, cell);
    if (this.crosshair && this.pointer) this.drawCrosshair(g, columns, rows, x0, y0, cell);
    this.drawLegend(lo, hi);
  }

  line(g, ax, ay, bx, by) {
    g.beginPath();
    g.moveTo(Math.round(ax) + 0.5, Math.round(ay) + 0.5);
    g.lineTo(Math.round(bx) + 0.5, Math.round(by) + 0.5);
    g.stroke();
  }

  // The axes' extents: the figure's domains, else pixel numbers.
  drawAxes(g, columns, rows, x0, y0, cell) {
    const xMin = numberAttr(this.figure, 'bottom-axis-domain-min', 0);
    const xMax = numberAttr(this.figure, 'bottom-axis-domain-max', columns);
    const yMin = numberAttr(this.figure, 'right-axis-domain-min', 0);
    const yMax = numberAttr(this.figure, 'right-axis-domain-max', rows);
    g.fillStyle = AXIS;
    g.font = '11px sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'top';
    const steps = 4;
    for (let i = 0; i <= steps; i++) {
      const x = x0 + (columns * cell * i) / steps;
      g.fillText(String(Number((xMin + ((xMax - xMin) * i) / steps).toPrecision(4))), x, y0 + rows * cell + 4);
    }
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (let i = 0; i <= steps; i++) {
      const y = y0 + (rows * cell * i) / steps;
      g.fillText(String(Number((yMax - ((yMax - yMin) * i) / steps).toPrecision(4))), x0 - 4, y);
    }
  }

  drawCrosshair(g, columns, rows, x0, y0, cell) {
    const c = Math.floor((this.pointer.x - x0) / cell);
    const r = Math.floor((this.pointer.y - y0) / cell);
    if (c < 0 || c >= columns || r < 0 || r >= rows) {
      this.readout.textContent = '';
      return;
    }
    g.strokeStyle = CROSSHAIR;
    g.lineWidth = 1;
    g.setLineDash([4, 3]);
    this.line(g, x0 + (c + 0.5) * cell, y0, x0 + (c + 0.5) * cell, y0 + rows * cell);
    this.line(g, x0, y0 + (r + 0.5) * cell, x0 + columns * cell, y0 + (r + 0.5) * cell);
    g.setLineDash([]);
    const v = this.values[r * columns + c];
    this.readout.textContent = `row ${r}, column ${c}: ${format('.4g', v)}`;
  }

  drawLegend(lo, hi) {
    if (this.legend.hidden) return;
    const bar = h('span', { class: 'x-heatmap-legend-bar' });
    bar.style.background = `linear-gradient(to right, ${STOPS.map(([t]) => heatColor(t)).join(', ')})`;
    this.legend.replaceChildren(
      h('span', { class: 'x-legend-value', text: format('.4g', lo) }),
      bar,
      h('span', { class: 'x-legend-value', text: format('.4g', hi) }),
    );
  }
}
