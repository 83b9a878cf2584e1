// The elements of the value IOs: inputs, tags, switches, buttons, selects and
// the small widgets. Each shows the live value of its IO and writes the new
// value with a "set" when the user changes it and the IO is writable.

import { IOElement, bool, cssColor, h, icon, intentClass, parseText } from './base.js';
import { confirmDialog } from './dialog.js';
import { renderMarkdown } from '../markdown.js';
import { format, stateText } from '../format.js';
import { liveData } from '../protocol/LiveData.js';
import { localHref, localizeLinks } from '../links.js';

// The value of an IO in a text box (its format for numbers), a switch for a
// boolean. Editable only when the IO is not read-only and is writable; a
// password input never shows a value.
export class XInput extends IOElement {
  get password() {
    return this.getAttribute('type') === 'password';
  }

  // A text IO's value is its text, whatever it reads like.
  field(name) {
    if (name === 'value' && !('value' in this.values) && !this.numeric) return this.getAttribute('value') ?? '';
    return super.field(name);
  }

  build() {
    const boolean = this.numeric && typeof this.field('value') === 'boolean';
    this.classList.add('x-input');
    if (boolean) {
      this.input = h('input', { type: 'checkbox', onchange: () => this.set(this.input.checked) });
      this.append(h('label', { class: 'bp5-control bp5-switch bp5-inline margin-0' }, this.input, h('span', { class: 'bp5-control-indicator' })));
      return;
    }
    this.input = h('input', {
      class: 'bp5-input',
      type: this.password ? 'password' : 'text',
      inputmode: this.numeric ? 'decimal' : null,
      placeholder: this.getAttribute('placeholder'),
      autocomplete: this.password ? 'new-password' : 'off',
      'aria-label': this.getAttribute('label'),
    });
    this.dirty = false;
    this.input.addEventListener('input', () => (this.dirty = true));
    this.input.addEventListener('change', () => this.commit());
    this.input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') this.commit();
      else if (event.key === 'Escape') {
        this.dirty = false;
        this.show('value');
        this.input.blur();
      }
    });
    this.input.addEventListener('blur', () => {
      this.dirty = false;
      this.show('value');
    });
    const group = h('div', { class: 'bp5-input-group' }, this.input);
    const units = this.getAttribute('units');
    if (units) group.append(h('span', { class: 'bp5-input-action x-units' }, units));
    this.append(group);
  }

  // An analog input (the inputs of the converter boards carry "filter") has
  // an over-range flag: its value shows the alarm colour while it is up.
  follow() {
    const first = !this.unwatch.length;
    super.follow();
    if (first && this.path && this.numeric && this.hasAttribute('filter'))
      this.unwatch.push(liveData().watch(`${this.path}/overrange/value`, (samples) => this.alarm('overrange', samples[samples.length - 1].value === true)));
  }

  // Marks the value as in alarm while any of its reasons holds.
  alarm(reason, on) {
    this.alarms ??= new Set();
    if (on) this.alarms.add(reason);
    else this.alarms.delete(reason);
    const any = this.alarms.size > 0;
    this.classList.toggle('x-alarm', any);
    this.input?.classList.toggle('bp5-intent-danger', any);
    if (this.input) this.input.title = any ? `${this.getAttribute('label') ?? ''}: ${[...this.alarms].join(', ')}` : '';
  }

  commit() {
    if (!this.dirty || !this.editable) return;
    this.dirty = false;
    const text = this.input.value;
    if (this.numeric) {
      const number = Number(text.trim());
      if (text.trim() === '' || Number.isNaN(number)) return this.show('value');
      this.values.value = number;
      this.set(number);
    } else {
      if (!this.password) this.values.value = text;
      this.set(text);
      if (this.password) this.input.value = '';
    }
    this.show('value');
  }

  show() {
    if (!this.input) return;
    const editable = this.editable;
    if (this.input.type === 'checkbox') {
      this.input.checked = !!this.field('value');
      this.input.disabled = !editable;
      return;
    }
    this.input.readOnly = !editable;
    this.classList.toggle('x-readonly', !editable);
    if (this.password || (this.dirty && document.activeElement === this.input)) return;
    this.input.value = this.formatted();
    // A long text that cannot be edited (a log line, a message) is shown
    // whole, wrapped over as many lines as it needs.
    const long = !editable && !this.numeric && this.input.value.length > 60;
    if (long && !this.text) {
      this.text = h('div', { class: 'x-long-text' });
      this.append(this.text);
    }
    if (this.text) {
      this.text.hidden = !long;
      this.text.textContent = long ? this.input.value : '';
      this.input.parentElement.style.display = long ? 'none' : '';
    }
  }
}

