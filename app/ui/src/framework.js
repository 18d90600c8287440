// The page side of the native framework: commands, events, drag and drop, dialogs, the URL opener,
// asset URLs and the clipboard. The component imports only this module.
//
// Wire protocol with the native window:
// - a command is posted to the script message handler "ipc" as {cmd, args}; the reply is the result's
//   JSON text, or a rejection with the error text itself;
// - native events arrive through window.__rezazEmit(name, payload), payload already a JS value;
// - drag and drop arrives as the event "framework:drag-drop" with {type, paths}, type being
//   "enter", "over", "drop" or "leave";
// - dialogs and the site opener are the framework's own commands "framework:open_dialog",
//   "framework:save_dialog" and "framework:open_url";
// - window.__rezazConfig is set by the native side before the page runs: {assetBase, siteUrl};
// - paths in both directions are page text: a file name's bytes that are not UTF-8 arrive as the
//   code points U+10FE80…U+10FEFF (U+10FE00 + the byte) and must be sent back unchanged; only
//   displayPath turns them into something to show.

const listeners = new Map();

window.__rezazEmit = (name, payload) => {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler({ event: name, payload });
    } catch (error) {
      console.error(error);
    }
  }
};

function config() {
  return window.__rezazConfig || {};
}

export async function invoke(cmd, args = {}) {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw "the native bridge is not available";
  let reply;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (error) {
    throw typeof error === "string" ? error : error?.message ?? String(error);
  }
  return JSON.parse(reply);
}

// Registers a handler for a named event; resolves to a function that removes it.
export async function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name)?.delete(handler);
}

// handler({type, paths}) for every drag-and-drop event of the window.
export function onDragDropEvent(handler) {
  return listen("framework:drag-drop", ({ payload }) => handler(payload));
}

// {multiple, directory, filters: [{name, extensions}]} -> null, one path, or a list of paths.
export function openDialog(options = {}) {
  return invoke("framework:open_dialog", { options });
}

// {defaultPath, filters: [{name, extensions}]} -> null or the chosen path.
export function saveDialog(options = {}) {
  return invoke("framework:save_dialog", { options });
}

// Opens the vendor's web site (the only address the page itself may open).
export function openUrl(url) {
  return invoke("framework:open_url", { url });
}

export function siteUrl() {
  return config().siteUrl || "";
}

const NOT_UTF8_BYTE = /[\u{10FE80}-\u{10FEFF}]/gu;

// A path (or a file name) as the page shows it: each byte that is not UTF-8 as U+FFFD.
export function displayPath(path) {
  return path.replace(NOT_UTF8_BYTE, "\uFFFD");
}

// An absolute file path as a URL of the asset server, which serves files below the output folder.
export function convertFileSrc(path) {
  const base = config().assetBase || "";
  const segments = path.split("/").filter((segment) => segment.length > 0);
  return `${base}/${segments.map(encodeURIComponent).join("/")}`;
}

export function writeClipboard(text) {
  return navigator.clipboard.writeText(text);
}
