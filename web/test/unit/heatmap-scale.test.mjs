import { test } from 'node:test';
import assert from 'node:assert/strict';
import { heatColor, heatRange } from '../../src/elements/heatmap-scale.js';

test('the colour scale runs from dark to bright and clamps outside 0 to 1', () => {
  assert.equal(heatColor(0), 'rgb(0, 0, 4)');
  assert.equal(heatColor(1), 'rgb(252, 253, 191)');
  assert.equal(heatColor(-3), heatColor(0));
  assert.equal(heatColor(7), heatColor(1));
  assert.equal(heatColor(NaN), heatColor(0));
  const brightness = (t) => heatColor(t).match(/\d+/g).map(Number).reduce((a, b) => a + b, 0);
  for (let t = 0.1; t <= 1; t += 0.1) assert.ok(brightness(t) > brightness(t - 0.1), `at ${t}`);
});

test('the range is the z domain widened to the finite values', () => {
  const cases = [
    // values, z min, z max, range
    [[0.2, 0.5], 0, 1e-6, [0, 0.5]],
    [[-1, 3], 0, 10, [-1, 10]],
    [[NaN, 2, Infinity], 0, 1, [0, 2]],
    [[], NaN, NaN, [0, 1]],
    [[4, 4], NaN, NaN, [4, 5]],
  ];
  for (const [values, lo, hi, range] of cases) assert.deepEqual(heatRange(values, lo, hi), range, JSON.stringify(values));
});
