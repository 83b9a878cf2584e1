import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gaussianOf } from '../../src/elements/gaussian.js';

// 128 channels of a Gaussian peak, with a baseline and a noise pattern that
// repeats every seven channels (from -3 to +3 about the baseline).
function profile({ mean = 60, sigma = 6, amplitude = 100, baseline = 0, noise = 0 } = {}) {
  const points = [];
  for (let x = 0; x < 128; ++x) {
    const wiggle = noise * ((x % 7) - 3) / 3;
    points.push({ x, y: baseline + wiggle + amplitude * Math.exp(-((x - mean) ** 2) / (2 * sigma ** 2)) });
  }
  return points;
}

test('the fit of a profile finds its peak, also over noise and a baseline offset', () => {
  const cases = [
    // what the profile has, and how close the fit must come
    [{}, 0.05, 0.15, 2],
    [{ noise: 3 }, 0.3, 0.5, 6],
    [{ noise: 3, baseline: -5 }, 0.3, 0.5, 6],
    [{ mean: 20, sigma: 2, amplitude: 40, noise: 1 }, 0.2, 0.3, 4],
  ];
  for (const [shape, meanTolerance, sigmaTolerance, amplitudeTolerance] of cases) {
    const expected = { mean: 60, sigma: 6, amplitude: 100, ...shape };
    const fit = gaussianOf(profile(shape));
    const what = JSON.stringify(shape);
    assert.ok(Math.abs(fit.mean - expected.mean) <= meanTolerance, `${what}: mean ${fit.mean}`);
    assert.ok(Math.abs(fit.sigma - expected.sigma) <= sigmaTolerance, `${what}: sigma ${fit.sigma}`);
    assert.ok(Math.abs(fit.amplitude - expected.amplitude) <= amplitudeTolerance, `${what}: amplitude ${fit.amplitude}`);
  }
});

test('a profile without a peak has no width, and too few or no finite bars have no fit', () => {
  assert.equal(gaussianOf([{ x: 0, y: 1 }, { x: 1, y: NaN }]), null);
  assert.equal(gaussianOf([{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 2, y: 0 }]), null);
  const single = gaussianOf([{ x: 0, y: 0 }, { x: 1, y: 5 }, { x: 2, y: 0 }]);
  assert.deepEqual(single, { mean: 1, sigma: 0, amplitude: 0, floor: 0 });
});
