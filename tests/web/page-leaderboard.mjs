// A game played in the page against a real local korrimo-server is replayed by the server and
// ranked: a play script in the page (the play build) logs in and fetches a ticket, plays a first
// game to its end (it began before the ticket came, so it counts only locally), replays, and the
// second game, which began with the ticket in hand, is played to its end and submitted; the
// leaderboard panel in the page then shows the player ranked first.
// Usage: node --experimental-websocket page-leaderboard.mjs PLAY_SITE_DIR SERVER_BIN SETTINGS_FILE
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startBackend } from "./backend.mjs";
import { openBrowser } from "./browser.mjs";
import { lineInPage, playInPage } from "./play.mjs";

const [siteDir, serverBin, settingsFile] = process.argv.slice(2);
if (!siteDir || !serverBin || !settingsFile) {
  console.error("usage: page-leaderboard.mjs PLAY_SITE_DIR SERVER_BIN SETTINGS_FILE");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-leaderboard", outDir: process.env.KORRIMO_SMOKE_OUT });
const { fail, finish, pageUrl, atCleanUp, sleep } = page;
const dir = mkdtempSync(join(tmpdir(), "korrimo-page-lb-"));
atCleanUp(() => rmSync(dir, { recursive: true, force: true }));
const outDir = process.env.KORRIMO_SMOKE_OUT ?? join(dir, "pictures");

// No envelope between shots and no interstitial on a give-up: the games are shots alone.
const backend = await startBackend({
  serverBin, settingsFile, dir, origin: new URL(pageUrl).origin, fail,
  extra: { remote: { red_dialog_show: "100000", close_dialog: "0" } },
});
atCleanUp(backend.stop);

let lineNo = 0;
let printed = [];
const line = async (text) => {
  printed = [];
  await lineInPage(page, ++lineNo, Buffer.from(text), { outDir, print: (l) => printed.push(l.toString("utf8")) });
};
const state = async () => {
  await line("state");
  return JSON.parse(printed.find((l) => l.startsWith("{")));
};
// Shots into the first column with room, turning, until the lose panel is up.
async function playToTheEnd(what) {
  for (let shot = 0; shot < 2000; ++shot) {
    const s = await state();
    if (s.views.at(-1) === "LosePanel") return s.score;
    const last = s.board[0]; // the cell nearest the launcher fills last
    const column = [0, 1, 2, 3, 4].map((k) => (shot + k) % 5).find((c) => last[c] === 0);
    await line(column === undefined ? "frames 10" : `shoot ${column}`);
  }
  return fail(`${what}: not lost after 2000 shots`);
}

const hasTickets = await fetch(backend.url + "/lb/ticket", { method: "POST", body: "{}" }).then((r) => r.status !== 404);
if (!hasTickets) {
  console.log("page-leaderboard: skipped, the server hands out no tickets");
  finish();
  process.exit(0);
}

await playInPage(page, 'pref str key_config {"red_dialog_show":"100000","close_dialog":"0"}\npref int FisrtTime 1\n' +
  "start\nframes 1\nnet-wait\nnet-wait\nseconds 3\n", { seed: 7, outDir, server: backend.url })
  .catch((e) => fail(`the start in the page: ${e.message}`));
lineNo = 100;
await playToTheEnd("the first game");
await line("tap BtnNoThanks");
await line("frames 2");
await line("tap BtnReplay");
await line("frames 2");
await line("net-wait");
const score = await playToTheEnd("the ticketed game");
await line("tap BtnNoThanks");
await line("frames 2");
await line("net-wait");
await line("net-wait");

let rank = null;
for (let tries = 0; tries < 40 && rank === null; ++tries) {
  await line("tap BtnLeaderboard");
  await line("frames 1");
  await line("tap BtnAll");
  await line("frames 1");
  await line("net-wait");
  rank = (await state()).rank;
  await line("tap BtnClose");
  await line("frames 2");
  if (rank === null) await sleep(250);
}
if (rank !== 1) await fail(`the page's game of ${score} points was not ranked first (rank ${rank}); the server saw: ` +
  backend.accessLog().split("\n").filter((l) => l.includes("/lb/") || l.includes("/lw/")).map((l) => l.split(" ").slice(1, 4).join(" ")).join(", "));
await line("tap BtnLeaderboard");
await line("frames 1");
await line("net-wait");
await line("snap leaderboard");
console.log(`page-leaderboard: the page's ticketed game of ${score} points was replayed by the server and ranked ${rank}`);
finish();
