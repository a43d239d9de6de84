// The page's three figures in headless Chromium on this machine:
//  1. the site's size, gzip-compressed (level 9), file by file;
//  2. the first drawn frame after navigation starts, each run in a fresh browser with a fresh
//     profile (the page's first load), with the loading steps' split and the first paint the
//     browser reports; the same for two control pages in fresh browsers — an empty page and
//     one that only clears a WebGL canvas — which show what the browser's own start costs
//     any page; and the game's first load in a browser that has already drawn a page;
//  3. the main thread's time per frame on the idle board and while shooting, at a 540 x 960
//     canvas.
// Usage: node --experimental-websocket bench/web-page.mjs SITE_DIR [RUNS]
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

import { openBrowser } from "../tests/web/browser.mjs";

const [siteArg, runsArg] = process.argv.slice(2);
if (!siteArg) {
  console.error("usage: web-page.mjs SITE_DIR [RUNS]");
  process.exit(2);
}
const siteDir = resolve(siteArg);
const runs = Math.min(Math.max(parseInt(runsArg || "5", 10) || 5, 1), 20);

// 1. Size.
const files = readdirSync(siteDir).sort();
let raw = 0, gz = 0;
const split = [];
for (const f of files) {
  const bytes = readFileSync(join(siteDir, f));
  const z = gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  gz += z;
  split.push(`${f} ${(z / 1024).toFixed(1)}`);
}
console.log(`web-page: site ${(gz / 1024).toFixed(1)} KB gzip-compressed (${(raw / 1024).toFixed(1)} KB raw, ` +
  `${files.length} files): ${split.join(", ")} KB`);
const GAME_FILES = ["index.html", "host.js", "korrimo.js", "korrimo.wasm", "korrimo.data"];
const gzOf = (list) => list.reduce((sum, f) => sum + gzipSync(readFileSync(join(siteDir, f)), { level: 9 }).length, 0);
const game = gzOf(GAME_FILES), rest = gzOf(files.filter((f) => !GAME_FILES.includes(f)));
console.log(`web-page: the game's five files ${(game / 1024).toFixed(1)} KB (budget 300), the site's other files ` +
  `${(rest / 1024).toFixed(1)} KB (budget 15)`);

// The control pages are served beside the site, never shipped with it.
const served = mkdtempSync(join(tmpdir(), "korrimo-bench-site-"));
for (const f of files) symlinkSync(join(siteDir, f), join(served, f));
const control = (body) => `<!doctype html><html><head><meta charset="utf-8"><title>control</title></head>
<body style="margin:0;background:#000"><canvas id="c" width="540" height="960"></canvas><script>
window.korrimo = { ready: true, failed: null, firstFrameMs: null, frames: 0, marks: {} };
${body}
</script></body></html>`;
writeFileSync(join(served, "bench-empty.html"), control(
  `requestAnimationFrame(function () { korrimo.firstFrameMs = performance.now(); korrimo.frames = 1; });`));
writeFileSync(join(served, "bench-webgl.html"), control(
  `requestAnimationFrame(function () {
  const gl = document.getElementById("c").getContext("webgl", { antialias: false, alpha: false });
  gl.clearColor(0.2, 0.3, 0.4, 1); gl.clear(gl.COLOR_BUFFER_BIT);
  korrimo.firstFrameMs = performance.now(); korrimo.frames = 1; });`));
// A Canvas 2D first frame, then a WebGL context made on a second canvas a little later: how
// long making it holds the main thread once the page has drawn.
writeFileSync(join(served, "bench-2d.html"), control(
  `requestAnimationFrame(function () {
  const g = document.getElementById("c").getContext("2d", { alpha: false });
  g.fillStyle = "#345"; g.fillRect(0, 0, 540, 960);
  korrimo.firstFrameMs = performance.now(); korrimo.frames = 1;
  setTimeout(function () {
    const began = performance.now();
    const gl = document.createElement("canvas").getContext("webgl", { antialias: false, alpha: false });
    gl.clearColor(0.2, 0.3, 0.4, 1); gl.clear(gl.COLOR_BUFFER_BIT);
    korrimo.marks.lateContext = performance.now() - began; }, 50); });`));

// A load: the frame time, the loading marks, the browser's first (contentful) paint.
async function timedLoad(page, what, file) {
  const s = await page.loadPage(what, file ? new URL(file, page.pageUrl).href : undefined);
  await page.sleep(400); // the paint entries come with the next presented frame, a late context after it
  const extra = await page.evaluate(`({ marks: korrimo.marks || {}, paint: Object.fromEntries(
    performance.getEntriesByType("paint").map((e) => [e.name, e.startTime])) })`);
  return { first: s.first, ...extra.marks, paint: extra.paint["first-contentful-paint"] ?? extra.paint["first-paint"] };
}

async function freshBrowser() {
  const page = await openBrowser({ siteDir: served, tool: "web-page" });
  await page.send("Network.enable");
  await page.send("Network.setCacheDisabled", { cacheDisabled: true });
  return page;
}

