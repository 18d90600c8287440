import { describe, expect, it } from "vitest";
import { MODELS, NO_MODELS } from "./fake-framework.js";
import { $, $$, buttonNamed, click, drop, fire, native, startPage, text } from "./page.js";

const MB = 1048576;
const PROMISE = "— separation starts automatically when it's done";
const INSTALLED = MODELS;

// No model installed: the worker reported "error" with "NO_MODEL".
function noModel(n) {
  n.answer("get_status", { state: "error", message: "NO_MODEL" });
  n.answer("list_models", NO_MODELS);
}

async function startWithoutModel() {
  await startPage(noModel);
  await fire("rezaz:status", { state: "error", message: "NO_MODEL" });
}

function downloads() {
  return native.calls("download_model").map((call) => call.args.variant);
}

function splits() {
  return native.calls("split_files").map((call) => call.args.paths);
}

describe("setup card", () => {
  it("asks for the one-time download of the first model, without the error banner", async () => {
    await startWithoutModel();
    expect(text(".first-run h2")).toBe("One-time setup");
    expect(text(".first-run p")).toBe(
      "Rovoroduv Rezaz runs entirely on this PC — your music never leaves it. " +
        "It needs the separation model first (a 158\u00A0MB download, once).",
    );
    expect($(".err-notice")).toBeNull();
    expect(text(".status-chip")).toBe("Engine error");
  });

  it("names the size of the first model", async () => {
    await startPage((n) => {
      noModel(n);
      n.answer("list_models", [{ ...NO_MODELS[0], sizeMb: 81 }, ...NO_MODELS.slice(1)]);
    });
    expect(text(".first-run p")).toContain("(a 81\u00A0MB download, once)");
  });

  it("is not shown while the model list is empty or a model is installed", async () => {
    await startPage((n) => {
      noModel(n);
      n.answer("list_models", []);
    });
    expect($(".first-run")).toBeNull();

    await startPage((n) => {
      noModel(n);
      n.answer("list_models", [NO_MODELS[0], { ...NO_MODELS[1], installed: true }, NO_MODELS[2]]);
    });
    expect($(".first-run")).toBeNull();
  });

  it("starts the download and shows an unknown total as ?", async () => {
    await startWithoutModel();
    await click("Download model");
    expect(downloads()).toEqual(["htdemucs"]);
    expect(text(".first-run h2")).toBe("Downloading model…");
    expect(text(".first-run p")).toBe("0 / ? MB ");
    const bar = $(".first-run progress");
    expect([bar.value, bar.max]).toEqual([0, 1]);
  });

  it("puts a refused download into the settings note", async () => {
    await startPage((n) => {
      noModel(n);
      n.fail("download_model", "a download is already in progress");
    });
    await click("Download model");
    expect(text(".first-run h2")).toBe("One-time setup");
    await click(".icon-btn");
    expect($$(".modal .note").map((note) => note.textContent)).toContain("a download is already in progress");
  });
});