// The value as text, with units.
export class XIoSpan extends IOElement {
  static fields = ['value'];
  show() {
    const units = this.getAttribute('units');
    this.textContent = this.formatted() + (units ? ` ${units}` : '');
  }
}

// A state as a coloured tag; "iconic" shows the icon alone.
export class XStateTag extends IOElement {
  static fields = ['value', 'color'];
  build() {
    this.tag = h('span', { class: 'bp5-tag bp5-round x-state-tag' });
    this.append(this.tag);
  }
  show() {
    if (!this.tag) return;
    const value = this.field('value');
    const name = this.getAttribute('icon');
    const iconic = bool(this.getAttribute('iconic'));
    this.tag.replaceChildren();
    if (name) this.tag.append(icon(name));
    const text = stateText({ type: this.getAttribute('value_type'), icon: name, spec: this.getAttribute('format') }, value);
    if (!iconic || !name) this.tag.append(h('span', { class: 'bp5-text-overflow-ellipsis' }, text));
    this.tag.title = `${this.getAttribute('label') ?? ''}: ${text}`;
    this.tag.style.background = cssColor(this.field('color'));
    // The tag's light text vanishes on a white one.
    this.tag.style.color = String(this.field('color') ?? '').toLowerCase() === 'white' ? cssColor('black') : '';
    this.dispatchEvent(new Event('x-state', { bubbles: true }));
  }
}

// A boolean as a switch, with the element's label beside it.
export class XDigital extends IOElement {
  build() {
    this.input = h('input', { type: 'checkbox', onchange: () => this.set(this.input.checked) });
    const label = this.getAttribute('label');
    this.append(
      h('label', { class: 'bp5-control bp5-switch bp5-inline margin-0' }, this.input, h('span', { class: 'bp5-control-indicator' }), label || null),
    );
  }
  show() {
    if (!this.input) return;
    this.input.checked = !!this.field('value');
    this.input.disabled = !this.editable;
  }
}

const ALARM_ICONS = new Set(['warning-sign', 'error', 'issue']);

// A boolean as a dot in the IO's colour when true.
export class XDigitalIcon extends IOElement {
  static fields = ['value', 'color'];
  build() {
    this.dot = icon(this.getAttribute('icon') || 'full-circle', 'x-digital-icon');
    this.append(this.dot);
  }
  show() {
    if (!this.dot) return;
    const on = !!this.field('value');
    this.dot.style.color = on ? cssColor(this.field('color')) || '#32a467' : '#5f6b7c';
    this.dot.title = `${this.getAttribute('label') ?? ''}: ${on ? 'on' : 'off'}`;
    // A warning sign warns only while its condition holds; it keeps its room.
    if (ALARM_ICONS.has(this.getAttribute('icon'))) this.dot.style.visibility = on ? 'visible' : 'hidden';
    // An input's over-range flag beside its value colours the value.
    const path = this.path;
    if (path.endsWith('/overrange')) {
      const owner = path.slice(0, -'/overrange'.length);
      for (const input of this.parentElement?.querySelectorAll(`x-input[path="${CSS.escape(owner)}"]`) ?? []) input.alarm('overrange', on);
    }
  }
}

// A picture shown bright while the value is true.
export class XDigitalImage extends IOElement {
  static fields = ['value'];
  field(name) {
    if (name === 'value' && !('value' in this.values)) return bool(this.getAttribute('data-value'));
    return super.field(name);
  }
  build() {
    this.image = h('img', { src: this.getAttribute('src'), alt: this.getAttribute('label') ?? '' });
    this.append(h('figure', { class: 'column align-center margin-0' }, this.image, this.hasAttribute('label') ? h('figcaption', { text: this.getAttribute('label') }) : null));
  }
  show() {
    if (!this.image) return;
    const on = !!this.field('value');
    this.image.style.opacity = on ? '1' : '0.35';
    this.image.style.outline = on && this.getAttribute('color') ? `2px solid ${cssColor(this.getAttribute('color'))}` : '';
  }
}

