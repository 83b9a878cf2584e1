// Builds the browser application into one folder, which is installed as the
// device's "/root/web": main.js.gz and inline.js.gz (classic scripts, as the
// page skeleton loads them), 3d.js.gz (the treatment room's 3-D view, which
// that page loads itself), style.css.gz with the icon fonts beside it,
// index.html, manifest.json, logo.svg and favicon.ico. Reads only the installed
// node_modules: nothing is downloaded here.
//
//   node build.mjs <output folder>

import { build } from 'esbuild';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { favicon } from './favicon.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, 'dist'));
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const gz = (name, data) => writeFileSync(join(out, `${name}.gz`), gzipSync(data, { level: 9 }));

for (const [name, entry] of [['inline', 'inline.js'], ['main', 'main.js'], ['3d', 'room3d.js']]) {
  const result = await build({
    entryPoints: [join(here, 'src', entry)],
    bundle: true,
    format: 'iife',
    minify: true,
    target: ['chrome100', 'firefox100', 'safari15'],
    legalComments: 'none',
    write: false,
    logLevel: 'warning',
  });
  gz(`${name}.js`, result.outputFiles[0].contents);
}

// The stylesheet: its fonts are written beside it under their own names and
// referred to relatively.
const style = await build({
  entryPoints: [join(here, 'src', 'style.css')],
  bundle: true,
  minify: true,
  write: false,
  outdir: out,
  assetNames: '[name]',
  loader: { '.ttf': 'file', '.eot': 'file', '.woff': 'file', '.woff2': 'file', '.svg': 'file' },
  logLevel: 'warning',
});
for (const file of style.outputFiles) {
  // The server takes a request's target as a file name, query included: the
  // fonts' cache-busting queries would name no file.
  if (file.path.endsWith('.css')) gz('style.css', file.text.replace(/(\.(?:ttf|eot|woff2?|svg))\?[0-9a-f]+/g, '$1'));
  else if (!file.path.endsWith('.map')) writeFileSync(file.path, file.contents);
}

for (const name of readdirSync(join(here, 'static'))) copyFileSync(join(here, 'static', name), join(out, name));
writeFileSync(join(out, 'favicon.ico'), favicon());
console.log(`web: ${readdirSync(out).length} files in ${out}`);
