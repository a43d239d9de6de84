// Every file of the site refused or damaged in turn, on a phone-sized page (390 x 844 at 3x):
// a game file's failure ends in a message in Chinese, in the system's font and large enough
// to read, with a retry button that then starts the game, and the technical cause on the
// console; without any of the other files (manifest, icons, favicon) the game plays.
// Requests are answered through the DevTools protocol's Fetch domain, the service worker
// bypassed.
// Usage: node --experimental-websocket page-load.mjs SITE_DIR
import { openBrowser } from "./browser.mjs";

const [siteDir] = process.argv.slice(2);
if (!siteDir) {
  console.error("usage: page-load.mjs SITE_DIR");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-load", outDir: process.env.KORRIMO_SMOKE_OUT });
const { send, evaluate, on, fail, finish, waitFor, pageUrl, consoleLines, shoot } = page;

await send("Emulation.setDeviceMetricsOverride", { width: 390, height: 844, deviceScaleFactor: 3, mobile: true });
await send("Network.enable");
await send("Network.setBypassServiceWorker", { bypass: true });
let answer = null; // (file name) => how to answer it, or null to let it through
on("Fetch.requestPaused", async ({ requestId, request }) => {
  const name = new URL(request.url).pathname.slice(1);
  const how = answer && answer(name);
  if (!how) return send("Fetch.continueRequest", { requestId }, 10000, true);
  if (how.refuse) return send("Fetch.failRequest", { requestId, errorReason: "ConnectionRefused" }, 10000, true);
  return send("Fetch.fulfillRequest", { requestId, responseCode: how.status,
    responseHeaders: [{ name: "Content-Type", value: how.type || "application/octet-stream" }],
    body: Buffer.from(how.body || "").toString("base64") }, 10000, true);
});
await send("Fetch.enable", { patterns: [{ urlPattern: "*" }] });

const TEXTS = {
  load: "游戏没能加载完成，请检查网络后重试。",
  damaged: "游戏文件已损坏，请重试。",
  start: "游戏没能启动，请重试。",
};
const GAME = [
  { file: "host.js", how: { refuse: true }, says: "load" },
  { file: "korrimo.js", how: { refuse: true }, says: "load" },
  { file: "korrimo.wasm", how: { refuse: true }, says: "load" },
  { file: "korrimo.data", how: { status: 404, body: "not here" }, says: "load" },
  { file: "korrimo.wasm", how: { status: 200, body: "\0asm garbage", type: "application/wasm" }, says: "damaged" },
  { file: "korrimo.data", how: { status: 200, body: "garbage" }, says: "damaged" },
  { file: "korrimo.js", how: { status: 200, body: "function (", type: "text/javascript" }, says: "start" },
];
const message = () => evaluate(`(() => { const s = document.getElementById("status");
  if (!s || s.hidden) return null;
  const p = s.querySelector("p"), b = s.querySelector("button"), style = getComputedStyle(p);
  const r = b && b.getBoundingClientRect();
  return { text: p.innerText, button: b && b.innerText, size: parseFloat(style.fontSize), font: style.fontFamily,
    box: r && [r.left, r.top, r.width, r.height], failed: korrimo.failed }; })()`);
const drawn = () => evaluate(`!!(window.korrimo && korrimo.firstFrameMs !== null)`);

for (const c of GAME) {
  const what = `${c.file} ${c.how.refuse ? "refused" : c.how.status === 200 ? "damaged" : "HTTP " + c.how.status}`;
  answer = (name) => (name === c.file ? c.how : null);
  consoleLines.length = 0;
  await send("Page.navigate", { url: pageUrl });
  const m = await waitFor(`${what}: no message`, 15000, async () => {
    const got = await message();
    return got && got.button && got;
  });
  if (m.text !== TEXTS[c.says]) await fail(`${what}: the page says "${m.text}", not "${TEXTS[c.says]}"`);
  if (m.button !== "重试") await fail(`${what}: the button says "${m.button}"`);
  if (m.size < 18) await fail(`${what}: the message is ${m.size} px, small on a phone`);
  if (!m.font.includes("system-ui")) await fail(`${what}: the message is in ${m.font}, not the system's font`);
  const [x, y, w, h] = m.box;
  if (h < 44 || x < 0 || y < 0 || x + w > 390 || y + h > 844) await fail(`${what}: the button is at ${m.box}`);
  const errors = consoleLines.filter((l) => l.startsWith("error:"));
  if (!errors.some((l) => l.includes(c.file) || (c.says !== "load" && l.length > 8)))
    await fail(`${what}: the console does not say why: ${consoleLines.join(" | ")}`);
  // The page's own code throws nothing; a damaged script's syntax error is the browser's line.
  const thrown = consoleLines.filter((l) => l.startsWith("exception:") && !(c.says === "start" && /SyntaxError/.test(l)));
  if (thrown.length) await fail(`${what}: an uncaught error: ${thrown.join(" | ")}`);
  await shoot("failed-" + c.file);
  // The file comes back: the retry button (a tap) starts the game.
  answer = null;
  await send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: x + w / 2, y: y + h / 2 }] });
  await send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await waitFor(`${what}: the retry did not start the game; console: ${consoleLines.slice(-3).join(" | ")}`, 15000,
    drawn);
}

// The other files are the site's, not the game's: without them it plays.
const OTHERS = ["korrimo.webmanifest", "favicon.svg", "icon-192.png", "icon-512.png"];
answer = (name) => (OTHERS.includes(name) ? { refuse: true } : null);
consoleLines.length = 0;
await send("Page.navigate", { url: pageUrl });
await waitFor("without the site's other files the game did not start", 15000, drawn);
if (await message()) await fail(`without the site's other files the page says "${(await message()).text}"`);
answer = null;
await send("Fetch.disable");

finish();
console.log(`page-load: OK (${GAME.length} failures of the game's files told in Chinese with a retry that ` +
  `starts the game; it plays without ${OTHERS.join(", ")})`);
