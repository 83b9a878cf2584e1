import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderMarkdown } from '../../src/markdown.js';

test('documentation markdown: headings, lists, code and links', () => {
  const html = renderMarkdown('# Current\n\n`/beam/current`\n\n## Child IO\n\n- [Rate](/io/beam/rate) `AnalogIO`\n- **bold** and *em*\n\n```python\nprint(requests.get(url).json())\n```\n');
  assert.equal(
    html,
    '<h1 class="bp5-heading">Current</h1><p><code>/beam/current</code></p><h2 class="bp5-heading">Child IO</h2>' +
      '<ul><li><a href="/io/beam/rate" target="_blank">Rate</a> <code>AnalogIO</code></li><li><strong>bold</strong> and <em>em</em></li></ul>' +
      '<pre class="bp5-code-block"><code class="language-python">print(requests.get(url).json())</code></pre>',
  );
});

test('markdown from a value cannot bring markup or script links', () => {
  const html = renderMarkdown('<img src=x onerror=alert(1)> [a](javascript:alert(1)) [b](data:text/html,x) `<b>`\n\n```\n</pre><script>\n```');
  assert.ok(!html.includes('<img'), html);
  assert.ok(!html.includes('<script'), html);
  assert.ok(!/href="(javascript|data):/i.test(html), html);
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'), html);
  assert.ok(html.includes('<code>&lt;b&gt;</code>'), html);
});
