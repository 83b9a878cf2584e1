// The elements that arrange a page: tabs, the Markdown documentation, drawer
// buttons, the device's support button and the notification list.

import { IOElement, bool, h, icon, whenParsed } from './base.js';
import { renderMarkdown } from '../markdown.js';
import { liveData } from '../protocol/LiveData.js';
import { localizeLinks } from '../links.js';

// Each child div with "path", "icon" and "label" is one tab; the choice is
// kept for the page while the browser tab lives.
export class XTabs extends HTMLElement {
  connectedCallback() {
    whenParsed(() => {
      if (this.built || !this.isConnected) return;
      this.built = true;
      this.panels = [...this.children].filter((c) => c.hasAttribute('label'));
      if (!this.panels.length) return;
      this.bar = h('div', { class: 'bp5-tabs x-tab-bar', role: 'tablist' });
      this.tabs = this.panels.map((panel, i) => {
        panel.classList.add('x-tab-panel');
        panel.setAttribute('role', 'tabpanel');
        return h(
          'div',
          { class: 'bp5-tab row gaps align-center', role: 'tab', tabindex: 0, onclick: () => this.select(i), onkeydown: (e) => e.key === 'Enter' && this.select(i) },
          panel.getAttribute('icon') ? icon(panel.getAttribute('icon')) : null,
          h('span', { text: panel.getAttribute('label') }),
        );
      });
      this.bar.append(...this.tabs);
      this.prepend(this.bar);
      this.classList.add('column');
      const key = `x-tabs:${location.pathname}`;
      this.key = key;
      const saved = this.panels.findIndex((p) => p.getAttribute('path') === sessionStorage.getItem(key));
      this.select(saved >= 0 ? saved : 0);
    });
  }
  select(index) {
    this.panels.forEach((panel, i) => {
      panel.hidden = i !== index;
      this.tabs[i].setAttribute('aria-selected', String(i === index));
    });
    try {
      sessionStorage.setItem(this.key, this.panels[index].getAttribute('path') ?? '');
    } catch {
      // Storage may be off; the first tab is then shown next time.
    }
    this.panels[index].dispatchEvent(new Event('x-shown', { bubbles: false }));
  }
}

// Markdown text as HTML (escaped; see markdown.js).
export class XMarkdown extends HTMLElement {
  connectedCallback() {
    whenParsed(() => {
      if (this.built || !this.isConnected) return;
      this.built = true;
      const source = this.textContent;
      this.classList.add('x-markdown-body', 'bp5-running-text');
      this.innerHTML = renderMarkdown(source);
      localizeLinks(this);
    });
  }
}

// A button that opens its children in a drawer; "counter" names a field whose
// value shows as a count on the button.
export class XDrawerButton extends IOElement {
  static fields = [];
  build() {
    const content = h('div', { class: 'bp5-drawer-body column gaps padding-1' }, ...this.childNodes);
    const label = this.getAttribute('label') ?? '';
    this.count = h('span', { class: 'bp5-tag bp5-round bp5-intent-danger x-count' });
    this.button = h(
      'button',
      { type: 'button', class: 'bp5-button bp5-minimal', title: label, onclick: () => this.openDrawer() },
      this.getAttribute('icon') ? icon(this.getAttribute('icon')) : null,
      h('span', { class: 'bp5-button-text' }, label),
      this.count,
    );
    this.drawer = h(
      'div',
      { class: 'bp5-overlay bp5-overlay-open bp5-overlay-container x-overlay', hidden: true },
      h('div', { class: 'bp5-overlay-backdrop', onclick: () => (this.drawer.hidden = true) }),
      h(
        'div',
        { class: 'bp5-drawer bp5-position-right x-drawer' },
        h(
          'div',
          { class: 'bp5-drawer-header' },
          this.getAttribute('icon') ? icon(this.getAttribute('icon')) : null,
          h('h4', { class: 'bp5-heading' }, label),
          h('button', { type: 'button', class: 'bp5-button bp5-minimal', 'aria-label': 'Close', onclick: () => (this.drawer.hidden = true) }, icon('cross')),
        ),
        content,
      ),
    );
    this.replaceChildren(this.button, this.drawer);
    this.showCount(this.getAttribute('count'));
    // Without a counter the button counts the faults among the states in
    // its drawer (an interlock in fault shows red).
    if (!this.getAttribute('counter')) {
      this.addEventListener('x-state', () => {
        if (this.recount) return;
        this.recount = setTimeout(() => {
          this.recount = null;
          this.showFaults();
        }, 50);
      });
    }
  }
  showFaults() {
    const faulted = new Set();
    for (const tag of this.drawer.querySelectorAll('x-state-tag')) if (String(tag.field('color') ?? '').toLowerCase() === 'red') faulted.add(tag.path);
    this.showCount(faulted.size);
    this.button.classList.toggle('bp5-intent-danger', faulted.size > 0);
    this.button.title = faulted.size ? `${this.getAttribute('label') ?? ''}: ${faulted.size} in fault` : this.getAttribute('label') ?? '';
  }
  follow() {
    const counter = this.getAttribute('counter');
    // "counter" names the IO; its value is the field that is followed.
    const field = counter && !counter.endsWith('/value') ? `${counter}/value` : counter;
    if (!this.unwatch.length && field) this.unwatch.push(liveData().watch(field, (s) => this.showCount(s[s.length - 1].value)));
  }
  openDrawer() {
    this.drawer.hidden = false;
  }
  showCount(count) {
    const n = Number(count);
    this.count.textContent = n > 0 ? String(n) : '';
    this.count.hidden = !(n > 0);
  }
}

