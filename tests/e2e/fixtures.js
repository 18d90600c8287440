// What the end-to-end scenarios hand to the program: songs made with the ffmpeg CLI, scripted dialog
// answers, a copy of the program with a companion server beside it, and loopback HTTP servers.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";

import { fixtureModels, programPath, run } from "./harness.js";

export const stemsModel = path.join(fixtureModels, "stems4.onnx");
export const demoModel = path.join(fixtureModels, "demo_filterbank.onnx");

// A stereo song: a sine with some noise, encoded by the file's extension (wav, mp3, flac, ...).
export function makeSong(file, { seconds = 3, frequency = 220 } = {}) {
  const made = run("ffmpeg", ["-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `sine=frequency=${frequency}:duration=${seconds}`,
    "-f", "lavfi", "-i", `anoisesrc=d=${seconds}:a=0.1`,
    "-filter_complex", "amix=inputs=2", "-ac", "2", "-ar", "44100", file]);
  assert.equal(made.status, 0, `ffmpeg could not make ${file}: ${made.stderr}`);
  return file;
}

// The answers the program's dialogs give in automation mode, first to last: null (cancelled), one
// path or a list of paths each.
export function writeDialogAnswers(home, answers) {
  const file = path.join(home.root, "dialogs.json");
  writeFileSync(file, JSON.stringify(answers));
  return file;
}

// A copy of the program in `dir`/bin with a stand-in companion server "rezaz-mcp" beside it.
export function programWithCompanion(dir) {
  const bin = path.join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  const program = path.join(bin, "rezaz");
  copyFileSync(programPath, program);
  chmodSync(program, 0o755);
  const companion = path.join(bin, "rezaz-mcp");
  writeFileSync(companion, "#!/bin/sh\nexit 0\n");
  chmodSync(companion, 0o755);
  return { program, companion };
}

// An HTTP server on 127.0.0.1 and a free port; `answer(request)` gives {status, type, body}. Every
// request is kept in `requests` as {method, url}.
export async function startHttpServer(answer) {
  const requests = [];
  const server = http.createServer((request, response) => {
    request.resume();
    request.on("end", () => {
      requests.push({ method: request.method, url: request.url });
      const { status = 200, type = "application/json", body = "" } = answer(request) ?? { status: 404 };
      response.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(body) });
      response.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// A vendor web service that answers the update check with `manifest` and takes telemetry batches.
export function startVendorService(manifest) {
  return startHttpServer((request) => {
    if (request.method === "GET" && request.url === "/api/updates/rezaz") return { body: JSON.stringify(manifest) };
    if (request.method === "POST" && request.url === "/api/telemetry") return { body: "{}" };
    return { status: 404 };
  });
}
