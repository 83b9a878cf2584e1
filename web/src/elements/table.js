// The grid of a table ("x-table"): its "x-data-source" child names the table
// (several name several tables, one shown at a time), whose configuration
// gives the columns (names, units, formats, types, hidden columns) and whose
// rows arrive in chunks over the live-data protocol. Only the rows in view
// are in the document (a virtualiser maps the scroll position to rows), and a
// chunk that arrives rewrites only the rows of it that are in view, in the
// next animation frame. The grid scrolls to "focus_row" when it is set above
// 0 and marks the highlighted rows. The table's channels (x and y column
// pairs) can be shown as a plot above the grid.

import { Virtualizer, elementScroll, observeElementOffset, observeElementRect } from '@tanstack/virtual-core';
import { bool, h, icon, whenParsed } from './base.js';
import { format } from '../format.js';
import { liveData } from '../protocol/LiveData.js';
import { cellText, tableModel } from './table-model.js';
import { announceShownTable } from './table-figure.js';

const ROW_HEIGHT = 24;
const INDEX_WIDTH = 64;
const PAINT_RECORDS = 64;

export class XTable extends HTMLElement {
  connectedCallback() {
    whenParsed(() => {
      if (!this.isConnected) return;
      if (!this.built) this.build();
      this.show(this.current ?? this.sources[0]);
    });
  }

  disconnectedCallback() {
    this.leave();
  }

  build() {
    this.built = true;
    this.classList.add('x-table-element');
    const all = [...this.querySelectorAll(':scope > x-data-source')].filter((s) => s.getAttribute('path'));
    // A page of tables lists hidden ones too; a hidden table alone is shown.
    const shown = all.filter((s) => !bool(s.getAttribute('hidden')));
    this.sources = shown.length ? shown : all;
    this.caption = h('span', { class: 'x-table-title' });
    this.count = h('span', { class: 'bp5-text-muted x-table-count' });
    this.plotButton = h('button', { type: 'button', class: 'bp5-button bp5-minimal', hidden: true, title: 'Plot', onclick: () => this.togglePlot() }, icon('timeline-line-chart'), h('span', { class: 'bp5-button-text' }, 'Plot'));
    const choose =
      this.sources.length > 1
        ? h(
            'div',
            { class: 'bp5-html-select bp5-minimal' },
            h('select', { onchange: (e) => this.show(this.sources[Number(e.target.value)]) }, ...this.sources.map((s, i) => h('option', { value: i }, s.getAttribute('label') || s.getAttribute('name') || s.getAttribute('path')))),
            icon('double-caret-vertical'),
          )
        : this.caption;
    this.toolbar = h('div', { class: 'toolbar x-table-toolbar' }, icon(this.sources[0]?.getAttribute('icon') || 'th'), choose, this.count, h('div', { class: 'grow-1' }), this.plotButton);
    this.figureHolder = h('div', { class: 'x-table-plot', hidden: true });
    this.head = h('div', { class: 'x-table-head' });
    this.headWrap = h('div', { class: 'x-table-head-wrap' }, this.head);
    this.body = h('div', { class: 'x-table-body' });
    this.scroller = h('div', { class: 'x-table-scroll', tabindex: 0 }, this.body);
    this.empty = h('div', { class: 'x-table-empty bp5-text-muted' }, 'No rows');
    this.grid = h('div', { class: 'x-table-grid' }, this.headWrap, this.scroller, this.empty);
    this.append(this.toolbar, this.figureHolder, this.grid);
    this.scroller.addEventListener('scroll', () => (this.headWrap.scrollLeft = this.scroller.scrollLeft), { passive: true });

    this.live = new Map(); // row index -> row element in view
    this.pool = [];
    this.dirty = new Set();
    this.paints = [];
    this.columns = [];
    const common = { getScrollElement: () => this.scroller, scrollToFn: elementScroll, observeElementRect, observeElementOffset, onChange: () => this.schedule() };
    this.options = { ...common, count: 0, estimateSize: () => ROW_HEIGHT, overscan: 6 };
    this.virtualizer = new Virtualizer(this.options);
    // Wide tables: only the columns in view have cells.
    this.columnOptions = { ...common, horizontal: true, count: 0, estimateSize: (i) => this.columns[i]?.width ?? 84, paddingStart: INDEX_WIDTH, overscan: 2 };
    this.columnVirtualizer = new Virtualizer(this.columnOptions);
  }