// The device's help button: its page and its documentation.
export class XSupportButton extends HTMLElement {
  connectedCallback() {
    if (this.built) return;
    this.built = true;
    const label = this.getAttribute('label') ?? 'Device';
    const path = this.getAttribute('path') ?? '/';
    const page = `/io${path === '/' ? '' : path}`;
    this.append(
      h(
        'button',
        {
          type: 'button',
          class: 'bp5-button bp5-minimal',
          title: `Support: ${label}`,
          onclick: () => {
            const overlay = h(
              'div',
              { class: 'bp5-overlay bp5-overlay-open x-overlay' },
              h('div', { class: 'bp5-overlay-backdrop', onclick: () => overlay.remove() }),
              h(
                'div',
                { class: 'bp5-dialog x-dialog', role: 'dialog' },
                h('div', { class: 'bp5-dialog-header' }, icon(this.getAttribute('icon') || 'help'), h('h5', { class: 'bp5-heading' }, `Support: ${label}`)),
                h(
                  'div',
                  { class: 'bp5-dialog-body column gaps' },
                  h('p', { text: `The page of ${label} lists its values and settings; its documentation tabs describe each of them.` }),
                  h('a', { href: page, target: '_blank' }, `Open ${label}`),
                ),
                h('div', { class: 'bp5-dialog-footer' }, h('div', { class: 'bp5-dialog-footer-actions' }, h('button', { type: 'button', class: 'bp5-button', onclick: () => overlay.remove() }, 'Close'))),
              ),
            );
            document.body.append(overlay);
          },
        },
        icon(this.getAttribute('icon') || 'help'),
      ),
    );
  }
}

// A notification category as the kit's intent: faults red, warnings
// orange, successes green, anything else blue.
export function categoryIntent(category) {
  const text = String(category ?? '').toLowerCase();
  if (/fault|error|alarm|fail|critical|interlock/.test(text)) return 'bp5-intent-danger';
  if (/warn/.test(text)) return 'bp5-intent-warning';
  if (/success|pass|ok\b|done/.test(text)) return 'bp5-intent-success';
  return 'bp5-intent-primary';
}

// The notification inbox: its columns arrive as data sources (time stamp,
// message, category, read flag, then the row count); newest entry first.
export class XInboxList extends HTMLElement {
  connectedCallback() {
    whenParsed(() => {
      if (this.built || !this.isConnected) return;
      this.built = true;
      this.sources = [...this.querySelectorAll(':scope > x-data-source')];
      this.list = h('div', { class: 'column gaps x-inbox' });
      this.append(this.list);
      this.addEventListener('x-samples', () => this.render());
    });
  }
  render() {
    const [time, message, category] = this.sources.map((s) => (Array.isArray(s.current) ? s.current : []));
    const count = message?.length ?? 0;
    const rows = [];
    for (let i = count - 1; i >= 0 && rows.length < 200; i--) {
      const body = h('div', { class: 'x-markdown-body' });
      body.innerHTML = renderMarkdown(message[i] ?? '');
      rows.push(
        h(
          'div',
          { class: 'bp5-card bp5-elevation-0 column gaps padding-05' },
          h('div', { class: 'row gaps align-center' }, h('span', { class: `bp5-tag ${categoryIntent(category?.[i])}` }, String(category?.[i] ?? '')), h('span', { class: 'bp5-text-muted bp5-text-small' }, String(time?.[i] ?? ''))),
          body,
        ),
      );
    }
    this.list.replaceChildren(...(rows.length ? rows : [h('p', { class: 'bp5-text-muted' }, 'No notifications')]));
    localizeLinks(this.list);
  }
}

export { bool };
