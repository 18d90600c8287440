// The main road in the real program: two songs picked in the open dialog become two job cards that
// show their progress and end with their stems; a stem plays from the asset server; "Save all…"
// exports a track; the settings dialog saves its choices. Screenshots of the empty page, the finished
// jobs and the open settings dialog are checked against the style sheet's colours.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { freePort, makeHome, startProgram } from "./harness.js";
import { makeSong, stemsModel, writeDialogAnswers } from "./fixtures.js";
import { clickButton, textOf, textsOf, waitForChip, waitForText } from "./page.js";
import { THEME, assertFilled, assertShows, boxOf, checkScreenshot, composite } from "./screenshots.js";

const STEMS = ["drums", "bass", "other", "vocals", "instrumental"];
const STEM_LINES = [
  "\u{1F941} drums", "\u{1F3B8} bass", "\u{1F3B9} other", "\u{1F3A4} vocals", "\u{1F3BC} instrumental",
];

// Keeps every state the job cards pass through, as the page renders them.
function recordCards(browser) {
  return browser.execute(() => {
    window.__cardStates = [];
    const snapshot = () => {
      for (const card of document.querySelectorAll(".job")) {
        const bar = card.querySelector(".job-progress");
        const state = {
          name: card.querySelector(".job-name").textContent,
          status: card.querySelector(".job-status").textContent,
          bar: bar ? { value: bar.value, max: bar.max } : null,
        };
        const seen = window.__cardStates.filter((s) => s.name === state.name).at(-1);
        if (JSON.stringify(seen) !== JSON.stringify(state)) window.__cardStates.push(state);
      }
    };
    new MutationObserver(snapshot).observe(document.body, {
      subtree: true, childList: true, characterData: true, attributes: true,
    });
  });
}

function playerState(browser, index) {
  return browser.execute((index) => {
    const audio = document.querySelectorAll(".stem-row audio")[index];
    return { paused: audio.paused, time: audio.currentTime, src: audio.currentSrc, error: audio.error?.code ?? null };
  }, index);
}

// A real click on the play button at the left end of the player's controls.
async function clickPlay(browser, index) {
  const player = (await browser.$$(".stem-row audio"))[index];
  await player.scrollIntoView({ block: "center" });
  await player.click({ x: -Math.floor((await player.getSize("width")) / 2) + 24 });
}

async function waitForPlaying(browser, index) {
  let state;
  await browser.waitUntil(async () => {
    state = await playerState(browser, index);
    return !state.paused && state.time > 0.2;
  }, { timeout: 30000, interval: 50, timeoutMsg: `stem ${index} did not play: ${JSON.stringify(state)}` });
  return state;
}

function checkHeader(image, header, chip) {
  assertFilled(image, header, THEME.panel, "header background");
  assertShows(image, { ...chip, bottom: chip.top + 2 }, THEME.accent, "border of the ready chip", 8);
  assertShows(image, chip, THEME.accentBright, "text of the ready chip");
}

