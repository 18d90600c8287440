// Reading the program's page as a user sees it, and waiting for what it shows next.

const WAIT_MS = 60000;

// The text content of every element matching `selector`, in document order.
export function textsOf(browser, selector) {
  return browser.execute((selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent), selector);
}

export async function textOf(browser, selector) {
  const [text] = await textsOf(browser, selector);
  return text;
}

// Waits until the first element matching `selector` holds `expected` (a text or a RegExp) and gives
// back its text.
export async function waitForText(browser, selector, expected, timeout = WAIT_MS) {
  let last;
  const matches = (text) => (expected instanceof RegExp ? expected.test(text) : text === expected);
  await browser.waitUntil(async () => {
    last = await textOf(browser, selector);
    return last !== undefined && matches(last);
  }, { timeout, interval: 50, timeoutMsg: `${selector} did not show ${expected} (last: ${last})` });
  return last;
}

export async function waitForGone(browser, selector, timeout = WAIT_MS) {
  await browser.waitUntil(async () => (await browser.execute((s) => !document.querySelector(s), selector)), {
    timeout,
    interval: 50,
    timeoutMsg: `${selector} stayed on the page`,
  });
}

// The status chip's text and classes, once it reads `label`.
export async function waitForChip(browser, label, timeout = WAIT_MS) {
  await waitForText(browser, ".status-chip", label, timeout);
  return browser.execute(() => [...document.querySelector(".status-chip").classList]);
}

// The button whose text is exactly `text` (inside `within`, a selector, when given).
export async function buttonNamed(browser, text, within = "") {
  const buttons = await browser.$$(`${within} button`.trim());
  for (const button of buttons) if ((await button.getText()) === text) return button;
  throw new Error(`no button "${text}" on the page`);
}

export async function clickButton(browser, text, within = "") {
  await (await buttonNamed(browser, text, within)).click();
}
