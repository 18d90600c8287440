// A song whose file name is not UTF-8 (the Latin-1 byte E9), dragged from another window onto the real
// program: it is split, its card shows a readable name, its stems play from the asset server, and
// "Save all…" writes into a folder whose name is not UTF-8 either, every name with its exact bytes.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, renameSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { buildDir, freePort, makeHome, run, startProgram, waitFor } from "./harness.js";
import { makeSong, stemsModel, writeDialogAnswers } from "./fixtures.js";
import { clickButton, textOf, textsOf, waitForChip, waitForText } from "./page.js";

const dragSource = path.join(buildDir, "tests", "framework", "framework_drag_source");
const STEMS = ["drums", "bass", "other", "vocals", "instrumental"];
const E9 = "\u{10FEE9}"; // the byte E9 as the page carries it

// `text` as file-name bytes, with "é" written as the single byte E9.
function latin1Name(text) {
  const parts = text.split("é").map((part) => Buffer.from(part));
  return Buffer.concat(parts.flatMap((part, i) => (i === 0 ? [part] : [Buffer.from([0xe9]), part])));
}

// A window at (1300, 100) that offers the file `prefix` + byte E9 + `suffix` for dragging: arguments
// from here are UTF-8, so the shell puts in the byte.
async function startDragSource(env, prefix, suffix) {
  const source = spawn("bash", ["-c", `exec "$0" 1300 100 "$1"$'\\xe9'"$2"`, dragSource, prefix, suffix],
    { env, stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  source.stdout.on("data", (chunk) => (output += chunk));
  await waitFor("the drag source window", () => output.includes("READY"), 30000);
  return source;
}

// Drags from the source window onto the program's window with the mouse, as a user does.
function dragOntoTheWindow(env) {
  const dragged = run("xdotool", ["mousemove", "--sync", "1400", "200", "mousedown", "1", "sleep", "0.2",
    "mousemove", "--sync", "1390", "210", "sleep", "0.2", "mousemove", "--sync", "1000", "300", "sleep", "0.2",
    "mousemove", "--sync", "600", "300", "sleep", "0.3", "mousemove", "--sync", "610", "310", "sleep", "0.3",
    "mouseup", "1"], env);
  assert.equal(dragged.status, 0, dragged.stderr);
}

test("a dropped song whose name is not UTF-8 is split, played and saved under its own bytes", async () => {
  const home = makeHome();
  const song = Buffer.concat([Buffer.from(`${home.root}/`), latin1Name("café.wav")]);
  renameSync(makeSong(path.join(home.root, "made.wav"), { seconds: 6 }), song);
  const exportDir = Buffer.concat([Buffer.from(`${home.root}/`), latin1Name("Stéms")]);
  mkdirSync(exportDir);
  const dialogs = writeDialogAnswers(home, [`${home.root}/St${E9}ms`]);
  const program = await startProgram(home, {
    REZAZ_MODEL: stemsModel,
    REZAZ_AUTOMATION_DIALOGS: dialogs,
    ROVORODUV_API_BASE: `http://127.0.0.1:${await freePort()}`,
  });
  const { browser, env } = program;
  let source;
  try {
    await waitForChip(browser, "Ready");
    source = await startDragSource(env, `${home.root}/caf`, ".wav");
    dragOntoTheWindow(env);

    const status = await waitForText(browser, ".job-status", /^(done|failed|cancelled)$/, 120000);
    assert.equal(status, "done", `the job ended ${status}: ${await textOf(browser, ".job-error")}`);
    assert.deepEqual(await textsOf(browser, ".job-name"), ["caf\uFFFD.wav"]);
    const title = await browser.execute(() => document.querySelector(".job-name").title);
    assert.equal(title, `${home.root}/caf\uFFFD.wav`);

    // Every player loads its stem from the asset URL of the result's path.
    const loaded = await browser.execute(() => Promise.all([...document.querySelectorAll(".stem-row audio")].map(
      (audio) => new Promise((resolve) => {
        audio.addEventListener("loadedmetadata", () => resolve(audio.duration), { once: true });
        audio.addEventListener("error", () => resolve(`error ${audio.error?.code}`), { once: true });
        audio.preload = "metadata";
        audio.load();
      }))));
    assert.equal(loaded.length, STEMS.length);
    for (const duration of loaded) assert.ok(Math.abs(duration - 6) < 0.05, `a stem did not load: ${loaded}`);

    await clickButton(browser, "Save all…", ".job");
    const notice = await waitForText(browser, ".notice-text", /^Saved /);
    assert.equal(notice, `Saved 5 files to ${home.root}/St\uFFFDms`);
    const written = readdirSync(exportDir, { encoding: "buffer" }).map((name) => name.toString("hex")).sort();
    assert.deepEqual(written, STEMS.map((stem) => latin1Name(`café - ${stem}.wav`).toString("hex")).sort());
    const output = path.join(home.data, "com.rovoroduv.rezaz", "output", "job-1");
    for (const stem of STEMS) {
      const copy = readFileSync(Buffer.concat([exportDir, Buffer.from("/"), latin1Name(`café - ${stem}.wav`)]));
      assert.ok(copy.equals(readFileSync(path.join(output, `${stem}.wav`))), `${stem} was not copied whole`);
    }
  } finally {
    source?.kill("SIGKILL");
    await program.close();
  }
});
