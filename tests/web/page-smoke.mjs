// Plays the built page in headless Chromium through the DevTools protocol: the page loads
// and draws its first frame (the board's colours read back from the canvas), a tap on a
// column shoots a block there, the board is stored in localStorage ("MapData") once the
// shot settles, and a reload shows the same board again.
// Usage: node --experimental-websocket page-smoke.mjs SITE_DIR ASSETS_DIR
// Prints the time to the first drawn frame; exits non-zero with a reason on any failure.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [siteDir, assetsDir] = process.argv.slice(2);
if (!siteDir || !assetsDir) {
  console.error("usage: page-smoke.mjs SITE_DIR ASSETS_DIR");
  process.exit(2);
}
const children = [];
const profile = mkdtempSync(join(tmpdir(), "korrimo-chromium-"));
const outDir = process.env.KORRIMO_SMOKE_OUT; // pictures of the page land here when set
let shoot = null; // a picture of the page, once the protocol is up
function cleanUp() {
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
  // Chromium may still be writing its profile while it goes.
  try { rmSync(profile, { recursive: true, force: true, maxRetries: 5 }); } catch {}
}
let failing = false;
async function fail(message) {
  if (failing) return;
  failing = true;
  console.error("page-smoke: FAILED: " + message);
  if (shoot) await Promise.race([shoot("failure"), sleep(3000)]).catch(() => {});
  cleanUp();
  process.exit(1);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(what, ms, probe) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) return fail(`${what} (waited ${ms / 1000} s)`);
    await sleep(50);
  }
}

// The board's colours and where its cells sit, from the shipped assets: the panel is centred
// 55 px above the screen's centre on the 1080 x 1920 screen.
const panel = JSON.parse(readFileSync(join(assetsDir, "Prefabs/GamePanel.json"), "utf8"));
const boardColour = panel.components.find((c) => c.type === "Image").color;
const grid = panel.children.find((c) => c.name === "Grid").children;
const cellColour = grid[0].components[0].color;
const PANEL = [540, 960 + 55];
const blockColours = readFileSync(join(assetsDir, "Templates/block.txt"), "utf8")
  .split("\n").slice(2).filter((l) => l.trim()).map((l) => "#" + l.split("\t")[2]);
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const near = (rgb, h, tolerance = 6) => hex(h).every((v, i) => Math.abs(v - rgb[i]) <= tolerance);
const show = (rgb) => "#" + rgb.slice(0, 3).map((v) => v.toString(16).padStart(2, "0")).join("");

// 1. The site on loopback.
const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", siteDir],
  { stdio: ["ignore", "pipe", "pipe"] });
children.push(server);
let serverOut = "";
server.stdout.on("data", (d) => (serverOut += d));
const port = await waitFor("the page server did not start", 10000,
  async () => (serverOut.match(/port (\d+)/) || [])[1]);
const pageUrl = `http://127.0.0.1:${port}/index.html`;

// 2. Chromium, its DevTools endpoint on loopback.
const chromium = spawn("chromium", ["--headless=new", "--no-sandbox", "--disable-gpu-sandbox",
  "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--remote-debugging-address=127.0.0.1",
  "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--no-first-run", "--window-size=540,960",
  "about:blank"], { stdio: ["ignore", "ignore", "pipe"] });
children.push(chromium);
let chromiumErr = "";
chromium.stderr.on("data", (d) => (chromiumErr += d));
chromium.on("exit", (code) => {
  if (!finished) return fail(`chromium exited (${code}): ${chromiumErr.split("\n").slice(-5).join(" | ")}`);
});
let finished = false;
const portFile = join(profile, "DevToolsActivePort");
const devPort = await waitFor("chromium did not open its DevTools port", 20000,
  async () => existsSync(portFile) && readFileSync(portFile, "utf8").split("\n")[0]);
