// Headless Chromium driven through the DevTools protocol (node 20 with
// --experimental-websocket, no npm package), with the built page served on loopback.
// Every wait is bounded; any failure ends the process with status 1 and one line, after a
// picture of the page when a picture folder is set.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Opens the page's browser: `tool` names the lines it prints, `outDir` (optional) keeps pictures.
export async function openBrowser({ siteDir, tool, outDir }) {
  const children = [];
  const cleanUps = []; // what a test started beside the browser, stopped with it
  const profile = mkdtempSync(join(tmpdir(), "korrimo-chromium-"));
  let shoot = null; // a picture of the page, once the protocol is up
  function cleanUp() {
    for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
    for (const f of cleanUps) try { f(); } catch {}
    // Chromium may still be writing its profile while it goes.
    try { rmSync(profile, { recursive: true, force: true, maxRetries: 5 }); } catch {}
  }
  let failing = false;
  async function fail(message) {
    if (failing || finished) return;
    failing = true;
    console.error(tool + ": FAILED: " + message);
    if (shoot) await Promise.race([shoot("failure"), sleep(3000)]).catch(() => {});
    cleanUp();
    process.exit(1);
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function waitFor(what, ms, probe) {
    const until = Date.now() + ms;
    for (;;) {
      const value = await probe();
      if (value) return value;
      if (Date.now() > until) return fail(`${what} (waited ${ms / 1000} s)`);
      await sleep(50);
    }
  }

  // 1. The site on loopback.
  const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", siteDir],
    { stdio: ["ignore", "pipe", "pipe"] });
  children.push(server);
  server.on("error", (e) => fail(`cannot start the page server (python3): ${e.message}`));
  let serverOut = "";
  server.stdout.on("data", (d) => (serverOut += d));
  const port = await waitFor("the page server did not start", 10000,
    async () => (serverOut.match(/port (\d+)/) || [])[1]);
  const pageUrl = `http://127.0.0.1:${port}/index.html`;

  // 2. Chromium, its DevTools endpoint on loopback.
  let finished = false;
  const chromium = spawn("chromium", ["--headless=new", "--no-sandbox", "--disable-gpu-sandbox",
    "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--remote-debugging-address=127.0.0.1",
    "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--no-first-run", "--window-size=540,960",
    "about:blank"], { stdio: ["ignore", "ignore", "pipe"] });
  children.push(chromium);
  let chromiumErr = "";
  chromium.stderr.on("data", (d) => (chromiumErr += d));
  chromium.on("error", (e) => fail(`cannot start chromium (Debian package chromium): ${e.message}`));
  chromium.on("exit", (code) => {
    if (!finished) return fail(`chromium exited (${code}): ${chromiumErr.split("\n").slice(-5).join(" | ")}`);
  });
  const portFile = join(profile, "DevToolsActivePort");
  const devPort = await waitFor("chromium did not open its DevTools port", 20000,
    async () => existsSync(portFile) && readFileSync(portFile, "utf8").split("\n")[0]);
  const targets = await waitFor("chromium lists no page", 10000, async () => {
    try {
      const list = await (await fetch(`http://127.0.0.1:${devPort}/json/list`)).json();
      return list.find((t) => t.type === "page");
    } catch { return null; }
  });

  // 3. The protocol, on the first tab and on any other a test opens.
  async function connect(webSocketUrl) {
    const ws = new WebSocket(webSocketUrl);
    await new Promise((ok, bad) => { ws.onopen = ok; ws.onerror = () => bad(new Error("no DevTools socket")); })
      .catch((e) => fail(e.message));
    let nextId = 1;
    const pending = new Map();
    const consoleLines = [];
    const listeners = new Map(); // protocol event name: handlers
    ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.id && pending.has(msg.id)) {
        pending.get(msg.id)(msg);
        pending.delete(msg.id);
      } else if (msg.method === "Runtime.consoleAPICalled") {
        consoleLines.push(msg.params.type + ": " + msg.params.args.map((a) => a.value ?? a.description).join(" "));
      } else if (msg.method === "Runtime.exceptionThrown") {
        consoleLines.push("exception: " + msg.params.exceptionDetails.exception?.description);
      }
      for (const f of listeners.get(msg.method) || []) f(msg.params);
    };
    // Each call waits `ms` for its answer (a loaded machine may need more than the default);
    // `quiet`: an error answer is no failure (a paused request the navigation already dropped).
    function send(method, params = {}, ms = 10000, quiet = false) {
      const id = nextId++;
      ws.send(JSON.stringify({ id, method, params }));
      let timer;
      return Promise.race([
        new Promise((ok) => pending.set(id, ok)),
        new Promise((ok) => (timer = setTimeout(ok, ms))).then(() =>
          fail(`no answer to ${method}${params.expression ? ": " + params.expression.slice(0, 80) : ""}`)),
      ]).then((msg) => {
        clearTimeout(timer);
        if (msg.error) return quiet ? null : fail(`${method}: ${msg.error.message}`);
        return msg.result;
      });
    }
    async function evaluate(expression, ms) {
      const r = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true }, ms);
      if (r.exceptionDetails) return fail(`page script failed: ${r.exceptionDetails.exception?.description}`);
      return r.result.value;
    }
    const on = (method, f) => listeners.set(method, (listeners.get(method) || []).concat([f]));
    await send("Runtime.enable");
    await send("Page.enable");
    return { send, evaluate, on, consoleLines, close: () => ws.close() };
  }
  const first = await connect(targets.webSocketDebuggerUrl);
  const { send, evaluate, on, consoleLines } = first;
  // Another tab of the same browser (so of the same storage), at `url`, with its own protocol.
  // In a window of its own, so that both tabs stay visible and run their frames; or, with
  // `existing`, a tab the page opened itself.
  async function openTab(url, existing) {
    const targetId = existing || (await send("Target.createTarget", { url, newWindow: true })).targetId;
    const list = await (await fetch(`http://127.0.0.1:${devPort}/json/list`)).json();
    const target = list.find((t) => t.id === targetId);
    if (!target) return fail(`the new tab ${targetId} is not listed`);
    const tab = await connect(target.webSocketDebuggerUrl);
    await tab.send("Emulation.setDeviceMetricsOverride", { width: 540, height: 960, deviceScaleFactor: 1, mobile: false });
    return tab;
  }
  // Stops the page's server: whatever the browser asks for from then on goes unanswered.
  function stopServer() {
    server.kill("SIGKILL");
  }
  const pageState = () => evaluate("window.korrimo && {ready: korrimo.ready, failed: korrimo.failed, " +
    "first: korrimo.firstFrameMs, frames: korrimo.frames}");
  async function loadPage(what, url = pageUrl) {
    await send("Page.navigate", { url });
    return waitFor(`${what}: no frame drawn; console: ${consoleLines.slice(-5).join(" | ")}`, 20000, async () => {
      const s = await pageState();
      if (s && s.failed) return fail(`${what}: ${s.failed}; console: ${consoleLines.slice(-5).join(" | ")}`);
      return s && s.first !== null && s;
    });
  }
  // A canvas pixel at a point of the 1080 x 1920 screen (origin bottom left).
  async function pixelAt([x, y]) {
    return evaluate(`(() => { const c = document.getElementById("game");
      const gl = c.getContext("webgl2") || c.getContext("webgl"); const p = new Uint8Array(4);
      gl.readPixels(Math.floor(${x} * c.width / 1080), Math.floor(${y} * c.height / 1920), 1, 1, gl.RGBA,
        gl.UNSIGNED_BYTE, p); return Array.from(p); })()`);
  }
  // Runs the page for `seconds` of game time at the least: frames advance by wall time.
  async function runFor(seconds) {
    const start = (await pageState()).frames;
    await waitFor("the frame loop stopped", 20000 + seconds * 1000, async () => {
      const s = await pageState();
      if (s.failed) return fail(`the game stopped: ${s.failed}; console: ${consoleLines.slice(-5).join(" | ")}`);
      return s.frames - start >= Math.ceil(seconds * 60) || null;
    });
  }
  async function tapScreen([x, y]) {
    const r = await evaluate(`(() => { const b = document.getElementById("game").getBoundingClientRect();
      return [b.left, b.top, b.width, b.height]; })()`);
    const cx = r[0] + (x * r[2]) / 1080, cy = r[1] + ((1920 - y) * r[3]) / 1920;
    for (const type of ["mousePressed", "mouseReleased"])
      await send("Input.dispatchMouseEvent", { type, x: cx, y: cy, button: "left", buttons: type === "mousePressed" ? 1 : 0, clickCount: 1 });
  }
  shoot = async (name) => {
    if (!outDir) return;
    const r = await send("Page.captureScreenshot", { format: "png" });
    writeFileSync(join(outDir, name + ".png"), Buffer.from(r.data, "base64"));
    console.log(`${tool}: picture ${join(outDir, name + ".png")}`);
  };
  await send("Emulation.setDeviceMetricsOverride", { width: 540, height: 960, deviceScaleFactor: 1, mobile: false });

  function finish() {
    finished = true;
    cleanUp();
  }
  const atCleanUp = (f) => cleanUps.push(f);
  return { send, evaluate, pageState, loadPage, pixelAt, runFor, tapScreen, shoot, fail, finish, consoleLines, sleep,
    waitFor, pageUrl, atCleanUp, on, openTab, stopServer, siteUrl: `http://127.0.0.1:${port}/` };
  }
