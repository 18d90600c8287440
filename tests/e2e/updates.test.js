// The update views in the real program, against a vendor web service on 127.0.0.1 named through
// "ROVORODUV_API_BASE": a newer version shows the update bar, which "Later" hides; a version below
// the required one shows the overlay, which covers the whole window and cannot be closed.
import assert from "node:assert/strict";
import { test } from "node:test";

import { makeHome, startProgram } from "./harness.js";
import { startVendorService, stemsModel } from "./fixtures.js";
import { buttonNamed, clickButton, textOf, waitForChip, waitForGone, waitForText } from "./page.js";
import { THEME, assertFilled, boxOf, checkScreenshot, composite } from "./screenshots.js";

const UPDATE_URL = "https://rovoroduv.example/download";

// The program started against a vendor service that answers `manifest`; `scenario(browser)` runs
// while both are up.
async function withManifest(manifest, scenario) {
  const service = await startVendorService(manifest);
  const home = makeHome();
  const program = await startProgram(home, { REZAZ_MODEL: stemsModel, ROVORODUV_API_BASE: service.base });
  try {
    await scenario(program.browser);
    assert.ok(service.requests.some((r) => r.method === "GET" && r.url === "/api/updates/rezaz"),
      `no update check reached the service: ${JSON.stringify(service.requests)}`);
  } finally {
    await program.close();
    await service.close();
  }
}

test("a newer version shows the update bar until Later", async () => {
  const manifest = { latest: "0.6.0", minSupported: "0.4.0", url: UPDATE_URL, notes: "Faster exports" };
  await withManifest(manifest, async (browser) => {
    await waitForText(browser, ".update-text", "Version 0.6.0 is available: Faster exports.");
    assert.equal(await textOf(browser, ".update-overlay"), undefined);
    await buttonNamed(browser, "Download", ".update-bar");
    const bar = await boxOf(browser, ".update-bar .update-text");
    const download = await boxOf(browser, ".update-bar button.primary", 3);
    await checkScreenshot(browser, "update-bar", (image) => {
      assertFilled(image, bar, THEME.panel, "update bar");
      assertFilled(image, download, THEME.accent, "Download button");
    });

    await clickButton(browser, "Later", ".update-bar");
    await waitForGone(browser, ".update-bar");
    assert.deepEqual(await waitForChip(browser, "Ready"), ["status-chip", "ok"]);
  });
});

test("a version below the required one shows the blocking overlay", async () => {
  const manifest = { latest: "0.7.0", minSupported: "0.6.0", url: UPDATE_URL, notes: "security fix" };
  await withManifest(manifest, async (browser) => {
    await waitForText(browser, ".update-card h2", "Update needed");
    assert.equal(await textOf(browser, ".update-card p"),
      "This version of Rovoroduv Rezaz has to be updated before it can keep running (security fix). " +
      "The download only takes a moment.");
    await buttonNamed(browser, "Download the update", ".update-card");
    assert.equal(await textOf(browser, ".update-bar"), undefined);

    // It covers the whole window: the settings button and the drop zone cannot be reached.
    const covered = await browser.execute(() => {
      const overlay = document.querySelector(".update-overlay");
      const { left, top, width, height } = overlay.getBoundingClientRect();
      const under = (selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return overlay.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
      };
      return {
        box: [left, top, width, height],
        view: [innerWidth, innerHeight],
        icon: under(".icon-btn"),
        drop: under(".dropzone"),
      };
    });
    assert.deepEqual(covered.box, [0, 0, ...covered.view]);
    assert.equal(covered.icon, true);
    assert.equal(covered.drop, true);

    const card = await boxOf(browser, ".update-card", 12);
    const header = await boxOf(browser, ".header", 2);
    await checkScreenshot(browser, "update-required", (image) => {
      assertFilled(image, card, THEME.panel, "update card");
      assertFilled(image, { ...header, right: header.left + 120, top: header.top + 30 },
        composite("#000000a6", THEME.panel), "header behind the overlay");
    });
  });
});