const targets = await waitFor("chromium lists no page", 10000, async () => {
  try {
    const list = await (await fetch(`http://127.0.0.1:${devPort}/json/list`)).json();
    return list.find((t) => t.type === "page");
  } catch { return null; }
});

// 3. The protocol.
const ws = new WebSocket(targets.webSocketDebuggerUrl);
await new Promise((ok, bad) => { ws.onopen = ok; ws.onerror = () => bad(new Error("no DevTools socket")); })
  .catch((e) => fail(e.message));
let nextId = 1;
const pending = new Map();
const consoleLines = [];
ws.onmessage = (m) => {
  const msg = JSON.parse(m.data);
  if (msg.id && pending.has(msg.id)) {
    pending.get(msg.id)(msg);
    pending.delete(msg.id);
  } else if (msg.method === "Runtime.consoleAPICalled") {
    consoleLines.push(msg.params.type + ": " + msg.params.args.map((a) => a.value ?? a.description).join(" "));
  } else if (msg.method === "Runtime.exceptionThrown") {
    consoleLines.push("exception: " + msg.params.exceptionDetails.exception?.description);
  }
};
function send(method, params = {}) {
  const id = nextId++;
  ws.send(JSON.stringify({ id, method, params }));
  let timer;
  return Promise.race([
    new Promise((ok) => pending.set(id, ok)),
    new Promise((ok) => (timer = setTimeout(ok, 10000))).then(() => fail(`no answer to ${method}`)),
  ]).then((msg) => {
    clearTimeout(timer);
    if (msg.error) return fail(`${method}: ${msg.error.message}`);
    return msg.result;
  });
}
async function evaluate(expression) {
  const r = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
  if (r.exceptionDetails) return fail(`page script failed: ${r.exceptionDetails.exception?.description}`);
  return r.result.value;
}
const pageState = () => evaluate("window.korrimo && {ready: korrimo.ready, failed: korrimo.failed, " +
  "first: korrimo.firstFrameMs, frames: korrimo.frames}");
async function loadPage(what) {
  await send("Page.navigate", { url: pageUrl });
  return waitFor(`${what}: no frame drawn; console: ${consoleLines.slice(-5).join(" | ")}`, 20000, async () => {
    const s = await pageState();
    if (s && s.failed) return fail(`${what}: ${s.failed}; console: ${consoleLines.slice(-5).join(" | ")}`);
    return s && s.first !== null && s;
  });
}
// A canvas pixel at a point of the 1080 x 1920 screen (origin bottom left).
async function pixelAt([x, y]) {
  return evaluate(`(() => { const c = document.getElementById("game");
    const gl = c.getContext("webgl2") || c.getContext("webgl"); const p = new Uint8Array(4);
    gl.readPixels(Math.floor(${x} * c.width / 1080), Math.floor(${y} * c.height / 1920), 1, 1, gl.RGBA,
      gl.UNSIGNED_BYTE, p); return Array.from(p); })()`);
}
// Runs the page for `seconds` of game time at the least: frames advance by wall time.
async function runFor(seconds) {
  const start = (await pageState()).frames;
  await waitFor("the frame loop stopped", 20000 + seconds * 1000, async () => {
    const s = await pageState();
    if (s.failed) return fail(`the game stopped: ${s.failed}; console: ${consoleLines.slice(-5).join(" | ")}`);
    return s.frames - start >= Math.ceil(seconds * 60) || null;
  });
}
async function tapScreen([x, y]) {
  const r = await evaluate(`(() => { const b = document.getElementById("game").getBoundingClientRect();
    return [b.left, b.top, b.width, b.height]; })()`);
  const cx = r[0] + (x * r[2]) / 1080, cy = r[1] + ((1920 - y) * r[3]) / 1920;
  for (const type of ["mousePressed", "mouseReleased"])
    await send("Input.dispatchMouseEvent", { type, x: cx, y: cy, button: "left", buttons: type === "mousePressed" ? 1 : 0, clickCount: 1 });
}
const cellAt = (name) => {
  const c = grid.find((g) => g.name === name);
  return [PANEL[0] + c.pos[0], PANEL[1] + c.pos[1]];
};

