// Runs a play script in the page, in headless Chromium: the commands and state lines of
// `korrimo-cli play`, on the page's own game, services and canvas. The script steps the
// game's clock, never the wall clock. The script's bytes reach the game unchanged, and the
// lines it prints come back as bytes. `snap NAME` writes the page's picture (the canvas in its
// letterbox) to OUTDIR/NAME.png and prints `snap FILE`, as the window does; `window-size W H`
// sets the page's viewport, `window-minimise` and `window-restore` hide and show its tab
// (the browser's window minimised and back).
// Usage: node --experimental-websocket play.mjs SITE_DIR SCRIPT OUTDIR [--seed N]
// Exit status 0, or 2 with `play: line N: ...` on standard error, as korrimo-cli play.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { openBrowser } from "./browser.mjs";

export class ScriptFailure extends Error {}

// A line may run minutes of game time at once; a loaded machine draws slowly.
const LINE_MS = 30000;

// The page's picture as the window's: the viewport, black around the canvas.
const PICTURE = `(() => { const c = document.getElementById("game"), r = c.getBoundingClientRect();
  if (r.left === 0 && r.top === 0 && c.width === innerWidth && c.height === innerHeight) return c.toDataURL("image/png");
  const o = document.createElement("canvas"); o.width = innerWidth; o.height = innerHeight;
  const g = o.getContext("2d"); g.fillStyle = "#000"; g.fillRect(0, 0, o.width, o.height);
  g.drawImage(c, r.left, r.top, r.width, r.height); return o.toDataURL("image/png"); })()`;

// The lines of `bytes` as std::getline cuts them: at each newline, no empty line after the last.
export function scriptLines(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length;) {
    const end = bytes.indexOf(0x0a, at);
    lines.push(bytes.subarray(at, end < 0 ? bytes.length : end));
    at = end < 0 ? bytes.length : end + 1;
  }
  return lines;
}

// What a window command does to the page: the viewport's size, or the browser's window
// minimised or back, which hides or shows the tab (document.visibilityState really changes).
async function windowCommand(page, command) {
  if (command.size) {
    const [width, height] = command.size;
    await page.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
    await page.waitFor(`the viewport did not become ${width} x ${height}`, 5000, () =>
      page.evaluate(`innerWidth === ${width} && innerHeight === ${height} && (korrimo.layout(), true)`));
    return;
  }
  page.windowId ??= (await page.send("Browser.getWindowForTarget")).windowId;
  const hidden = command === "minimise";
  await page.send("Browser.setWindowBounds", { windowId: page.windowId,
    bounds: { windowState: hidden ? "minimized" : "normal" } });
  await page.waitFor(`the page did not become ${hidden ? "hidden" : "visible"}`, 5000, () =>
    page.evaluate(`document.visibilityState === "${hidden ? "hidden" : "visible"}"`));
}

// Plays `script` (its bytes, or text taken as UTF-8) on a fresh game in `page` (from
// openBrowser), in a visible page of 540 x 960. Calls `print` with each line the driver
// prints (a Buffer), and writes the snaps into `outDir`. Throws ScriptFailure with the
// driver's message (`bytes`: the message as printed).
// `net-wait [S]` in the page: the page's requests end only while the page has control, so the
// driver hands the wait back here; once none is in flight, one frame hands the answers over,
// as korrimo-cli's net-wait does.
async function netWait(page, lineNo, seconds) {
  const until = Date.now() + seconds * 1000;
  while (!(await page.evaluate("korrimo.script.netIdle()", LINE_MS))) {
    if (Date.now() > until) throw new ScriptFailure(`line ${lineNo}: requests still in flight`);
    await new Promise((r) => setTimeout(r, 5));
  }
  const frame = Buffer.from("frames 1").toString("base64");
  const answer = await page.evaluate(`korrimo.script.line(${lineNo}, "${frame}")`, LINE_MS);
  if (answer.error) throw new ScriptFailure(Buffer.from(answer.error, "base64").toString("utf8"));
}

