// The page against a real local korrimo-server, envelopes opened through its house ads: the
// page's ads fill from the server's ad network (short creatives here), a card closed once its
// countdown has run out pays its envelope, and the balance the page keeps is the server's,
// before and after a reload.
// Usage: node --experimental-websocket page-ads.mjs SITE_DIR SERVER_BIN SETTINGS_FILE
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startBackend } from "./backend.mjs";
import { openBrowser } from "./browser.mjs";

const [siteDir, serverBin, settingsFile] = process.argv.slice(2);
if (!siteDir || !serverBin || !settingsFile) {
  console.error("usage: page-ads.mjs SITE_DIR SERVER_BIN SETTINGS_FILE");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-ads", outDir: process.env.KORRIMO_SMOKE_OUT });
const { evaluate, loadPage, runFor, fail, finish, waitFor, sleep, pageUrl, atCleanUp, consoleLines, shoot } = page;
const dir = mkdtempSync(join(tmpdir(), "korrimo-page-ads-"));
atCleanUp(() => rmSync(dir, { recursive: true, force: true }));

// Every shot that settles opens an envelope; a give-up shows nothing.
const creative = (format) => ({ id: "short-" + format, title: "Short " + format, format, seconds: 0.2 });
const backend = await startBackend({
  serverBin, settingsFile, dir, origin: new URL(pageUrl).origin, fail,
  extra: {
    remote: { red_dialog_show: "0", close_dialog: "0" },
    ad_creatives: ["rewarded", "interstitial", "banner"].map(creative),
  },
});
atCleanUp(backend.stop);
const logged = (line) => backend.accessLog().split("\n").some((l) => l.includes(line));

const ads = () => evaluate("korrimo.ads()");
const key = (code) => evaluate(`window.dispatchEvent(new KeyboardEvent("keydown", { code: "${code}" }))`);
const stored = async (name) => {
  const text = await evaluate(`localStorage.getItem(${JSON.stringify(name)})`);
  return text === null ? null : text.replace(/^s:/, "");
};
const money = async () => Number(await stored("key_money"));
const loggedIn = (what) => waitFor(`${what}: no login answer stored; console: ${consoleLines.slice(-5).join(" | ")}`,
  15000, async () => { const u = await stored("key_user"); return u && JSON.parse(u); });

const url = pageUrl + "?server=" + encodeURIComponent(backend.url);
await loadPage("first load", url);
await loggedIn("first load");
await runFor(3);

// The first shot of a first game opens the free envelope.
await key("Digit3");
await waitFor("the free envelope paid nothing", 15000, async () => {
  await key("Enter");
  await sleep(250);
  return (await money()) === 3;
});

// Each later envelope is behind a rewarded ad the server fills and counts.
for (const want of [6, 9]) {
  await waitFor(`no ad card for the envelope that pays up to ${want}`, 20000, async () => {
    if (((await ads()) & 3) !== 0) return true;
    await key("Enter"); // continue, or open the envelope
    await key("Digit3"); // a shot once the board is back
    await sleep(300);
    return false;
  });
  await waitFor("the card's countdown did not run out", 10000, async () => ((await ads()) & 3) === 2);
  if (want === 6) await shoot("ads-card");
  await key("Escape");
  await waitFor(`the watched ad did not pay up to ${want} (balance ${await money()}); access log: ` +
    backend.accessLog().trim().split("\n").slice(-6).join(" | "), 10000, async () => (await money()) === want);
}
for (const line of ["POST /ad/fill 200", "POST /ad/start 200", "POST /ad/complete 200", "PUT /lw/user/info 200"])
  if (!logged(line)) await fail(`the access log lacks "${line}"`);
if (logged("PUT /lw/user/info 409")) await fail("the server refused a credit the page made");

// A reload logs in again: the server's balance, which is the page's.
await runFor(1);
await evaluate(`localStorage.removeItem("key_user")`);
await loadPage("reload", url);
const user = await loggedIn("reload");
if (user.money !== 9) await fail(`the server holds ${user.money}, the page had 9`);
if ((await money()) !== 9) await fail(`after the reload the page shows ${await money()}, the server holds 9`);
console.log(`page-ads: two envelopes paid through the server's ads; the server and the page hold ${user.money}`);
finish();
