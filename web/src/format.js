// Number formatting with the format specifications that the pages carry
// ("format", "right-axis-format"): [[fill]align][sign][symbol][0][width][,]
// [.precision][~][type]. The "~" trims insignificant trailing zeros. Values
// that are not numbers are shown as they are.

const SPEC = /^(?:(.)?([<>=^]))?([+\-( ])?([$#])?(0)?(\d+)?(,)?(\.\d+)?(~)?([a-z%])?$/i;

export function parseSpec(spec) {
  const m = SPEC.exec(spec ?? '');
  if (!m) return null;
  return {
    fill: m[1] ?? ' ',
    align: m[2] ?? '>',
    sign: m[3] ?? '-',
    symbol: m[4] ?? '',
    zero: !!m[5],
    width: m[6] === undefined ? 0 : Number(m[6]),
    comma: !!m[7],
    precision: m[8] === undefined ? undefined : Number(m[8].slice(1)),
    trim: !!m[9],
    type: m[10] ?? '',
  };
}

// Removes zeros after the last significant fraction digit, and the point when
// nothing is left after it; an exponent stays.
export function trimZeros(text) {
  const e = text.search(/e/i);
  const mantissa = e < 0 ? text : text.slice(0, e);
  const exponent = e < 0 ? '' : text.slice(e);
  if (!mantissa.includes('.')) return text;
  return mantissa.replace(/0+$/, '').replace(/\.$/, '') + exponent;
}

function group(integer) {
  return integer.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

function clampPrecision(p, min, max) {
  return Math.max(min, Math.min(max, p));
}

// The digits of |x| for one type, without sign.
function digits(x, type, precision, trim) {
  let text;
  switch (type) {
    case 'f':
      text = x.toFixed(clampPrecision(precision ?? 6, 0, 100));
      break;
    case '%':
      text = (x * 100).toFixed(clampPrecision(precision ?? 6, 0, 100));
      break;
    case 'e':
      text = x.toExponential(clampPrecision(precision ?? 6, 0, 100));
      break;
    case 'g':
      text = x.toPrecision(clampPrecision(precision ?? 6, 1, 100));
      break;
    case 'r':
      text = Number(x.toPrecision(clampPrecision(precision ?? 6, 1, 100))).toString();
      break;
    case 'd':
      return Math.round(x).toString();
    case 'x':
      return Math.round(x).toString(16);
    case 'X':
      return Math.round(x).toString(16).toUpperCase();
    case 'o':
      return Math.round(x).toString(8);
    case 'b':
      return Math.round(x).toString(2);
    default:
      // No type: the shortest text, or the precision's significant digits.
      text = precision === undefined ? x.toString() : trimZeros(x.toPrecision(clampPrecision(precision, 1, 100)));
      return text;
  }
  return trim ? trimZeros(text) : text;
}

// Formats `value` with `spec`; a spec that does not parse shows the value as
// plain text, as does a value that is not a number (booleans count as 0/1).
export function format(spec, value) {
  let x = value;
  if (typeof x === 'boolean') x = x ? 1 : 0;
  if (typeof x !== 'number') return x === undefined || x === null ? '' : String(x);
  const s = parseSpec(spec);
  if (!s) return String(x);
  if (!Number.isFinite(x)) return Number.isNaN(x) ? 'NaN' : (x < 0 ? '-' : '') + 'Infinity';

  const negative = x < 0 || Object.is(x, -0);
  let body = digits(Math.abs(x), s.type, s.precision, s.trim);
  // A value that rounds to zero shows no minus sign.
  const negativeShown = negative && /[1-9a-f]/i.test(body.replace(/e.*$/i, ''));
  if (s.type === '%') body += '%';
  if (s.comma) {
    const dot = body.search(/[.e%]/i);
    body = dot < 0 ? group(body) : group(body.slice(0, dot)) + body.slice(dot);
  }
  let prefix = '';
  let suffix = '';
  if (negativeShown) {
    if (s.sign === '(') {
      prefix = '(';
      suffix = ')';
    } else prefix = '-';
  } else if (s.sign === '+') prefix = '+';
  else if (s.sign === ' ') prefix = ' ';
  if (s.symbol === '#') {
    if (s.type === 'x' || s.type === 'X') prefix += '0x';
    else if (s.type === 'o') prefix += '0o';
    else if (s.type === 'b') prefix += '0b';
  }

  const length = prefix.length + body.length + suffix.length;
  const pad = s.width > length ? s.width - length : 0;
  if (!pad) return prefix + body + suffix;
  if (s.zero) return prefix + '0'.repeat(pad) + body + suffix;
  const fill = s.fill.repeat(pad);
  switch (s.align) {
    case '<':
      return prefix + body + suffix + fill;
    case '=':
      return prefix + fill + body + suffix;
    case '^': {
      const left = s.fill.repeat(Math.floor(pad / 2));
      return left + prefix + body + suffix + s.fill.repeat(pad - left.length);
    }
    default:
      return fill + prefix + body + suffix;
  }
}

// The text a state tag shows for its value. The kinds of state carry their
// meaning in the value: a permit (the only state with a boolean value) is
// granted or revoked; an interlock (a whole-number state with the interlock's
// "lock" icon) is OK for 0 and for any value other than 1 (in fault) and 2
// (in warning). Any other state shows its value in the tag's format.
const INTERLOCK_STATES = { 1: 'Fault', 2: 'Warning' };
export function stateText({ type, icon, spec } = {}, value) {
  if (value === undefined || value === null || value === '') return '';
  if (type === 'bool' || typeof value === 'boolean') return value === true || value === 'true' || value === 1 || value === '1' ? 'Granted' : 'Revoked';
  if (type === 'int' && icon === 'lock') return INTERLOCK_STATES[Number(value)] ?? 'OK';
  return format(spec ?? '', value);
}
