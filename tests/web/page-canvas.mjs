// The page's Canvas 2D fallback in headless Chromium: the same draw list drawn by it and by
// WebGL differs in at most a few per cent of the pixels (the board with its text and the
// banner strip, then a block and the red envelope over it), and forced with ?renderer=2d the page
// plays on it: the board's colours, a shot stored.
// Usage: node --experimental-websocket page-canvas.mjs SITE_DIR ASSETS_DIR
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openBrowser } from "./browser.mjs";

const [siteDir, assetsDir] = process.argv.slice(2);
if (!siteDir || !assetsDir) {
  console.error("usage: page-canvas.mjs SITE_DIR ASSETS_DIR");
  process.exit(2);
}
const outDir = process.env.KORRIMO_SMOKE_OUT;
const page = await openBrowser({ siteDir, tool: "page-canvas", outDir });
const { evaluate, loadPage, runFor, tapScreen, fail, finish, waitFor, pageUrl } = page;
const MAX_DIFFERENT = 0.02; // share of pixels (about 1 % differ at edges; text left out makes 2.5 to 3.5 %)
const CHANNEL = 24; // a pixel differs when a channel differs by more

// Draws the current list with Canvas 2D beside the WebGL canvas and compares them.
async function compare(name) {
  const r = await evaluate(`(() => {
    const c = document.getElementById("game"), w = c.width, h = c.height;
    const other = document.createElement("canvas");
    other.width = w; other.height = h;
    korrimo.drawCanvas2d(other);
    const read = (src) => { const k = document.createElement("canvas"); k.width = w; k.height = h;
      const g = k.getContext("2d"); g.drawImage(src, 0, 0); return [g.getImageData(0, 0, w, h).data, k]; };
    const [a, ka] = read(c), [b, kb] = read(other);
    let differ = 0;
    for (let i = 0; i < a.length; i += 4)
      if (Math.abs(a[i] - b[i]) > ${CHANNEL} || Math.abs(a[i + 1] - b[i + 1]) > ${CHANNEL} ||
          Math.abs(a[i + 2] - b[i + 2]) > ${CHANNEL}) ++differ;
    return { share: differ / (w * h), webgl: ka.toDataURL(), canvas: kb.toDataURL() };
  })()`);
  if (outDir)
    for (const kind of ["webgl", "canvas"])
      writeFileSync(join(outDir, `${name}-${kind}.png`), Buffer.from(r[kind].split(",")[1], "base64"));
  console.log(`page-canvas: ${name}: ${(r.share * 100).toFixed(2)} % of the pixels differ`);
  if (!(r.share <= MAX_DIFFERENT)) await fail(`${name}: Canvas 2D and WebGL differ in ${(r.share * 100).toFixed(2)} %`);
}

await loadPage("WebGL page");
if (!(await evaluate("korrimo.renderer")).startsWith("webgl")) await fail("the page did not choose WebGL");
await runFor(3);
await waitFor("no banner strip", 10000, async () => ((await evaluate("korrimo.ads()")) & 4) !== 0);
await runFor(0.5);
await compare("board");
await tapScreen([540, 900]); // a block flies up; the red envelope opens once it rests
await runFor(2.5);
await compare("envelope");

// Forced, the fallback plays the game.
const panel = JSON.parse(readFileSync(join(assetsDir, "Prefabs/GamePanel.json"), "utf8"));
const boardColour = panel.components.find((c) => c.type === "Image").color;
await evaluate("localStorage.clear()");
await loadPage("Canvas 2D page", pageUrl + "?renderer=2d");
if ((await evaluate("korrimo.renderer")) !== "2d") await fail("?renderer=2d did not choose Canvas 2D");
await runFor(3);
const BANNER = 100, S = (1920 - BANNER) / 1920;
const grid = panel.children.find((c) => c.name === "Grid").children;
const at = [540 + (S * (grid[0].pos[0] + grid[1].pos[0])) / 2, BANNER + S * (960 + 55 + grid[15].pos[1])];
const got = await evaluate(`(() => { const c = document.getElementById("game"), k = document.createElement("canvas");
  k.width = 1; k.height = 1; const g = k.getContext("2d");
  g.drawImage(c, Math.floor(${at[0]} * c.width / 1080), c.height - 1 - Math.floor(${at[1]} * c.height / 1920), 1, 1, 0, 0, 1, 1);
  return Array.from(g.getImageData(0, 0, 1, 1).data); })()`);
const want = [1, 3, 5].map((i) => parseInt(boardColour.slice(i, i + 2), 16));
if (!want.every((v, i) => Math.abs(v - got[i]) <= 6)) await fail(`Canvas 2D board ${got} at ${at}, expected ${boardColour}`);
await tapScreen([540, 900]);
await waitFor("the shot on Canvas 2D was not stored", 10000, async () => evaluate(`localStorage.getItem("MapData")`));
console.log("page-canvas: OK (Canvas 2D close to WebGL; the page plays on it)");
finish();
