// Runs synchronously in the head, before the body is drawn: puts in the
// stylesheet (beside this script, so a moved bundle keeps its style) and the
// dark theme, so the page never flashes light.

const here = document.currentScript?.src || `${location.origin}/root/web/inline.js.gz`;
const link = document.createElement('link');
link.rel = 'stylesheet';
link.href = new URL('style.css.gz', here).href;
document.head.append(link);
document.documentElement.classList.add('bp5-dark');
document.documentElement.style.colorScheme = 'dark';
document.documentElement.style.background = '#252a31';
