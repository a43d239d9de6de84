// The page's three figures in headless Chromium on this machine: the site's gzip-compressed
// size, the first drawn frame after navigation starts (median of LOADS loads with the cache
// off), and the main thread's time per frame on the idle board and while shooting, at a
// 540 x 960 canvas.
// Usage: node --experimental-websocket bench/web-page.mjs SITE_DIR [LOADS]
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

import { openBrowser } from "../tests/web/browser.mjs";

const [siteDir, loadsArg] = process.argv.slice(2);
if (!siteDir) {
  console.error("usage: web-page.mjs SITE_DIR [LOADS]");
  process.exit(2);
}
const loads = Math.min(Math.max(parseInt(loadsArg || "5", 10) || 5, 1), 20);
let gz = 0;
for (const f of readdirSync(siteDir)) gz += gzipSync(readFileSync(join(siteDir, f)), { level: 9 }).length;
console.log(`web-page: site ${(gz / 1024).toFixed(1)} KB gzip-compressed (${readdirSync(siteDir).length} files)`);

const page = await openBrowser({ siteDir, tool: "web-page" });
const { send, evaluate, loadPage, runFor, tapScreen, finish } = page;
await send("Runtime.enable");
await send("Page.enable");
await send("Network.enable");
await send("Network.setCacheDisabled", { cacheDisabled: true });
await send("Emulation.setDeviceMetricsOverride", { width: 540, height: 960, deviceScaleFactor: 1, mobile: false });
const firsts = [];
for (let i = 0; i < loads; ++i) {
  if (i > 0) await evaluate("localStorage.clear()"); // each load a first visit
  firsts.push((await loadPage(`load ${i + 1}`)).first);
}
firsts.sort((a, b) => a - b);
console.log(`web-page: first frame ${firsts[Math.floor(firsts.length / 2)].toFixed(1)} ms after navigation ` +
  `(median of ${loads}; ${firsts.map((v) => v.toFixed(0)).join(", ")})`);

async function measure(what, seconds, during) {
  await evaluate("korrimo.busyMs = 0; korrimo.longestMs = 0; korrimo.frames = 0");
  await during();
  await runFor(seconds);
  const s = await evaluate("({busy: korrimo.busyMs, longest: korrimo.longestMs, frames: korrimo.frames})");
  console.log(`web-page: ${what}: ${(s.busy / s.frames).toFixed(3)} ms main thread per frame on average, ` +
    `longest ${s.longest.toFixed(2)} ms, ${s.frames} frames`);
}
await runFor(3); // past the loading screen
await measure("idle board", 3, async () => {});
await measure("a shot into column 0", 2, () => tapScreen([110, 1015]));
finish();
