// Runs a play script in the page, in headless Chromium: the commands and state lines of
// `korrimo-cli play`, on the page's own game, services and canvas. The script steps the
// game's clock, never the wall clock. `snap NAME` writes the canvas's picture, at the page's
// size, to OUTDIR/NAME.png and prints `snap FILE`, as the window does.
// Usage: node --experimental-websocket play.mjs SITE_DIR SCRIPT OUTDIR [--seed N]
// Exit status 0, or 2 with `play: line N: ...` on standard error, as korrimo-cli play.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { openBrowser } from "./browser.mjs";

export class ScriptFailure extends Error {}

// A line may run minutes of game time at once; a loaded machine draws slowly.
const LINE_MS = 30000;

// Plays `script` (its text) on a fresh game in `page` (from openBrowser). Calls `print` with
// each line the driver prints, and writes the snaps into `outDir`. Throws ScriptFailure with
// the driver's message.
export async function playInPage(page, script, { seed = null, outDir, print = () => {} }) {
  await page.send("Page.navigate", { url: page.pageUrl + "?script" }, LINE_MS);
  const loaded = await page.waitFor("the page did not load its module", 20000, () =>
    page.evaluate("window.korrimo && (korrimo.failed || (korrimo.ready && !!korrimo.script && 'ready'))", LINE_MS));
  if (loaded !== "ready") throw new ScriptFailure("line 0: " + loaded);
  // A fresh player: nothing left in the origin's storage by an earlier script.
  if (!(await page.evaluate(`localStorage.clear(), korrimo.script.begin(${seed === null ? "null" : seed})`, LINE_MS)))
    throw new ScriptFailure("line 0: the game for the script cannot be built; console: " +
      page.consoleLines.slice(-3).join(" | "));
  const lines = script.split("\n");
  if (lines.at(-1) === "") lines.pop();
  for (let i = 0; i < lines.length; ++i) {
    const answer = await page.evaluate(`korrimo.script.line(${i + 1}, ${JSON.stringify(lines[i])})`, LINE_MS);
    for (const l of answer.out) print(l);
    if (answer.error) throw new ScriptFailure(answer.error);
    if (answer.snap) {
      const url = await page.evaluate(`document.getElementById("game").toDataURL("image/png")`, LINE_MS);
      mkdirSync(outDir, { recursive: true });
      const file = join(outDir, answer.snap + ".png");
      writeFileSync(file, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
      print("snap " + file);
    }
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
    script = readFileSync(scriptFile, "utf8");
  } catch {
    console.error(`play: cannot read ${scriptFile}`);
    process.exit(2);
  }
  const page = await openBrowser({ siteDir, tool: "play" });
  try {
    await playInPage(page, script, { seed, outDir, print: (l) => console.log(l) });
  } catch (e) {
    if (!(e instanceof ScriptFailure)) throw e;
    console.error("play: " + e.message);
    page.finish();
    process.exit(2);
  }
  page.finish();
}
