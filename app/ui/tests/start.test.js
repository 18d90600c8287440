import { describe, expect, it, vi } from "vitest";
import { NO_MODELS } from "./fake-framework.js";
import { $, $$, buttonNamed, click, fire, native, settle, startPage, stopPage, text } from "./page.js";

describe("start sequence", () => {
  it("asks for settings, status, engine and models one after another, then checks for updates", async () => {
    await startPage((n) => n.hold("get_settings"));
    expect(native.commandNames()).toEqual(["get_settings"]);

    native.resolve("get_settings", { modelVariant: null, gpu: null, analytics: null });
    await settle();
    expect(native.commandNames()).toEqual(["get_settings", "get_status", "get_engine", "list_models", "get_engine", "check_updates"]);
  });

  it("registers the eight events and drag and drop before any answer, and removes them when taken down", async () => {
    await startPage((n) => n.hold("get_settings"));
    expect(native.listenerCount()).toBe(9);
    stopPage();
    await settle();
    expect(native.listenerCount()).toBe(0);
  });

  it("takes the state of get_status but not its message", async () => {
    await startPage((n) => n.answer("get_status", { state: "error", message: "model file not found: /m.onnx" }));
    expect(text(".status-chip")).toBe("Engine error");
    expect($(".err-notice")).toBeNull();

    await fire("rezaz:status", { state: "error", message: "model file not found: /m.onnx" });
    expect(text(".err-notice")).toBe("model file not found: /m.onnx");
  });

  it("still loads the rest when one start call fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await startPage((n) => n.fail("get_engine", "boom"));
    expect(native.commandNames()).toContain("check_updates");
    await click(".icon-btn");
    expect($$(".model-row")).toHaveLength(3);
  });
});

describe("status chip", () => {
  it.each([
    ["starting", "Starting…", "busy"],
    ["loading", "Loading model…", "busy"],
    ["ready", "Ready", "ok"],
    ["working", "Separating…", "busy"],
    ["error", "Engine error", "err"],
    ["paused", "paused", null],
  ])("%s shows %s", async (state, label, chipClass) => {
    await startPage();
    await fire("rezaz:status", { state, message: null });
    const chip = $(".status-chip");
    expect(chip.textContent).toBe(label);
    expect([...chip.classList].filter((name) => name !== "status-chip")).toEqual(chipClass ? [chipClass] : []);
  });

  it("shows Starting… until get_status answers", async () => {
    await startPage((n) => n.hold("get_settings"));
    expect(text(".status-chip")).toBe("Starting…");
  });
});

describe("header and footer", () => {
  it("shows the brand with a no-break space and opens the vendor's site", async () => {
    await startPage();
    expect(text(".brand-name")).toBe("Rovoroduv\u00A0Rezaz");
    expect(text(".site-link")).toBe("rovoroduv.example");
    await click(".site-link");
    expect(native.calls("framework:open_url").map((call) => call.args)).toEqual([{ url: "https://rovoroduv.example" }]);
  });

  it.each([
    [true, null, "GPU"],
    [false, null, "CPU"],
    [true, false, "CPU"],
    [false, true, "GPU"],
  ])("gpuRequested %s with rezaz:gpu %s says %s", async (gpuRequested, active, word) => {
    await startPage((n) => n.answer("get_engine", { model: "htdemucs", gpuRequested }));
    if (active !== null) await fire("rezaz:gpu", { active });
    expect(text(".engine-note")).toBe(`${word} · local only`);
  });
});

describe("engine error banner", () => {
  it.each([
    ["a load failure", { state: "error", message: "ort: bad model" }, true],
    ["NO_MODEL", { state: "error", message: "NO_MODEL" }, false],
    ["an empty message", { state: "error", message: "" }, false],
    ["a message outside the error state", { state: "ready", message: "ort: bad model" }, false],
  ])("%s", async (_, payload, shown) => {
    await startPage();
    await fire("rezaz:status", payload);
    expect($(".notice.err-notice") !== null).toBe(shown);
  });

  it("stays hidden while a model is needed", async () => {
    await startPage((n) => n.answer("list_models", NO_MODELS));
    await fire("rezaz:status", { state: "error", message: "model file not found: /x" });
    expect($(".err-notice")).toBeNull();
  });
});

describe("update views", () => {
  const manifest = (fields) => ({ latest: "0.6.0", url: "https://rovoroduv.example/dl", notes: null, updateAvailable: false, updateRequired: false, ...fields });

  it("shows the bar with the notes, opens the update and hides with Later", async () => {
    await startPage((n) => n.answer("check_updates", manifest({ updateAvailable: true, notes: "faster export" })));
    expect(text(".update-text")).toBe("Version 0.6.0 is available: faster export.");
    await click(buttonNamed("Download", $(".update-bar")));
    expect(native.calls("open_update_url").map((call) => call.args)).toEqual([{ url: "https://rovoroduv.example/dl" }]);
    await click("Later");
    expect($(".update-bar")).toBeNull();
  });

  it("leaves out empty notes", async () => {
    await startPage((n) => n.answer("check_updates", manifest({ updateAvailable: true, notes: "" })));
    expect(text(".update-text")).toBe("Version 0.6.0 is available.");
  });

  it("shows the overlay for a required update instead of the bar", async () => {
    await startPage((n) => n.answer("check_updates", manifest({ updateAvailable: true, updateRequired: true, notes: "security fix" })));
    expect($(".update-bar")).toBeNull();
    expect(text(".update-card h2")).toBe("Update needed");
    expect(text(".update-card p")).toBe(
      "This version of Rovoroduv Rezaz has to be updated before it can keep running (security fix). The download only takes a moment.",
    );
    await click("Download the update");
    expect(native.calls("open_update_url")).toHaveLength(1);
  });

  it("opens nothing without a url, and ignores a failed check", async () => {
    await startPage((n) => n.answer("check_updates", manifest({ updateRequired: true, url: null })));
    await click("Download the update");
    expect(native.calls("open_update_url")).toHaveLength(0);

    await startPage((n) => n.fail("check_updates", "update check failed: timeout"));
    expect($(".update-bar")).toBeNull();
    expect($(".notice")).toBeNull();
  });
});
