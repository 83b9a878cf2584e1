// The progress bar of a treatment step's button: a "fancy-progress" element
// whose attribute "percent" (0 to 100, kept up to date by its live binding)
// sets the width of the bar that the stylesheet draws.

import { whenParsed } from './base.js';

function show(bar) {
  const percent = Math.max(0, Math.min(100, Number(bar.getAttribute('percent')) || 0));
  bar.style.setProperty('--percent', `${percent}%`);
}

export function mountFancyProgress() {
  whenParsed(() => {
    for (const bar of document.querySelectorAll('.fancy-progress')) show(bar);
    new MutationObserver((records) => {
      for (const record of records) if (record.target.classList?.contains('fancy-progress')) show(record.target);
    }).observe(document.body, { attributes: true, attributeFilter: ['percent'], subtree: true });
  });
}