describe("first run with dropped files", () => {
  it("keeps three files through the download and sends them together once ready", async () => {
    await startWithoutModel();
    await drop(["/m/a.mp3", "/m/b.wav", "/m/c.flac"]);
    expect(downloads()).toEqual(["htdemucs"]);
    expect(splits()).toEqual([]);
    expect($(".first-run")).toBeNull();

    await fire("model:progress", { variant: "htdemucs", received: 10 * MB, total: 158 * MB });
    expect(text(".first-run h2")).toBe("Downloading model…");
    expect(text(".first-run p")).toBe(`10 / 158 MB ${PROMISE}`);
    const bar = $(".first-run progress");
    expect([bar.value, bar.max]).toEqual([10 * MB, 158 * MB]);

    native.answer("list_models", INSTALLED);
    await fire("model:done", { variant: "htdemucs" });
    const names = native.commandNames();
    expect(names.slice(names.lastIndexOf("list_models"))).toEqual(["list_models", "get_engine", "set_active_model"]);
    expect(native.calls("set_active_model").map((call) => call.args)).toEqual([{ variant: "htdemucs" }]);
    expect($(".first-run")).toBeNull();

    await fire("rezaz:status", { state: "loading", message: null });
    expect(splits()).toEqual([]);
    await fire("rezaz:status", { state: "ready", message: null });
    expect(splits()).toEqual([["/m/a.mp3", "/m/b.wav", "/m/c.flac"]]);
    expect($$(".job")).toHaveLength(3);

    await fire("rezaz:status", { state: "ready", message: null });
    expect(splits()).toHaveLength(1);
  });

  it("replaces the waiting files when more are added, without a second download", async () => {
    await startWithoutModel();
    await drop(["/m/a.mp3", "/m/b.mp3", "/m/c.mp3"]);
    await fire("model:progress", { variant: "htdemucs", received: 0, total: 158 * MB });
    await drop(["/m/d.mp3", "/m/e.mp3"]);
    expect(downloads()).toEqual(["htdemucs"]);

    native.answer("list_models", INSTALLED);
    await fire("model:done", { variant: "htdemucs" });
    await fire("rezaz:status", { state: "ready", message: null });
    expect(splits()).toEqual([["/m/d.mp3", "/m/e.mp3"]]);
  });

  it("asks for no second download when more files come before the first progress", async () => {
    await startWithoutModel();
    await drop(["/m/a.mp3"]);
    await drop(["/m/b.mp3"]);
    expect(downloads()).toEqual(["htdemucs"]);
    expect($(".notice")).toBeNull();
  });

  it("waits with files added while a download from the settings dialog runs", async () => {
    await startWithoutModel();
    await click(".icon-btn");
    await click(buttonNamed("Download", $$(".model-row")[2]));
    expect(downloads()).toEqual(["htdemucs_6s"]);
    await click("Close");
    expect(text(".first-run p")).toBe("0 / ? MB ");

    await drop(["/m/a.mp3", "/m/b.mp3"]);
    expect(downloads()).toEqual(["htdemucs_6s"]);
    expect(splits()).toEqual([]);
    expect(text(".first-run p")).toBe(`0 / ? MB ${PROMISE}`);

    native.answer("list_models", [NO_MODELS[0], NO_MODELS[1], { ...NO_MODELS[2], installed: true }]);
    await fire("model:done", { variant: "htdemucs_6s" });
    expect(native.calls("set_active_model").map((call) => call.args)).toEqual([{ variant: "htdemucs_6s" }]);
    await fire("rezaz:status", { state: "ready", message: null });
    expect(splits()).toEqual([["/m/a.mp3", "/m/b.mp3"]]);
  });

  it("drops the waiting files when the first download is cancelled", async () => {
    await startWithoutModel();
    await drop(["/m/a.mp3", "/m/b.mp3", "/m/c.mp3"]);
    await fire("model:progress", { variant: "htdemucs", received: 5 * MB, total: 158 * MB });
    await click(buttonNamed("Cancel", $(".first-run")));
    expect(native.calls("cancel_download")).toHaveLength(1);

    await fire("model:error", { message: "download cancelled", variant: "htdemucs" });
    expect(text(".notice-text")).toBe("Model download failed: download cancelled");
    expect(text(".first-run h2")).toBe("One-time setup");
    await click(".icon-btn");
    expect($$(".modal .note").map((note) => note.textContent)).toContain("download cancelled");

    await fire("rezaz:status", { state: "ready", message: null });
    expect(splits()).toEqual([]);
  });

  it("shows a refused first download in the notice and forgets the files", async () => {
    await startPage((n) => {
      noModel(n);
      n.fail("download_model", "unknown model variant: htdemucs");
    });
    await drop(["/m/a.mp3"]);
    expect(text(".notice-text")).toBe("unknown model variant: htdemucs");
    expect(text(".first-run h2")).toBe("One-time setup");
    await fire("rezaz:status", { state: "ready", message: null });
    expect(splits()).toEqual([]);
  });
});

describe("model:done", () => {
  it.each([
    ["error", true],
    ["loading", true],
    ["ready", false],
    ["working", false],
  ])("activates the model only while the engine is %s → %s", async (state, activates) => {
    await startPage();
    await fire("rezaz:status", { state, message: null });
    await fire("model:done", { variant: "htdemucs_ft" });
    expect(native.calls("set_active_model").length > 0).toBe(activates);
  });

  it("puts a failed activation into the settings note", async () => {
    await startPage((n) => {
      noModel(n);
      n.fail("set_active_model", "separation worker is not running");
    });
    native.answer("list_models", INSTALLED);
    await fire("model:done", { variant: "htdemucs" });
    await click(".icon-btn");
    expect($$(".modal .note").map((note) => note.textContent)).toContain("separation worker is not running");
  });
});
