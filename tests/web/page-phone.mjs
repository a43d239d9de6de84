// The page on a phone: 390 x 844 CSS pixels at 3x, touch. In portrait the game takes the
// whole safe area with its taller screen (1080 wide, matched by width), draws to every edge,
// and a tap shoots; the page neither scrolls nor zooms, and no vibration reaches the browser
// before the first touch (the game asks for one at start). The console stays quiet (no debug
// lines, info lines kept in memory), nothing names the device, every request goes to the
// site itself and is answered (a site built without a server calls none; the favicon is
// there). With the screen's safe areas set
// the canvas keeps clear of them; in landscape the letterbox is filled with the game's
// background, not black.
// Usage: node --experimental-websocket page-phone.mjs SITE_DIR
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { openBrowser } from "./browser.mjs";
import { readPng } from "./png.mjs";

const [siteDir] = process.argv.slice(2);
if (!siteDir) {
  console.error("usage: page-phone.mjs SITE_DIR");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-phone", outDir: process.env.KORRIMO_SMOKE_OUT });
const { send, evaluate, on, loadPage, fail, finish, waitFor, shoot, atCleanUp, consoleLines, siteUrl } = page;
const dir = mkdtempSync(join(tmpdir(), "korrimo-page-phone-"));
atCleanUp(() => rmSync(dir, { recursive: true, force: true }));

const BACKGROUND = [0xfa, 0xf8, 0xef]; // the game screen's, and the page's
const near = (a, b, t = 8) => b.every((v, i) => Math.abs(v - a[i]) <= t);
// The page as the screen shows it, in device pixels.
async function picture() {
  const r = await send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(dir, "p.png"), Buffer.from(r.data, "base64"));
  const png = readPng(join(dir, "p.png"));
  png.at = (x, y) => Array.from(png.rgb.subarray((y * png.w + x) * 3, (y * png.w + x) * 3 + 3));
  return png;
}
const canvasBox = () => evaluate(`(() => { const c = document.getElementById("game"), r = c.getBoundingClientRect();
  return { box: [r.left, r.top, r.width, r.height], size: [c.width, c.height], screen: korrimo.screen() }; })()`);
// Game time in wall time: at 3x on a software renderer frames are slow, but each steps up to
// 0.1 s, so the game keeps up with the clock.
const wait = (seconds) => evaluate(`new Promise((r) => setTimeout(r, ${seconds * 1000}))`);
async function phone(width, height, insets) {
  await send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 3, mobile: true });
  await send("Emulation.setSafeAreaInsetsOverride", { insets: insets || {} });
}

await send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 5 });
await send("Log.enable");
await send("Network.enable");
const requests = new Map(); // id: [url, status]
on("Network.requestWillBeSent", ({ requestId, request }) => requests.set(requestId, [request.url, null]));
on("Network.responseReceived", ({ requestId, response }) => {
  if (requests.has(requestId)) requests.get(requestId)[1] = response.status;
});
on("Network.loadingFailed", ({ requestId, errorText }) => {
  if (requests.has(requestId)) requests.get(requestId)[1] = errorText;
});
const interventions = [];
on("Log.entryAdded", ({ entry }) => interventions.push(entry.text));
await send("Page.addScriptToEvaluateOnNewDocument", { source: `window.vibrations = 0;
  if (navigator.vibrate) { const original = navigator.vibrate.bind(navigator);
    navigator.vibrate = (p) => (++window.vibrations, original(p)); }` });

// Portrait: the taller screen, the canvas on the whole page.
await phone(390, 844);
await loadPage("portrait");
await wait(3); // the loading screen gives way to the board
const portrait = await canvasBox();
const tall = Math.round((1080 * 844) / 390);
if (portrait.screen[0] !== 1080 || portrait.screen[1] !== tall)
  await fail(`a 390 x 844 page plays on a ${portrait.screen} screen, not 1080 x ${tall}`);
if (portrait.box.join() !== "0,0,390,844" || portrait.size.join() !== "1170,2532")
  await fail(`the canvas is at ${portrait.box} with ${portrait.size} pixels, not the whole page`);
await shoot("phone-portrait");
const p = await picture();
for (const [x, y] of [[30, 3], [1140, 3], [585, 6]])
  if (!near(p.at(x, y), BACKGROUND)) await fail(`the top edge at ${x} is ${p.at(x, y)}, not the game's background`);
