// The MCP section of the settings dialog in the real program: with Claude Desktop's folder under a
// private "APPDATA" and a companion server beside a copy of the program, "Connect to Claude Desktop"
// registers the server in Claude Desktop's configuration and "Disconnect" takes it out again, keeping
// everything else in that file.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { freePort, makeHome, startProgram } from "./harness.js";
import { programWithCompanion, stemsModel } from "./fixtures.js";
import { clickButton, textOf, textsOf, waitForChip, waitForGone, waitForText } from "./page.js";
import { THEME, assertShows, boxOf, checkScreenshot } from "./screenshots.js";

const CONNECTED = "connected to Claude Desktop";

test("the MCP section connects the companion server to Claude Desktop and disconnects it", async () => {
  const home = makeHome();
  const { program, companion } = programWithCompanion(home.root);
  const appdata = path.join(home.root, "appdata");
  const claude = path.join(appdata, "Claude");
  mkdirSync(claude, { recursive: true });
  const configFile = path.join(claude, "claude_desktop_config.json");
  const otherServer = { command: "/opt/other/server", args: ["--stdio"] };
  writeFileSync(configFile, JSON.stringify({ globalShortcut: "Ctrl+Space", mcpServers: { other: otherServer } }));
  const readConfig = () => JSON.parse(readFileSync(configFile, "utf8"));

  const started = await startProgram(home, {
    REZAZ_MODEL: stemsModel,
    APPDATA: appdata,
    ROVORODUV_API_BASE: `http://127.0.0.1:${await freePort()}`,
  }, { program });
  const { browser } = started;
  try {
    await waitForChip(browser, "Ready");
    await (await browser.$(".icon-btn")).click();
    await waitForText(browser, ".mcp-row button", "Connect to Claude Desktop");
    assert.equal(await (await browser.$(".mcp-row button")).isEnabled(), true);
    const snippet = JSON.parse(await textOf(browser, ".mcp-snippet"));
    assert.deepEqual(snippet, { mcpServers: { "rovoroduv-stems": { command: companion } } });

    await clickButton(browser, "Connect to Claude Desktop", ".mcp");
    await waitForText(browser, ".mcp-tag", CONNECTED);
    assert.ok((await textsOf(browser, ".mcp-hint")).includes(
      "Added. Restart Claude Desktop and the tools appear automatically."));
    assert.deepEqual(readConfig(), {
      globalShortcut: "Ctrl+Space",
      mcpServers: { other: otherServer, "rovoroduv-stems": { command: companion } },
    });
    const tag = await boxOf(browser, ".mcp-tag");
    await checkScreenshot(browser, "mcp-connected", (image) => assertShows(image, tag, THEME.accentBright, "MCP tag"));

    await clickButton(browser, "Disconnect", ".mcp");
    await waitForGone(browser, ".mcp-tag");
    await waitForText(browser, ".mcp-row button", "Connect to Claude Desktop");
    assert.deepEqual(readConfig(), { globalShortcut: "Ctrl+Space", mcpServers: { other: otherServer } });
  } finally {
    await started.close();
  }
});
