// The site installed and offline, on a copy of the built site: the browser finds it
// installable, and the first visit keeps every file of its version (the list sw.js was sealed
// with); a new version put on the server is
// fetched while the old one plays and taken at the next start, whole (its own host.js with
// its own module); then, with the page's server stopped (the browser can reach nothing), the
// game starts from the kept copy, draws its board and stores a shot, and its agreement buttons
// open the site's own pages.
// Usage: node --experimental-websocket page-offline.mjs SITE_DIR WEB_DIR
import { execFileSync } from "node:child_process";
import { appendFileSync, cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { openBrowser } from "./browser.mjs";

const [siteDir, webDir] = process.argv.slice(2);
if (!siteDir || !webDir) {
  console.error("usage: page-offline.mjs SITE_DIR WEB_DIR");
  process.exit(2);
}
const copy = mkdtempSync(join(tmpdir(), "korrimo-page-offline-"));
cpSync(siteDir, copy, { recursive: true });
const page = await openBrowser({ siteDir: copy, tool: "page-offline", outDir: process.env.KORRIMO_SMOKE_OUT });
const { send, evaluate, loadPage, runFor, tapScreen, fail, finish, waitFor, shoot, atCleanUp, stopServer, openTab, siteUrl } =
  page;
atCleanUp(() => rmSync(copy, { recursive: true, force: true }));

const worker = (dir) => readFileSync(join(dir, "sw.js"), "utf8");
const listed = (dir) => JSON.parse(worker(dir).match(/FILES = (\[[^\]]*\])/)[1]);
// Whether the worker of `version` is the active one, with every listed file in its cache.
const kept = (version, count) => evaluate(`(async () => {
  const r = await navigator.serviceWorker.getRegistration();
  if (!r || !r.active || r.installing || r.waiting || r.active.state !== "activated") return false;
  if (!(await caches.has("korrimo-${version}"))) return false;
  return (await (await caches.open("korrimo-${version}")).keys()).length === ${count};
})()`);

// First visit: the site is kept.
const first = listed(copy);
const v1 = worker(copy).match(/VERSION = "([0-9a-f]+)"/)[1];
if (!first.includes(`korrimo.wasm?v=${v1}`)) await fail(`the worker's list does not name this version: ${first}`);
await loadPage("first visit");
if ((await evaluate("korrimo.version")) !== v1) await fail(`the page is not of the worker's version ${v1}`);
await waitFor("the first visit did not keep the site", 20000, () => kept(v1, first.length));
// What a browser asks of an installable app: the manifest read without errors, nothing missing.
const manifest = await send("Page.getAppManifest");
if (manifest.errors.length) await fail(`the manifest: ${JSON.stringify(manifest.errors)}`);
const { installabilityErrors } = await send("Page.getInstallabilityErrors");
if (installabilityErrors.length) await fail(`not installable: ${JSON.stringify(installabilityErrors)}`);

// A new version on the server: the next start still plays the one kept, and fetches the new.
appendFileSync(join(copy, "host.js"), "\nwindow.korrimoNewer = true;\n");
const v2 = execFileSync("python3", [join(webDir, "seal-site.py"), copy, webDir], { encoding: "utf8" }).trim();
if (v2 === v1) await fail("a changed host.js did not change the version");
await loadPage("the start after the upgrade");
const playing = await evaluate("[korrimo.version, window.korrimoNewer === true]");
if (playing[0] !== v1 || playing[1]) await fail(`mid-upgrade the page plays ${playing}, not the kept ${v1}`);
await waitFor("the new version was not fetched", 20000, () => kept(v2, listed(copy).length));
// The start after that one plays the new version, all of it.
await loadPage("the next start");
const upgraded = await evaluate("[korrimo.version, window.korrimoNewer === true]");
if (upgraded[0] !== v2 || !upgraded[1]) await fail(`after the upgrade the page plays ${upgraded}, not ${v2} whole`);
if (await evaluate(`caches.has("korrimo-${v1}")`) === false)
  await fail("the version before was dropped while a page of it might still be open");

// Offline: nothing answers any more; the game starts from what was kept, and plays.
stopServer();
await loadPage("offline");
await runFor(3);
const offline = await evaluate("[korrimo.version, navigator.serviceWorker.controller !== null]");
if (offline[0] !== v2 || !offline[1]) await fail(`offline the page is ${offline}`);
await tapScreen([540, 1100]);
await waitFor("offline, a shot stored no board", 10000, async () => (await evaluate(`localStorage.getItem("MapData")`)) !== null);
await shoot("offline");

// The agreement buttons (on the pause page, which Esc opens once the shot's envelope is
// taken: Enter opens it, Enter again takes it) open the site's own pages, kept too. The pause
// page is centred on the screen, scaled as the game screen (to the 1820 units the banner
// strip leaves).
const press = async (code, seconds) => {
  for (const type of ["keyDown", "keyUp"]) await send("Input.dispatchKeyEvent", { type, code, key: code });
  await runFor(seconds);
};
await runFor(1);
await press("Enter", 1.5);
await press("Enter", 1);
await press("Escape", 0.5);
const S = 1820 / 1920;
for (const [dx, file, title] of [[-170, "privacy.html", "隐私政策"], [170, "user-agreement.html", "用户协议"]]) {
  await tapScreen([540 + dx * S, 960 - 520 * S]);
  const opened = await waitFor(`the agreement button opened no ${file}`, 5000, async () => {
    const { targetInfos } = await send("Target.getTargets");
    return targetInfos.find((t) => t.type === "page" && t.url === siteUrl + file);
  });
  const tab = await openTab(null, opened.targetId);
  const shown = await waitFor(`${file} did not load offline`, 5000, async () =>
    (await tab.evaluate(`document.readyState === "complete" && document.querySelector("h1")?.innerText`)));
  if (shown !== title) await fail(`${file} offline shows "${shown}"`);
  await send("Target.closeTarget", { targetId: opened.targetId });
}

finish();
console.log(`page-offline: OK (${first.length} files kept at the first visit; ${v1} to ${v2} taken at the next ` +
  `start; offline the game drew and stored a shot, and opened both agreement pages)`);
