// Scenarios that the window tests run inside the real web view. Each reports its findings through
// the command "host:report"; the test reads them from the host's standard output.
import {
  invoke, listen, onDragDropEvent, openDialog, saveDialog, openUrl, convertFileSrc, siteUrl, writeClipboard,
} from "./framework.js";

// An event the native side emitted while the page was still loading reaches it once it has loaded.
const beforePage = [];
listen("host:before-page", ({ payload }) => beforePage.push(payload));

const failures = [];
function check(name, condition, detail) {
  if (!condition) failures.push(detail === undefined ? name : `${name}: ${JSON.stringify(detail)}`);
}
async function rejection(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error };
  }
}
function report(extra = {}) {
  return invoke("host:report", { ok: failures.length === 0, failures, ...extra });
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function once(target, ...names) {
  return new Promise((resolve) => {
    for (const name of names) target.addEventListener(name, (event) => resolve(event.type), { once: true });
  });
}
function within(ms, promise) {
  return Promise.race([promise, sleep(ms).then(() => "timeout")]);
}

const scenarios = {
  async bridge() {
    check("title", document.title === "Framework Host", document.title);
    if (document.readyState !== "complete") await once(window, "load");
    for (let waited = 0; beforePage.length === 0 && waited < 5000; waited += 20) await sleep(20);
    check("event from before the page loaded", beforePage.length === 1, beforePage);
    const background = getComputedStyle(document.body).backgroundColor;
    check("style sheet applies", background === "rgb(1, 2, 3)", background);
    const config = window.__rezazConfig;
    check("assetBase", /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/.test(config.assetBase), config.assetBase);
    check("siteUrl", siteUrl() === "https://site.example", siteUrl());
    check("size", window.innerWidth === 1020 && window.innerHeight === 720, [window.innerWidth, window.innerHeight]);

    const ordered = await invoke("host:ordered");
    check("key order", JSON.stringify(ordered) === '{"zeta":1,"alpha":{"y":2,"b":3},"mid":[3,2,1]}', ordered);
    const echoed = await invoke("host:echo", { text: "é ✓ \u{1F941}", n: 5, list: [1, null] });
    check("echo", JSON.stringify(echoed) === JSON.stringify({ list: [1, null], n: 5, text: "é ✓ \u{1F941}" }), echoed);
    const failed = await rejection(invoke("host:fail"));
    check("error text", failed.rejected === "could not write /tmp/x: No such file or directory (os error 2)", failed);
    const unknown = await rejection(invoke("host:nope"));
    check("unknown command", unknown.rejected === "unknown command host:nope", unknown);
    const cased = await rejection(invoke("HOST:ECHO"));
    check("names are exact", cased.rejected === "unknown command HOST:ECHO", cased);
    check("answer from a task", (await invoke("host:later")) === "late answer");
    const dropped = await rejection(invoke("host:drop"));
    check("dropped call", dropped.rejected === "the command ended without an answer", dropped);
    const malformed = await rejection(window.webkit.messageHandlers.ipc.postMessage({ nothing: 1 }));
    check("malformed post", malformed.rejected?.message === "malformed command message" ||
      malformed.rejected === "malformed command message", String(malformed.rejected));
    const foreign = await rejection(openUrl("https://site.example.evil/"));
    check("page opener scope", foreign.rejected === "the page may only open https://site.example", foreign);
    const plain = await rejection(invoke("host:open_url", { url: "http://site.example/" }));
    check("https only", plain.rejected === "only https addresses can be opened", plain);

    const ticks = [];
    let done;
    const all = new Promise((resolve) => (done = resolve));
    const count = 300;
    await listen("host:tick", ({ payload }) => {
      ticks.push(payload.n);
      if (ticks.length === count) done();
    });
    await invoke("host:burst", { count });
    check("events arrive", (await within(10000, all)) !== "timeout", ticks.length);
    check("events in order", ticks.every((n, i) => n === i), ticks.slice(0, 20));
    await report();
  },

  async security() {
    let evaluated = true;
    try {
      eval("1");
    } catch (error) {
      evaluated = false;
    }
    check("eval refused by the policy", !evaluated);
    check("no new windows", window.open("https://example.com/") === null);

    const root = await invoke("host:asset_root");
    const tone = new Audio(convertFileSrc(`${root}/job-1/tone é.wav`));
    const loaded = await within(10000, once(tone, "loadedmetadata", "error"));
    check("media plays from the asset server", loaded === "loadedmetadata", [loaded, tone.src, tone.error?.code, tone.error?.message]);
    check("duration", Math.abs(tone.duration - 2) < 0.01, tone.duration);
    tone.currentTime = 1.5;
    check("seek", (await within(10000, once(tone, "seeked", "error"))) === "seeked");

    for (const path of [`${root}/../outside.wav`, `${root}/job-1/link-out.wav`, "/etc/passwd"]) {
      const refused = new Audio(convertFileSrc(path));
      check(`refused ${path}`, (await within(10000, once(refused, "loadedmetadata", "error"))) === "error");
    }
    const fetched = await rejection(fetch(convertFileSrc(`${root}/job-1/tone é.wav`)));
    check("fetch to the asset server refused by the policy", "rejected" in fetched);

    location.href = "https://example.com/";
    await sleep(500);
    check("navigation refused", location.origin === "app://localhost", location.href);
    await report();
  },

  async dialogs() {
    const answers = [];
    answers.push(await openDialog({ multiple: true, filters: [{ name: "Audio", extensions: ["mp3", "wav"] }] }));
    answers.push(await openDialog({ directory: true }));
    answers.push(await saveDialog({ defaultPath: "song - vocals.wav", filters: [{ name: "WAV audio", extensions: ["wav"] }] }));
    const exhausted = await rejection(openDialog({}));
    const badOptions = await rejection(openDialog({ multiple: "yes" }));
    await report({ answers, exhausted: exhausted.rejected, badOptions: badOptions.rejected });
  },

  async "native-dialog"() {
    const waiting = openDialog({ multiple: true, filters: [{ name: "Audio", extensions: ["mp3"] }] });
    await report({ stage: "shown" });
    await report({ stage: "answered", answer: await waiting });
  },

  async drag() {
    // Each dropped file below the served folder is played from the URL made of its path as it came.
    const root = await invoke("host:asset_root");
    const events = [];
    onDragDropEvent(async (event) => {
      events.push(event);
      if (event.type !== "drop") return;
      const played = {};
      for (const path of event.paths.filter((path) => path.startsWith(`${root}/`))) {
        const player = new Audio(convertFileSrc(path));
        played[path] = await within(10000, once(player, "loadedmetadata", "error"));
      }
      report({ stage: "dropped", events, played });
    });
    await report({ stage: "ready" });
  },

  async clipboard() {
    // Writing to the clipboard needs a real click: the whole page is one button.
    const button = document.createElement("button");
    button.textContent = "copy";
    button.style.cssText = "position: fixed; inset: 0; width: 100%; height: 100%";
    button.addEventListener("click", async () => {
      const written = await rejection(writeClipboard("copied ✓ text"));
      await report({ stage: "copied", error: written.rejected ? String(written.rejected) : null });
    });
    document.body.append(button);
    await report({ stage: "ready" });
  },

  async idle() {
    await report({ stage: "ready" });
  },

  async close() {
    await report({ stage: "closing" });
    window.close();
  },

  async restart() {
    const generation = await invoke("host:generation");
    if (generation > 1) {
      await report({ stage: "restarted", generation });
      return;
    }
    await report({ stage: "restarting", generation });
    invoke("host:restart");
  },
};

invoke("host:scenario")
  .then((name) => (scenarios[name] ? scenarios[name]() : report({ unknownScenario: name })))
  .catch((error) => invoke("host:report", { ok: false, failures: [`scenario threw: ${error}`] }));
