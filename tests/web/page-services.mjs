// The page's sound and house ads in headless Chromium: the clips are rendered in the page
// after the first frame and the audio starts on the first touch, music included, at the
// sound manager's volume (muted by the stored switch after a reload); an effect asked for
// while the browser still holds the sound back never plays late; the banner strip shows
// along the bottom, and a full-screen card (the interstitial behind a declined red
// envelope) counts down, holds the game still, and closes from its close button.
// Usage: node --experimental-websocket page-services.mjs SITE_DIR
import { openBrowser } from "./browser.mjs";

const [siteDir] = process.argv.slice(2);
if (!siteDir) {
  console.error("usage: page-services.mjs SITE_DIR");
  process.exit(2);
}
const page = await openBrowser({ siteDir, tool: "page-services", outDir: process.env.KORRIMO_SMOKE_OUT });
const { evaluate, loadPage, pixelAt, runFor, tapScreen, shoot, fail, finish, waitFor, sleep } = page;

const audio = () => evaluate("korrimo.audio()");
const ads = () => evaluate("korrimo.ads()");
const key = (code) => evaluate(`window.dispatchEvent(new KeyboardEvent("keydown", { code: "${code}" }))`);
const board = () => evaluate(`localStorage.getItem("MapData")`);
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const near = (rgb, h, tolerance = 8) => hex(h).every((v, i) => Math.abs(v - rgb[i]) <= tolerance);
const COLUMN_2 = [540, 900];

await loadPage("first load");
const before = await audio();
if (before.state !== "none") await fail(`an audio context before any gesture: ${before.state}`);
const clips = ["Click", "Full", "GetCoin", "Hammer", "Hand", "Music", "OnMerge", "Shoot", "redCreate", "redOpen"];
await waitFor("the clips were not rendered in the page", 10000,
  async () => JSON.stringify((await audio()).clips) === JSON.stringify(clips.slice().sort()));
console.log(`page-services: the longest clip took ${(await audio()).renderMs.toFixed(1)} ms to render in the page`);
const waiting = (await audio()).loops;
if (!waiting.some((l) => l.name === "Music" && l.waiting)) await fail(`no music waiting: ${JSON.stringify(waiting)}`);

await runFor(3); // the board is up
// An event that gives the page no leave to play (a script's, as a touch's press on a phone):
// the context it makes waits, and so does the music; the shot's effect meanwhile is dropped.
await evaluate(`window.dispatchEvent(new PointerEvent("pointerdown"))`);
const held = await audio();
if (held.state !== "suspended" || !held.loops.some((l) => l.name === "Music" && l.waiting))
  await fail(`before the first touch: ${JSON.stringify(held)}`);
await key("Digit3"); // the first shot; it opens the free envelope
await waitFor("the key's shot was not stored", 10000, async () => (await board()) !== null);
const touched = Date.now();
await tapScreen([540, 1800]); // the first touch, above the board
const playing = await waitFor("no sound after the first touch", 5000, async () => {
  const a = await audio();
  return a.state === "running" && a.played.Music > 0 && a.peak > 0.01 && a;
});
// From its start: the music has played no longer than since the touch, not since it was
// asked for (at start, seconds before).
const began = playing.loops.find((l) => l.name === "Music");
if (!began || began.at > (Date.now() - touched) / 1000 + 0.1) await fail(`the music did not begin from its start: ${JSON.stringify(playing.loops)}`);
if (playing.played.Shoot) await fail(`the shot's effect from before the first touch played late: ${JSON.stringify(playing.played)}`);
const music = playing.loops.find((l) => l.name === "Music");
if (!music || music.waiting || Math.abs(music.gain - 0.5) > 1e-6)
  await fail(`the music loop is not at the stored music volume 0.5: ${JSON.stringify(playing.loops)}`);

// The stand-in fills the banner a moment after the ad manager starts.
await waitFor("no banner strip", 10000, async () => ((await ads()) & 4) !== 0);
await runFor(0.2);
const strip = await pixelAt([540, 20]);
if (!near(strip, "#2b2f3a", 12)) await fail(`the banner strip is ${strip}, expected about #2b2f3a`);
await shoot("services-banner");

// The first shot opened the red envelope; declining it (Esc, once its give-up button has
// appeared) shows the interstitial's card.
await waitFor("declining the envelope showed no card", 10000, async () => {
  await key("Escape");
  await sleep(250);
  return ((await ads()) & 3) === 1;
});
await runFor(0.2);
const face = await pixelAt([150, 350]);
if (!near(face, "#fff4e0")) await fail(`the card's face is ${face}, expected #fff4e0`);
await shoot("services-card");
const stored = await board();
await key("Escape"); // refused while the countdown runs
await key("Digit4"); // the game under the card takes no shot
await tapScreen([890, 1530]);
await sleep(1500);
if (((await ads()) & 3) !== 1) await fail("the card closed or became closable before its countdown ran out");
if ((await board()) !== stored) await fail("the game moved under the full-screen card");
await waitFor("the card's countdown did not run out", 10000, async () => ((await ads()) & 3) === 2);
await runFor(0.2);
await tapScreen([890, 1530]);
await waitFor("the close button did not close the card", 3000, async () => ((await ads()) & 3) === 0);
// With sound going, a shot plays its effect.
await runFor(0.5);
await tapScreen(COLUMN_2);
await waitFor("a shot after the first touch played no effect", 5000, async () => (await audio()).played.Shoot > 0);

// The stored music switch mutes the loop after a reload.
await evaluate(`localStorage.setItem("Music", "i:0")`);
await loadPage("reload with the music off");
await runFor(1);
await tapScreen([540, 1800]);
const muted = await waitFor("no audio context after the touch", 5000, async () => {
  const a = await audio();
  return a.state === "running" && a.loops.some((l) => l.name === "Music") && a;
});
if (!muted.loops.every((l) => l.name !== "Music" || l.gain === 0))
  await fail(`the music plays although switched off: ${JSON.stringify(muted.loops)}`);
console.log("page-services: OK (clips rendered in the page, sound from the first touch, banner, card, mute)");
finish();
