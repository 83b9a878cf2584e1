import { test } from 'node:test';
import assert from 'node:assert/strict';
import { format, parseSpec, stateText, trimZeros } from '../../src/format.js';

test('format specifications the pages carry', () => {
  const cases = [
    // spec, value, text
    ['.5~g', 1.5, '1.5'],
    ['.5~g', 12345.678, '12346'],
    ['.5~g', 123456789, '1.2346e+8'],
    ['.5~g', 0.000012345678, '0.000012346'],
    ['.5~g', 1e-7, '1e-7'],
    ['.5~g', 0, '0'],
    ['.5~g', -2.5, '-2.5'],
    ['.5g', 1.5, '1.5000'],
    ['.3~g', 0.1 + 0.2, '0.3'],
    ['.3f', 2.5, '2.500'],
    ['.3f', -0.0004, '0.000'],
    ['.0f', 41.7, '42'],
    ['.0f', true, '1'],
    ['.0f', false, '0'],
    ['0.2f', 99.456, '99.46'],
    ['d', 7.4, '7'],
    ['', 0.1 + 0.2, '0.30000000000000004'],
    ['08.2f', -3.14159, '-0003.14'],
    [',.2f', 1234567.891, '1,234,567.89'],
    ['+.1f', 2, '+2.0'],
    ['.1%', 0.256, '25.6%'],
    ['.2e', 12345, '1.23e+4'],
    ['>8.1f', 2, '     2.0'],
    ['*<6d', 42, '42****'],
    ['#x', 255, '0xff'],
  ];
  for (const [spec, value, text] of cases) assert.equal(format(spec, value), text, `${JSON.stringify(spec)} of ${value}`);
});

test('values that are not numbers show as text; a bad specification shows the plain number', () => {
  assert.equal(format('.3f', 'ready'), 'ready');
  assert.equal(format('.3f', undefined), '');
  assert.equal(format('.3f', null), '');
  assert.equal(format('not a spec', 7.25), '7.25');
  assert.equal(format('.3f', NaN), 'NaN');
  assert.equal(format('.3f', -Infinity), '-Infinity');
});

test('the parts of a specification', () => {
  assert.deepEqual(parseSpec('.5~g'), { fill: ' ', align: '>', sign: '-', symbol: '', zero: false, width: 0, comma: false, precision: 5, trim: true, type: 'g' });
  assert.equal(parseSpec('.3fx'), null);
  assert.equal(trimZeros('1.2300e+5'), '1.23e+5');
  assert.equal(trimZeros('100'), '100');
  assert.equal(trimZeros('2.000'), '2');
});

test('a state tag shows the text of its state, not a raw number', () => {
  const interlock = { type: 'int', icon: 'lock', spec: '' };
  const cases = [
    [interlock, 0, 'OK'],
    [interlock, '0', 'OK'],
    [interlock, 1, 'Fault'],
    [interlock, '1', 'Fault'],
    [interlock, 2, 'Warning'],
    [interlock, 7, 'OK'],
    [{ type: 'bool', icon: 'key' }, true, 'Granted'],
    [{ type: 'bool', icon: 'key' }, 'true', 'Granted'],
    [{ type: 'bool', icon: 'key' }, false, 'Revoked'],
    [{ type: 'bool', icon: 'key' }, 'false', 'Revoked'],
    [{ type: 'string', icon: 'numerical' }, 'running', 'running'],
    // A whole-number state of another kind keeps its value and format.
    [{ type: 'int', icon: 'numerical', spec: 'd' }, 2, '2'],
    [{ type: 'unsignedshort' }, 3, '3'],
    [interlock, undefined, ''],
  ];
  for (const [tag, value, text] of cases) assert.equal(stateText(tag, value), text, `${JSON.stringify(tag)} ${value}`);
});
