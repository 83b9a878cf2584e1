// Tables of vector IOs ("x-vector-table"): each "x-data-source" child is a
// column whose value is a list, row i being entry i of every column; "rows"
// counts them, "reverse" shows the newest (last) first, "column-widths"
// sizes the columns, "column-count" shows only that many of the first
// columns and "header-column-height" sets the header's height in pixels.
// With "cell-editable" (followed at its path) the cells of writable columns
// are edited in place and a row can be removed; every change goes as the
// whole list through the live-data "set". With "selected-row-index" (an IO's
// path) a click on a row writes its shown position (0 the top row) to that
// IO, whose value marks the row; "double-click-url" names the layout file
// of the workspace that a double click opens; with "flash-new-row-enabled"
// rows that arrive while the table is shown flash once. With
// "delete-io-path" (a button's value field) each row has a delete button:
// once confirmed it selects the row and presses that button, and the device
// deletes the selected row. With "color-mode" each row takes the colour of
// its verdict: the entry of its "result" column (the last column when none
// is named so) reading "Pass" tints the row green, "Fail" red.
//
// Also the list templates of the pages (../list-template.js): an element
// with "data-path" (a list, or the IO that holds it) and "data-attr" (the
// HTML of one entry, with "%value%" and "%index%") is filled with one copy
// per entry. Beside a vector IO's "New Entry" button (the editor of the
// IO's preview) each copy gets a remove button, and an entry that is
// changed, a remove button and the "New Entry" button set the IO's list.
// An element whose "data-path" names a field and whose "data-attr" names an
// attribute ("innerText" for its text) follows that field.

import { bool, h, icon, whenParsed } from './base.js';
import { confirmDialog } from './dialog.js';
import { format } from '../format.js';
import { fillTemplate, listFieldPath, parseCopy, renderList } from '../list-template.js';
import { renderMarkdown } from '../markdown.js';
import { liveData } from '../protocol/LiveData.js';