test("picked songs are separated, played, saved, and the settings are kept", async (t) => {
  const home = makeHome();
  const songs = [
    makeSong(path.join(home.root, "First song.wav"), { seconds: 12, frequency: 220 }),
    makeSong(path.join(home.root, "Zweites Lied é.mp3"), { seconds: 9, frequency: 330 }),
  ];
  const exportDir = path.join(home.root, "export");
  mkdirSync(exportDir);
  const dialogs = writeDialogAnswers(home, [songs, exportDir]);
  const program = await startProgram(home, {
    REZAZ_MODEL: stemsModel,
    REZAZ_AUTOMATION_DIALOGS: dialogs,
    ROVORODUV_API_BASE: `http://127.0.0.1:${await freePort()}`,
  });
  const { browser } = program;
  try {
    await t.test("the chip reads Ready on the empty page", async () => {
      assert.deepEqual(await waitForChip(browser, "Ready"), ["status-chip", "ok"]);
      assert.equal(await textOf(browser, ".dz-title"), "Drop a song anywhere");
      const header = await boxOf(browser, ".header", 2);
      const chip = await boxOf(browser, ".status-chip");
      const content = await boxOf(browser, ".content");
      const dropzone = await boxOf(browser, ".dropzone", 4);
      const sign = await boxOf(browser, ".dz-icon");
      const footer = await boxOf(browser, ".footer", 2);
      await checkScreenshot(browser, "empty", (image) => {
        assert.deepEqual([image.width, image.height], [1020, 720]);
        checkHeader(image, header, chip);
        assertFilled(image, { ...content, right: content.left + 14 }, THEME.bg, "page background");
        assertFilled(image, dropzone, THEME.panel, "drop zone");
        assertShows(image, sign, THEME.accentBright, "drop zone sign");
        assertFilled(image, footer, THEME.panel, "footer");
      });
    });

    await t.test("two picked songs become two cards that show progress and end with their stems", async () => {
      await recordCards(browser);
      await (await browser.$(".dropzone")).click();
      await browser.waitUntil(async () => (await textsOf(browser, ".job-status")).join() === "done,done", {
        timeout: 120000,
        interval: 100,
        timeoutMsg: "the two jobs did not finish",
      });
      assert.deepEqual(await textsOf(browser, ".job-name"), ["First song.wav", "Zweites Lied é.mp3"]);
      assert.equal(JSON.parse(readFileSync(dialogs, "utf8")).length, 1, "the open dialog took its answer");

      const states = await browser.execute(() => window.__cardStates);
      for (const name of ["First song.wav", "Zweites Lied é.mp3"]) {
        const mine = states.filter((state) => state.name === name);
        const working = mine.filter((state) => /^separating \d+%$/.test(state.status));
        assert.ok(working.length > 0, `${name} never showed its progress: ${JSON.stringify(mine)}`);
        for (const state of working) {
          assert.ok(state.bar, `${name} showed "${state.status}" without a progress bar`);
          const percent = state.bar.max > 0 ? Math.round((100 * state.bar.value) / state.bar.max) : 0;
          assert.equal(state.status, `separating ${percent}%`);
        }
        const percents = working.map((state) => Number(state.status.match(/\d+/)[0]));
        assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `${name}: progress went back`);
        assert.equal(mine.at(-1).status, "done");
      }
      assert.equal(states.find((s) => s.name === "Zweites Lied é.mp3").status, "queued", "second card starts queued");

      const rows = await browser.execute(() =>
        [...document.querySelectorAll(".job")].map((card) =>
          [...card.querySelectorAll(".stem-row")].map((row) => ({
            line: row.querySelector(".stem-name").textContent,
            src: row.querySelector("audio").getAttribute("src"),
            preload: row.querySelector("audio").getAttribute("preload"),
          }))));
      assert.equal(rows.length, 2);
      for (const [card, stems] of rows.entries()) {
        assert.deepEqual(stems.map((stem) => stem.line), STEM_LINES);
        for (const [i, stem] of stems.entries()) {
          assert.match(stem.src, new RegExp(`^http://127\\.0\\.0\\.1:\\d+/.+/job-${card + 1}/${STEMS[i]}\\.wav$`));
          assert.equal(stem.preload, "none");
        }
      }

      const header = await boxOf(browser, ".header", 2);
      const chip = await boxOf(browser, ".status-chip");
      const head = await boxOf(browser, ".job .job-head", 2);
      const stemName = await boxOf(browser, ".stem-row .stem-name");
      const status = await boxOf(browser, ".job-status.done");
      const saveAll = await boxOf(browser, ".job-head button.primary", 3);
      await checkScreenshot(browser, "jobs-done", (image) => {
        checkHeader(image, header, chip);
        assertFilled(image, head, THEME.panel, "job card");
        assertFilled(image, stemName, THEME.bg, "stem row");
        assertShows(image, status, THEME.accentBright, "status done");
        assertFilled(image, saveAll, THEME.accent, "Save all button");
      });
    });

    await t.test("a stem plays from its asset URL, and one player at a time", async () => {
      await clickPlay(browser, 0);
      const first = await waitForPlaying(browser, 0);
      assert.equal(first.error, null);
      assert.match(first.src, /\/job-1\/drums\.wav$/);

      await clickPlay(browser, 6);
      const second = await waitForPlaying(browser, 6);
      assert.match(second.src, /\/job-2\/bass\.wav$/);
      await browser.waitUntil(async () => (await playerState(browser, 0)).paused, {
        timeout: 10000,
        timeoutMsg: "the first player kept playing beside the second",
      });
      await browser.execute(() => document.querySelectorAll(".stem-row audio").forEach((audio) => audio.pause()));
    });

    await t.test("Save all… exports the track's stems into the chosen folder", async () => {
      await clickButton(browser, "Save all…", ".job");
      const notice = await waitForText(browser, ".notice-text", /^Saved /);
      assert.equal(notice, `Saved 5 files to ${exportDir}`);
      assert.deepEqual(readdirSync(exportDir).sort(), STEMS.map((stem) => `First song - ${stem}.wav`).sort());
      const output = path.join(home.data, "com.rovoroduv.rezaz", "output", "job-1");
      for (const stem of STEMS) {
        const exported = readFileSync(path.join(exportDir, `First song - ${stem}.wav`));
        assert.ok(exported.equals(readFileSync(path.join(output, `${stem}.wav`))), `${stem} was not copied whole`);
      }
      await clickButton(browser, "×", ".notice");
      assert.equal(await textOf(browser, ".notice"), undefined);
    });

    await t.test("the settings dialog saves the GPU and analytics choices into settings.json", async () => {
      await (await browser.$(".icon-btn")).click();
      await waitForText(browser, ".modal h2", "Settings");
      const modal = await boxOf(browser, ".modal", 16);
      const header = await boxOf(browser, ".header", 2);
      const save = await boxOf(browser, ".modal-actions button.primary", 3);
      await checkScreenshot(browser, "settings", (image) => {
        assertFilled(image, modal, THEME.panel, "dialog");
        const dimmed = composite("#0000008c", THEME.panel);
        assertFilled(image, { ...header, right: modal.left - 40 }, dimmed, "header behind the dialog");
        assertFilled(image, save, THEME.accent, "Save button");
      });

      const [gpu, analytics] = await browser.$$(".modal .check-row input");
      assert.equal(await gpu.isSelected(), true);
      assert.equal(await analytics.isSelected(), true);
      await gpu.click();
      await analytics.click();
      await clickButton(browser, "Save", ".modal-actions");
      await waitForText(browser, ".modal .note + .note", "Saved.");
      const file = path.join(home.config, "com.rovoroduv.rezaz", "settings.json");
      assert.equal(readFileSync(file, "utf8"), '{\n  "modelVariant": null,\n  "gpu": "off",\n  "analytics": false\n}');

      await clickButton(browser, "Close", ".modal-actions");
      assert.equal(await textOf(browser, ".modal"), undefined);
      await waitForChip(browser, "Ready");
      await waitForText(browser, ".engine-note", "CPU · local only");
    });
  } finally {
    await program.close();
  }
});
