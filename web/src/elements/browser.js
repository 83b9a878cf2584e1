// The file manager of the browser node ("x-browser"): the node tree as the
// IO server's file tree under "/io". A folder is a node; its files are its
// JSON document ("index.json"), its page ("index.html") and one JSON file per
// field ("value.json", "label.json", ...). Every file can be downloaded; the
// value file of a writable node takes an upload (the file's text is written
// to it, as any JSON write of the file API); a file upload node takes a file
// for its target and, where its delete button may be pressed, deletes it.
// The folder shown is kept in the page's address (#/path).

import { h, icon, whenParsed } from './base.js';
import { liveData } from '../protocol/LiveData.js';

function ioPath(path) {
  return path === '/' ? '/io/index' : `/io${path}`;
}

function join(path, name) {
  return path === '/' ? `/${name}` : `${path}/${name}`;
}

function preview(value) {
  const text = JSON.stringify(value);
  return text.length > 80 ? `${text.slice(0, 77)}...` : text;
}

export class XBrowser extends HTMLElement {
  connectedCallback() {
    whenParsed(() => {
      if (!this.isConnected || this.built) return;
      this.built = true;
      this.classList.add('x-browser');
      this.crumbs = h('div', { class: 'row gaps align-center wrap x-browser-crumbs' });
      this.status = h('span', { class: 'bp5-text-muted bp5-text-small x-browser-status' });
      this.body = h('tbody');
      this.table = h('table', { class: 'bp5-html-table bp5-compact bp5-html-table-striped bp5-interactive x-browser-table' }, h('thead', {}, h('tr', {}, h('th', {}, 'Name'), h('th', {}, 'Label'), h('th', {}, 'Type'), h('th', {}, 'Value'), h('th', {}, ''))), this.body);
      this.append(
        h('div', { class: 'toolbar' }, icon('folder-open'), this.crumbs, h('div', { class: 'grow-1' }), this.status, h('button', { type: 'button', class: 'bp5-button bp5-minimal', title: 'Refresh', onclick: () => this.load() }, icon('refresh'))),
        h('div', { class: 'x-browser-list' }, this.table),
      );
      addEventListener('hashchange', () => {
        this.notice = '';
        this.load();
      });
      this.load();
    });
  }

  get path() {
    const hash = decodeURIComponent(location.hash.slice(1));
    return hash.startsWith('/') ? hash.replace(/\/+$/, '') || '/' : '/';
  }

  open(path) {
    location.hash = path;
  }

  async load() {
    const path = this.path;
    this.showCrumbs(path);
    this.status.textContent = 'Loading...';
    let node;
    try {
      const response = await fetch(`${ioPath(path)}.json`);
      if (!response.ok) throw new Error(`${response.status}`);
      node = await response.json();
    } catch (error) {
      if (path !== this.path) return;
      this.status.textContent = `${path} cannot be listed (${error.message})`;
      this.body.replaceChildren();
      return;
    }
    if (path !== this.path) return;
    this.node = node;
    this.render(path, node && typeof node === 'object' && !Array.isArray(node) ? node : { value: node });
  }

