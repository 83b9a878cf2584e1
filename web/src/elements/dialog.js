// A modal question in the kit's dialog style; resolves true on "Confirm".

import { h, icon } from './base.js';

export function confirmDialog(title, text) {
  return new Promise((resolve) => {
    const close = (answer) => {
      overlay.remove();
      resolve(answer);
    };
    const overlay = h(
      'div',
      { class: 'bp5-overlay bp5-overlay-open x-overlay' },
      h('div', { class: 'bp5-overlay-backdrop', onclick: () => close(false) }),
      h(
        'div',
        { class: 'bp5-dialog x-dialog', role: 'dialog', 'aria-modal': 'true' },
        h('div', { class: 'bp5-dialog-header' }, icon('warning-sign'), h('h5', { class: 'bp5-heading' }, title)),
        h('div', { class: 'bp5-dialog-body' }, h('p', { text })),
        h(
          'div',
          { class: 'bp5-dialog-footer' },
          h(
            'div',
            { class: 'bp5-dialog-footer-actions' },
            h('button', { type: 'button', class: 'bp5-button', onclick: () => close(false) }, 'Cancel'),
            h('button', { type: 'button', class: 'bp5-button bp5-intent-primary x-confirm', onclick: () => close(true) }, 'Confirm'),
          ),
        ),
      ),
    );
    document.body.append(overlay);
    overlay.querySelector('.x-confirm').focus();
  });
}
