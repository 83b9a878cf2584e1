import { test } from 'node:test';
import assert from 'node:assert/strict';
import { learnDeviceHost, localHref } from '../../src/links.js';

// The page as a browser on the host sees it: the device forwarded to a port
// of the loopback address.
const here = { host: '127.0.0.1:8080', origin: 'http://127.0.0.1:8080', pathname: '/io/zek6.html', href: 'http://127.0.0.1:8080/io/zek6.html' };
globalThis.location = here;

test("links to the device's own pages open on the page's origin; other links stay", () => {
  const hrefs = ['http://192.0.2.2/io/zek6/adc/channel_1', 'http://192.0.2.2/io/zek6/offset_correction', 'https://support.qva.example/portal', '/io/zek6', '#top'];
  assert.equal(learnDeviceHost(hrefs, here), '192.0.2.2');
  const table = [
    ['http://192.0.2.2/io/zek6/adc/channel_1', 'http://127.0.0.1:8080/io/zek6/adc/channel_1'],
    ['http://192.0.2.2/root/config/config.json?x=1#a', 'http://127.0.0.1:8080/root/config/config.json?x=1#a'],
    ['http://192.0.2.2/elsewhere', 'http://192.0.2.2/elsewhere'],
    ['http://192.0.2.9/io/zek6', 'http://192.0.2.9/io/zek6'],
    ['https://support.qva.example/portal', 'https://support.qva.example/portal'],
    ['/io/zek6', '/io/zek6'],
    ['javascript:alert(1)', 'javascript:alert(1)'],
  ];
  for (const [href, expected] of table) assert.equal(localHref(href, here), expected, href);
});
