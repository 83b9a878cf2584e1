// What the browser application adds to a node page as a whole: the device's
// links sent to the page's origin, the measured values first where the tabs
// hold only documentation, and ways to the pages a person looks for next
// (the workspace view, the login form, and the calibration and test pages
// of the product shown).

import { h, icon, whenParsed } from './elements/base.js';
import { followLinksHere, localizeLinks } from './links.js';

const DOCS = /\/(user_docs|programmer_docs)$/;

// The page frame's row: the tabs and the value column.
function frameRow() {
  return document.querySelector('main > .p-relative > .absolute-fill > .row.height-100');
}

export function markValuesFirst(row = frameRow()) {
  const tabs = row?.querySelector(':scope > x-tabs');
  if (!tabs) return;
  const panels = [...tabs.children].filter((c) => c.hasAttribute('label') && c.hasAttribute('path'));
  if (panels.length && panels.every((p) => DOCS.test(p.getAttribute('path')))) row.classList.add('x-values-first');
}

// The node the page shows, as its "/io" path.
function pageNode() {
  const path = location.pathname.replace(/\.html$/, '').replace(/\/index$/, '').replace(/\/$/, '');
  return path.startsWith('/io/') ? path : null;
}

// Components below the node worth a link of their own: calibrations and
// tests (a loopback test among them), two levels down at most.
export function pagesBelow(tree, base, depth = 2, within = '') {
  const found = [];
  if (!tree || typeof tree !== 'object' || depth <= 0) return found;
  for (const [name, child] of Object.entries(tree)) {
    if (!child || typeof child !== 'object' || Array.isArray(child) || typeof child.type !== 'string') continue;
    const path = `${base}/${name}`;
    const label = child.label || name;
    if (/calibration|test/i.test(child.type) && !/IO$|^IO-/.test(child.type)) found.push({ path, label: within ? `${within}: ${label}` : label, icon: child.icon || (/test/i.test(child.type) ? 'lab-test' : 'clean') });
    else found.push(...pagesBelow(child, path, depth - 1, label));
  }
  return found;
}

function navLink(href, label, name) {
  return h('a', { class: 'bp5-button bp5-minimal bp5-small x-nav-link', href, title: label }, icon(name), h('span', { class: 'bp5-button-text' }, label));
}

async function addProductLinks(nav, node) {
  try {
    const response = await fetch(`${node}.json`, { cache: 'no-store' });
    if (!response.ok) return;
    const tree = await response.json();
    // A calibration or test page is where these links lead: it needs none.
    if (/calibration|test/i.test(tree?.type ?? '')) return;
    const found = pagesBelow(tree, node).slice(0, 40);
    if (found.length <= 2) {
      for (const page of found) nav.append(navLink(`${page.path}.html`, page.label, page.icon));
      return;
    }
    // Many (a test per loop): one menu, so the toolbar keeps its room.
    const menu = h('div', { class: 'bp5-menu x-nav-menu' }, ...found.map((page) => h('a', { class: 'bp5-menu-item', href: `${page.path}.html` }, icon(page.icon), h('span', { class: 'bp5-text-overflow-ellipsis bp5-fill', text: page.label }))));
    nav.append(h('details', { class: 'x-nav-more' }, h('summary', { class: 'bp5-button bp5-minimal bp5-small' }, icon('lab-test'), h('span', { class: 'bp5-button-text', text: `Calibration and tests (${found.length})` })), menu));
  } catch {
    // No list of the node's parts: the page keeps its other links.
  }
}

export function addNavigation() {
  const toolbar = document.querySelector('main > .toolbar');
  if (!toolbar || toolbar.querySelector('.x-nav')) return;
  const nav = h('div', { class: 'row align-center x-nav' });
  const node = pageNode();
  if (node && node !== '/io/workspace') nav.append(navLink('/io/workspace', 'Workspace', 'control'));
  if (node !== '/io/admin/authorization') nav.append(navLink('/io/admin/authorization.html', 'Log in', 'log-in'));
  const spacer = toolbar.querySelector(':scope > .grow-1');
  if (spacer) spacer.after(nav);
  else toolbar.append(nav);
  if (node && document.querySelector('main > .p-relative')) addProductLinks(nav, node);
}

export function arrangePage() {
  followLinksHere();
  whenParsed(() => {
    localizeLinks(document);
    markValuesFirst();
    addNavigation();
  });
}
