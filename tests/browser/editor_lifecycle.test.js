// The real editor page against the real program: access with the token, opening a project
// through the (fake) folder dialog, and the close lifecycle as a browser drives it.
import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { launchBrowser, makeSandbox, sleep, startFolio } from "./lib/folio.js";

const NO_PROJECT = "Nincs megnyitott projekt";

let browser;
let sandbox;
let folio;
let context;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  sandbox = makeSandbox();
  folio = await startFolio(sandbox);
  context = await browser.newContext();
});

afterEach(async () => {
  await context?.close();
  await folio?.stop();
  sandbox?.remove();
});

// Opens the editor and collects what the page reports as broken: script errors and console
// errors, which is where a Content-Security-Policy refusal shows up.
async function openEditor() {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("response", (response) => {
    if (response.status() >= 400) {
      problems.push(`${response.status()} ${response.url()}`);
    }
  });
  page.on("console", (message) => {
    if (message.type() === "error") {
      problems.push(message.text());
    }
  });
  const response = await page.goto(folio.url);
  assert.equal(response.status(), 200);
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  return { page, problems };
}

// Resolves once the program has printed a line matching `pattern`; fails after `ms`.
async function waitForOutput(pattern, ms = 15000) {
  const deadline = Date.now() + ms;
  while (!pattern.test(folio.output())) {
    assert.ok(Date.now() < deadline, `no output matching ${pattern}; output:\n${folio.output()}`);
    await sleep(50);
  }
}

// The start page the program hands to a browser instead of the tokened address.
function startPage() {
  return join(sandbox.runtime, "folio", `open-${folio.port}.html`);
}

async function openProject(page) {
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
}

test("the editor loads with its token and is refused without it", async () => {
  const { page, problems } = await openEditor();
  await page.getByText(NO_PROJECT, { exact: true }).waitFor();
  assert.equal(await page.locator("html").getAttribute("lang"), "hu");
  await page.getByRole("heading", { name: "Üdvözöl a Folio" }).waitFor();

  const stranger = await browser.newContext();
  try {
    const refused = await stranger.newPage();
    const response = await refused.goto(`http://127.0.0.1:${folio.port}/index.html`);
    assert.equal(response.status(), 403);
    const wrong = await refused.goto(`http://127.0.0.1:${folio.port}/index.html?token=x${folio.token}`);
    assert.equal(wrong.status(), 403);
  } finally {
    await stranger.close();
  }
  assert.deepEqual(problems, []);
  assert.ok(folio.running());
});

test("the open-folder button is usable from the keyboard and shows the project", async () => {
  const { page, problems } = await openEditor();
  const button = page.getByRole("button", { name: "Mappa megnyitása" });
  await button.focus();
  await page.keyboard.press("Enter");
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(problems, []);
});

test("a reload keeps a program that holds a project alive", async () => {
  const { page, problems } = await openEditor();
  await openProject(page);

  await page.reload();
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  // The exit check runs 3 seconds after the old page's connection closed and decides to stay.
  await waitForOutput(/Az app marad futni/);
  assert.ok(folio.running(), `folio ended; output:\n${folio.output()}`);
  await page.getByText(sandbox.project, { exact: true }).waitFor();

  // The old page announced its close on pagehide, and the reloaded page took it back.
  const output = folio.output();
  const announced = output.indexOf("Felhasználó bezárja az ablakot");
  assert.ok(announced >= 0, `no close announcement; output:\n${output}`);
  assert.ok(
    output.indexOf("Browser reconnected after refresh - resetting close flag") > announced,
    `no reconnect line after the announcement; output:\n${output}`,
  );

  // The page still works after all that.
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  assert.deepEqual(problems, []);
});

test("closing the page ends the program about 3 seconds later with exit code 0", async () => {
  const { page } = await openEditor();
  // With a project open only the announced close ends the program, so this shows that
  // signal_window_close reaches the back end before the connection closes.
  await openProject(page);

  const closedAt = Date.now();
  await page.close({ runBeforeUnload: true });
  const timeout = sleep(15000).then(() => null);
  const ended = await Promise.race([folio.exited, timeout]);
  assert.ok(ended, `folio still runs 15 s after the close; output:\n${folio.output()}`);
  assert.equal(ended.code, 0);
  const waited = ended.at - closedAt;
  assert.ok(waited >= 2500, `ended after ${waited} ms, before the 3 s check`);
  assert.match(folio.output(), /Felhasználó szándékosan bezárta az ablakot\./);
  assert.equal(existsSync(startPage()), false, "the start page outlived the program");
});

test("the start page handed to a browser opens the editor, and only its owner can read it", async () => {
  assert.equal(statSync(startPage()).mode & 0o777, 0o600);
  const page = await context.newPage();
  await page.goto(pathToFileURL(startPage()).href);
  await page.waitForURL(`http://127.0.0.1:${folio.port}/index.html?token=${folio.token}`);
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  await page.getByText(NO_PROJECT, { exact: true }).waitFor();
});

test("when the program has ended with no project open the page says so and stops retrying", async () => {
  const { page } = await openEditor();
  await page.getByText(NO_PROJECT, { exact: true }).waitFor();
  await folio.stop();
  await page.locator("#connection[data-state=lost]").waitFor({ state: "attached" });
  await page.locator("#connection[data-state=ended]").waitFor({ state: "attached" });
  await page.getByRole("alert").filter({ hasText: "A Folio program befejeződött" }).waitFor();
  await page.getByRole("button", { name: "Újrapróbálás" }).waitFor();
});
