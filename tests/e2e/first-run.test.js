// The first run in the real program: no model installed and "REZAZ_MODEL" unset. The setup card
// offers the download; against a model server that cannot be reached the download ends in the
// notice "Model download failed: …" and the setup card comes back.
import assert from "node:assert/strict";
import { test } from "node:test";

import { freePort, makeHome, startProgram } from "./harness.js";
import { clickButton, textOf, waitForChip, waitForText } from "./page.js";
import { THEME, assertFilled, assertShows, boxOf, checkScreenshot } from "./screenshots.js";

test("with no model the setup card shows, and a failed download ends in a notice", async () => {
  const home = makeHome();
  const program = await startProgram(home, {
    REZAZ_MODEL: undefined,
    ROVORODUV_API_BASE: `http://127.0.0.1:${await freePort()}`,
  });
  const { browser } = program;
  try {
    assert.deepEqual(await waitForChip(browser, "Engine error"), ["status-chip", "err"]);
    await waitForText(browser, ".first-run h2", "One-time setup");
    assert.match(await textOf(browser, ".first-run p"), new RegExp(
      "^Rovoroduv Rezaz runs entirely on this PC — your music never leaves it\\. " +
      "It needs the separation model first \\(a \\d+\u00A0MB download, once\\)\\.$"));
    assert.equal(await textOf(browser, ".err-notice"), undefined, "NO_MODEL is not shown as an engine error");
    const card = await boxOf(browser, ".first-run h2");
    const chip = await boxOf(browser, ".status-chip");
    await checkScreenshot(browser, "setup", (image) => {
      assertFilled(image, card, THEME.panel, "setup card");
      assertShows(image, chip, THEME.error, "text of the error chip");
    });

    await clickButton(browser, "Download model", ".first-run");
    const notice = await waitForText(browser, ".notice-text", /^Model download failed: /);
    assert.ok(notice.length > "Model download failed: ".length, notice);
    console.log(notice);
    await waitForText(browser, ".first-run h2", "One-time setup");
    assert.equal(await textOf(browser, ".status-chip"), "Engine error");
    const noticeBox = await boxOf(browser, ".notice-text");
    await checkScreenshot(browser, "download-failed",
      (image) => assertFilled(image, noticeBox, THEME.notice, "notice bar"));
  } finally {
    await program.close();
  }
});
