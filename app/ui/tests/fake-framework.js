// A scripted stand-in for src/framework.js with the same exports. Every command (dialogs included, as in
// the real module) is recorded; a command answers through its responder, or stays pending until the
// test resolves or rejects it. Tests fire native events and drag-and-drop events through `native`.

import { vi } from "vitest";

const HOLD = Symbol("hold");

const state = {
  calls: [],
  responders: new Map(),
  listeners: new Map(),
  clipboard: [],
  clipboardFails: false,
  nextJobId: 1,
};

export const MODELS = [
  { variant: "htdemucs", label: "HTDemucs", sizeMb: 158, installed: true, active: true },
  { variant: "htdemucs_ft", label: "HTDemucs fine-tuned", sizeMb: 632, installed: false, active: false },
  { variant: "htdemucs_6s", label: "HTDemucs 6 stems", sizeMb: 105, installed: false, active: false },
];

export const NO_MODELS = MODELS.map((model) => ({ ...model, installed: false, active: false }));

// What the native side answers when a test says nothing else.
function defaultResponders() {
  return {
    get_settings: () => ({ modelVariant: null, gpu: null, analytics: null }),
    get_status: () => ({ state: "ready", message: null }),
    get_engine: () => ({ model: "htdemucs", gpuRequested: true }),
    list_models: () => MODELS,
    check_updates: () => ({ latest: null, url: null, notes: null, updateAvailable: false, updateRequired: false }),
    mcp_info: () => ({ exe: null, claudeInstalled: false, claudeConfigured: false, snippet: null }),
    split_files: ({ paths }) => paths.map((path) => ({ id: state.nextJobId++, path })),
  };
}

function settle(call, outcome, value) {
  if (call.settled) throw new Error(`${call.cmd} was already answered`);
  call.settled = true;
  if (outcome === "resolve") call.resolve(value);
  else call.reject(value);
}

export const native = {
  HOLD,

  reset() {
    state.calls = [];
    state.responders = new Map(Object.entries(defaultResponders()));
    state.listeners = new Map();
    state.clipboard = [];
    state.clipboardFails = false;
    state.nextJobId = 1;
  },

  // respond(cmd, fn): fn(args) gives the answer, throws the error text, or returns HOLD to keep it pending.
  respond(cmd, responder) {
    state.responders.set(cmd, responder);
  },
  answer(cmd, value) {
    native.respond(cmd, () => value);
  },
  fail(cmd, text) {
    native.respond(cmd, () => {
      throw text;
    });
  },
  hold(cmd) {
    native.respond(cmd, () => HOLD);
  },

  calls(cmd) {
    return state.calls.filter((call) => cmd === undefined || call.cmd === cmd);
  },
  commandNames() {
    return state.calls.map((call) => call.cmd);
  },
  pending(cmd) {
    const call = state.calls.find((candidate) => candidate.cmd === cmd && !candidate.settled);
    if (!call) throw new Error(`no pending ${cmd}`);
    return call;
  },
  resolve(cmd, value) {
    settle(native.pending(cmd), "resolve", value);
  },
  reject(cmd, text) {
    settle(native.pending(cmd), "reject", text);
  },

  emit(name, payload) {
    for (const handler of [...(state.listeners.get(name) ?? [])]) handler({ event: name, payload });
  },
  drag(type, paths = []) {
    native.emit("framework:drag-drop", { type, paths });
  },
  listenerCount() {
    let count = 0;
    for (const handlers of state.listeners.values()) count += handlers.size;
    return count;
  },

  clipboard() {
    return state.clipboard;
  },
  failClipboard() {
    state.clipboardFails = true;
  },
};

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const call = { cmd, args, resolve, reject, settled: false };
    state.calls.push(call);
    const responder = state.responders.get(cmd) ?? (() => null);
    let answer;
    try {
      answer = responder(args);
    } catch (error) {
      settle(call, "reject", error);
      return;
    }
    if (answer !== HOLD) settle(call, "resolve", structuredClone(answer));
  });
}

export async function listen(name, handler) {
  if (!state.listeners.has(name)) state.listeners.set(name, new Set());
  state.listeners.get(name).add(handler);
  return () => state.listeners.get(name)?.delete(handler);
}

export function onDragDropEvent(handler) {
  return listen("framework:drag-drop", ({ payload }) => handler(payload));
}

export function openDialog(options = {}) {
  return invoke("framework:open_dialog", { options });
}

export function saveDialog(options = {}) {
  return invoke("framework:save_dialog", { options });
}

export function openUrl(url) {
  return invoke("framework:open_url", { url });
}

export function siteUrl() {
  return "https://rovoroduv.example";
}

// The real module's, which has no native side to stand in for.
export const { displayPath } = await vi.importActual("../src/framework.js");

export function convertFileSrc(path) {
  return `http://127.0.0.1:1/token${path}`;
}

export async function writeClipboard(text) {
  if (state.clipboardFails) throw new Error("not allowed");
  state.clipboard.push(text);
}
