import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TableModel, cellText } from '../../src/elements/table-model.js';
import { format } from '../../src/format.js';

// A model with one view that records what it is told.
function model() {
  const table = new TableModel('/t');
  const changes = [];
  table.views.add({ tableChanged: (change) => changes.push(change) });
  return { table, changes };
}

test('rows of an entry are kept by index and reported as runs of consecutive rows', () => {
  const { table, changes } = model();
  table.receive({ config: { rowCount: 6, columnCount: 2 }, rows: [[0, [1, 'NaN']], [1, [2, 3]], [4, [5, null]], [5, [6, 7]], [2, [true, false]]] });
  assert.equal(changes.length, 1);
  assert.equal(changes[0].config, true);
  assert.deepEqual(changes[0].ranges, [[0, 1], [4, 5], [2, 2]]);
  assert.equal(table.rowCount, 6);
  assert.equal(table.cell(0, 0), 1);
  assert.equal(table.cell(0, 1), null, 'the empty cell');
  assert.equal(table.cell(4, 1), null);
  assert.equal(table.cell(3, 0), null, 'a row not yet sent');
  assert.equal(table.cell(2, 0), true);

  // Rows alone: no new configuration; malformed rows are passed over.
  table.receive({ rows: [[1, [9, 9]], ['x', [1]], [-1, [1]], [3], 'row'] });
  assert.deepEqual(changes[1], { config: false, ranges: [[1, 1]], arrived: changes[1].arrived });
  assert.equal(table.cell(1, 0), 9);
});

test('a configuration with fewer rows drops the rest; rows sent ahead of their count are shown', () => {
  const { table } = model();
  table.receive({ config: { rowCount: 3, columnCount: 1 }, rows: [[0, [1]], [1, [2]], [2, [3]]] });
  table.receive({ rows: [[3, [4]]] });
  assert.equal(table.rowCount, 4);
  table.receive({ config: { rowCount: 0, columnCount: 1 } });
  assert.equal(table.rowCount, 0);
  assert.equal(table.cell(0, 0), null);
});

test('cells read by their column type and format', () => {
  const cases = [
    [null, 3, '.3f', ''],
    [true, 0, '', 'true'],
    [false, 0, '', 'false'],
    [-7, 1, '.3f', '-7'],
    [4000000000, 2, '', '4000000000'],
    [0.0010000000474974513, 3, '.6~f', '0.001'],
    [12.5, 3, '+.3f', '+12.500'],
    [12.5, 3, '', '12.5'],
  ];
  for (const [value, type, spec, text] of cases) assert.equal(cellText(value, type, spec, format), text, `${value} ${type} ${spec}`);
});
