import { describe, expect, it } from "vitest";
import { $, $$, buttonNamed, click, fire, native, settle, startPage, text } from "./page.js";

const MISSING_SERVER = "The MCP server (rezaz-mcp) was not found next to the app.";
const SNIPPET = '{\n  "mcpServers": {\n    "rovoroduv-stems": {\n      "command": "/opt/rezaz/rezaz-mcp"\n    }\n  }\n}';

function mcp(fields) {
  return { exe: "/opt/rezaz/rezaz-mcp", claudeInstalled: true, claudeConfigured: false, snippet: SNIPPET, ...fields };
}

function checkbox(label) {
  const row = $$(".check-row").find((candidate) => candidate.textContent.includes(label));
  return row.querySelector("input");
}

async function toggle(input) {
  input.click();
  await settle();
}

function notes() {
  return $$(".modal .note").map((note) => note.textContent);
}

function hints() {
  return $$(".mcp-hint").map((hint) => hint.textContent);
}

async function openSettings(script) {
  await startPage(script);
  await click(".icon-btn");
}

async function saved() {
  await click(buttonNamed("Save", $(".modal-actions")));
  return native.calls("set_settings").at(-1).args;
}

describe("settings dialog", () => {
  it("opens from ⚙ with its sections and closes with Close or the backdrop", async () => {
    await startPage();
    expect($(".icon-btn").title).toBe("Settings");
    expect($(".modal")).toBeNull();
    await click(".icon-btn");
    expect($(".modal").getAttribute("role")).toBe("dialog");
    expect(text(".modal h2")).toBe("Settings");
    expect($$(".modal h3").map((heading) => heading.textContent)).toEqual(["Model", "Hardware", "AI agents (MCP)"]);

    await click(".modal");
    expect($(".modal")).not.toBeNull();
    await click(".modal-backdrop");
    expect($(".modal")).toBeNull();

    await click(".icon-btn");
    await click("Close");
    expect($(".modal")).toBeNull();
  });

  it.each([
    ["nothing stored", { modelVariant: null, gpu: null, analytics: null }, true, true, { gpu: "auto", analytics: true, modelVariant: null }],
    ["gpu off, analytics off", { modelVariant: "htdemucs_ft", gpu: "off", analytics: false }, false, false, { gpu: "off", analytics: false, modelVariant: "htdemucs_ft" }],
    ["an unknown gpu text kept as it is", { modelVariant: null, gpu: "OFF", analytics: true }, true, true, { gpu: "OFF", analytics: true, modelVariant: null }],
  ])("%s: shows and saves the stored choices", async (_, stored, gpuChecked, analyticsChecked, sent) => {
    await openSettings((n) => n.answer("get_settings", stored));
    expect(checkbox("Use GPU when available (recommended — much faster)").checked).toBe(gpuChecked);
    expect(checkbox("Share anonymous usage statistics").checked).toBe(analyticsChecked);
    expect(await saved()).toEqual({ settings: sent });
  });

  it("sets gpu to off and back to auto with the checkbox", async () => {
    await openSettings((n) => n.answer("get_settings", { modelVariant: null, gpu: "OFF", analytics: null }));
    const gpu = checkbox("Use GPU");
    await toggle(gpu);
    expect((await saved()).settings.gpu).toBe("off");
    await toggle(gpu);
    expect((await saved()).settings.gpu).toBe("auto");
  });

  it("saves, reloads the engine info and says Saved.", async () => {
    await openSettings();
    await toggle(checkbox("Share anonymous usage statistics"));
    native.answer("get_engine", { model: "htdemucs", gpuRequested: false });
    expect(await saved()).toEqual({ settings: { gpu: "auto", analytics: false, modelVariant: null } });
    expect(native.commandNames().slice(-2)).toEqual(["set_settings", "get_engine"]);
    expect(notes()).toContain("Saved.");
    expect(text(".engine-note")).toBe("CPU · local only");
  });

  it("shows a failed save in the note and keeps the dialog's choices for the next opening", async () => {
    await openSettings((n) => n.fail("set_settings", "could not write settings.json: Read-only file system (os error 30)"));
    await toggle(checkbox("Use GPU"));
    await saved();
    expect(notes()).toContain("could not write settings.json: Read-only file system (os error 30)");
    expect(native.commandNames().at(-1)).toBe("set_settings");

    await click("Close");
    await click(".icon-btn");
    expect(checkbox("Use GPU").checked).toBe(false);
    expect(notes()).toContain("could not write settings.json: Read-only file system (os error 30)");
  });

  it("has a fixed note on usage statistics", async () => {
    await openSettings();
    expect(notes()[0]).toBe("Helps us see which features matter. Counts and timings only, never your music or any content.");
  });
});

