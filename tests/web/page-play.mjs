// Driver scripts in the page against the desktop: each script of scripts/ plays in headless
// Chromium and through korrimo-cli play with the same seed, and the two print the same state
// lines; the page's clock moves only with the script, and a script's bytes reach the game as
// they are. The scripts with pictures also play in
// the window (korrimo --play under xvfb-run, software renderer, 540 x 960), and each pair of
// snaps may differ in at most 3 % of pixels (a pixel differs when a channel is off by more
// than 24), as the window and the snapshot tool may; the window commands resize, minimise and
// restore the window, and the page's viewport and tab. The first game plays to its lose panel.
// Pictures stay in OUT_DIR/page/ and OUT_DIR/window/.
// Usage: node --experimental-websocket page-play.mjs BUILD_DIR SITE_DIR OUT_DIR
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { openBrowser } from "./browser.mjs";
import { playInPage, ScriptFailure } from "./play.mjs";
import { differingShare, readPng } from "./png.mjs";

const [buildDir, siteDir, outDir] = process.argv.slice(2);
if (!buildDir || !siteDir || !outDir) {
  console.error("usage: page-play.mjs BUILD_DIR SITE_DIR OUT_DIR");
  process.exit(2);
}
const SCRIPTS = join(dirname(fileURLToPath(import.meta.url)), "scripts");
const SEED = 7;
const PICTURES = ["first-board", "merge", "panel", "leaderboard", "window"];
const GAME = "first-game";

const work = mkdtempSync(join(tmpdir(), "korrimo-page-play-"));
const page = await openBrowser({ siteDir, tool: "page-play", outDir });
const failures = [];
const check = (ok, message) => {
  if (!ok) failures.push(message);
  return ok;
};

const stateLines = (text) => text.split("\n").filter((l) => l.startsWith("{"));
function run(command, args, options) {
  const r = spawnSync(command, args, { encoding: "utf8", timeout: 90000, maxBuffer: 64 << 20, ...options });
  if (r.error || r.status !== 0)
    throw new Error(`${command} ${args.join(" ")}: ${r.error?.message ?? "exit " + r.status}: ${r.stderr}`);
  return r.stdout;
}
// The first member whose value differs between two state lines.
function firstDifference(a, b) {
  const x = JSON.parse(a), y = JSON.parse(b);
  const key = Object.keys({ ...x, ...y }).find((k) => JSON.stringify(x[k]) !== JSON.stringify(y[k]));
  return `${key}: ${JSON.stringify(x[key])} against ${JSON.stringify(y[key])}`;
}
function sameStates(what, page, other) {
  if (!check(page.length === other.length, `${what}: ${page.length} state lines in the page, ${other.length}`)) return;
  const at = page.findIndex((l, i) => l !== other[i]);
  check(at < 0, `${what}: state line ${at + 1} differs, ${at < 0 ? "" : firstDifference(page[at], other[at])}`);
}

