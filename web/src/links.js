// Links to the device's own pages. The server writes them with the device's
// own address ("http://<its address>/io/..."), which a browser that reached
// the device by another name or port (a forwarded port, a tunnel, the host of
// a simulated board) cannot follow: such links are sent to the origin the
// page was loaded from. Links to anything else stay as they are.

// The device's own pages and files.
const OWN_PATH = /^\/(io|root|api)(\/|$)/;

let deviceHost = null;

function parse(href) {
  try {
    return new URL(href, location.href);
  } catch {
    return null;
  }
}

// The device's address as its links give it: the one host of all absolute
// links to device pages, or, when they name several, the host of those to
// the page's own node and below (always the device's own).
export function learnDeviceHost(hrefs, here = location) {
  if (deviceHost) return deviceHost;
  const hosts = new Map();
  const own = here.pathname.replace(/\.html$/, '').replace(/\/$/, '');
  for (const href of hrefs) {
    if (!/^https?:\/\//i.test(href)) continue;
    const url = parse(href);
    if (!url || url.host === here.host || !OWN_PATH.test(url.pathname)) continue;
    const entry = hosts.get(url.host) ?? { count: 0, mine: 0 };
    entry.count++;
    if (own.startsWith('/io') && (url.pathname === own || url.pathname.startsWith(`${own}/`))) entry.mine++;
    hosts.set(url.host, entry);
  }
  if (hosts.size === 1) deviceHost = [...hosts.keys()][0];
  else {
    const mine = [...hosts.entries()].filter(([, e]) => e.mine > 0);
    if (mine.length === 1) deviceHost = mine[0][0];
  }
  return deviceHost;
}

// The address to open for a link: on the page's own origin when it points
// at one of the device's own pages.
export function localHref(href, here = location) {
  if (!deviceHost || !/^https?:\/\//i.test(href ?? '')) return href;
  const url = parse(href);
  if (!url || url.host !== deviceHost || !OWN_PATH.test(url.pathname)) return href;
  return `${here.origin}${url.pathname}${url.search}${url.hash}`;
}

// Sends every device link under `root` to the page's origin; the server's
// text stays in "data-device-href".
export function localizeLinks(root = document) {
  const anchors = [...root.querySelectorAll('a[href]')];
  learnDeviceHost(anchors.map((a) => a.getAttribute('href')));
  for (const a of anchors) {
    const href = a.getAttribute('href');
    const local = localHref(href);
    if (local !== href) {
      a.setAttribute('data-device-href', href);
      a.setAttribute('href', local);
    }
  }
}

// Links added later (rendered Markdown, notifications) are sent home too,
// and a link clicked before that happened is sent on the way.
export function followLinksHere() {
  document.addEventListener(
    'click',
    (event) => {
      const a = event.target instanceof Element ? event.target.closest('a[href]') : null;
      if (a) localizeLinks(a.parentElement ?? document);
    },
    true,
  );
}