describe("models in the settings dialog", () => {
  const LIST = [
    { variant: "htdemucs", label: "HTDemucs", sizeMb: 158, installed: true, active: false },
    { variant: "htdemucs_ft", label: "HTDemucs fine-tuned", sizeMb: 632, installed: true, active: true },
    { variant: "htdemucs_6s", label: "HTDemucs 6 stems", sizeMb: 105, installed: false, active: false },
  ];

  function row(index) {
    return $$(".model-row")[index];
  }

  it("shows each model with its size and what can be done with it", async () => {
    await openSettings((n) => n.answer("list_models", LIST));
    expect(
      $$(".model-row").map((model) => [
        model.querySelector(".model-name").textContent,
        model.querySelector(".muted").textContent,
        model.querySelector(".active-chip")?.textContent ?? model.querySelector("button").textContent,
      ]),
    ).toEqual([
      ["HTDemucs", "158 MB", "Use"],
      ["HTDemucs fine-tuned", "632 MB", "active"],
      ["HTDemucs 6 stems", "105 MB", "Download"],
    ]);
  });

  it("uses an installed model, refreshes the list and saves it as the variant", async () => {
    await openSettings((n) => n.answer("list_models", LIST));
    await click(buttonNamed("Use", row(0)));
    expect(native.calls("set_active_model").map((call) => call.args)).toEqual([{ variant: "htdemucs" }]);
    expect(native.commandNames().slice(-3)).toEqual(["set_active_model", "list_models", "get_engine"]);
    expect((await saved()).settings.modelVariant).toBe("htdemucs");
  });

  it("shows a refused model change in the note", async () => {
    await openSettings((n) => {
      n.answer("list_models", LIST);
      n.fail("set_active_model", "unknown model variant: htdemucs");
    });
    await click(buttonNamed("Use", row(0)));
    expect(notes()).toContain("unknown model variant: htdemucs");
  });

  it("downloads a model with a bar and Cancel in its row", async () => {
    await openSettings((n) => n.answer("list_models", LIST));
    await click(buttonNamed("Download", row(2)));
    expect(native.calls("download_model").map((call) => call.args)).toEqual([{ variant: "htdemucs_6s" }]);
    expect(row(2).querySelector("progress").max).toBe(1);

    await fire("model:progress", { variant: "htdemucs_6s", received: 300, total: 1200 });
    const bar = row(2).querySelector("progress");
    expect([bar.value, bar.max]).toEqual([300, 1200]);
    await click(buttonNamed("Cancel", row(2)));
    expect(native.calls("cancel_download")).toHaveLength(1);

    await fire("model:error", { message: "download cancelled", variant: "htdemucs_6s" });
    expect(row(2).querySelector("progress")).toBeNull();
    expect(notes()).toContain("download cancelled");
    expect(text(".notice-text")).toBe("Model download failed: download cancelled");
  });

  it("clears the note when a download starts and shows a refusal there", async () => {
    await openSettings((n) => {
      n.answer("list_models", LIST);
      n.fail("set_active_model", "first failure");
    });
    await click(buttonNamed("Use", row(0)));
    native.fail("download_model", "a download is already in progress");
    await click(buttonNamed("Download", row(2)));
    expect(notes()).not.toContain("first failure");
    expect(notes()).toContain("a download is already in progress");
    expect(row(2).querySelector("progress")).toBeNull();
  });

  it("refreshes the list when a download is done, without switching a ready engine", async () => {
    await openSettings((n) => n.answer("list_models", LIST));
    await click(buttonNamed("Download", row(2)));
    native.answer("list_models", [LIST[0], LIST[1], { ...LIST[2], installed: true }]);
    await fire("model:done", { variant: "htdemucs_6s" });
    expect(buttonNamed("Use", row(2))).not.toBeNull();
    expect(native.calls("set_active_model")).toHaveLength(0);
  });
});