// The row class of a verdict: "Pass" and "Fail" whatever their case.
function verdictClass(verdict) {
  const text = typeof verdict === 'string' ? verdict.trim().toLowerCase() : '';
  return text === 'pass' ? 'x-vector-pass' : text === 'fail' ? 'x-vector-fail' : '';
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

// A typed text as an entry of the list: the kind of the list's entries.
function entryValue(text, sample) {
  if (typeof sample === 'boolean') return text === 'true' || text === '1';
  if (typeof sample === 'number' || sample === undefined) {
    const number = parseFloat(text);
    return Number.isNaN(number) ? 0 : number;
  }
  return text;
}

export class XVectorTable extends HTMLElement {
  connectedCallback() {
    whenParsed(() => {
      if (!this.isConnected) return;
      if (!this.built) this.build();
      this.follow();
    });
  }

  disconnectedCallback() {
    for (const stop of this.stops ?? []) stop();
    this.stops = null;
  }

  build() {
    this.built = true;
    this.sources = [...this.querySelectorAll(':scope > x-data-source')];
    const shownColumns = Number(this.getAttribute('column-count'));
    if (Number.isInteger(shownColumns) && shownColumns > 0) this.sources = this.sources.slice(0, shownColumns);
    this.editable = bool(this.getAttribute('cell-editable'));
    this.selectedRow = -1;
    let widths = [];
    try {
      widths = JSON.parse(this.getAttribute('column-widths') ?? '[]');
    } catch {
      widths = [];
    }
    // A column too narrow for a tag shows its flags as a mark.
    this.narrow = this.sources.map((_, i) => Number(widths[i]) > 0 && Number(widths[i]) < 60);
    this.table = h(
      'table',
      { class: 'bp5-html-table bp5-compact bp5-html-table-striped bp5-interactive x-vector-grid' },
      h('thead', {}, h('tr', { style: Number(this.getAttribute('header-column-height')) > 0 ? `height: ${Number(this.getAttribute('header-column-height'))}px` : null }, ...this.sources.map((s, i) => h('th', { style: Number(widths[i]) > 0 ? `width: ${Number(widths[i])}px` : null }, s.getAttribute('label') || s.getAttribute('name') || '')), h('th', { class: 'x-vector-actions' }))),
      (this.body = h('tbody')),
    );
    this.emptyTitle = h('h4', { class: 'bp5-heading' }, 'No Data');
    this.emptyText = h('div', {}, 'Nothing to see here');
    this.empty = h('div', { class: 'bp5-non-ideal-state x-vector-empty' }, h('div', { class: 'bp5-non-ideal-state-visual' }, icon('th')), this.emptyTitle, this.emptyText);
    this.append(h('div', { class: 'x-vector-scroll' }, this.table), this.empty);
    this.addEventListener('x-samples', () => this.renderSoon());
    this.render();
  }

  follow() {
    if (this.stops) return;
    const client = liveData();
    const rows = this.getAttribute('rows-path') ?? '';
    const table = rows.replace(/\/rows$/, '');
    this.stops = [];
    const watch = (path, fn) => path && this.stops.push(client.watch(path, (samples) => fn(samples[samples.length - 1].value)));
    watch(this.getAttribute('cell-editable-path') && `${this.getAttribute('cell-editable-path')}/value`, (value) => {
      this.editable = value === true;
      this.renderSoon();
    });
    watch(this.getAttribute('selected-row-index') && `${this.getAttribute('selected-row-index')}/value`, (value) => {
      this.selectedRow = Number.isInteger(value) ? value : -1;
      this.markSelected();
    });
    if (table) {
      watch(`${table}/empty_title/value`, (value) => (this.emptyTitle.textContent = String(value)));
      watch(`${table}/empty_description/value`, (value) => (this.emptyText.textContent = String(value)));
    }
  }

  renderSoon() {
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => {
      this.pending = null;
      this.render();
    });
  }

  columns() {
    return this.sources.map((s) => list(s.current));
  }

  render() {
    const columns = this.columns();
    const count = Math.max(0, ...columns.map((c) => c.length));
    const order = [...Array(count).keys()];
    if (bool(this.getAttribute('reverse'))) order.reverse();
    const writable = this.sources.map((s) => bool(s.getAttribute('writable')));
    // Rows that came while the table was shown flash once: rows unlike any
    // shown before, once the table's first rows are known (the page's own
    // count of rows says whether the first update brings old ones).
    const keys = [...Array(count).keys()].map((i) => JSON.stringify(columns.map((c) => c[i])));
    if (this.knownRows === undefined) this.knownRows = Number(this.getAttribute('rows')) === 0 ? new Set() : null;
    const flashing = bool(this.getAttribute('flash-new-row-enabled')) && this.knownRows !== null ? this.knownRows : new Set(keys);
    if (count > 0) this.knownRows = new Set(keys);
    const verdicts = this.verdictColumn(columns);
    const rows = order.map((i, shown) =>
      h(
        'tr',
        {
          'data-row': i,
          'data-shown': shown,
          class: [flashing.has(keys[i]) ? '' : 'x-vector-flash', verdictClass(verdicts?.[i])].filter(Boolean).join(' ') || null,
          onclick: this.getAttribute('selected-row-index') ? () => this.select(shown) : null,
          ondblclick: this.getAttribute('double-click-url') ? () => openWorkspace(this.getAttribute('double-click-url')) : null,
        },
        ...this.sources.map((source, c) => h('td', {}, this.cell(columns[c][i], c, i, this.editable && writable[c]))),
        h('td', { class: 'x-vector-actions' }, this.editable && writable.some(Boolean) ? h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small', title: 'Remove row', onclick: () => this.removeRow(i) }, icon('trash')) : this.getAttribute('delete-io-path') ? h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small bp5-intent-danger x-vector-delete', title: 'Delete row', onclick: (event) => this.deleteRow(event, shown) }, icon('trash')) : null),
      ),
    );
    this.body.replaceChildren(...rows);
    this.table.hidden = count === 0;
    this.empty.hidden = count > 0;
    this.markSelected();
  }

  // The entries that colour the rows, none without "color-mode".
  verdictColumn(columns) {
    if (!bool(this.getAttribute('color-mode')) || !columns.length) return null;
    const named = this.sources.findIndex((s) => s.getAttribute('name') === 'result' || /\/result$/.test(s.getAttribute('path') ?? ''));
    return columns[named >= 0 ? named : columns.length - 1];
  }

  // The shown position of a row into the selection IO.
  select(shown) {
    const path = this.getAttribute('selected-row-index');
    if (!path) return;
    this.selectedRow = shown;
    this.markSelected();
    liveData().set(`${path}/value`, shown);
  }

  markSelected() {
    if (!this.body) return;
    for (const row of this.body.children) row.classList.toggle('x-vector-selected', Number(row.dataset.shown) === this.selectedRow);
  }

  cell(value, column, row, editable) {
    const source = this.sources[column];
    if (editable) {
      const input = h('input', { class: 'bp5-input bp5-small bp5-fill', value: value === undefined || value === null ? '' : String(value) });
      input.addEventListener('change', () => this.setCell(column, row, input.value));
      return input;
    }
    if (typeof value === 'boolean') {
      if (this.narrow?.[column]) return value ? icon('tick-circle', 'bp5-intent-success') : '';
      return h('span', { class: `bp5-tag bp5-minimal ${value ? 'bp5-intent-success' : ''}` }, value ? 'true' : 'false');
    }
    if (typeof value === 'number' && source?.getAttribute('format')) return format(source.getAttribute('format'), value);
    if (typeof value === 'string') {
      const text = h('div', { class: 'x-markdown-body x-vector-text' });
      text.innerHTML = renderMarkdown(value);
      return text;
    }
    return value === undefined || value === null ? '' : String(value);
  }

  setCell(column, row, text) {
    const source = this.sources[column];
    const values = [...list(source.current)];
    values[row] = entryValue(text, values.find((v) => v !== null && v !== undefined));
    liveData().set(`${source.getAttribute('path')}/value`, values);
  }

  // The device deletes the selected row when its button is pressed: the
  // selection goes first, on the same connection.
  async deleteRow(event, shown) {
    event.stopPropagation();
    const path = this.getAttribute('delete-io-path');
    if (!path || !(await confirmDialog('Delete row?', 'The selected row is deleted.'))) return;
    this.select(shown);
    liveData().set(path, true);
  }

  removeRow(row) {
    this.sources.forEach((source) => {
      if (!bool(source.getAttribute('writable'))) return;
      const values = list(source.current).filter((_, i) => i !== row);
      liveData().set(`${source.getAttribute('path')}/value`, values);
    });
  }
}