const results = {};
for (const name of [...PICTURES, GAME]) {
  const script = readFileSync(join(SCRIPTS, name + ".play"), "utf8");
  const printed = [];
  await playInPage(page, script, { seed: SEED, outDir: join(outDir, "page", name), print: (l) => printed.push(l) })
    .catch((e) => page.fail(`${name} in the page: ${e.message}`));
  const inPage = stateLines(printed.join("\n"));
  results[name] = inPage;

  // The headless driver has no pictures and no window: those lines go, the line numbers stay.
  const headless = script.replace(/^\s*(snap|window-size|window-minimise|window-restore)\b.*$/gm, "");
  const cli = stateLines(run(join(buildDir, "korrimo-cli"),
    ["play", "--seed", String(SEED), "--data", join(work, name + "-cli")], { input: headless }));
  sameStates(`${name}: page against korrimo-cli play`, inPage, cli);

  if (PICTURES.includes(name)) {
    const file = join(work, name + ".play");
    writeFileSync(file, script);
    const windowDir = join(outDir, "window", name);
    const shown = stateLines(run("xvfb-run", ["-a", "-s", "-screen 0 1280x1280x24 -nolisten tcp",
      join(buildDir, "korrimo"), "--seed", String(SEED), "--data", join(work, name + "-window"), "--out", windowDir,
      "--play", file], { env: { ...process.env, SDL_RENDER_DRIVER: "software", SDL_AUDIODRIVER: "dummy" } }));
    sameStates(`${name}: page against the window`, inPage, shown);
    for (const snap of script.match(/^\s*snap\s+\S+/gm).map((l) => l.trim().split(/\s+/)[1])) {
      const a = readPng(join(outDir, "page", name, snap + ".png"));
      const b = readPng(join(windowDir, snap + ".png"));
      if (!check(a.w === b.w && a.h === b.h, `${name}/${snap}: the page's picture is ${a.w} x ${a.h}, the window's ${b.w} x ${b.h}`))
        continue;
      const share = differingShare(a, b);
      console.log(`page-play: ${name}/${snap}: ${(share * 100).toFixed(2)} % of pixels differ from the window's`);
      check(share <= 0.03, `${name}/${snap}: ${(share * 100).toFixed(2)} % of pixels differ from the window's`);
    }
  }
}

// A failing line stops the script with the desktop driver's message, through play.mjs too.
const FAILING = ["start\nseconds 1\nshoot 9\n", "start\nfly 2\n", "frames 3\n", "start\npref int FisrtTime x\n"];
const cliMessage = (script) => {
  const r = spawnSync(join(buildDir, "korrimo-cli"), ["play", "--data", join(work, "failing")], { input: script, encoding: "utf8" });
  check(r.status === 2, `korrimo-cli play exits ${r.status} on ${JSON.stringify(script)}`);
  return r.stderr.trim().replace(/^korrimo-cli play: /, "");
};
for (const script of FAILING) {
  const expected = cliMessage(script);
  let got = null;
  await playInPage(page, script, { outDir }).catch((e) => {
    if (!(e instanceof ScriptFailure)) throw e;
    got = e.message;
  });
  check(got === expected, `the page says ${JSON.stringify(got)} where korrimo-cli play says ${JSON.stringify(expected)}`);
}
const failingFile = join(work, "failing.play");
writeFileSync(failingFile, FAILING[0]);
const cliRun = spawnSync(process.execPath, ["--experimental-websocket", join(dirname(fileURLToPath(import.meta.url)),
  "play.mjs"), siteDir, failingFile, join(work, "failing-out")], { encoding: "utf8", timeout: 60000 });
check(cliRun.status === 2 && cliRun.stderr.trim() === "play: " + cliMessage(FAILING[0]),
  `play.mjs on a failing script: exit ${cliRun.status}, ${JSON.stringify(cliRun.stderr.trim())}`);

// A window command the page cannot take fails as in the window.
const badWindow = join(work, "bad-window.play");
writeFileSync(badWindow, "start\nwindow-size 10 10\n");
const windowRun = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x1280x24 -nolisten tcp", join(buildDir, "korrimo"),
  "--data", join(work, "bad-window"), "--play", badWindow], { encoding: "utf8", timeout: 60000,
  env: { ...process.env, SDL_RENDER_DRIVER: "software", SDL_AUDIODRIVER: "dummy" } });
const windowSays = windowRun.stderr.trim().replace(/^korrimo: /, "");
let pageSays = null;
await playInPage(page, "start\nwindow-size 10 10\n", { outDir }).catch((e) => {
  if (!(e instanceof ScriptFailure)) throw e;
  pageSays = e.message;
});
check(windowRun.status === 2 && pageSays === windowSays,
  `on a bad window-size the page says ${JSON.stringify(pageSays)} where the window says ${JSON.stringify(windowSays)}`);

