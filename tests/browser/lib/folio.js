// Starts the real Folio program for a browser test, in a private temporary home, and launches
// Debian's Chromium through playwright-core.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A fresh browser with a temporary profile of its own.
export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

function binary() {
  const path = process.env.FOLIO_BINARY;
  if (!path) {
    throw new Error("FOLIO_BINARY must name the folio program (ctest sets it)");
  }
  return path;
}

// A temporary folder holding the program's home, its XDG folders, a project folder and a fake
// zenity that answers with that project folder.
export function makeSandbox() {
  const root = mkdtempSync(join(tmpdir(), "folio-browser-"));
  const dirs = {
    root,
    home: join(root, "home"),
    runtime: join(root, "runtime"),
    cache: join(root, "cache"),
    config: join(root, "config"),
    bin: join(root, "bin"),
    project: join(root, "Az én projektem"),
  };
  for (const dir of Object.values(dirs)) {
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  const zenity = join(dirs.bin, "zenity");
  writeFileSync(zenity, `#!/bin/sh\nprintf '%s\\n' '${dirs.project}'\n`);
  chmodSync(zenity, 0o755);
  return { ...dirs, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Starts folio, with `env` added to its environment, and resolves once it has printed its port.
// The result's `exited` promise resolves with { code, signal, at } when the program ends;
// `output()` is all it printed.
export async function startFolio(sandbox, env = {}) {
  const token = randomBytes(16).toString("hex");
  const child = spawn(binary(), [], {
    cwd: sandbox.root,
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      HOME: sandbox.home,
      XDG_RUNTIME_DIR: sandbox.runtime,
      XDG_CACHE_HOME: sandbox.cache,
      XDG_CONFIG_HOME: sandbox.config,
      PATH: `${sandbox.bin}:${process.env.PATH}`,
      DISPLAY: ":99",
      FOLIO_TOKEN: token,
      FOLIO_NO_BROWSER: "1",
      ...env,
    },
  });
  let output = "";
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stdout.on("data", (text) => (output += text));
  child.stderr.on("data", (text) => (output += text));
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal, at: Date.now() })),
  );
  const failedToStart = new Promise((resolve) => child.on("error", resolve));

  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no port line; output:\n${output}`)), 20000);
    const look = () => {
      const match = /Using port: (\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    };
    child.stdout.on("data", look);
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`folio ended with ${code} before serving; output:\n${output}`));
    });
    failedToStart.then((error) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${binary()}: ${error.message}`));
    });
  });

  return {
    port,
    token,
    url: `http://127.0.0.1:${port}/index.html?token=${token}`,
    exited,
    output: () => output,
    running: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGKILL");
        await exited;
      }
    },
  };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