// A command: a press sets the value true; with "hold" the release sets it
// false again, no earlier than "delay" ms after the press; "confirm" asks
// first; "spinning" turns the icon while the value is true.
export class XButton extends IOElement {
  // Read-only follows the device: a command is enabled and disabled while
  // its page is open (a controller's Start once the controller is ready).
  static fields = ['value', 'writable', 'color', 'readonly'];
  get editable() {
    return this.field('writable') !== false && this.field('readonly') !== true;
  }
  build() {
    const name = this.getAttribute('icon');
    const iconic = bool(this.getAttribute('iconic'));
    const label = this.getAttribute('label') ?? '';
    this.button = h(
      'button',
      { type: 'button', class: 'bp5-button x-button', title: this.getAttribute('detail') || label },
      name ? icon(name) : null,
      iconic && name ? null : h('span', { class: 'bp5-button-text' }, label),
    );
    if (bool(this.getAttribute('minimal'))) this.button.classList.add('bp5-minimal');
    this.hold = bool(this.getAttribute('hold'));
    this.delay = Number(this.getAttribute('delay')) || 0;
    if (this.hold) {
      this.button.addEventListener('pointerdown', (event) => {
        this.button.setPointerCapture?.(event.pointerId);
        this.press();
      });
      for (const type of ['pointerup', 'pointercancel']) this.button.addEventListener(type, () => this.release());
    } else this.button.addEventListener('click', () => this.press());
    this.append(this.button);
  }
  async press() {
    if (!this.editable) return;
    if (bool(this.getAttribute('confirm'))) {
      const ok = await confirmDialog(`${this.getAttribute('label') ?? 'Press'}?`, this.getAttribute('detail') || 'Do you want to continue?');
      if (!ok) return;
    }
    this.pressedAt = Date.now();
    this.pressed = true;
    this.values.value = true;
    this.set(true);
    this.show();
  }
  release() {
    if (!this.pressed) return;
    this.pressed = false;
    const wait = Math.max(0, this.pressedAt + this.delay - Date.now());
    setTimeout(() => {
      this.values.value = false;
      this.set(false);
      this.show();
    }, wait);
  }
  show() {
    if (!this.button) return;
    const on = !!this.field('value');
    this.button.disabled = !this.editable;
    this.button.classList.toggle('bp5-active', on);
    for (const c of [...this.button.classList]) if (c.startsWith('bp5-intent-')) this.button.classList.remove(c);
    const intent = intentClass(this.field('color'));
    if (intent) this.button.classList.add(intent);
    this.button.querySelector('.bp5-icon')?.classList.toggle('x-spin', on && bool(this.getAttribute('spinning')));
  }
}

