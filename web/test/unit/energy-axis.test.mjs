import { test } from 'node:test';
import assert from 'node:assert/strict';
import { barWidths, calibrationPositions, gaussianCurve, positionOf } from '../../src/elements/energy-axis.js';

test('a calibration places the channels only when it is complete and increasing', () => {
  const cases = [
    { calibration: [10, 20, 30], count: 3, want: [10, 20, 30] },
    { calibration: [10, 20, 30, 99], count: 3, want: [10, 20, 30] },
    { calibration: [10, 20], count: 3, want: null },
    { calibration: [0, 0, 0], count: 3, want: null },
    { calibration: [10, 30, 20], count: 3, want: null },
    { calibration: [10, 'x', 30], count: 3, want: null },
    { calibration: null, count: 3, want: null },
  ];
  for (const c of cases) assert.deepEqual(calibrationPositions(c.calibration, c.count), c.want, JSON.stringify(c));
});

test('a fractional channel lies between the energies of its neighbours', () => {
  const positions = [100, 110, 130];
  assert.equal(positionOf(1, positions), 100);
  assert.equal(positionOf(2.5, positions), 120);
  assert.equal(positionOf(3, positions), 130);
  // Outside the table the nearest step goes on.
  assert.equal(positionOf(4, positions), 150);
  assert.equal(positionOf(0, positions), 90);
  assert.equal(positionOf(2.5, null), 2.5);
});

test('bars are as wide as the narrower gap beside them', () => {
  assert.deepEqual(barWidths([100, 110, 130, 160]), [10, 10, 20, 30]);
  assert.deepEqual(barWidths([5]), [1]);
});

test('the fit curve peaks at its centroid with its amplitude, and needs a width', () => {
  const positions = [100, 110, 120, 130, 140];
  const curve = gaussianCurve([3, 0.5, 2, 0.5], positions, 1, 5, 40);
  const top = curve.reduce((a, b) => (b.y > a.y ? b : a));
  assert.equal(top.x, 120);
  assert.equal(top.y, 2);
  assert.ok(curve[0].y < 0.001);
  assert.deepEqual(gaussianCurve([3, 0, 2], positions, 1, 5), []);
  assert.deepEqual(gaussianCurve([], positions, 1, 5), []);
});
