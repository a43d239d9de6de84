// A korrimo-server for the page on loopback: SQLite in a folder of its own, a free port (0,
// then its "listening on" line), the cipher of config/settings.json, and the page's origin
// allowed to call it from its scripts; `extra` adds settings of its own (remote settings, ad
// creatives). Every wait is bounded.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export async function startBackend({ serverBin, settingsFile, dir, origin, fail, extra = {} }) {
  const game = JSON.parse(readFileSync(settingsFile, "utf8"));
  const settings = join(dir, "server-settings.json");
  writeFileSync(settings, JSON.stringify({
    cipher: game.cipher,
    session: { secret: randomBytes(24).toString("hex") },
    cors: { origin },
    limits: { threads: 2 },
    ...extra,
  }));
  const accessLog = join(dir, "access.log");
  const child = spawn(serverBin, ["--listen", "127.0.0.1:0", "--db", "sqlite:" + join(dir, "server.db"),
    "--settings", settings, "--access-log", accessLog], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "", err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  child.on("error", (e) => fail(`cannot start ${serverBin}: ${e.message}`));
  const until = Date.now() + 20000;
  let address = null;
  while (!(address = (out.match(/listening on (127\.0\.0\.1:\d+)/) || [])[1])) {
    if (child.exitCode !== null) return fail(`korrimo-server exited (${child.exitCode}): ${err.trim()}`);
    if (Date.now() > until) return fail("korrimo-server printed no listening line (waited 20 s)");
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    url: "http://" + address,
    accessLog: () => { try { return readFileSync(accessLog, "utf8"); } catch { return ""; } },
    stop: () => { if (child.exitCode === null) child.kill("SIGTERM"); },
  };
}
