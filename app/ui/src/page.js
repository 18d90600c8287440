// Fixed tables and small text rules of the page. No state here: App.svelte owns all of it.

// Used both for the open dialog's filter and for the drop filter.
export const AUDIO_EXTENSIONS = ["mp3", "wav", "flac", "m4a", "aac", "ogg"];

const STATUS_LABELS = {
  starting: "Starting…",
  loading: "Loading model…",
  ready: "Ready",
  working: "Separating…",
  error: "Engine error",
};

const STATUS_CHIP_CLASSES = {
  ready: "ok",
  loading: "busy",
  working: "busy",
  starting: "busy",
  error: "err",
};

const STEM_ICONS = {
  drums: "\u{1F941}",
  bass: "\u{1F3B8}",
  other: "\u{1F3B9}",
  vocals: "\u{1F3A4}",
  guitar: "\u{1F3B8}",
  piano: "\u{1F3B9}",
  instrumental: "\u{1F3BC}",
};

const BYTES_PER_MB = 1048576;

function own(table, key) {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

export function statusLabel(state) {
  return own(STATUS_LABELS, state) ?? state;
}

export function statusChipClass(state) {
  return own(STATUS_CHIP_CLASSES, state) ?? "";
}

export function stemIcon(stem) {
  return own(STEM_ICONS, stem) ?? "•";
}

// The part after the last "/" or backslash; the whole path when it has neither.
export function fileName(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

// The file name without its extension; a trailing "." with nothing after it stays.
export function trackName(name) {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}

// The text after the last "." of the whole path (the whole path when it has none), lower-cased.
export function hasAudioExtension(path) {
  const extension = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  return AUDIO_EXTENSIONS.includes(extension);
}

export function percent(done, total) {
  return total === 0 ? 0 : Math.round((100 * done) / total);
}

export function jobStatusText(job) {
  switch (job.status) {
    case "working":
      return `separating ${percent(job.done, job.total)}%`;
    case "error":
      return "failed";
    default:
      return job.status;
  }
}

function megabytes(bytes) {
  return Math.round(bytes / BYTES_PER_MB);
}

export function setupText(sizeMb) {
  return (
    "Rovoroduv Rezaz runs entirely on this PC — your music never leaves it. " +
    `It needs the separation model first (a ${sizeMb}\u00A0MB download, once).`
  );
}

// "{received} / {total} MB ", the total "?" while it is unknown, and the promise while files wait.
export function downloadLine(received, total, filesWaiting) {
  const totalText = total === 0 ? "?" : String(megabytes(total));
  const promise = filesWaiting ? "— separation starts automatically when it's done" : "";
  return `${megabytes(received)} / ${totalText} MB ${promise}`;
}

export function updateRequiredText(notes) {
  return (
    "This version of Rovoroduv Rezaz has to be updated before it can keep running " +
    (notes ? `(${notes})` : "") +
    ". The download only takes a moment."
  );
}

export function updateAvailableText(latest, notes) {
  return `Version ${latest} is available${notes ? `: ${notes}` : ""}.`;
}

export const MCP_INTRO =
  "Rovoroduv Rezaz doubles as an MCP server, so Claude and other AI agents can split songs into stems " +
  "through it. Everything still runs locally on this PC.";

// "GPU" or "CPU" for the footer: the last "rezaz:gpu" event wins over the requested wish.
export function engineWord(gpuActive, engineInfo) {
  if (gpuActive !== null) return gpuActive ? "GPU" : "CPU";
  return engineInfo?.gpuRequested === true ? "GPU" : "CPU";
}

// The text a command failed with; the native side rejects with the text itself.
export function errorText(error) {
  if (typeof error === "string") return error;
  return error?.message ?? String(error);
}

// The name of the vendor's site as the header link shows it: the host of its address.
export function siteName(url) {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

// A dialog answers nothing, one path or a list of paths.
export function pathList(answer) {
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}