// One line of a script in the page's game, its printed lines handed to `print`; the script's
// answer (`quit` among them). Throws ScriptFailure with the driver's message.
export async function lineInPage(page, lineNo, bytes, { outDir, print = () => {} } = {}) {
  const data = Buffer.from(bytes).toString("base64");
  const answer = await page.evaluate(`korrimo.script.line(${lineNo}, "${data}")`, LINE_MS);
  for (const l of answer.out) print(Buffer.from(l, "base64"));
  if (answer.error) {
    const failed = Buffer.from(answer.error, "base64");
    throw Object.assign(new ScriptFailure(failed.toString("utf8")), { bytes: failed });
  }
  if (answer.window) await windowCommand(page, answer.window);
  if (answer.net !== null && answer.net !== undefined) await netWait(page, lineNo, answer.net);
  if (answer.snap) {
    const url = await page.evaluate(PICTURE, LINE_MS);
    mkdirSync(outDir, { recursive: true });
    const file = join(outDir, answer.snap + ".png");
    writeFileSync(file, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
    print(Buffer.from("snap " + file));
  }
  return answer;
}

// `server`: a loopback backend the page's game calls (?server=), else none.
export async function playInPage(page, script, { seed = null, outDir, print = () => {}, server = null }) {
  await windowCommand(page, "restore");
  await page.send("Emulation.setDeviceMetricsOverride", { width: 540, height: 960, deviceScaleFactor: 1, mobile: false });
  const query = "?script" + (server ? "&server=" + encodeURIComponent(server) : "");
  await page.send("Page.navigate", { url: page.pageUrl + query }, LINE_MS);
  const loaded = await page.waitFor("the page did not load its module", 20000, () =>
    page.evaluate("window.korrimo && (korrimo.failed || (korrimo.ready && !!korrimo.script && 'ready'))", LINE_MS));
  if (loaded !== "ready") throw new ScriptFailure("line 0: " + loaded);
  // A fresh player: nothing left in the origin's storage by an earlier script.
  if (!(await page.evaluate(`localStorage.clear(), korrimo.script.begin(${seed === null ? "null" : seed})`, LINE_MS)))
    throw new ScriptFailure("line 0: the game for the script cannot be built; console: " +
      page.consoleLines.slice(-3).join(" | "));
  const lines = scriptLines(Buffer.isBuffer(script) ? script : Buffer.from(script, "utf8"));
  for (let i = 0; i < lines.length; ++i) {
    const answer = await lineInPage(page, i + 1, lines[i], { outDir, print });
    if (answer.quit) break;
  }
}

if (import.meta.url === pathToFileURL(resolve(process.argv[1] ?? "")).href) {
  const args = process.argv.slice(2);
  let seed = null;
  const at = args.indexOf("--seed");
  if (at >= 0) {
    seed = Number(args[at + 1]);
    args.splice(at, 2);
    if (!Number.isInteger(seed) || seed < 0 || seed > 0xffffffff) {
      console.error("play: --seed takes a whole number from 0 to 4294967295");
      process.exit(2);
    }
  }
  const [siteDir, scriptFile, outDir] = args;
  if (!siteDir || !scriptFile || !outDir || args.length !== 3) {
    console.error("usage: play.mjs SITE_DIR SCRIPT OUTDIR [--seed N]");
    process.exit(2);
  }
  let script;
  try {
    script = readFileSync(scriptFile);
  } catch {
    console.error(`play: cannot read ${scriptFile}`);
    process.exit(2);
  }
  const page = await openBrowser({ siteDir, tool: "play" });
  try {
    await playInPage(page, script, { seed, outDir, print: (l) => process.stdout.write(Buffer.concat([l, Buffer.from("\n")])) });
  } catch (e) {
    if (!(e instanceof ScriptFailure)) throw e;
    process.stderr.write(Buffer.concat([Buffer.from("play: "), e.bytes ?? Buffer.from(e.message), Buffer.from("\n")]));
    page.finish();
    process.exit(2);
  }
  page.finish();
}