// WebGL made in a worker on an OffscreenCanvas while the page's animation frames and a 4 ms
// timer run: the longest gaps between them show whether the page's main thread waits too.
writeFileSync(join(served, "bench-worker.js"), `onmessage = function () {
  const began = performance.now();
  const gl = new OffscreenCanvas(540, 960).getContext("webgl", { antialias: false, alpha: false });
  gl.clearColor(0.2, 0.3, 0.4, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.finish();
  postMessage(performance.now() - began); };`);
writeFileSync(join(served, "bench-worker.html"), control(
  `let last = null, gap = 0, tick = null, taskGap = 0;
  const timer = setInterval(function () { const t = performance.now();
    if (tick !== null) taskGap = Math.max(taskGap, t - tick); tick = t; }, 4);
  const w = typeof OffscreenCanvas === "function" ? new Worker("bench-worker.js") : null;
  function frame(now) { if (last !== null) gap = Math.max(gap, now - last); last = now; requestAnimationFrame(frame); }
  requestAnimationFrame(function (now) {
  const g = document.getElementById("c").getContext("2d", { alpha: false });
  g.fillStyle = "#345"; g.fillRect(0, 0, 540, 960);
  korrimo.firstFrameMs = performance.now(); korrimo.frames = 1; frame(now);
  if (w) { w.onmessage = function (e) { korrimo.marks.workerContext = e.data; korrimo.marks.longestGap = gap;
    korrimo.marks.taskGap = taskGap; clearInterval(timer); };
    w.postMessage(0); } });`));

const samples = { game: [], game2d: [], empty: [], webgl: [], canvas2d: [], worker: [], warm: [] };
for (let i = 0; i < runs; ++i) {
  for (const [name, file] of [["empty", "bench-empty.html"], ["webgl", "bench-webgl.html"],
    ["canvas2d", "bench-2d.html"], ["worker", "bench-worker.html"], ["game2d", "index.html?renderer=2d"]]) {
    const page = await freshBrowser();
    samples[name].push(await timedLoad(page, `${name} page, run ${i + 1}`, file));
    if (name === "webgl") samples.warm.push(await timedLoad(page, `game after a page, run ${i + 1}`));
    page.finish();
  }
  const page = await freshBrowser();
  samples.game.push(await timedLoad(page, `game, run ${i + 1}`));
  page.finish();
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const range = (v) => `median ${median(v).toFixed(0)} (${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)})`;
const column = (list, key) => list.map((s) => s[key]).filter((v) => typeof v === "number");
function report(label, list, keys) {
  const parts = keys.map(([key, name]) => {
    const v = column(list, key);
    return v.length ? `${name} ${range(v)}` : null;
  }).filter(Boolean);
  console.log(`web-page: ${label}: ${parts.join("; ")} ms after navigation (${list.length} runs)`);
}
const GAME = [["first", "first drawn frame"], ["compiled", "module compiled"], ["loaded", "module and data ready"],
  ["started", "game started"], ["context", "WebGL context made"], ["paint", "first paint presented"]];
report("first load, fresh browser", samples.game, GAME);
report("first load, fresh browser, Canvas 2D forced", samples.game2d, GAME);
report("first load, browser that has drawn a page", samples.warm, GAME);
report("empty page, fresh browser", samples.empty, [["first", "first animation frame"], ["paint", "first paint presented"]]);
report("WebGL clear page, fresh browser", samples.webgl, [["first", "first drawn frame"], ["paint", "first paint presented"]]);
report("Canvas 2D clear page, fresh browser", samples.canvas2d, [["first", "first drawn frame"],
  ["paint", "first paint presented"], ["lateContext", "then a WebGL context, main thread held"]]);

report("Canvas 2D page with WebGL made in a worker, fresh browser", samples.worker, [["first", "first drawn frame"],
  ["workerContext", "worker's WebGL context"], ["longestGap", "longest gap between the page's animation frames meanwhile"],
  ["taskGap", "between its 4 ms timer's tasks"]]);

// 3. Steady frames, with each renderer.
for (const [label, query] of [["WebGL", ""], ["Canvas 2D", "?renderer=2d"]]) {
  const page = await freshBrowser();
  const { evaluate, loadPage, runFor, tapScreen } = page;
  await loadPage(`steady frames, ${label}`, page.pageUrl + query);
  const size = await evaluate(`[document.getElementById("game").width, document.getElementById("game").height]`);
  const measure = async (what, seconds, during) => {
    await evaluate("korrimo.busyMs = 0; korrimo.longestMs = 0; korrimo.frames = 0");
    await during();
    await runFor(seconds);
    const s = await evaluate("({busy: korrimo.busyMs, longest: korrimo.longestMs, frames: korrimo.frames})");
    console.log(`web-page: ${label}, ${what} at ${size[0]} x ${size[1]}: ${(s.busy / s.frames).toFixed(3)} ms main ` +
      `thread per frame on average, longest ${s.longest.toFixed(2)} ms, ${s.frames} frames`);
  };
  await runFor(3); // past the loading screen
  await measure("idle board", 3, async () => {});
  await measure("a shot into column 0", 2, () => tapScreen([110, 1015]));
  page.finish();
}
rmSync(served, { recursive: true, force: true });