  // Follows the table of the source.
  show(source) {
    if (!source) return;
    if (this.current === source && this.model) return;
    this.leave();
    this.current = source;
    this.path = source.getAttribute('path');
    this.caption.textContent = source.getAttribute('label') || source.getAttribute('name') || this.path;
    const unmountRows = this.virtualizer._didMount();
    const unmountColumns = this.columnVirtualizer._didMount();
    this.unmount = () => {
      unmountRows();
      unmountColumns();
    };
    this.virtualizer._willUpdate();
    this.columnVirtualizer._willUpdate();
    this.model = tableModel(this.path);
    // Another table is laid out anew, even with the same columns.
    this.columns = [];
    this.columnsKey = null;
    this.focusIndex = 0;
    this.focusApplied = 0;
    this.model.add(this);
    announceShownTable(this.path);
    this.stopFocus = liveData().watch(`${this.path}/config/focus_row/value`, (samples) => this.focusRow(samples[samples.length - 1].value));
    this.layout();
  }

  leave() {
    this.model?.remove(this);
    this.model = null;
    this.stopFocus?.();
    this.stopFocus = null;
    this.unmount?.();
    this.unmount = null;
  }

  // --- changes ------------------------------------------------------------------

  tableChanged({ config, ranges, arrived }) {
    if (config) this.layout();
    else this.resize();
    // Rows in view that the chunk changed; the rest stay as painted.
    for (const index of this.live.keys()) if (ranges.some(([first, last]) => index >= first && index <= last)) this.dirty.add(index);
    this.arrived ??= arrived;
    this.ranges = (this.ranges ?? []).concat(ranges);
    this.dispatchEvent(new CustomEvent('x-table-rows', { detail: { ranges, arrived } }));
    this.schedule();
  }

  focusRow(value) {
    const before = this.focusIndex;
    this.focusIndex = Number(value) || 0;
    for (const index of [before, this.focusIndex]) if (this.live.has(index)) this.dirty.add(index);
    this.applyFocus();
    this.schedule();
  }

  // Scrolls once to a new focus row above 0, as soon as the row exists.
  applyFocus() {
    if (!this.model || this.focusIndex <= 0 || this.focusIndex === this.focusApplied || this.focusIndex >= this.model.rowCount) return;
    // The grid scrolls only as far as its painted height: a focus that comes
    // before the rows' height is painted (a page opened on a table that
    // already has one) waits for the next paint, or it would stop at the top.
    if ((parseFloat(this.body.style.height) || 0) < this.virtualizer.getTotalSize()) {
      this.schedule();
      return;
    }
    this.focusApplied = this.focusIndex;
    this.virtualizer.scrollToIndex(this.focusIndex, { align: 'center' });
  }

  // The columns of a new configuration: the grid is laid out again.
  layout() {
    const config = this.model?.config ?? {};
    const count = Number(config.columnCount) || 0;
    const list = (name) => (Array.isArray(config[name]) ? config[name] : []);
    const [names, types, hiddens, units, formats] = ['colNames', 'colTypes', 'colHiddens', 'colUnits', 'colFormat'].map(list);
    const columns = [];
    for (let i = 0; i < count; i++) {
      if (hiddens[i] === true) continue;
      const name = String(names[i] ?? `column ${i}`);
      const unit = String(units[i] ?? '');
      columns.push({ index: i, name, unit, type: Number(types[i] ?? 3), format: String(formats[i] ?? ''), width: Math.max(84, 12 + 7.5 * Math.max(name.length, unit.length + 2)) });
    }
    const key = JSON.stringify(columns);
    const highlight = bool(config.highlightEnabled) ? [Number(config.highlightRowBegin) || 0, Number(config.highlightRowEnd) || 0] : null;
    // A new row count alone repaints nothing: the rows that came are painted
    // as their chunk arrives.
    if (JSON.stringify(highlight) !== JSON.stringify(this.highlight)) this.repaintAll();
    this.highlight = highlight;
    const plots = list('colChannelY').length > 0;
    this.plotButton.hidden = !plots;
    if (!plots && !this.figureHolder.hidden) this.togglePlot();
    if (key !== this.columnsKey) {
      this.columnsKey = key;
      this.columns = columns;
      for (const c of columns) c.width = Math.round(c.width);
      this.columnOptions.count = columns.length;
      this.columnVirtualizer.setOptions(this.columnOptions);
      this.columnVirtualizer.measure();
      this.columnVirtualizer._willUpdate();
      this.range = null;
      this.schedule();
    }
    this.resize();
  }

  resize() {
    const count = this.model?.rowCount ?? 0;
    this.count.textContent = `${count.toLocaleString('en-US')} rows · ${this.columns?.length ?? 0} columns`;
    this.empty.hidden = count > 0;
    if (count !== this.options.count) {
      this.options.count = count;
      this.virtualizer.setOptions(this.options);
      this.virtualizer._willUpdate();
    }
    this.applyFocus();
  }

  repaintAll() {
    for (const index of this.live.keys()) this.dirty.add(index);
    this.schedule();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame((time) => {
      this.frame = null;
      this.paint(time);
    });
  }

  // --- painting -----------------------------------------------------------------

