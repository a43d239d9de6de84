// The page's download budget, on what the browser actually asks for: the page is loaded
// (service worker bypassed) until it draws and plays a few seconds, every file it fetches
// from the site is noted, and those must be the game's five files plus only the site's
// own (manifest, icons, favicon, worker). The five, as the server sends them, gzip-compressed
// (level 9, file by file) stay within 300 KB; every other file of the site within 15 KB more.
// Usage: node --experimental-websocket page-size.mjs SITE_DIR
import { readdirSync } from "node:fs";
import { gzipSync } from "node:zlib";

import { openBrowser } from "./browser.mjs";

const [siteDir] = process.argv.slice(2);
if (!siteDir) {
  console.error("usage: page-size.mjs SITE_DIR");
  process.exit(2);
}
const GAME = ["index.html", "host.js", "korrimo.js", "korrimo.wasm", "korrimo.data"];
const SITE_OWN = ["korrimo.webmanifest", "favicon.svg", "icon-192.png", "icon-512.png", "sw.js"];
const GAME_BUDGET = 300 * 1024, REST_BUDGET = 15 * 1024;

const page = await openBrowser({ siteDir, tool: "page-size", outDir: process.env.KORRIMO_SMOKE_OUT });
const { send, on, loadPage, runFor, fail, finish, siteUrl } = page;

const fetched = new Set();
on("Network.requestWillBeSent", ({ request }) => {
  if (request.url.startsWith(siteUrl)) fetched.add(new URL(request.url).pathname.slice(1) || "index.html");
});
await send("Network.enable");
await send("Network.setBypassServiceWorker", { bypass: true });
await send("Network.setCacheDisabled", { cacheDisabled: true });
await loadPage("the page");
await runFor(3);

for (const f of GAME) if (!fetched.has(f)) await fail(`the page never asked for ${f}; it asked for ${[...fetched]}`);
const uncounted = [...fetched].filter((f) => !GAME.includes(f) && !SITE_OWN.includes(f));
if (uncounted.length) await fail(`the page also loads ${uncounted.join(", ")}, which the game's budget does not count`);

// Sizes of the bytes the server sends, not of what the build meant to write.
async function served(name) {
  const r = await fetch(siteUrl + name);
  if (!r.ok) await fail(`${name}: HTTP ${r.status}`);
  return gzipSync(Buffer.from(await r.arrayBuffer()), { level: 9 }).length;
}
const split = [];
let game = 0, rest = 0;
for (const f of GAME) {
  const size = await served(f);
  game += size;
  split.push(`${f} ${(size / 1024).toFixed(1)}`);
}
const others = readdirSync(siteDir).filter((f) => !GAME.includes(f)).sort();
for (const f of others) rest += await served(f);
const kb = (n) => (n / 1024).toFixed(1);
if (game > GAME_BUDGET) await fail(`the game's five files are ${kb(game)} KB gzip-compressed, over 300 KB (${split.join(", ")})`);
if (rest > REST_BUDGET) await fail(`the site's other files (${others.join(", ")}) are ${kb(rest)} KB, over 15 KB`);
finish();
console.log(`page-size: OK (the game's five files ${kb(game)} KB gzip-compressed: ${split.join(", ")}; ` +
  `the site's ${others.length} other files ${kb(rest)} KB)`);
