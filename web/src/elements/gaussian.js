// The Gaussian of a channel profile by its moments: centroid, width and the
// height that keeps the area of the bars (one channel wide each). Only the
// part of each bar above the profile's floor counts. The floor is the
// profile's median where that lies below 0 (a baseline offset), else 0; and
// the moments are taken again over the bars within three widths of the
// centroid until they settle, so that the noise of the channels far from the
// peak neither widens nor flattens it.
export function gaussianOf(points) {
  const finite = points.filter((p) => Number.isFinite(p.y) && Number.isFinite(p.x));
  if (finite.length < 3) return null;
  const ys = finite.map((p) => p.y).sort((a, b) => a - b);
  const middle = ys.length >> 1;
  const median = ys.length % 2 ? ys[middle] : (ys[middle - 1] + ys[middle]) / 2;
  const floor = Math.min(0, median);
  const momentsOver = (inside) => {
    let sum = 0;
    let first = 0;
    for (const p of finite) {
      if (!inside(p.x)) continue;
      const w = Math.max(0, p.y - floor);
      sum += w;
      first += w * p.x;
    }
    if (!(sum > 0)) return null;
    const mean = first / sum;
    let second = 0;
    for (const p of finite) if (inside(p.x)) second += Math.max(0, p.y - floor) * (p.x - mean) ** 2;
    return { sum, mean, sigma: Math.sqrt(second / sum) };
  };
  let moments = momentsOver(() => true);
  if (!moments) return null;
  for (let round = 0; round < 8 && moments.sigma > 0; ++round) {
    const { mean, sigma } = moments;
    // Never narrower than the bars themselves: a window under one channel
    // either side would hold the peak bar alone.
    const reach = Math.max(3 * sigma, 1.5);
    const next = momentsOver((x) => Math.abs(x - mean) <= reach);
    if (!next) break;
    const settled = Math.abs(next.mean - mean) < 1e-6 && Math.abs(next.sigma - sigma) < 1e-6;
    moments = next;
    if (settled) break;
  }
  const { sum, mean, sigma } = moments;
  if (!(sigma > 0)) return { mean, sigma: 0, amplitude: 0, floor };
  return { mean, sigma, amplitude: sum / (sigma * Math.sqrt(2 * Math.PI)), floor };
}