  paint(frameTime) {
    if (!this.model || !this.columns) return;
    const start = performance.now();
    const width = this.columnVirtualizer.getTotalSize();
    const columnItems = this.columnVirtualizer.getVirtualItems();
    const range = columnItems.length ? { first: columnItems[0].index, last: columnItems[columnItems.length - 1].index, offset: columnItems[0].start - INDEX_WIDTH } : { first: 0, last: -1, offset: 0 };
    if (!this.range || this.range.first !== range.first || this.range.last !== range.last || this.width !== width) {
      // Other columns in view: every row in view shows them.
      this.range = range;
      this.width = width;
      this.head.style.width = this.body.style.width = `${width}px`;
      this.head.replaceChildren(
        h('div', { class: 'x-table-cell x-table-index' }, '#'),
        h('div', { class: 'x-table-spacer', style: `width: ${range.offset}px` }),
        ...this.columns.slice(range.first, range.last + 1).map((c) => h('div', { class: 'x-table-cell', style: `width: ${c.width}px`, title: c.name }, h('div', { class: 'x-table-name' }, c.name), h('div', { class: 'x-table-unit' }, c.unit))),
      );
      for (const index of this.live.keys()) this.dirty.add(index);
    }
    const items = this.virtualizer.getVirtualItems();
    const wanted = new Set(items.map((item) => item.index));
    for (const [index, row] of this.live) {
      if (wanted.has(index)) continue;
      this.live.delete(index);
      row.hidden = true;
      this.pool.push(row);
    }
    const painted = [];
    const fresh = [];
    for (const item of items) {
      let row = this.live.get(item.index);
      const made = !row;
      if (made) {
        row = this.pool.pop() ?? this.makeRow();
        row.hidden = false;
        this.live.set(item.index, row);
      }
      if (row.offset !== item.start) {
        row.offset = item.start;
        row.style.transform = `translateY(${item.start}px)`;
      }
      if (made) {
        this.fill(row, item.index);
        fresh.push(item.index);
      } else if (this.dirty.has(item.index)) {
        this.fill(row, item.index);
        painted.push(item.index);
      }
    }
    this.dirty.clear();
    this.body.style.height = `${this.virtualizer.getTotalSize()}px`;
    this.applyFocus();
    const end = performance.now();
    // painted: rows in view written again; fresh: rows that came into view.
    const record = { arrived: this.arrived ?? null, start, end, frameTime, painted, fresh, ranges: this.ranges ?? [] };
    this.arrived = null;
    this.ranges = null;
    this.paints.push(record);
    if (this.paints.length > PAINT_RECORDS) this.paints.shift();
    this.dispatchEvent(new CustomEvent('x-table-paint', { detail: record }));
  }

  makeRow() {
    const row = h('div', { class: 'x-table-row' }, h('div', { class: 'x-table-cell x-table-index' }), h('div', { class: 'x-table-spacer' }));
    row.texts = [];
    this.body.append(row);
    return row;
  }

  // The row's cells for the columns in view, then their texts.
  fill(row, index) {
    const { first, last, offset } = this.range;
    const cells = row.children;
    const texts = row.texts;
    if (row.range !== this.range) {
      row.range = this.range;
      row.style.width = `${this.width}px`;
      cells[1].style.width = `${offset}px`;
      const wanted = Math.max(0, last - first + 1) + 2;
      while (cells.length > wanted) row.lastChild.remove();
      while (cells.length < wanted) row.append(h('div', { class: 'x-table-cell' }));
      for (let i = 2; i < wanted; i++) {
        const column = this.columns[first + i - 2];
        cells[i].style.width = `${column.width}px`;
        cells[i].classList.toggle('x-table-flag', column.type === 0);
      }
      texts.length = 0;
    }
    const put = (i, text) => {
      if (texts[i] === text) return;
      texts[i] = text;
      cells[i].textContent = text;
    };
    row.dataset.row = index;
    put(0, String(index));
    for (let c = first; c <= last; c++) {
      const column = this.columns[c];
      put(c - first + 2, cellText(this.model.cell(index, column.index), column.type, column.format, format));
    }
    const [begin, end] = this.highlight ?? [0, 0];
    row.classList.toggle('x-odd', index % 2 === 1);
    row.classList.toggle('x-highlight', index >= begin && index < end);
    row.classList.toggle('x-focus', this.focusIndex > 0 && index === this.focusIndex);
  }

  // --- the plot -----------------------------------------------------------------

  togglePlot() {
    const open = this.figureHolder.hidden;
    this.figureHolder.hidden = !open;
    this.plotButton.classList.toggle('bp5-active', open);
    if (open && !this.figureHolder.firstChild) this.figureHolder.append(h('x-table-figure', { path: this.path, class: 'height-100' }));
    if (!open) this.figureHolder.replaceChildren();
  }
}
