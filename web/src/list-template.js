// The list template of the pages: an element whose "data-path" names a list
// and whose "data-attr" holds the HTML of one entry is filled with one copy
// of that HTML per entry of the list, in order, "%value%" replaced by the
// entry and "%index%" by its position (from 0).
//
// The entries are the device's data, not markup: a value is escaped before
// it goes into the copy, so it can neither close the attribute it stands in
// nor add elements. Handlers written into a template ("on..." attributes)
// are dropped when the copies are made into elements.

import { escapeHTML } from './markdown.js';

// One copy of the template for the entry at `index`.
export function fillTemplate(template, value, index) {
  return String(template).replaceAll('%value%', escapeHTML(String(value))).replaceAll('%index%', String(index));
}

// The copies for every entry of the list, in order; no list gives none.
export function fillList(template, values) {
  return (Array.isArray(values) ? values : []).map((value, index) => fillTemplate(template, value, index));
}

// The copy as nodes of the element's document, without handler attributes.
export function parseCopy(html, doc) {
  const holder = doc.createElement('template');
  holder.innerHTML = html;
  for (const node of holder.content.querySelectorAll('*')) for (const name of node.getAttributeNames()) if (name.toLowerCase().startsWith('on')) node.removeAttribute(name);
  return holder.content;
}

// Replaces the element's children with the copies for the list.
export function renderList(element, template, values) {
  const doc = element.ownerDocument;
  element.replaceChildren(...fillList(template, values).map((html) => parseCopy(html, doc)));
}

// The field whose list an element shows: its "data-path" names either the
// field ("/a/list/value") or the IO that owns it ("/a/list").
export function listFieldPath(path) {
  return /\/value$/.test(path) ? path : `${path}/value`;
}
