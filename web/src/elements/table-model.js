// The rows of a followed table, kept once per page for every view of it (the
// grid and its plot): one table subscription of the live-data client, whose
// "update_table" entries bring the configuration when it changed and the
// changed rows in chunks. A view gets each change as {config, ranges,
// arrived}: whether the configuration is new, the changed rows as inclusive
// [first, last] ranges, and the time the entry arrived.

import { liveData } from '../protocol/LiveData.js';

const models = new Map();

export class TableModel {
  constructor(path) {
    this.path = path;
    this.config = null;
    this.rows = [];
    this.views = new Set();
    this.stop = null;
  }

  // The rows to show: the configuration's count, and rows that came before
  // the configuration that counts them.
  get rowCount() {
    return Math.max(Number(this.config?.rowCount) || 0, this.rows.length);
  }

  get columnCount() {
    return Number(this.config?.columnCount) || 0;
  }

  // A cell's value: null for the empty cell (sent as null or "NaN") and for
  // a row that has not come yet.
  cell(row, column) {
    const value = this.rows[row]?.[column];
    return value === undefined || value === 'NaN' ? null : value;
  }

  add(view) {
    this.views.add(view);
    if (!this.stop) this.stop = liveData().watchTable(this.path, (entry) => this.receive(entry));
    // A view that comes later starts from what the others have.
    if (this.config || this.rows.length) {
      const ranges = this.rows.length ? [[0, this.rows.length - 1]] : [];
      queueMicrotask(() => this.views.has(view) && view.tableChanged({ config: true, ranges, arrived: performance.now() }));
    }
  }

  remove(view) {
    this.views.delete(view);
    if (this.views.size) return;
    this.stop?.();
    this.stop = null;
    models.delete(this.path);
  }

  receive(entry) {
    if (!entry || typeof entry !== 'object') return;
    const change = { config: false, ranges: [], arrived: performance.now() };
    if (entry.config && typeof entry.config === 'object') {
      this.config = entry.config;
      change.config = true;
      // A cleared or reloaded table counts fewer rows: the rest are gone.
      const count = Number(this.config.rowCount) || 0;
      if (this.rows.length > count) this.rows.length = count;
    }
    if (Array.isArray(entry.rows)) {
      let range = null;
      for (const row of entry.rows) {
        if (!Array.isArray(row) || !Number.isInteger(row[0]) || row[0] < 0 || !Array.isArray(row[1])) continue;
        const [index, cells] = row;
        this.rows[index] = cells;
        if (range && index === range[1] + 1) range[1] = index;
        else change.ranges.push((range = [index, index]));
      }
    }
    for (const view of [...this.views]) {
      try {
        view.tableChanged(change);
      } catch (error) {
        console.error(error);
      }
    }
  }
}

// The page's model of the table at the path, made on first use.
export function tableModel(path) {
  let model = models.get(path);
  if (!model) models.set(path, (model = new TableModel(path)));
  return model;
}

// The text of one cell by its column's type and format: booleans as words,
// integers whole, floats in the column's format (shortest form without one).
export function cellText(value, type, spec, format) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value !== 'number') return String(value);
  if (type === 1 || type === 2) return String(value);
  return spec ? format(spec, value) : String(value);
}
