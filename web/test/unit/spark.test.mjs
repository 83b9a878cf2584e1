import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mountSparkCurves, seriesOf, sparkPoints } from '../../src/elements/spark.js';

// Just enough of the document for the curve: elements with attributes and
// children, and an observer of attribute changes as the browser runs it.
class FakeElement {
  constructor(document, tag) {
    Object.assign(this, { ownerDocument: document, tag, attributes: new Map(), children: [] });
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
    for (const o of this.ownerDocument.observers) if (o.target === this && o.options.attributeFilter.includes(name)) o.callback([{ target: this, attributeName: name }]);
  }
  append(...children) {
    this.children.push(...children);
  }
  replaceChildren(...children) {
    this.children = children;
  }
}

class FakeDocument {
  constructor() {
    this.observers = [];
    this.figures = [];
  }
  createElementNS(namespace, tag) {
    assert.equal(namespace, 'http://www.w3.org/2000/svg');
    return new FakeElement(this, tag);
  }
  querySelectorAll(selector) {
    assert.equal(selector, 'figure.spark.curve');
    return this.figures;
  }
  get Observer() {
    const document = this;
    return class {
      constructor(callback) {
        this.callback = callback;
      }
      observe(target, options) {
        document.observers.push({ target, options, callback: this.callback });
      }
    };
  }
}

// The points of the figure's drawn curve, as [x, y] numbers.
function drawnPoints(figure) {
  assert.equal(figure.children.length, 1);
  const svg = figure.children[0];
  assert.equal(svg.tag, 'svg');
  const line = svg.children.find((c) => c.tag === 'polyline');
  if (!line) return [];
  return line.getAttribute('points').split(' ').map((p) => p.split(',').map(Number));
}

const BBC = '7.7,11.5,15.6,20,20.3,21.9,23.6,24.7,16.5,13.8,12.9,11.5,11,9.6';

test('a series bound through data-series is drawn with one point per element and drawn again on an update', () => {
  const document = new FakeDocument();
  const figure = new FakeElement(document, 'figure');
  figure.setAttribute('data-path', '/room/plan/patient/blood_boron_tracking/bbc/value');
  figure.setAttribute('data-attr', 'data-series');
  document.figures.push(figure);
  mountSparkCurves(document, document.Observer);
  // Before the first value the figure holds an empty picture.
  assert.deepEqual(drawnPoints(figure), []);

  // The live binding writes the list as its text.
  figure.setAttribute('data-series', BBC);
  const points = drawnPoints(figure);
  assert.equal(points.length, 14);
  const xs = points.map(([x]) => x);
  assert.deepEqual([...xs].sort((a, b) => a - b), xs, 'left to right in series order');
  const ys = points.map(([, y]) => y);
  assert.equal(ys.indexOf(Math.min(...ys)), 7, 'the peak (24.7) highest');
  assert.equal(ys.indexOf(Math.max(...ys)), 0, 'the lowest value (7.7) lowest');

  figure.setAttribute('data-series', '1,2,3');
  assert.equal(drawnPoints(figure).length, 3);
  figure.setAttribute('data-series', '');
  assert.deepEqual(drawnPoints(figure), []);

  // A second mount neither draws nor observes twice.
  mountSparkCurves(document, document.Observer);
  assert.equal(document.observers.length, 1);
});

test('the points span the picture; odd entries keep their place', () => {
  const cases = [
    // series, points in a 100 × 40 picture with a margin of 2
    [[], []],
    [[5], [[50, 20]]],
    [[3, 3, 3], [[2, 20], [50, 20], [98, 20]]],
    [[0, 10], [[2, 38], [98, 2]]],
    [[10, 0, 5], [[2, 2], [50, 38], [98, 20]]],
  ];
  for (const [series, points] of cases) assert.deepEqual(sparkPoints(series), points, JSON.stringify(series));
  assert.deepEqual(seriesOf('1, x ,3'), [1, 0, 3]);
  assert.deepEqual(seriesOf(null), []);
  assert.deepEqual(seriesOf(' '), []);
});
