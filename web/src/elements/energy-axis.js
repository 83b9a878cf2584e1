// The energy axis of a beam-range bar figure: channel n (1-based) sits at the
// detector's calibration energy of that channel, and a fractional channel
// (a fitted centroid) between the energies of its neighbours. Without a
// usable calibration (missing, too short, not increasing) the channel
// numbers themselves are the positions.

// The calibration as positions of channels 1..count, or null when it cannot
// place them: every entry a number and each above the one before.
export function calibrationPositions(calibration, count) {
  if (!Array.isArray(calibration) || calibration.length < count || count < 1) return null;
  const list = calibration.slice(0, count).map(Number);
  for (let i = 0; i < list.length; i++) {
    if (!Number.isFinite(list[i])) return null;
    if (i > 0 && !(list[i] > list[i - 1])) return null;
  }
  return list;
}

// The position of a (fractional) channel: interpolated inside the table,
// extended by the first or last step outside it.
export function positionOf(channel, positions) {
  if (!positions) return channel;
  const n = positions.length;
  if (n === 1) return positions[0];
  const j = channel - 1;
  const i = Math.max(0, Math.min(n - 2, Math.floor(j)));
  return positions[i] + (positions[i + 1] - positions[i]) * (j - i);
}

// The width a bar may take at each channel: the smaller gap to a neighbour.
export function barWidths(positions) {
  return positions.map((x, i) => {
    const gaps = [];
    if (i > 0) gaps.push(x - positions[i - 1]);
    if (i + 1 < positions.length) gaps.push(positions[i + 1] - x);
    return gaps.length ? Math.min(...gaps) : 1;
  });
}

// The fit [centroid, sigma, amplitude, ...] in channels as points of its
// curve over the channels first..last; none for a fit without a width.
export function gaussianCurve(fit, positions, first, last, steps = 400) {
  if (!Array.isArray(fit) || fit.length < 3) return [];
  const [mean, sigma, amplitude] = fit.map(Number);
  if (!(sigma > 0) || !Number.isFinite(mean) || !Number.isFinite(amplitude)) return [];
  const points = [];
  for (let s = 0; s <= steps; s++) {
    const channel = first + ((last - first) * s) / steps;
    points.push({ x: positionOf(channel, positions), y: amplitude * Math.exp(-((channel - mean) ** 2) / (2 * sigma * sigma)) });
  }
  return points;
}
