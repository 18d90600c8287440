// What the end-to-end tests need around the real program: a private X display, WebKitWebDriver on a
// free port with the program's environment, private known folders, and a look at the program's
// processes through /proc.
import { spawn, spawnSync } from "node:child_process";
import { remote } from "webdriverio";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const buildDir = process.env.REZAZ_BUILD_DIR || path.join(repoRoot, "build");
export const programPath = path.join(buildDir, "rezaz");
export const fixtureModels = path.join(buildDir, "fixtures", "models");
export const title = "Rovoroduv Rezaz";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, check, timeout = 60000, every = 50) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// The X display that the run script started for these tests.
export function testDisplay() {
  const display = process.env.REZAZ_E2E_DISPLAY;
  if (!display) throw new Error("REZAZ_E2E_DISPLAY is not set: start the tests with tests/e2e/run");
  return display;
}

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Private known folders, so that every run starts without settings, models or results.
export function makeHome() {
  const root = mkdtempSync(path.join(os.tmpdir(), "rezaz-e2e-"));
  const folders = {};
  for (const name of ["config", "data", "cache", "runtime"]) {
    folders[name] = path.join(root, name);
    mkdirSync(folders[name], { recursive: true, mode: 0o700 });
  }
  return {
    root,
    ...folders,
    env: {
      XDG_CONFIG_HOME: folders.config,
      XDG_DATA_HOME: folders.data,
      XDG_CACHE_HOME: folders.cache,
      XDG_RUNTIME_DIR: folders.runtime,
    },
    // The program's web processes may still write their caches for a moment after it ended: wait
    // until no process works with these folders any more.
    remove: async () => {
      await waitFor("the program's helpers to end", () => processesWithin(root).length === 0, 20000).catch(() => {});
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The environment of the program: this process's, with the display, the folders and `extra`.
export function programEnvironment(display, home, extra = {}) {
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: "1", ...home.env, ...extra };
  for (const [name, value] of Object.entries(env)) if (value === undefined) delete env[name];
  return env;
}

// WebKitWebDriver with the program's environment (the program it starts inherits it).
export async function startDriver(env) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: "ignore" });
  await waitFor("WebKitWebDriver", async () => {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      return answer.ok;
    } catch {
      return false;
    }
  }, 20000);
  return { port, stop: () => driver.kill("SIGKILL") };
}

export function sessionOptions(port, args = ["--automation"], program = programPath) {
  return {
    hostname: "127.0.0.1",
    port,
    logLevel: "warn",
    connectionRetryCount: 0,
    capabilities: {
      "webkitgtk:browserOptions": { binary: program, args },
      "wdio:enforceWebDriverClassic": true,
    },
  };
}

function environmentOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  } catch {
    return [];
  }
}

export function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// Running processes (other than this one) whose environment names a path below `root`.
export function processesWithin(root) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid || !isRunning(entry)) continue;
    if (environmentOf(entry).some((variable) => variable.includes(root))) pids.push(Number(entry));
  }
  return pids;
}

// The running processes of the program (build/rezaz or `programFile`) that use this home's config folder.
export function programPids(home, programFile = programPath) {
  const program = realpathSync(programFile);
  const mark = `XDG_CONFIG_HOME=${home.config}`;
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let exe;
    try {
      exe = readlinkSync(`/proc/${entry}/exe`);
    } catch {
      continue;
    }
    if (exe === program && isRunning(entry) && environmentOf(entry).includes(mark)) pids.push(Number(entry));
  }
  return pids;
}

export function run(command, args, env) {
  return spawnSync(command, args, { env, encoding: "utf8", timeout: 60000 });
}

// The ids of the windows titled like the program on the display.
export function programWindows(env) {
  const found = run("xdotool", ["search", "--name", `^${title}$`], env);
  return found.stdout.split("\n").filter((line) => line.trim() !== "");
}

// The program started by WebKitWebDriver on the test display with this home and `extra` in its
// environment, its page loaded. `close()` ends the session, the driver and any process left, and
// removes the home.
export async function startProgram(home, extra = {}, { program = programPath } = {}) {
  const env = programEnvironment(testDisplay(), home, extra);
  const driver = await startDriver(env);
  let browser;
  const close = async () => {
    await browser?.deleteSession().catch(() => {});
    driver.stop();
    for (const pid of programPids(home, program)) process.kill(pid, "SIGKILL");
    await home.remove();
  };
  try {
    browser = await remote(sessionOptions(driver.port, ["--automation"], program));
    await browser.waitUntil(async () => (await browser.execute(() => document.readyState)) === "complete", {
      timeout: 60000,
      timeoutMsg: "the page did not load",
    });
  } catch (error) {
    await close();
    throw error;
  }
  return { env, driver, browser, program, close };
}