if (p.at(585, 2528).every((v) => v < 16)) await fail("the bottom edge is black");

// Nothing vibrated before a touch, though the game asked (vibration is on at start).
const early = await evaluate("[korrimo.vibrations.dropped, korrimo.vibrations.sent, window.vibrations]");
if (early[0] < 1 || early[1] !== 0 || early[2] !== 0)
  await fail(`before any touch: ${early[0]} vibrations dropped, ${early[1]} sent, ${early[2]} reached the browser`);
if (interventions.some((t) => /vibrate/i.test(t))) await fail(`the browser refused a vibration: ${interventions}`);

// A tap on column 2, halfway up the board: the board sits 55 units above the middle of what
// the 100-unit banner leaves.
const boardY = 100 + (tall - 100) / 2 + 55;
const tap = [195, ((tall - boardY) / tall) * 844];
await send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: tap[0], y: tap[1] }] });
await send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
const board = await waitFor("the tap stored no board", 10000, async () => {
  const text = await evaluate(`localStorage.getItem("MapData")`);
  return text && JSON.parse(text.slice(2));
});
if (board.length !== 1 || board[0].Column !== 2) await fail(`the tap on column 2 stored ${JSON.stringify(board)}`);

// Quiet and honest.
await wait(2); // the shot settles, the game's calls have gone (or not)
const deviceId = await evaluate(`localStorage.getItem("korrimo-device-id")`);
// Warnings and errors are the console's; nothing else, and nothing that names the player.
const spoken = consoleLines.filter((l) => !/^(warning|error): /.test(l) || l.includes(deviceId) || /key_user|session/.test(l));
if (spoken.length) await fail(`the console says: ${spoken.join(" | ")}`);
if (interventions.some((t) => t.includes(deviceId))) await fail("the browser's log names the device");
for (const [url, status] of requests.values())
  if (!url.startsWith(siteUrl) || status !== 200) await fail(`a request to ${url}: ${status}`);
if (![...requests.values()].some(([url]) => url === siteUrl + "favicon.svg")) await fail("no favicon asked for");

// Neither a swipe nor a pinch moves or zooms the page.
await send("Input.synthesizeScrollGesture", { x: 195, y: 600, yDistance: 400, gestureSourceType: "touch" }, 20000);
await send("Input.synthesizePinchGesture", { x: 195, y: 422, scaleFactor: 2.5, gestureSourceType: "touch" }, 20000);
const view = await evaluate(`[scrollX, scrollY, visualViewport.scale, visualViewport.offsetTop,
  getComputedStyle(document.documentElement).overscrollBehaviorY, getComputedStyle(document.body).touchAction]`);
if (view[0] !== 0 || view[1] !== 0 || view[2] !== 1 || view[3] !== 0)
  await fail(`after a swipe and a pinch the page is scrolled to ${view[0]},${view[1]}, zoomed ${view[2]}`);
if (view[4] !== "none" || view[5] !== "none") await fail(`pull to refresh: overscroll ${view[4]}, touch ${view[5]}`);

// A notch and a home bar: the canvas keeps clear of them, the game's background behind.
await phone(390, 844, { top: 47, topMax: 47, bottom: 34, bottomMax: 34 });
await loadPage("portrait with safe areas");
const safe = await canvasBox();
if (safe.box.join() !== "0,47,390,763") await fail(`with safe areas the canvas is at ${safe.box}`);
const s = await picture();
if (!near(s.at(585, 20), BACKGROUND) || !near(s.at(585, 2520), BACKGROUND))
  await fail(`outside the safe area the page is ${s.at(585, 20)} and ${s.at(585, 2520)}`);

// Landscape: the letterbox of the 1080 x 1920 screen, its bars the game's background.
await phone(844, 390);
await loadPage("landscape");
await wait(1);
const wide = await canvasBox();
if (wide.screen.join() !== "1080,1920") await fail(`a landscape page plays on a ${wide.screen} screen`);
const l = await picture();
await shoot("phone-landscape");
for (const x of [15, 2500]) if (!near(l.at(x, 585), BACKGROUND)) await fail(`the letterbox at ${x} is ${l.at(x, 585)}`);

finish();
console.log(`page-phone: OK (portrait: a 1080 x ${tall} screen on the whole page, a tap shoots, no scroll or zoom, ` +
  `no early vibration; safe areas kept clear; landscape letterboxed on the game's background)`);
