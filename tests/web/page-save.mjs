// One owner of the save, in two tabs of one headless Chromium (one storage): the second tab
// says the game is open elsewhere and writes nothing; its button takes the game over, and
// the first tab stores, stops and says so; the new owner reads exactly what the old one last
// stored, plays on, and the old tab writes nothing more, not even when it is closed. An owner
// that does not answer (busy) loses the save after 2 s, and writes nothing when it wakes.
// The site's data cleared under the game, from another page of the site (a storage event) or
// from the game's own tab (seen before its next write): the game stops writing, says so, and
// starts again as a fresh player, with nothing of the old game written back.
// Every write to localStorage is recorded per tab (in its sessionStorage), and each page's
// start as "#load".
// Usage: node --experimental-websocket page-save.mjs SITE_DIR
import { openBrowser } from "./browser.mjs";

const [siteDir] = process.argv.slice(2);
if (!siteDir) {
  console.error("usage: page-save.mjs SITE_DIR");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-save", outDir: process.env.KORRIMO_SMOKE_OUT });
const { loadPage, runFor, fail, finish, waitFor, pageUrl, openTab, siteUrl } = page;

const KEPT = ["MapData", "key_current_score", "key_high_score", "key_coin", "key_money"];
const keptOf = (tab) => tab.evaluate(`JSON.stringify(${JSON.stringify(KEPT)}.map((k) => localStorage.getItem(k)))`);
const RECORD = `(() => { sessionStorage.setItem("writes",
    JSON.stringify(JSON.parse(sessionStorage.getItem("writes") || "[]").concat(["#load"])));
  for (const name of ["setItem", "removeItem", "clear"]) {
    const original = Storage.prototype[name];
    Storage.prototype[name] = function (...args) {
      if (this === localStorage) sessionStorage.setItem("writes",
        JSON.stringify(JSON.parse(sessionStorage.getItem("writes")).concat([args[0] ?? name])));
      return original.apply(this, args);
    };
  } })()`;
const writesOf = async (tab) => JSON.parse(await tab.evaluate(`sessionStorage.getItem("writes") || "[]"`))
  .filter((w) => w !== "#load");
const loadsAndWrites = async (tab) => JSON.parse(await tab.evaluate(`sessionStorage.getItem("writes") || "[]"`));
const stateOf = (tab) => tab.evaluate(`({ ready: korrimo.ready, first: korrimo.firstFrameMs, frames: korrimo.frames,
  lost: korrimo.save && korrimo.save.lost, elsewhere: !!korrimo.elsewhere,
  notice: document.getElementById("status").hidden ? "" : document.getElementById("status").innerText })`);
const key = async (tab, digit) => {
  for (const type of ["keyDown", "keyUp"])
    await tab.send("Input.dispatchKeyEvent", { type, code: "Digit" + digit, key: String(digit),
      windowsVirtualKeyCode: 48 + digit });
};
// A shot stores a new board once it has settled.
async function shot(tab, digit, what) {
  const before = await tab.evaluate(`localStorage.getItem("MapData")`);
  await key(tab, digit);
  await waitFor(`${what}: the shot's board was not stored`, 10000,
    async () => (await tab.evaluate(`localStorage.getItem("MapData")`)) !== before);
  await tab.evaluate(`new Promise((r) => setTimeout(r, 800))`); // the move has ended
}
// A tab of the game with its writes recorded from its first script on.
async function gameTab(what) {
  const tab = await openTab("about:blank");
  await tab.send("Page.addScriptToEvaluateOnNewDocument", { source: RECORD });
  await tab.send("Page.navigate", { url: pageUrl });
  await waitFor(`${what}: the page did not load`, 10000, async () =>
    (await tab.evaluate(`document.readyState === "complete" && !!window.korrimo`)));
  return tab;
}
const clickNotice = (tab) => tab.evaluate(`document.querySelector("#status button").click()`);

// Tab A plays: the first tab of the browser.
const A = { send: page.send, evaluate: page.evaluate };
await A.send("Page.addScriptToEvaluateOnNewDocument", { source: RECORD });
await loadPage("tab A");
await runFor(3);
await shot(A, 3, "tab A");
// The first shot's envelope: Enter opens it (its credit is stored too), Enter again takes it.
const money = await A.evaluate(`localStorage.getItem("key_money")`);
for (const type of ["keyDown", "keyUp"]) await A.send("Input.dispatchKeyEvent", { type, code: "Enter", key: "Enter" });
await waitFor("the envelope's credit was not stored", 10000,
  async () => (await A.evaluate(`localStorage.getItem("key_money")`)) !== money);
await runFor(1);
for (const type of ["keyDown", "keyUp"]) await A.send("Input.dispatchKeyEvent", { type, code: "Enter", key: "Enter" });
await runFor(1); // the credit's panel taken
await shot(A, 1, "tab A");

// Tab B opens: the game is elsewhere, and B neither starts nor writes.
const B = await gameTab("tab B");
const waiting = await waitFor("tab B does not say the game is open elsewhere", 10000, async () => {
  const s = await stateOf(B);
  return s.elsewhere && s;
});
if (!waiting.notice.includes("游戏已在另一个标签页中打开")) await fail(`tab B says "${waiting.notice}"`);
if (waiting.ready || waiting.first !== null) await fail("tab B started a game beside tab A's");
if ((await writesOf(B)).length) await fail(`tab B wrote before owning the save: ${await writesOf(B)}`);
await runFor(0.5); // A plays on meanwhile
const acknowledged = await keptOf(A);

// B takes over: A stores and stops, B reads what A last stored.
await clickNotice(B);
await waitFor("tab B did not start after taking over", 10000, async () => (await stateOf(B)).first !== null);
const stopped = await waitFor("tab A did not stop", 5000, async () => {
  const s = await stateOf(A);
  return s.lost === "taken" && s;
});
if (!stopped.notice.includes("另一个标签页")) await fail(`tab A, stopped, says "${stopped.notice}"`);
const handedOver = await keptOf(A);
if (handedOver !== acknowledged) await fail(`tab A lost what it had stored: ${acknowledged} became ${handedOver}`);
const read = await keptOf(B);
if (read !== handedOver) await fail(`tab B started from ${read}, tab A had stored ${handedOver}`);
const aWrites = (await writesOf(A)).length;
const aFrames = (await stateOf(A)).frames;

await B.evaluate(`new Promise((r) => setTimeout(r, 3000))`); // the loading screen gives way to the board
await shot(B, 5, "tab B");
const played = await keptOf(B);
if (played === read) await fail("tab B's shot changed nothing stored");
await waitFor("the two tabs see different stores", 5000, async () => (await keptOf(A)) === played);
if ((await stateOf(A)).frames !== aFrames) await fail("the stopped tab A still runs frames");

// A closed (another page of the site, so its record can be read): it writes nothing.
await A.send("Page.navigate", { url: siteUrl + "privacy.html" });
await waitFor("tab A did not go", 5000, async () => (await A.evaluate("location.pathname")) === "/privacy.html");
const closedWrites = await writesOf(A);
if (closedWrites.length !== aWrites)
  await fail(`tab A wrote after it stopped: ${JSON.stringify(closedWrites.slice(aWrites))}`);
if ((await keptOf(B)) !== played) await fail(`closing tab A changed the store: ${played} became ${await keptOf(B)}`);

// An owner that does not answer (its page busy for 4 s): A opens the game again and takes it
// after 2 s; B, awake again, stops and writes nothing.
const bWrites = (await writesOf(B)).length;
await A.send("Page.navigate", { url: pageUrl });
await waitFor("tab A does not say the game is open elsewhere", 10000, async () =>
  (await A.evaluate(`!!(window.korrimo && korrimo.elsewhere)`)));
const busy = B.send("Runtime.evaluate", { expression: "{ const until = Date.now() + 4000; while (Date.now() < until); }" },
  20000);
const asked = Date.now();
await clickNotice(A);
await waitFor("tab A did not take the game from the busy tab", 10000,
  async () => (await A.evaluate("korrimo.firstFrameMs")) !== null);
const took = (Date.now() - asked) / 1000;
if (took < 1.9) await fail(`tab A took the save after ${took} s, without waiting for the owner`);
const taken = await keptOf(A);
if (taken !== played) await fail(`tab A took ${taken} from the busy tab, which had stored ${played}`);
await busy;
await waitFor("the woken tab B does not say it stopped", 5000, async () => (await stateOf(B)).lost === "taken");
await runFor(3);
await shot(A, 2, "tab A again");
await B.evaluate(`new Promise((r) => setTimeout(r, 500))`);
if ((await writesOf(B)).length !== bWrites)
  await fail(`the woken tab B wrote: ${JSON.stringify((await writesOf(B)).slice(bWrites))}`);
if ((await keptOf(B)) !== (await keptOf(A))) await fail("the two tabs see different stores at the end");

// The site's data cleared from another page of the site: the game hears of it at once.
const deviceId = await A.evaluate(`localStorage.getItem("korrimo-device-id")`);
await B.send("Page.navigate", { url: siteUrl + "privacy.html" });
await waitFor("tab B did not go", 5000, async () => (await B.evaluate("location.pathname")) === "/privacy.html");
async function cleared(what, clear) {
  const at = (await loadsAndWrites(A)).length;
  await clear();
  const said = await waitFor(`${what}: the game does not say its save was cleared`, 5000, async () => {
    const s = await stateOf(A);
    return s.lost === "cleared" && s;
  });
  if (!said.notice.includes("新玩家")) await fail(`${what}: the game says "${said.notice}"`);
  // It starts again by itself: a fresh game, and nothing of the old one came back.
  await waitFor(`${what}: the game did not start again`, 10000, async () => {
    const s = await A.evaluate(`window.korrimo && korrimo.firstFrameMs !== null && !korrimo.save.lost`);
    return s && (await loadsAndWrites(A)).slice(at).includes("#load");
  });
  const between = (await loadsAndWrites(A)).slice(at);
  const back = between.slice(0, between.indexOf("#load")).filter((w) => w !== "clear"); // the test's own
  if (back.length) await fail(`${what}: the stopped game wrote ${JSON.stringify(back)}`);
  const fresh = JSON.parse(await keptOf(A));
  if (fresh[0] !== null || [1, 2, 3, 4].some((i) => fresh[i] !== null && !/^[is]:0(\.0+)?$/.test(fresh[i])))
    await fail(`${what}: the game started again with ${JSON.stringify(fresh)}, not as a fresh player`);
  const id = await A.evaluate(`localStorage.getItem("korrimo-device-id")`);
  if (!id || id === deviceId) await fail(`${what}: the fresh game's device id is ${id}`);
}
await cleared("cleared from another page", () => B.evaluate("localStorage.clear()"));
// Cleared in the game's own tab (no storage event there): the next write finds it out (a
// shot's), or else the focus coming back.
await runFor(3);
await cleared("cleared in the game's own tab, then a write", async () => {
  await A.evaluate("localStorage.clear()");
  await key(A, 4);
});
await cleared("cleared in the game's own tab, then the focus back", () =>
  A.evaluate(`localStorage.clear(), window.dispatchEvent(new Event("focus"))`));

finish();
console.log(`page-save: OK (the second tab waits, takes over with the stored game, the first writes nothing more; ` +
  `a busy owner lost the save after ${took.toFixed(1)} s; cleared storage: a fresh player, nothing written back)`);