  showCrumbs(path) {
    const parts = path.split('/').filter(Boolean);
    const crumbs = [h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small', onclick: () => this.open('/') }, 'io')];
    parts.forEach((part, i) => {
      const target = `/${parts.slice(0, i + 1).join('/')}`;
      crumbs.push(h('span', { class: 'bp5-text-muted' }, '/'), h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small', onclick: () => this.open(target) }, part));
    });
    this.crumbs.replaceChildren(...crumbs);
  }

  render(path, node) {
    const folders = [];
    const files = [];
    for (const [name, value] of Object.entries(node)) {
      if (value && typeof value === 'object' && !Array.isArray(value)) folders.push([name, value]);
      else files.push([name, value]);
    }
    const rows = [];
    if (path !== '/') {
      const up = path.split('/').slice(0, -1).join('/') || '/';
      rows.push(h('tr', {}, h('td', { colspan: 5 }, h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small', onclick: () => this.open(up) }, icon('arrow-up'), h('span', { class: 'bp5-button-text' }, '..')))));
    }
    for (const [name, child] of folders) {
      const childPath = join(path, name);
      rows.push(
        h(
          'tr',
          { 'data-folder': name },
          h('td', {}, h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small x-browser-folder', onclick: () => this.open(childPath) }, icon(typeof child.icon === 'string' && child.icon ? child.icon : 'folder-close'), h('span', { class: 'bp5-button-text' }, name))),
          h('td', {}, String(child.label ?? '')),
          h('td', { class: 'bp5-text-muted', title: String(child.type ?? '') }, String(child.type ?? 'folder').split('-')[0]),
          h('td', {}, 'value' in child && typeof child.value !== 'object' ? preview(child.value) : ''),
          h('td', { class: 'x-browser-actions' }, ...this.uploadActions(childPath, child)),
        ),
      );
    }
    const own = [
      ['index.json', node, 'The whole node as JSON'],
      ['index.html', null, 'The node page'],
    ];
    for (const [file, value, label] of [...own, ...files.map(([name, value]) => [`${name}.json`, value, ''])]) {
      const href = `${ioPath(path)}${file.startsWith('index.') ? file.slice(5) : `/${file}`}`;
      const actions = [h('a', { class: 'bp5-button bp5-minimal bp5-small', href, download: file, title: `Download ${file}` }, icon('download'))];
      if (file === 'value.json' && node.writable === true) actions.push(this.uploadButton(`Upload to ${file}`, (body) => this.put(href, body)));
      rows.push(
        h(
          'tr',
          { 'data-file': file },
          h('td', {}, h('a', { class: 'bp5-button bp5-minimal bp5-small', href, target: '_blank' }, icon(file.endsWith('.html') ? 'globe-network' : 'document'), h('span', { class: 'bp5-button-text' }, file))),
          h('td', { class: 'bp5-text-muted' }, label),
          h('td', { class: 'bp5-text-muted' }, file.endsWith('.html') ? 'page' : 'JSON'),
          h('td', { class: 'x-browser-value' }, file.startsWith('index.') ? '' : preview(value)),
          h('td', { class: 'x-browser-actions' }, ...actions),
        ),
      );
    }
    this.body.replaceChildren(...rows);
    // The outcome of the last upload stays in view with the new listing.
    this.status.textContent = `${this.notice ? `${this.notice} · ` : ''}${folders.length} folders, ${files.length + 2} files`;
  }

  // A file upload node: its file is uploaded to its target and the node is
  // pressed; its delete button removes the file.
  uploadActions(path, node) {
    if (node.type !== 'UploadIO' || !node.target || typeof node.target.value !== 'string' || !node.target.value) return [];
    const target = node.target.value;
    const actions = [];
    if (node.writable === true)
      actions.push(
        this.uploadButton(`Upload ${target}`, async (body) => {
          const ok = await this.put(target, body);
          if (ok) liveData().set(`${path}/value`, true);
          liveData().set(`${path}/state_string/value`, ok ? 'ready' : 'fail');
          return ok;
        }),
      );
    const remove = node.delete_button;
    if (remove && remove.writable === true)
      actions.push(
        h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small bp5-intent-danger', title: `Delete ${target}`, onclick: () => confirm(`Delete ${target}?`) && liveData().set(`${path}/delete_button/value`, true) }, icon('trash')),
      );
    return actions;
  }

  uploadButton(title, send) {
    const input = h('input', { type: 'file', hidden: true });
    const button = h('button', { type: 'button', class: 'bp5-button bp5-minimal bp5-small', title, onclick: () => input.click() }, icon('upload'));
    input.addEventListener('change', async () => {
      const file = input.files?.[0];
      if (!file) return;
      this.status.textContent = `Uploading ${file.name}...`;
      const ok = await send(file);
      this.notice = ok ? `Uploaded ${file.name}` : `Upload of ${file.name} failed`;
      this.status.textContent = this.notice;
      input.value = '';
      if (ok) setTimeout(() => this.load(), 300);
    });
    return h('span', {}, button, input);
  }

  async put(url, body) {
    try {
      const response = await fetch(url, { method: 'PUT', body });
      return response.ok && (await response.json()).status === 'success';
    } catch {
      return false;
    }
  }
}
