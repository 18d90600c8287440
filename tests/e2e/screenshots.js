// Screenshots of the window, kept under the build tree, and the colours sampled from them.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { buildDir } from "./harness.js";
import { decodePng } from "./png.js";

export const screenshotDir = path.join(buildDir, "e2e-screenshots");

// The style sheet's colours.
export const THEME = {
  bg: "#14181a",
  panel: "#1d2426",
  border: "#2c3538",
  text: "#e6ebe8",
  muted: "#8a9691",
  accent: "#3d8b64",
  accentBright: "#55b586",
  error: "#d9705f",
  busy: "#d9b95f",
  notice: "#2a2620",
};

// "#rrggbb" or "#rrggbbaa" as [r, g, b, alpha 0..1].
export function parseColour(hex) {
  const channels = hex.slice(1).match(/../g).map((pair) => parseInt(pair, 16));
  return [channels[0], channels[1], channels[2], channels.length === 4 ? channels[3] / 255 : 1];
}

// `over` (with its alpha) laid on the opaque `under`, both "#rrggbb[aa]".
export function composite(over, under) {
  const [r, g, b, alpha] = parseColour(over);
  const below = parseColour(under);
  return [r, g, b].map((channel, i) => Math.round(channel * alpha + below[i] * (1 - alpha)));
}

const rgb = (colour) => (typeof colour === "string" ? parseColour(colour).slice(0, 3) : colour);
const distance = (a, b) => Math.max(...a.map((channel, i) => Math.abs(channel - b[i])));
const show = (colour) => `rgb(${colour.join(", ")})`;

// Saves the window as `name`.png and gives back the decoded image.
export async function takeScreenshot(browser, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const bytes = Buffer.from(await browser.takeScreenshot(), "base64");
  writeFileSync(path.join(screenshotDir, `${name}.png`), bytes);
  return decodePng(bytes);
}

// Takes screenshots until `check(image)` passes, and keeps the last one as `name`.png. The picture
// can lag a frame or more behind the page, above all on a busy machine: a screenshot that does not
// show the page's state yet is taken again, until `timeout` has passed and the last failure counts.
export async function checkScreenshot(browser, name, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    const image = await takeScreenshot(browser, name);
    try {
      await check(image);
      return image;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
  }
}

// The whole pixels inside the first element matching `selector` (inset by `inset` on each side).
export async function boxOf(browser, selector, inset = 0) {
  const box = await browser.execute((selector) => {
    const element = document.querySelector(selector);
    if (!element) return null;
    const { left, top, right, bottom } = element.getBoundingClientRect();
    return { left, top, right, bottom };
  }, selector);
  assert.ok(box, `${selector} is not on the page`);
  return {
    left: Math.ceil(box.left) + inset,
    top: Math.ceil(box.top) + inset,
    right: Math.floor(box.right) - inset,
    bottom: Math.floor(box.bottom) - inset,
  };
}

function* pixelsIn(image, box) {
  for (let y = Math.max(0, box.top); y < Math.min(image.height, box.bottom); y++)
    for (let x = Math.max(0, box.left); x < Math.min(image.width, box.right); x++) yield image.pixel(x, y);
}

// The colour that most pixels of `box` have.
export function dominantColour(image, box) {
  const counts = new Map();
  for (const pixel of pixelsIn(image, box)) {
    const key = pixel.join(",");
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  assert.ok(counts.size > 0, `no pixels in ${JSON.stringify(box)}`);
  const [key] = [...counts.entries()].reduce((best, entry) => (entry[1] > best[1] ? entry : best));
  return key.split(",").map(Number);
}

// The pixel of `box` nearest to `target`.
export function nearestColour(image, box, target) {
  const wanted = rgb(target);
  let best;
  for (const pixel of pixelsIn(image, box)) if (!best || distance(pixel, wanted) < distance(best, wanted)) best = pixel;
  assert.ok(best, `no pixels in ${JSON.stringify(box)}`);
  return best;
}

// Each channel within `tolerance` of the expected colour.
export function assertColour(actual, expected, what, tolerance = 6) {
  const wanted = rgb(expected);
  assert.ok(distance(actual, wanted) <= tolerance, `${what}: ${show(actual)} is not ${show(wanted)} (±${tolerance})`);
}

// Most of `box` has the colour `expected`.
export function assertFilled(image, box, expected, what) {
  assertColour(dominantColour(image, box), expected, what);
}

// Some pixel of `box` has the colour `expected` (text and thin borders).
export function assertShows(image, box, expected, what, tolerance = 12) {
  assertColour(nearestColour(image, box, expected), expected, what, tolerance);
}