// One of the select's options: each "option" child names an option IO; a
// choice presses that option, which writes its name into the select's value.
// The program can name, hide and show options while the page is open (a
// detector just added to the list): the select follows their labels and
// their "hidden" fields.
export class XSelect extends IOElement {
  static fields = ['value', 'writable'];
  build() {
    this.options = [...this.querySelectorAll(':scope > option')].map((o) => ({
      path: o.getAttribute('path'),
      name: (o.getAttribute('path') ?? '').split('/').pop(),
      label: o.getAttribute('label') ?? o.textContent,
      icon: o.getAttribute('icon'),
      hidden: bool(o.getAttribute('hidden')),
    }));
    this.replaceChildren();
    if (bool(this.getAttribute('dropdown'))) {
      this.select = h('select', { onchange: () => this.choose(this.shown[this.select.selectedIndex]) });
      this.append(h('div', { class: 'bp5-html-select' }, this.select, icon('double-caret-vertical')));
    } else {
      this.group = h('div', { class: 'bp5-button-group' });
      this.append(this.group);
    }
    this.buildChoices();
  }
  // The shown options as the select's entries or its buttons.
  buildChoices() {
    this.shown = this.options.filter((o) => !o.hidden);
    if (this.select) {
      this.select.replaceChildren(...this.shown.map((o) => h('option', { value: o.name }, o.label)));
    } else {
      this.buttons = this.shown.map((option) =>
        h('button', { type: 'button', class: 'bp5-button', onclick: () => this.choose(option) }, option.icon ? icon(option.icon) : null, h('span', { class: 'bp5-button-text' }, option.label)),
      );
      this.group.replaceChildren(...this.buttons);
    }
    this.show();
  }
  follow() {
    const first = !this.unwatch.length;
    super.follow();
    if (!first || !this.path) return;
    const client = liveData();
    for (const option of this.options) {
      if (!option.path) continue;
      for (const field of ['label', 'hidden']) {
        this.unwatch.push(
          client.watch(`${option.path}/${field}`, (samples) => {
            const value = samples[samples.length - 1].value;
            const next = field === 'hidden' ? value === true : String(value ?? '');
            if (option[field] === next) return;
            option[field] = next;
            this.buildChoices();
          }),
        );
      }
    }
  }
  choose(option) {
    if (!option?.path) return;
    this.values.value = option.name;
    liveData().set(`${option.path}/value`, true);
    this.show();
  }
  show() {
    const value = this.field('value');
    if (this.select) {
      // A value that names no shown option leaves a select that can be
      // chosen blank, so that choosing its first option is a change; one
      // that only shows (a loaded beam's detector) keeps its first option.
      const index = (this.shown ?? []).findIndex((o) => o.name === value);
      if (index >= 0) this.select.selectedIndex = index;
      else this.select.selectedIndex = this.field('writable') === false ? 0 : -1;
    }
    this.buttons?.forEach((button, i) => {
      button.classList.toggle('bp5-active', this.shown[i].name === value);
      button.classList.toggle('bp5-intent-primary', this.shown[i].name === value);
    });
  }
}

// A number on a track from 0 to "sizeSlider" in steps of "stepSizeSlider".
export class XSlider extends IOElement {
  build() {
    const max = Number(this.getAttribute('sizeSlider')) || 1;
    this.input = h('input', { type: 'range', class: 'grow-1', min: 0, max, step: Number(this.getAttribute('stepSizeSlider')) || 'any' });
    this.input.addEventListener('change', () => this.set(Number(this.input.value)));
    this.text = h('span', { class: 'bp5-text-muted' });
    this.append(h('div', { class: 'row gaps align-center' }, this.input, this.text));
  }
  show() {
    if (!this.input) return;
    const value = Number(this.field('value'));
    if (document.activeElement !== this.input) this.input.value = value;
    this.input.disabled = !this.editable;
    const last = this.getAttribute('lastSampleLabel');
    this.text.textContent = `${last ? last + ' ' : ''}${format('.5~g', value)}`;
  }
}

// Two numbers, the lower and upper bound, between "minRangeSlider" and
// "maxRangeSlider".
export class XRangeSlider extends IOElement {
  build() {
    const attrs = { type: 'range', min: this.getAttribute('minRangeSlider') ?? 0, max: this.getAttribute('maxRangeSlider') ?? 1, step: this.getAttribute('stepSizeRangeSlider') || 'any' };
    this.low = h('input', attrs);
    this.high = h('input', attrs);
    const send = () => {
      const a = Number(this.low.value);
      const b = Number(this.high.value);
      this.set([Math.min(a, b), Math.max(a, b)]);
    };
    this.low.addEventListener('change', send);
    this.high.addEventListener('change', send);
    this.text = h('span', { class: 'bp5-text-muted' });
    this.append(h('div', { class: 'row gaps align-center' }, this.low, this.high, this.text));
  }
  show() {
    if (!this.low) return;
    let value = this.field('value');
    if (typeof value === 'string') value = value.split(',').map(Number);
    if (!Array.isArray(value)) value = [];
    const [a = 0, b = 0] = value;
    this.low.value = a;
    this.high.value = b;
    this.low.disabled = this.high.disabled = !this.editable;
    this.text.textContent = `${format('.5~g', a)} – ${format('.5~g', b)}`;
  }
}

