// Plays the built page in headless Chromium through the DevTools protocol: the page loads
// and draws its first frame (the board's colours read back from the canvas), a tap on a
// column shoots a block there, the board is stored in localStorage ("MapData") once the
// shot settles, a reload shows the same board again, the key 5 shoots into the last column,
// and with localStorage refused (private
// browsing) the game plays on after one console line.
// Usage: node --experimental-websocket page-smoke.mjs SITE_DIR ASSETS_DIR
// Prints the time to the first drawn frame; exits non-zero with a reason on any failure.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { openBrowser } from "./browser.mjs";

const [siteDir, assetsDir] = process.argv.slice(2);
if (!siteDir || !assetsDir) {
  console.error("usage: page-smoke.mjs SITE_DIR ASSETS_DIR");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-smoke", outDir: process.env.KORRIMO_SMOKE_OUT });
const { send, evaluate, loadPage, pixelAt, runFor, tapScreen, shoot, fail, finish, consoleLines } = page;

// The board's colours and where its cells sit, from the shipped assets: the panel is centred
// 55 units above the game screen's centre, and the game screen is laid out above the 100
// units kept for the banner strip, scaled to the 1820 units left of the 1920 screen.
const panel = JSON.parse(readFileSync(join(assetsDir, "Prefabs/GamePanel.json"), "utf8"));
const boardColour = panel.components.find((c) => c.type === "Image").color;
const grid = panel.children.find((c) => c.name === "Grid").children;
const cellColour = grid[0].components[0].color;
const BANNER = 100;
const S = (1920 - BANNER) / 1920;
const PANEL = [540, BANNER + S * (960 + 55)];
const blockColours = readFileSync(join(assetsDir, "Templates/block.txt"), "utf8")
  .split("\n").slice(2).filter((l) => l.trim()).map((l) => "#" + l.split("\t")[2]);
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const near = (rgb, h, tolerance = 6) => hex(h).every((v, i) => Math.abs(v - rgb[i]) <= tolerance);
const show = (rgb) => "#" + rgb.slice(0, 3).map((v) => v.toString(16).padStart(2, "0")).join("");

const cellAt = (name) => {
  const c = grid.find((g) => g.name === name);
  return [PANEL[0] + S * c.pos[0], PANEL[1] + S * c.pos[1]];
};

// The first frame on a fresh profile.
const first = await loadPage("first load");
console.log(`page-smoke: first frame drawn ${first.first.toFixed(1)} ms after navigation started`);
await runFor(3); // the loading screen gives way to the board
// Between the two left columns, halfway up: neither a cell nor the tapped column's glow.
const margin = [PANEL[0] + (S * (grid[0].pos[0] + grid[1].pos[0])) / 2, PANEL[1] + S * grid[15].pos[1]];
const got = await pixelAt(margin);
if (!near(got, boardColour)) await fail(`board background ${show(got)} at ${margin}, expected ${boardColour}`);
const empty = await pixelAt(cellAt("Cell6"));
if (!near(empty, cellColour)) await fail(`an empty cell is ${show(empty)}, expected ${cellColour}`);
// Blocks fly up to the top of their column; a point off the block's centre misses its number.
const top = cellAt("Cell32");
const blockPoint = [top[0] + S * 60, top[1] + S * 60];
const isBlock = (rgb) => blockColours.some((c) => near(rgb, c));
if (isBlock(await pixelAt(blockPoint))) await fail("the top of column 2 shows a block before any shot");
if (await evaluate(`localStorage.getItem("MapData")`)) await fail("a fresh profile holds a board");

await tapScreen([PANEL[0] + S * grid[2].pos[0], PANEL[1]]);
await runFor(2); // the shot flies and settles
await shoot("shot");
const stored = await evaluate(`localStorage.getItem("MapData")`);
if (!stored) await fail(`no "MapData" in localStorage after the shot settled`);

// A reload starts the game again from what the page stored: the block is back.
await loadPage("reload");
await runFor(3);
await shoot("reloaded");
const restored = await pixelAt(blockPoint);
if (!isBlock(restored))
  await fail(`after the reload the top of column 2 is ${show(restored)}, not a block colour`);
const again = await evaluate(`localStorage.getItem("MapData")`);
if (again !== stored) await fail(`the reload changed the stored board: ${stored} became ${again}`);

// The desktop keys work in the page too: "5" shoots into the last column.
const lastTop = cellAt("Cell34");
const lastPoint = [lastTop[0] + S * 60, lastTop[1] + S * 60];
if (isBlock(await pixelAt(lastPoint))) await fail("the top of column 4 shows a block before its shot");
for (const type of ["keyDown", "keyUp"])
  await send("Input.dispatchKeyEvent", { type, code: "Digit5", key: "5", windowsVirtualKeyCode: 53 });
await runFor(2);
await shoot("key");
const keyed = await pixelAt(lastPoint);
if (!isBlock(keyed)) await fail(`after the key 5 the top of column 4 is ${show(keyed)}, not a block colour`);

// Private browsing: localStorage refused. The game plays on from memory after one line.
await send("Page.addScriptToEvaluateOnNewDocument", { source: `Object.defineProperty(window, "localStorage",
  { get() { throw new DOMException("refused", "SecurityError"); } });` });
consoleLines.length = 0;
await loadPage("a page without localStorage");
await runFor(3);
await tapScreen([PANEL[0] + S * grid[1].pos[0], PANEL[1]]);
await runFor(2);
await shoot("private");
const storageLines = consoleLines.filter((l) => l.includes("localStorage"));
if (storageLines.length !== 1)
  await fail(`without localStorage the console said ${storageLines.length} lines about it: ${storageLines.join(" | ")}`);
// A fresh game's first shot brings the free envelope, which dims the board: the block shows
// as a cell brighter than its empty neighbour.
const offBlock = (name) => pixelAt([cellAt(name)[0] + 60, cellAt(name)[1] + 60]);
const played = await offBlock("Cell31"), emptyTop = await offBlock("Cell33");
if (!played.slice(0, 3).every((v, i) => v >= emptyTop[i] + 8))
  await fail(`without localStorage a shot into column 1 shows ${show(played)}, as an empty cell (${show(emptyTop)})`);

finish();
console.log("page-smoke: OK (first frame, board colours, a shot stored, the board restored after a reload, " +
  "play on without localStorage)");
