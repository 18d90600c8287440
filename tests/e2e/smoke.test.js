// End-to-end smoke test of the real program: WebKitWebDriver drives the real window on a private X
// display, with the generated demonstration model, a generated song and scripted dialog answers.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { before, test } from "node:test";

import {
  isRunning, makeHome, programEnvironment, programPath, programPids, programWindows, run, sleep, startProgram,
  testDisplay, title, waitFor, freePort,
} from "./harness.js";
import { demoModel, makeSong, writeDialogAnswers } from "./fixtures.js";

const EXIT_GRACE_MS = 400;

const display = { display: testDisplay() };
before(() => assert.ok(existsSync(programPath), `${programPath} is not built`));

// Posts a command to the bridge as the page does and gives back {reply} (the answer's JSON text) or
// {error}. Only commands that succeed are posted here: WebKit's automation reports a rejected post
// made from a driver's script as a failure of every later script (rejections are tested in the
// framework's window tests, without a driver).
async function postCommand(browser, cmd, args = {}) {
  const key = await browser.execute((cmd, args) => {
    window.__answers ??= {};
    const key = `${cmd}-${Math.random()}`;
    setTimeout(() => {
      window.webkit.messageHandlers.ipc.postMessage({ cmd, args }).then(
        (reply) => (window.__answers[key] = { reply }),
        (error) => (window.__answers[key] = { error: String(error?.message ?? error) }),
      );
    }, 0);
    return key;
  }, cmd, args);
  return browser.waitUntil(() => browser.execute((key) => window.__answers[key], key), {
    timeout: 30000,
    timeoutMsg: `no answer to ${cmd}`,
  });
}

// Records every event the native side hands to the page from now on in window.__seen, then waits
// until the engine is ready.
async function recordEventsUntilReady(browser) {
  await browser.execute(() => {
    window.__seen = [];
    const deliver = window.__rezazEmit;
    window.__rezazEmit = (name, payload) => {
      window.__seen.push({ name, payload });
      return deliver?.(name, payload);
    };
  });
  await browser.waitUntil(async () => JSON.parse((await postCommand(browser, "get_status")).reply).state === "ready",
    { timeout: 60000, timeoutMsg: "the engine did not get ready with the demonstration model" });
}

async function waitForExit(pid, timeout = 20000) {
  await waitFor(`process ${pid} to end`, () => !isRunning(pid), timeout, 10);
}

test("the page loads, answers through the bridge, separates a song, and the window closes cleanly", async () => {
  const home = makeHome();
  const song = makeSong(path.join(home.root, "e2e song é.wav"));
  const dialogs = writeDialogAnswers(home, [[song]]);
  const unreachableApi = `http://127.0.0.1:${await freePort()}`;
  const program = await startProgram(home, {
    REZAZ_MODEL: existsSync(demoModel) ? demoModel : undefined,
    REZAZ_AUTOMATION_DIALOGS: dialogs,
    ROVORODUV_API_BASE: unreachableApi,
  });
  const { browser } = program;
  try {
    assert.equal(await browser.getTitle(), title);
    assert.ok(await browser.$("#app").isExisting());

    const status = await postCommand(browser, "get_status");
    assert.ok(status.reply, JSON.stringify(status));
    assert.deepEqual(Object.keys(JSON.parse(status.reply)), ["state", "message"]);
    assert.ok(["loading", "ready", "working", "error"].includes(JSON.parse(status.reply).state));

    await recordEventsUntilReady(browser);

    const dropzone = await browser.$(".dropzone");
    let jobId;
    if (await dropzone.isExisting()) {
      // The page's own road: a real click, the (scripted) open dialog, "split_files".
      await dropzone.click();
    } else {
      const queued = await postCommand(browser, "split_files", { paths: [song] });
      jobId = JSON.parse(queued.reply)[0].id;
    }
    const result = await browser.waitUntil(async () => {
      const seen = await browser.execute(() => window.__seen);
      return seen.find((event) => event.name === "rezaz:result" && (jobId === undefined || event.payload.id === jobId));
    }, { timeout: 120000, timeoutMsg: "no rezaz:result reached the page" });
    assert.equal(result.payload.ok, true, JSON.stringify(result.payload));
    const names = result.payload.rezaz.map((stem) => stem.name);
    assert.deepEqual(names, ["drums", "bass", "other", "vocals", "instrumental"]);
    assert.equal(JSON.parse(readFileSync(dialogs, "utf8")).length, jobId === undefined ? 0 : 1);

    // A result file plays through the asset server, as the page's players load it.
    const playable = await browser.executeAsync((file, done) => {
      const base = window.__rezazConfig.assetBase;
      const audio = new Audio(`${base}/${file.split("/").filter(Boolean).map(encodeURIComponent).join("/")}`);
      audio.addEventListener("loadedmetadata", () => done({ duration: audio.duration }), { once: true });
      audio.addEventListener("error", () => done({ error: audio.error?.code }), { once: true });
    }, result.payload.rezaz[0].path);
    assert.ok(Math.abs(playable.duration - 3) < 0.05, JSON.stringify(playable));

    const shot = path.join(home.root, "window.png");
    writeFileSync(shot, Buffer.from(await browser.takeScreenshot(), "base64"));
    const measured = run("identify", ["-format", "%w %h %k", shot]);
    const [width, height, colours] = measured.stdout.trim().split(" ").map(Number);
    assert.equal(width, 1020);
    assert.equal(height, 720);
    assert.ok(colours > 16, `the screenshot has only ${colours} colours: not the page`);

    // Closing the window ends the process after the telemetry shutdown and the exit grace.
    const [pid] = programPids(home);
    assert.ok(pid, "the program's process was not found");
    const closing = Date.now();
    await browser.closeWindow().catch(() => {});
    await waitForExit(pid);
    assert.ok(Date.now() - closing >= EXIT_GRACE_MS, `ended ${Date.now() - closing} ms after the close`);
    const queue = path.join(home.config, "com.rovoroduv.rezaz", "telemetry-queue.jsonl");
    assert.ok(existsSync(queue), "the telemetry thread kept nothing at exit");
    assert.match(readFileSync(queue, "utf8"), /"app_close"/);
  } finally {
    await program.close();
  }
});

