// The page's tab life in headless Chromium, as the window's: the browser's window minimised
// hides the tab (document.visibilityState really changes) and the game stores its board as
// on focus lost, while no frame runs; shown again, the game goes on without a leap for the
// time it was hidden; the focus lost stores as well; the page closed (another address) stores as quitting does, and the
// page opened again shows the same board and score from localStorage.
// Usage: node --experimental-websocket page-life.mjs SITE_DIR
import { openBrowser } from "./browser.mjs";

const [siteDir] = process.argv.slice(2);
if (!siteDir) {
  console.error("usage: page-life.mjs SITE_DIR");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-life", outDir: process.env.KORRIMO_SMOKE_OUT });
const { send, evaluate, loadPage, pageState, runFor, shoot, fail, finish, waitFor, sleep } = page;

const KEPT = ["MapData", "key_current_score", "key_high_score", "key_coin"];
const stored = () => evaluate(`JSON.stringify(${JSON.stringify(KEPT)}.map((k) => localStorage.getItem(k)))`);
// Every write to localStorage from now on, kept in sessionStorage so that it outlives the page.
const recordWrites = () => evaluate(`(() => { sessionStorage.setItem("writes", "[]");
  for (const name of ["setItem", "removeItem"]) {
    const original = Storage.prototype[name];
    Storage.prototype[name] = function (key, ...rest) {
      if (this === localStorage) sessionStorage.setItem("writes",
        JSON.stringify(JSON.parse(sessionStorage.getItem("writes")).concat([key])));
      return original.call(this, key, ...rest);
    };
  } })()`);
const writes = () => evaluate(`JSON.parse(sessionStorage.getItem("writes") || "[]")`);
const { windowId } = await send("Browser.getWindowForTarget");
async function windowState(state, visibility) {
  await send("Browser.setWindowBounds", { windowId, bounds: { windowState: state } });
  await waitFor(`the page did not become ${visibility}`, 5000,
    async () => (await evaluate("document.visibilityState")) === visibility);
}

await loadPage("first load");
await runFor(3); // the board is up
for (const type of ["keyDown", "keyUp"])
  await send("Input.dispatchKeyEvent", { type, code: "Digit3", key: "3", windowsVirtualKeyCode: 51 });
await waitFor("the shot's board was not stored", 10000,
  async () => (await evaluate(`localStorage.getItem("MapData")`)) !== null);
await runFor(1); // the move has ended
const before = await stored();
await shoot("life-before");

// The window's focus lost (it moves into a frame, so the browser blurs the page): stored.
await waitFor("the page has no focus", 5000, () => evaluate("document.hasFocus()"));
await recordWrites();
await evaluate(`(() => { window.addEventListener("blur", () => (window.blurred = true), { once: true });
  const frame = document.createElement("iframe"); frame.id = "elsewhere"; document.body.appendChild(frame);
  frame.contentWindow.focus(); })()`);
await waitFor("no blur came", 5000, () => evaluate("window.blurred === true"));
const blurWrites = await writes();
if (!blurWrites.includes("MapData")) await fail(`losing the focus stored no board (writes: ${JSON.stringify(blurWrites)})`);
await evaluate(`document.getElementById("elsewhere").remove(), window.focus()`); // the focus back
await runFor(0.2);

// Minimised: the focus path stores the board, and the hidden tab runs no frame.
await recordWrites();
await windowState("minimized", "hidden");
const hiddenWrites = await writes();
if (!hiddenWrites.includes("MapData"))
  await fail(`hiding the page stored no board (writes: ${JSON.stringify(hiddenWrites)})`);
const hiddenFrames = (await pageState()).frames;
await sleep(1500);
const framesWhileHidden = (await pageState()).frames - hiddenFrames;
if (framesWhileHidden > 1) await fail(`the hidden page ran ${framesWhileHidden} frames`);

// Back: frames go on, none longer than the step's cap, the second and a half hidden skipped.
await evaluate("korrimo.longestStep = 0");
await windowState("normal", "visible");
await runFor(0.5);
const longest = await evaluate("korrimo.longestStep");
if (longest > 0.1 + 1e-9) await fail(`a frame back from hiding stepped the game by ${longest} s`);
if ((await stored()) !== before) await fail(`hiding the page changed what is stored: ${before} became ${await stored()}`);

// Closed: the page goes to another address, and quitting stores the board once more.
await recordWrites();
await send("Page.navigate", { url: "about:blank" });
await waitFor("the page did not go", 5000, async () => (await evaluate("location.href")) === "about:blank");
await loadPage("opened again");
const closeWrites = await writes();
if (!closeWrites.includes("MapData"))
  await fail(`closing the page stored no board (writes: ${JSON.stringify(closeWrites)})`);
await runFor(3);
await shoot("life-after");
const after = await stored();
if (after !== before) await fail(`the page opened again holds ${after}, before it closed ${before}`);
const board = JSON.parse(JSON.parse(before)[0].slice(2)); // "s:" and the text
console.log(`page-life: OK (hidden: the board stored, ${framesWhileHidden} frames; back: longest step ` +
  `${(longest * 1000).toFixed(1)} ms; blurred: stored; closed and opened again: the same ${board.length}-block board and score)`);
finish();
