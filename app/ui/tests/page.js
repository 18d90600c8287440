// Mounts the real component against the fake native side and gives the tests a few DOM helpers.
import { afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import App from "../src/App.svelte";
import { native } from "./fake-framework.js";

export { native };

let mounted = null;

// Lets every answered command and its follow-up calls run, then renders.
export async function settle() {
  for (let round = 0; round < 10; round++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
}

// script(native) runs before the component mounts, to set the answers of the start sequence.
export async function startPage(script) {
  stopPage();
  native.reset();
  script?.(native);
  const target = document.createElement("div");
  target.id = "app";
  document.body.append(target);
  mounted = { app: mount(App, { target }), target };
  await settle();
  return mounted;
}

export function stopPage() {
  if (!mounted) return;
  unmount(mounted.app);
  mounted.target.remove();
  mounted = null;
}

afterEach(stopPage);

export function $(selector) {
  return document.querySelector(selector);
}

export function $$(selector) {
  return [...document.querySelectorAll(selector)];
}

export function text(selector) {
  return $(selector)?.textContent ?? null;
}

export function buttonNamed(label, within = document) {
  return [...within.querySelectorAll("button")].find((button) => button.textContent.trim() === label) ?? null;
}

export async function click(target) {
  const element = typeof target === "string" ? buttonNamed(target) ?? $(target) : target;
  if (!element) throw new Error(`nothing to click: ${target}`);
  element.click();
  await settle();
}

export async function fire(name, payload) {
  native.emit(name, payload);
  await settle();
}

export async function drop(paths) {
  native.drag("drop", paths);
  await settle();
}

export function cards() {
  return $$(".job").map((card) => ({
    name: card.querySelector(".job-name").textContent,
    status: card.querySelector(".job-status").textContent,
    failed: card.classList.contains("failed"),
  }));
}
