import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fillList, fillTemplate, listFieldPath, renderList } from '../../src/list-template.js';

// The item template of the patient images' preview, as the page's
// "data-attr" gives it back to the application.
const PHOTO =
  '<div class="column center" style="width: 2.8rem; height: 2.8rem" value="%value%" index="%index%">' +
  '<span class="pointer-none bp5-icon bp5-icon-photo font-size-x-large"></span></div>';

const TEN = ['this', 'is', 'a', 'test', 'more', 'images', 'added', 'more', 'images', 'added'];

test('a list of ten entries gives ten copies of the template, in order, with value and index in place', () => {
  const copies = fillList(PHOTO, TEN);
  assert.equal(copies.length, 10);
  copies.forEach((copy, index) => {
    assert.equal(
      copy,
      `<div class="column center" style="width: 2.8rem; height: 2.8rem" value="${TEN[index]}" index="${index}">` +
        '<span class="pointer-none bp5-icon bp5-icon-photo font-size-x-large"></span></div>',
    );
    assert.ok(!copy.includes('%value%') && !copy.includes('%index%'));
  });
});

test('every placeholder of a copy is replaced, and an entry cannot leave its attribute', () => {
  assert.equal(fillTemplate('<b title="%value%">%value% #%index%/%index%</b>', 7.5, 3), '<b title="7.5">7.5 #3/3</b>');
  assert.equal(fillTemplate('<i value="%value%"></i>', '"><img src=x onerror=alert(1)>', 0), '<i value="&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"></i>');
  assert.equal(fillTemplate('<i value="%value%"></i>', 'a & b', 0), '<i value="a &amp; b"></i>');
  // Entries of any kind are shown as their text.
  assert.deepEqual(fillList('%value%;', [true, 0, -1.25]), ['true;', '0;', '-1.25;']);
});

test('no list, or an empty one, gives no copies', () => {
  for (const values of [[], undefined, null, 'this,is', 42]) assert.deepEqual(fillList(PHOTO, values), []);
});

test("the bound element's children become the copies, replaced on every new list", () => {
  const parsed = [];
  const doc = {
    createElement(tag) {
      assert.equal(tag, 'template');
      const holder = { content: { querySelectorAll: () => [] } };
      Object.defineProperty(holder, 'innerHTML', { set: (html) => (holder.content.html = html) });
      parsed.push(holder);
      return holder;
    },
  };
  const element = { ownerDocument: doc, children: ['old'], replaceChildren(...nodes) { this.children = nodes; } };
  renderList(element, PHOTO, TEN);
  assert.deepEqual(element.children.map((c) => c.html), fillList(PHOTO, TEN));
  renderList(element, PHOTO, TEN.slice(0, 4));
  assert.equal(element.children.length, 4);
  renderList(element, PHOTO, []);
  assert.deepEqual(element.children, []);
});

test('a list is bound through its field, whether the page names the field or its IO', () => {
  assert.equal(listFieldPath('/room/plan/patient/images/images/value'), '/room/plan/patient/images/images/value');
  assert.equal(listFieldPath('/bench/gains'), '/bench/gains/value');
});

test('handlers written into a template are dropped from the copies', () => {
  const node = { attributes: { class: 'x', onclick: 'go()', ONLOAD: 'go()', value: 'on' } };
  node.getAttributeNames = () => Object.keys(node.attributes);
  node.removeAttribute = (name) => delete node.attributes[name];
  const doc = { createElement: () => ({ set innerHTML(html) {}, content: { querySelectorAll: () => [node] } }) };
  renderList({ ownerDocument: doc, replaceChildren() {} }, '<b onclick="go()">%value%</b>', ['x']);
  assert.deepEqual(node.attributes, { class: 'x', value: 'on' });
});