const PALETTE = ['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'violet', 'purple', 'gray', 'white', 'black'];

// A colour chosen from the palette; the value is the colour's name.
export class XColorPicker extends IOElement {
  build() {
    this.swatches = PALETTE.map((name) =>
      h('button', { type: 'button', class: 'bp5-button bp5-small x-swatch', title: name, style: `background:${cssColor(name)}`, onclick: () => this.editable && this.set(name) }),
    );
    this.append(h('div', { class: 'row gaps wrap' }, this.swatches));
  }
  show() {
    const value = this.field('value');
    this.swatches?.forEach((s) => {
      s.classList.toggle('bp5-active', s.title === value);
      s.disabled = !this.editable;
    });
  }
}

// A pop-up while the value is true; closing it writes false. The header and
// message follow the IO's header_alert and message_alert, so that an alert
// posted after the page was loaded shows its own text.
export class XAlert extends IOElement {
  static fields = ['value', 'header_alert/value', 'message_alert/value'];
  text(field, attribute) {
    return field in this.values ? String(this.values[field] ?? '') : (this.getAttribute(attribute) ?? '');
  }
  show() {
    const on = !!this.field('value');
    if (on && !this.open) {
      this.open = h(
        'div',
        { class: 'bp5-overlay bp5-overlay-open x-overlay' },
        h('div', { class: 'bp5-overlay-backdrop' }),
        h(
          'div',
          { class: 'bp5-dialog x-dialog', role: 'alertdialog' },
          h('div', { class: 'bp5-dialog-header' }, icon(this.getAttribute('icon') || 'warning-sign'), h('h5', { class: 'bp5-heading' })),
          h('div', { class: 'bp5-dialog-body x-markdown-body' }),
          h(
            'div',
            { class: 'bp5-dialog-footer' },
            h('div', { class: 'bp5-dialog-footer-actions' }, h('button', { type: 'button', class: 'bp5-button bp5-intent-primary', onclick: () => this.set(false) }, 'OK')),
          ),
        ),
      );
      document.body.append(this.open);
    } else if (!on && this.open) {
      this.open.remove();
      this.open = null;
    }
    if (!this.open) return;
    this.open.querySelector('.bp5-dialog-header h5').textContent = this.text('header_alert/value', 'header');
    const body = this.open.querySelector('.bp5-dialog-body');
    const message = this.text('message_alert/value', 'message');
    if (body.dataset.message !== message) {
      body.dataset.message = message;
      body.innerHTML = renderMarkdown(message);
      localizeLinks(this.open);
    }
  }
  disconnectedCallback() {
    super.disconnectedCallback();
    this.open?.remove();
    this.open = null;
  }
}

// The completed fraction (0 to 1) as a bar.
export class XProgress extends IOElement {
  static fields = ['value'];
  build() {
    this.meter = h('div', { class: 'bp5-progress-meter' });
    this.text = h('span', { class: 'bp5-text-small bp5-text-muted' });
    this.append(h('div', { class: 'row gaps align-center' }, h('div', { class: 'bp5-progress-bar bp5-no-stripes bp5-intent-primary grow-1' }, this.meter), this.text));
  }
  show() {
    if (!this.meter) return;
    const fraction = Math.max(0, Math.min(1, Number(this.field('value')) || 0));
    this.meter.style.width = `${fraction * 100}%`;
    this.text.textContent = format('.0%', fraction);
  }
}

// A date and time as text; the picker writes the chosen time back.
export class XDateTime extends IOElement {
  build() {
    this.input = h('input', { class: 'bp5-input', type: 'datetime-local', step: 1 });
    this.input.addEventListener('change', () => this.set(this.input.value.replace('T', ' ')));
    this.append(this.input);
  }
  show() {
    if (!this.input) return;
    const value = String(this.field('value') ?? '');
    const local = value.replace(' ', 'T').replace(/Z$|[+-]\d\d:?\d\d$/, '').slice(0, 19);
    if (document.activeElement !== this.input) this.input.value = local;
    this.input.readOnly = !this.editable;
  }
}

// The value as a link (a button with "button"), opened in a new tab.
export class XIoLink extends IOElement {
  static fields = ['value'];
  build() {
    this.link = h('a', { target: '_blank', rel: 'noopener', download: this.hasAttribute('download') ? this.getAttribute('download') : null });
    if (bool(this.getAttribute('button'))) this.link.className = 'bp5-button';
    this.append(this.link);
  }
  show() {
    if (!this.link) return;
    const url = String(this.field('value') ?? '');
    // Only web and site paths: a value is no place for a script URL.
    this.link.href = /^(https?:|\/)/i.test(url) ? localHref(url) : '#';
    this.link.replaceChildren(this.getAttribute('icon') ? icon(this.getAttribute('icon')) : '', h('span', { text: this.getAttribute('label') || url }));
  }
}

// A file put to "target" by HTTP, then the press, then "ready" or "fail" into
// the field at "state_path".
export class XUpload extends IOElement {
  static fields = ['value', 'writable'];
  // Its "readonly" attribute is the IO's field as the page was made; the
  // live "writable" follows that field, so an editor's Edit unlocks it.
  get editable() {
    return this.field('writable') !== false;
  }
  build() {
    this.file = h('input', { type: 'file', accept: this.getAttribute('accept') || null });
    this.name = h('span', { class: 'bp5-file-upload-input' }, 'Choose file...');
    this.file.addEventListener('change', () => this.upload());
    // The upload's state as the device keeps it ("ready", "fail").
    this.state = h('span', { class: 'bp5-tag bp5-minimal x-upload-state', hidden: true });
    this.append(h('label', { class: 'bp5-file-input grow-1' }, this.file, this.name), this.state);
  }
  follow() {
    const first = !this.unwatch.length;
    super.follow();
    const state = this.getAttribute('state_path');
    if (first && state) this.unwatch.push(liveData().watch(state, (s) => this.showState(s[s.length - 1].value)));
    // The program may move the target while the page is open (the
    // calibration file of the detector just chosen).
    const target = this.getAttribute('target_path');
    if (first && target) this.unwatch.push(liveData().watch(`${target}/value`, (s) => (this.target = String(s[s.length - 1].value ?? ''))));
  }
  showState(text) {
    const intent = { ready: 'bp5-intent-success', fail: 'bp5-intent-danger', uploading: 'bp5-intent-primary' }[text] ?? '';
    this.state.className = `bp5-tag bp5-minimal x-upload-state ${intent}`;
    this.state.textContent = { ready: 'Ready', fail: 'Failed', uploading: 'Uploading' }[text] ?? String(text ?? '');
    this.state.hidden = !this.state.textContent;
  }
  async upload() {
    const file = this.file.files?.[0];
    const target = this.target || this.getAttribute('target');
    if (!file || !target || !this.editable) return;
    this.name.textContent = `Uploading ${file.name}...`;
    this.showState('uploading');
    let ok = false;
    try {
      const response = await fetch(target, { method: 'PUT', body: file });
      ok = response.ok && (await response.json()).status === 'success';
    } catch {
      ok = false;
    }
    if (ok) this.set(true);
    const state = this.getAttribute('state_path');
    if (state) liveData().set(state, ok ? 'ready' : 'fail');
    // An unchanged state is not reported back.
    this.showState(ok ? 'ready' : 'fail');
    this.name.textContent = ok ? file.name : `Upload of ${file.name} failed`;
    this.file.value = '';
  }
  show() {
    if (this.file) this.file.disabled = !this.editable;
  }
}

// A log, newest line first: the cached lines the page came with, then every
// line that arrives (a buffered subscription, so none is skipped).
export class XLog extends IOElement {
  static fields = ['value'];
  get buffered() {
    return true;
  }
  build() {
    for (const span of this.querySelectorAll(':scope > span')) span.classList.remove('bp5-skeleton');
  }
  samples(name, samples) {
    if (name !== 'value') return;
    // The first answer repeats the newest line, which the page came with.
    const first = !this.seen;
    this.seen = true;
    if (first && samples.length === 1 && this.firstElementChild?.textContent === String(samples[0].value)) return;
    for (const { value, time } of samples) {
      if (!time) continue;
      this.prepend(h('span', { text: String(value) }));
    }
    while (this.childElementCount > 2000) this.lastElementChild.remove();
  }
}

export { parseText };