test("closing the window while a job runs ends the process without its result or a job folder", async () => {
  const home = makeHome();
  const song = makeSong(path.join(home.root, "long song.wav"), { seconds: 240 });
  const program = await startProgram(home, {
    REZAZ_MODEL: demoModel,
    ROVORODUV_API_BASE: `http://127.0.0.1:${await freePort()}`,
  });
  const { browser } = program;
  try {
    await recordEventsUntilReady(browser);
    const queued = await postCommand(browser, "split_files", { paths: [song] });
    const jobId = JSON.parse(queued.reply)[0].id;
    // The separation is under way: a progress event has come, and runs are left.
    const seen = await browser.waitUntil(async () => {
      const events = await browser.execute(() => window.__seen);
      return events.some((e) => e.name === "rezaz:progress" && e.payload.done < e.payload.total) && events;
    }, { timeout: 60000, timeoutMsg: "the job showed no progress" });
    assert.ok(!seen.some((e) => e.name === "rezaz:result"), "the job ended before the window was closed");

    const [pid] = programPids(home);
    assert.ok(pid, "the program's process was not found");
    await browser.closeWindow().catch(() => {});
    await waitForExit(pid);
    const output = path.join(home.data, "com.rovoroduv.rezaz", "output");
    assert.ok(!existsSync(path.join(output, `job-${jobId}`)), "the abandoned job left its folder");
    // The job never got as far as its "separate_run": what telemetry kept at exit has only the session.
    const queue = readFileSync(path.join(home.config, "com.rovoroduv.rezaz", "telemetry-queue.jsonl"), "utf8");
    assert.match(queue, /"app_close"/);
    assert.doesNotMatch(queue, /"separate_run"/);
  } finally {
    await program.close();
  }
});

test("restart_app ends the instance and starts the same program again", async () => {
  const home = makeHome();
  const program = await startProgram(home);
  const { env, browser } = program;
  try {
    const [first] = programPids(home);
    assert.ok(first);
    await browser.execute(() => {
      window.webkit.messageHandlers.ipc.postMessage({ cmd: "restart_app", args: {} });
    }).catch(() => {});
    await waitForExit(first);
    const [second] = await waitFor("the restarted instance", () => {
      const pids = programPids(home).filter((pid) => pid !== first);
      return pids.length ? pids : null;
    });
    const args = readFileSync(`/proc/${second}/cmdline`, "utf8").split("\0").filter(Boolean).slice(1);
    assert.deepEqual(args, ["--automation"]);
    await waitFor("the restarted window", () => programWindows(env).length === 1);
    process.kill(second, "SIGTERM");
    await waitForExit(second);
  } finally {
    await program.close();
  }
});

test("a second start hands over, ends with status 0 and leaves one window", async () => {
  const home = makeHome();
  const env = programEnvironment(display.display, home);
  const first = spawn(programPath, [], { env, stdio: "ignore" });
  try {
    await waitFor("the first window", () => programWindows(env).length === 1);
    const started = Date.now();
    const second = spawn(programPath, [path.join(home.root, "song.mp3")], { env, stdio: "ignore" });
    const status = await new Promise((resolve) => second.on("exit", (code) => resolve(code)));
    assert.equal(status, 0);
    console.log(`second start ended after ${Date.now() - started} ms`);
    await sleep(500);
    assert.equal(programWindows(env).length, 1);
    assert.deepEqual(programPids(home), [first.pid]);
  } finally {
    first.kill("SIGKILL");
    await home.remove();
  }
});