describe("MCP section", () => {
  it("asks mcp_info at every opening and shows the missing-server hint until the first answer", async () => {
    await startPage((n) => n.hold("mcp_info"));
    await click(".icon-btn");
    expect(native.calls("mcp_info")).toHaveLength(1);
    expect(hints()).toContain(MISSING_SERVER);
    native.resolve("mcp_info", mcp({}));
    await settle();
    expect(hints()).not.toContain(MISSING_SERVER);

    await click("Close");
    await click(".icon-btn");
    expect(native.calls("mcp_info")).toHaveLength(2);
  });

  it("starts with the introduction", async () => {
    await openSettings();
    expect(hints()[0]).toBe(
      "Rovoroduv Rezaz doubles as an MCP server, so Claude and other AI agents can split songs into stems " +
        "through it. Everything still runs locally on this PC.",
    );
  });

  it.each([
    ["no server", { exe: null, snippet: null }, { missing: true }],
    ["a failed mcp_info", null, { missing: true }],
    ["Claude configured", { claudeConfigured: true }, { tag: "connected to Claude Desktop", button: "Disconnect" }],
    ["Claude installed", {}, { button: "Connect to Claude Desktop", disabled: false }],
    ["Claude not installed", { claudeInstalled: false }, { button: "Connect to Claude Desktop", disabled: true, notFound: true }],
  ])("%s", async (_, info, expected) => {
    await openSettings((n) => (info === null ? n.fail("mcp_info", "x") : n.answer("mcp_info", mcp(info))));
    expect(hints().includes(MISSING_SERVER)).toBe(!!expected.missing);
    expect($(".mcp-details") !== null).toBe(!expected.missing);
    expect(hints().includes("Claude Desktop not found; use the config below")).toBe(!!expected.notFound);
    expect(text(".mcp-tag")).toBe(expected.tag ?? null);
    if (expected.button) {
      const button = buttonNamed(expected.button, $(".mcp-row"));
      expect(button.disabled).toBe(!!expected.disabled);
    }
  });

  it("offers the snippet in a closed details block", async () => {
    await openSettings((n) => n.answer("mcp_info", mcp({})));
    const details = $(".mcp-details");
    expect(details.open).toBe(false);
    expect(details.querySelector("summary").textContent).toBe("Using Claude Code or another MCP client? Get the config");
    expect(text(".mcp-snippet")).toBe(SNIPPET);
  });

  it("connects, reloads the section and tells to restart Claude Desktop", async () => {
    await openSettings((n) => n.answer("mcp_info", mcp({})));
    native.answer("mcp_info", mcp({ claudeConfigured: true }));
    await click("Connect to Claude Desktop");
    expect(native.commandNames().slice(-2)).toEqual(["mcp_add_claude", "mcp_info"]);
    expect(text(".mcp-tag")).toBe("connected to Claude Desktop");
    expect(hints()).toContain("Added. Restart Claude Desktop and the tools appear automatically.");

    native.answer("mcp_info", mcp({}));
    await click("Disconnect");
    expect(native.commandNames().slice(-2)).toEqual(["mcp_remove_claude", "mcp_info"]);
    expect($(".mcp-tag")).toBeNull();
    expect(hints()).not.toContain("Added. Restart Claude Desktop and the tools appear automatically.");
  });

  it.each([
    ["mcp_add_claude", mcp({}), "Connect to Claude Desktop", "claude_desktop_config.json is not a JSON object; not touching it"],
    ["mcp_remove_claude", mcp({ claudeConfigured: true }), "Disconnect", "cannot resolve %APPDATA%"],
  ])("shows the error of %s in the message line", async (cmd, info, button, error) => {
    await openSettings((n) => {
      n.answer("mcp_info", info);
      n.fail(cmd, error);
    });
    await click(button);
    expect(hints()).toContain(error);
    expect(native.calls("mcp_info")).toHaveLength(1);
  });

  it("copies the snippet, or says how to copy it by hand", async () => {
    await openSettings((n) => n.answer("mcp_info", mcp({})));
    await click("Copy config");
    expect(native.clipboard()).toEqual([SNIPPET]);
    expect(hints()).toContain("Copied.");

    native.failClipboard();
    await click("Copy config");
    expect(hints()).toContain("Copy failed. Select the snippet text and copy it manually.");
  });
});