shoot = async (name) => {
  if (!outDir) return;
  const r = await send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(outDir, name + ".png"), Buffer.from(r.data, "base64"));
  console.log(`page-smoke: picture ${join(outDir, name + ".png")}`);
};
await send("Runtime.enable");
await send("Page.enable");
await send("Emulation.setDeviceMetricsOverride", { width: 540, height: 960, deviceScaleFactor: 1, mobile: false });

// The first frame on a fresh profile.
const first = await loadPage("first load");
console.log(`page-smoke: first frame drawn ${first.first.toFixed(1)} ms after navigation started`);
await runFor(3); // the loading screen gives way to the board
// Between the two left columns, halfway up: neither a cell nor the tapped column's glow.
const margin = [PANEL[0] + (grid[0].pos[0] + grid[1].pos[0]) / 2, PANEL[1] + grid[15].pos[1]];
const got = await pixelAt(margin);
if (!near(got, boardColour)) await fail(`board background ${show(got)} at ${margin}, expected ${boardColour}`);
const empty = await pixelAt(cellAt("Cell6"));
if (!near(empty, cellColour)) await fail(`an empty cell is ${show(empty)}, expected ${cellColour}`);
// Blocks fly up to the top of their column; a point off the block's centre misses its number.
const top = cellAt("Cell32");
const blockPoint = [top[0] + 60, top[1] + 60];
const isBlock = (rgb) => blockColours.some((c) => near(rgb, c));
if (isBlock(await pixelAt(blockPoint))) await fail("the top of column 2 shows a block before any shot");
if (await evaluate(`localStorage.getItem("MapData")`)) await fail("a fresh profile holds a board");

await tapScreen([PANEL[0] + grid[2].pos[0], PANEL[1]]);
await runFor(2); // the shot flies and settles
await shoot("shot");
const stored = await evaluate(`localStorage.getItem("MapData")`);
if (!stored) await fail(`no "MapData" in localStorage after the shot settled`);

// A reload starts the game again from what the page stored: the block is back.
await loadPage("reload");
await runFor(3);
await shoot("reloaded");
const restored = await pixelAt(blockPoint);
if (!isBlock(restored))
  await fail(`after the reload the top of column 2 is ${show(restored)}, not a block colour`);
const again = await evaluate(`localStorage.getItem("MapData")`);
if (again !== stored) await fail(`the reload changed the stored board: ${stored} became ${again}`);

// Private browsing: localStorage refused. The game plays on from memory after one line.
await send("Page.addScriptToEvaluateOnNewDocument", { source: `Object.defineProperty(window, "localStorage",
  { get() { throw new DOMException("refused", "SecurityError"); } });` });
consoleLines.length = 0;
await loadPage("a page without localStorage");
await runFor(3);
await tapScreen([PANEL[0] + grid[1].pos[0], PANEL[1]]);
await runFor(2);
await shoot("private");
const storageLines = consoleLines.filter((l) => l.includes("localStorage"));
if (storageLines.length !== 1)
  await fail(`without localStorage the console said ${storageLines.length} lines about it: ${storageLines.join(" | ")}`);
// A fresh game's first shot brings the free envelope, which dims the board: the block shows
// as a cell brighter than its empty neighbour.
const offBlock = (name) => pixelAt([cellAt(name)[0] + 60, cellAt(name)[1] + 60]);
const played = await offBlock("Cell31"), emptyTop = await offBlock("Cell33");
if (!played.slice(0, 3).every((v, i) => v >= emptyTop[i] + 8))
  await fail(`without localStorage a shot into column 1 shows ${show(played)}, as an empty cell (${show(emptyTop)})`);

finished = true;
cleanUp();
console.log("page-smoke: OK (first frame, board colours, a shot stored, the board restored after a reload, " +
  "play on without localStorage)");
