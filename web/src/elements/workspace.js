// The workspace view, started from the "workspace" element: the top bar lists
// the workspaces of the common index ("workspace-common-url"); the chosen
// one's layout file gives a tree of splits whose leaves are windows (pages
// shown in frames), or tabs of windows. "Reset" presses the IO at
// "reset-io-path", which writes the default files again.

import { h, icon, whenParsed } from './base.js';
import { confirmDialog } from './dialog.js';
import { liveData } from '../protocol/LiveData.js';

async function fetchJSON(url) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.json();
}

// Only the device's own pages go into frames.
function sameSite(url) {
  return typeof url === 'string' && url.startsWith('/') && !url.startsWith('//');
}

function windowFrame(win) {
  return h(
    'div',
    { class: 'column x-window grow-1' },
    h('div', { class: 'row gaps align-center x-window-header' }, win.icon ? icon(win.icon) : null, h('span', { text: win.title ?? '' }), h('div', { class: 'grow-1' }), sameSite(win.url) ? h('a', { href: win.url, target: '_blank', title: 'Open in a new tab' }, icon('share')) : null),
    sameSite(win.url) ? h('iframe', { class: 'grow-1 x-frame', src: win.url, title: win.title ?? '' }) : h('p', { class: 'bp5-text-muted', text: 'No page' }),
  );
}

function tabsOf(tabs) {
  const lists = ['top', 'center', 'bottom', 'left', 'right'].flatMap((k) => tabs[k] ?? []);
  if (!lists.length) return null;
  const panels = lists.map((win) => windowFrame(win));
  const bar = h('div', { class: 'bp5-tabs x-tab-bar', role: 'tablist' });
  const select = (index) => panels.forEach((p, i) => (p.hidden = i !== index) || bar.children[i].setAttribute('aria-selected', String(i === index)));
  lists.forEach((win, i) => bar.append(h('div', { class: 'bp5-tab', role: 'tab', tabindex: 0, onclick: () => select(i) }, win.title ?? '')));
  const box = h('div', { class: tabs.vertical ? 'row grow-1' : 'column grow-1' }, bar, ...panels);
  select(0);
  return box;
}

// A layout node as elements (see the layout files' format).
export function layoutNode(node) {
  if (!node || typeof node !== 'object') return h('p', { class: 'bp5-text-muted', text: 'This workspace has no layout.' });
  if (node.direction && (node.first || node.second)) {
    const scale = Math.max(0, Math.min(100, Number(node.scale) || 50));
    const first = h('div', { class: 'column x-split-part', style: `flex: 0 0 calc(${scale}% - 2px)` }, layoutNode(node.first));
    const second = h('div', { class: 'column x-split-part grow-1' }, layoutNode(node.second));
    return h('div', { class: `${node.direction === 'column' ? 'column' : 'row'} gaps grow-1 x-split` }, first, second);
  }
  const tabs = node.meta?.tabs ? tabsOf(node.meta.tabs) : null;
  return tabs ?? windowFrame(node);
}

export function mountWorkspace(element) {
  if (element.mounted) return;
  element.mounted = true;
  const commonUrl = element.getAttribute('workspace-common-url');
  const resetPath = element.getAttribute('reset-io-path');
  const bar = h('div', { class: 'bp5-navbar row gaps align-center x-workspace-bar' });
  const body = h('div', { class: 'column grow-1 x-workspace-body' });
  element.classList.add('column', 'grow-1', 'x-workspace');
  element.replaceChildren(bar, body);

  let current = null;
  const show = async (workspace) => {
    current = workspace;
    for (const button of bar.querySelectorAll('.x-workspace-tab')) button.classList.toggle('bp5-active', button.dataset.id === workspace.id);
    history.replaceState(null, '', `#${encodeURIComponent(workspace.id)}`);
    try {
      const layout = await fetchJSON(workspace.url);
      if (current === workspace) body.replaceChildren(layoutNode(layout.nodes));
    } catch (error) {
      body.replaceChildren(h('div', { class: 'bp5-callout bp5-intent-danger', text: `The layout could not be read (${error.message}).` }));
    }
  };

  const load = async () => {
    let common;
    try {
      common = await fetchJSON(commonUrl);
    } catch (error) {
      bar.replaceChildren(resetButton());
      body.replaceChildren(h('div', { class: 'bp5-callout bp5-intent-warning', text: `No workspaces yet (${error.message}).` }));
      return;
    }
    const workspaces = Array.isArray(common.workspaces) ? common.workspaces.filter((w) => sameSite(w.url)) : [];
    bar.replaceChildren(
      ...workspaces.map((w) =>
        h('button', { type: 'button', class: 'bp5-button bp5-minimal x-workspace-tab', 'data-id': w.id, onclick: () => show(w) }, w.icon ? icon(w.icon) : null, h('span', { class: 'bp5-button-text' }, w.title ?? w.id)),
      ),
      h('div', { class: 'grow-1' }),
      resetButton(),
    );
    const wanted = decodeURIComponent(location.hash.slice(1));
    let first = workspaces.find((w) => w.id === wanted);
    // Without a choice in the address, the first workspace that has a
    // layout: a fresh device's own workspaces may have none yet.
    for (const w of first ? [] : workspaces) {
      try {
        if ((await fetchJSON(w.url)).nodes) {
          first = w;
          break;
        }
      } catch {
        // Its file cannot be read: the next one.
      }
    }
    first ??= workspaces[0];
    if (first) await show(first);
    else body.replaceChildren(h('p', { class: 'bp5-text-muted', text: 'No workspace is in use.' }));
  };

  const resetButton = () =>
    h(
      'button',
      {
        type: 'button',
        class: 'bp5-button bp5-minimal bp5-intent-danger',
        title: 'Reset all workspaces to their default configurations.',
        onclick: async () => {
          if (!resetPath || !(await confirmDialog('Reset?', 'Reset all workspaces to their default configurations.'))) return;
          liveData().set(resetPath, true);
          setTimeout(load, 1000);
        },
      },
      icon('reset'),
      h('span', { class: 'bp5-button-text' }, 'Reset'),
    );

  load();
}

// "workspace" is no custom-element name (it has no hyphen): the view is
// mounted on each such element once the page is parsed.
export function mountWorkspaces() {
  whenParsed(() => {
    for (const element of document.querySelectorAll('workspace')) mountWorkspace(element);
  });
}