// A line that is not UTF-8 reaches the game as its bytes, and its error line comes back as
// korrimo-cli prints it, byte for byte.
const RAW = Buffer.concat([Buffer.from("start\nseconds 1\nshoot "), Buffer.from([0xff, 0xc3, 0x28]), Buffer.from(" # \xe9\n")]);
const rawCli = spawnSync(join(buildDir, "korrimo-cli"), ["play", "--data", join(work, "raw")], { input: RAW });
const rawExpected = rawCli.stderr.subarray(Buffer.from("korrimo-cli play: ").length, rawCli.stderr.length - 1);
check(rawCli.status === 2 && rawExpected.includes(Buffer.from([0xff, 0xc3, 0x28])),
  `korrimo-cli play on a line that is not UTF-8: exit ${rawCli.status}, ${JSON.stringify(rawCli.stderr.toString("latin1"))}`);
let rawGot = null;
await playInPage(page, RAW, { outDir }).catch((e) => {
  if (!(e instanceof ScriptFailure)) throw e;
  rawGot = e.bytes;
});
check(rawGot !== null && rawGot.equals(rawExpected), `on a line that is not UTF-8 the page says ` +
  `${JSON.stringify(rawGot?.toString("latin1"))} where korrimo-cli play says ${JSON.stringify(rawExpected.toString("latin1"))}`);
const rawFile = join(work, "raw.play");
writeFileSync(rawFile, RAW);
const rawRun = spawnSync(process.execPath, ["--experimental-websocket", join(dirname(fileURLToPath(import.meta.url)),
  "play.mjs"), siteDir, rawFile, join(work, "raw-out")], { timeout: 60000 });
check(rawRun.status === 2 && rawRun.stderr.equals(Buffer.concat([Buffer.from("play: "), rawExpected, Buffer.from("\n")])),
  `play.mjs on a line that is not UTF-8: exit ${rawRun.status}, ${JSON.stringify(rawRun.stderr.toString("latin1"))}`);

// The page's own frame loop stays off while a script runs: real time passes, game time not.
const idle = [];
await playInPage(page, "start\nframes 5\nstate\n", { outDir, print: (l) => idle.push(l) });
const before = JSON.parse(idle[0]);
await page.sleep(500);
const still = JSON.parse(Buffer.from((await page.evaluate(`korrimo.script.line(4, "${Buffer.from("state").toString("base64")}")`)).out[0], "base64"));
check(still.frame === before.frame && still.time === before.time,
  `half a second of real time moved the page's game from frame ${before.frame} to ${still.frame}`);

// The whole first game: the lose panel over a full board, no saved board kept, and the
// panel's card on its picture.
const last = JSON.parse(results[GAME].at(-1));
check(last.views.at(-1) === "LosePanel", `the first game ends on ${last.views.at(-1)}, not the lose panel`);
check(last.board.flat().every((n) => n > 0), "the first game's last board is not full");
check(last.map_data === null, "a lost game keeps a saved board");
const lose = readPng(join(outDir, "page", GAME, "lose.png"));
let card = 0;
for (let i = 0; i < lose.w * lose.h; ++i) {
  const [r, g, b] = [lose.rgb[i * 3], lose.rgb[i * 3 + 1], lose.rgb[i * 3 + 2]];
  card += Math.abs(r - 0xff) <= 3 && Math.abs(g - 0xf8) <= 3 && Math.abs(b - 0xec) <= 3;
}
check(card >= 70000, `the lose panel's card (#FFF8EC) covers ${card} pixels of the page's picture`);

page.finish();
rmSync(work, { recursive: true, force: true });
if (failures.length) {
  for (const f of failures) console.error("page-play: FAILED: " + f);
  process.exit(1);
}
console.log(`page-play: OK (${[...PICTURES, GAME].join(", ")}: the same state lines as korrimo-cli play; ` +
  `pictures as the window's; the first game to its lose panel, ${results[GAME].length} state lines)`);