// Opens the workspace whose layout file the URL names: its tab when the
// table is shown inside the workspace page, else the workspace page itself.
// Workspaces are named after their layout files.
function openWorkspace(url) {
  const id = String(url).split('/').pop().replace(/\.json$/, '');
  if (!id) return;
  let top = window;
  try {
    top = window.top ?? window;
    const tab = [...top.document.querySelectorAll('.x-workspace-tab')].find((b) => b.dataset.id === id);
    if (tab) {
      tab.click();
      return;
    }
  } catch {
    top = window;
  }
  top.location.href = `/io/workspace.html#${encodeURIComponent(id)}`;
}

// --- bound elements and list templates -------------------------------------------

// The entries of a list as copies of its template.
function bindList(element, path, template) {
  let values = [];
  const field = listFieldPath(path);
  const button = [...(element.parentElement?.querySelectorAll(':scope > button[data-path]') ?? [])].find((b) => b.dataset.path === path);
  if (!button) {
    liveData().watch(field, (samples) => {
      values = list(samples[samples.length - 1].value);
      element.dataset.list = values.join(',');
      renderList(element, template, values);
    });
    return;
  }
  const send = (next) => liveData().set(field, next);
  const show = () => {
    element.dataset.list = values.join(',');
    const items = values.map((value, index) => {
      // The template's own scripts are not run: the entries act below.
      const copy = parseCopy(fillTemplate(template, value, index), document);
      for (const input of copy.querySelectorAll('input')) {
        input.addEventListener('change', () => {
          const next = [...values];
          next[index] = entryValue(input.value, values[0]);
          send(next);
        });
      }
      return h('span', { class: 'x-list-entry', 'data-index': index }, copy, h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small', title: 'Remove entry', onclick: () => send(values.filter((_, i) => i !== index)) }, icon('cross')));
    });
    element.replaceChildren(...items);
  };
  // The page's script for the button names no function of this application.
  button.removeAttribute('onclick');
  button.classList.add('bp5-button', 'bp5-small');
  button.addEventListener('click', () => send([...values, entryValue('0', values[0])]));
  liveData().watch(field, (samples) => {
    values = list(samples[samples.length - 1].value);
    show();
  });
}

// An attribute (or the text) that follows a field; a bound input or select
// sets the field when it is changed.
function bindField(element, path, attribute) {
  if (element.matches('input, select, textarea')) {
    element.removeAttribute('onchange');
    element.addEventListener('change', () => liveData().set(path, element.value));
  }
  liveData().watch(path, (samples) => {
    const value = samples[samples.length - 1].value;
    const text = value === null || value === undefined ? '' : Array.isArray(value) ? value.join(',') : String(value);
    // An icon's text is its name: the icon element shows it by its class.
    if (attribute === 'innerText' && element.classList.contains('bp5-icon')) {
      for (const name of [...element.classList]) if (name.startsWith('bp5-icon-') && name !== 'bp5-icon-standard') element.classList.remove(name);
      if (text) element.classList.add(`bp5-icon-${text}`);
    } else if (attribute === 'innerText') element.textContent = text;
    else if (attribute === 'value' && 'value' in element) element.value = text;
    else element.setAttribute(attribute, text);
  });
}

export function mountBindings() {
  whenParsed(() => {
    for (const element of document.querySelectorAll('[data-path][data-attr]')) {
      if (element.bound) continue;
      element.bound = true;
      const path = element.dataset.path;
      const attribute = element.dataset.attr;
      if (attribute.includes('%value%')) bindList(element, path, attribute);
      else bindField(element, path, attribute);
    }
  });
}
