// The "spark curve" figure: a small curve of the series that the figure's
// "data-series" attribute holds. The page binds that attribute to a vector
// IO ("data-path", "data-attr"), and the live binding writes the list as
// comma-separated numbers; the curve is drawn again whenever it changes.

const SVG = 'http://www.w3.org/2000/svg';
// The curve's own coordinates; the picture is stretched to the figure.
const WIDTH = 100;
const HEIGHT = 40;
const PAD = 2;

// The numbers of an attribute text; an entry that is no number counts as 0,
// so that every element of the series keeps its place.
export function seriesOf(text) {
  if (typeof text !== 'string' || text.trim() === '') return [];
  return text.split(',').map((entry) => {
    const number = Number.parseFloat(entry);
    return Number.isFinite(number) ? number : 0;
  });
}

// One point per element: the first at the left edge, the last at the right,
// the smallest value at the bottom and the largest at the top (a flat series
// in the middle).
export function sparkPoints(series, width = WIDTH, height = HEIGHT, pad = PAD) {
  if (!series.length) return [];
  const low = Math.min(...series);
  const high = Math.max(...series);
  const step = series.length > 1 ? (width - 2 * pad) / (series.length - 1) : 0;
  return series.map((value, index) => {
    const x = series.length > 1 ? pad + index * step : width / 2;
    const y = high > low ? height - pad - ((value - low) / (high - low)) * (height - 2 * pad) : height / 2;
    return [Number(x.toFixed(2)), Number(y.toFixed(2))];
  });
}

// Replaces the figure's picture with the curve of its current series.
export function drawSpark(figure) {
  const doc = figure.ownerDocument;
  const points = sparkPoints(seriesOf(figure.getAttribute('data-series')));
  const svg = doc.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', `0 0 ${WIDTH} ${HEIGHT}`);
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('class', 'x-spark');
  if (points.length) {
    const line = doc.createElementNS(SVG, 'polyline');
    line.setAttribute('points', points.map(([x, y]) => `${x},${y}`).join(' '));
    line.setAttribute('fill', 'none');
    line.setAttribute('stroke', '#4c90f0');
    line.setAttribute('stroke-width', '2');
    line.setAttribute('stroke-linejoin', 'round');
    line.setAttribute('vector-effect', 'non-scaling-stroke');
    svg.append(line);
  }
  figure.replaceChildren(svg);
  return svg;
}

// Draws every spark curve below `root` and follows its "data-series".
export function mountSparkCurves(root, Observer = globalThis.MutationObserver) {
  for (const figure of root.querySelectorAll('figure.spark.curve')) {
    if (figure.sparkMounted) continue;
    figure.sparkMounted = true;
    drawSpark(figure);
    new Observer(() => drawSpark(figure)).observe(figure, { attributes: true, attributeFilter: ['data-series'] });
  }
}
