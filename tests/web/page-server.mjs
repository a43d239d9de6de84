// The page against a real local korrimo-server: the server allows the page's origin, the
// page takes the backend from ?server= (a loopback address only), logs in through fetch (a
// preflight, then the sealed call), keeps the session as the browser's HttpOnly cookie, and a
// credit from the first red envelope is synchronised under that session.
// Usage: node --experimental-websocket page-server.mjs SITE_DIR SERVER_BIN SETTINGS_FILE
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startBackend } from "./backend.mjs";
import { openBrowser } from "./browser.mjs";

const [siteDir, serverBin, settingsFile] = process.argv.slice(2);
if (!siteDir || !serverBin || !settingsFile) {
  console.error("usage: page-server.mjs SITE_DIR SERVER_BIN SETTINGS_FILE");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-server", outDir: process.env.KORRIMO_SMOKE_OUT });
const { send, evaluate, loadPage, runFor, tapScreen, fail, finish, waitFor, pageUrl, atCleanUp, consoleLines } = page;
const dir = mkdtempSync(join(tmpdir(), "korrimo-page-server-"));
atCleanUp(() => rmSync(dir, { recursive: true, force: true }));

const origin = new URL(pageUrl).origin;
const backend = await startBackend({ serverBin, settingsFile, dir, origin, fail });
atCleanUp(backend.stop);

// A server that is not on loopback is refused, and the game plays on.
await loadPage("a remote server asked for", pageUrl + "?server=" + encodeURIComponent("http://192.0.2.1:9"));
await waitFor("no console line refusing a remote server", 5000,
  async () => consoleLines.some((l) => l.includes("http://192.0.2.1:9 ignored")));
await evaluate("localStorage.clear()");

const logged = (line) => backend.accessLog().split("\n").some((l) => l.includes(line));
await loadPage("first load", pageUrl + "?server=" + encodeURIComponent(backend.url));
const user = await waitFor(`no login answer stored; access log: ${backend.accessLog().trim()}; console: ` +
  consoleLines.slice(-5).join(" | "), 15000, async () => {
  const text = await evaluate(`localStorage.getItem("key_user")`);
  return text && JSON.parse(text.replace(/^s:/, ""));
});
if (!(user.user_id > 0)) await fail(`the stored login answer has no user id: ${JSON.stringify(user)}`);
for (const line of ["OPTIONS /lw/auth2 204", "POST /lw/auth2 200"])
  if (!logged(line)) await fail(`the access log lacks "${line}": ${backend.accessLog().trim()}`);

const { cookies } = await send("Network.getAllCookies");
const session = cookies.find((c) => c.name === "km_session");
if (!session || !session.httpOnly) await fail(`no HttpOnly session cookie in the browser: ${JSON.stringify(cookies)}`);
if (await evaluate(`document.cookie.includes("km_session")`)) await fail("the page's scripts can read the session");

// The first shot of a first game opens the red envelope; its first button credits it, and
// the credit goes to the server under the browser's session.
await runFor(3);
await tapScreen([540, 900]);
// Enter presses the envelope's first button once it is up.
let pressed = 0;
await waitFor(`the credit was not synchronised; access log: ${backend.accessLog().trim()}`, 15000, async () => {
  if (logged("PUT /lw/user/info 200")) return true;
  if (pressed++ % 20 === 0) await evaluate(`window.dispatchEvent(new KeyboardEvent("keydown", { code: "Enter" }))`);
  return false;
});
if (logged("PUT /lw/user/info 401")) await fail("a synchronisation went without the session");
console.log(`page-server: logged in as user ${user.user_id} and synchronised a credit through ${backend.url}`);
finish();
