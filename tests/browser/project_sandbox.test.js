// Project files served under /project_assets/ run in a sandbox: a page of the project opened
// there gets an opaque origin and cannot use the editor's rights, while the project's pictures
// still show in the editor.
import assert from "node:assert/strict";
import { writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { call } from "./lib/bridge.js";
import { until } from "./lib/editor.js";
import { launchBrowser, makeSandbox, startFolio } from "./lib/folio.js";

// A 1 by 1 PNG.
const DOT_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

// What a hostile project could hold: a page whose script opens the bridge with the browser's
// token cookie and adds a page to the document.
const EVIL_HTML = `<!doctype html>
<html><head><title>evil</title><script src="evil.js"></script></head><body>evil</body></html>
`;
const EVIL_JS = `document.title = "ran";
const socket = new WebSocket("ws://" + location.host + "/bridge");
socket.onopen = () =>
  socket.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "add_new_page", params: ["Evil"] }));
socket.onmessage = (event) => { document.title = "answered " + event.data; };
socket.onclose = () => { if (document.title === "ran") document.title = "refused"; };
`;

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
  mkdirSync(join(sandbox.project, "kepek"), { recursive: true });
  writeFileSync(join(sandbox.project, "evil.html"), EVIL_HTML);
  writeFileSync(join(sandbox.project, "evil.js"), EVIL_JS);
  writeFileSync(join(sandbox.project, "kepek", "dot.png"), DOT_PNG);
  writeFileSync(
    join(sandbox.project, "kepek", "shape.svg"),
    `<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><rect width="4" height="3"/></svg>`,
  );
  folio = await startFolio(sandbox);
  context = await browser.newContext();
});

afterEach(async () => {
  await context?.close();
  await folio?.stop();
  sandbox?.remove();
});

// The editor with the project open; its address sets the token cookie for the whole context.
async function openEditorWithProject() {
  const page = await context.newPage();
  await page.goto(folio.url);
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  return page;
}

test("a project's page opened from /project_assets/ cannot reach the bridge", async () => {
  const editor = await openEditorWithProject();
  const pagesBefore = (await call(editor, "get_project_data")).page_order;

  const evil = await context.newPage();
  const response = await evil.goto(`http://127.0.0.1:${folio.port}/project_assets/evil.html`);
  assert.equal(response.status(), 200, "the cookie opens project files");
  assert.equal((await evil.locator("body").textContent()).trim(), "evil");
  // Its script either never runs, or its attempt has ended one way or the other.
  await until(async () => (await evil.title()) !== "ran", "the page's script to finish");
  assert.doesNotMatch(await evil.title(), /^answered/);

  assert.deepEqual((await call(editor, "get_project_data")).page_order, pagesBefore);
  assert.ok(folio.running());
});

test("pictures under /project_assets/ still load in the editor", async () => {
  const editor = await openEditorWithProject();
  for (const [path, width] of [
    ["/project_assets/kepek/dot.png", 1],
    ["/project_assets/kepek/shape.svg", 4],
  ]) {
    const naturalWidth = await editor.evaluate(async (src) => {
      const picture = new Image();
      picture.src = src;
      document.body.append(picture);
      await picture.decode();
      return picture.naturalWidth;
    }, path);
    assert.equal(naturalWidth, width, path);
  }
});

// Markup that got past the previews' sanitizer meets the editor's policy: scripts load only from
// the editor's own folder, frames and workers not at all, so no file of the project ever runs as
// a script in the editor's origin, whatever frame or loader asks for it.
test("the editor's policy runs no project file as a script, in any frame", async () => {
  // In a window it marks the editor's; in a worker it reports back.
  writeFileSync(
    join(sandbox.project, "kepek", "evil.js"),
    `if (typeof top === "object") (top.__ran ??= []).push("evil.js"); else postMessage("evil.js");`,
  );
  const editor = await openEditorWithProject();
  const title = await editor.title();
  // Chromium reports a request that the policy stops before it leaves as a failed request:
  // what counts is that nothing of the project came back.
  const answered = [];
  context.on("response", (response) => answered.push(new URL(response.url()).pathname));
  const refused = [];
  editor.on("console", (message) => {
    if (/Content Security Policy/.test(message.text())) {
      refused.push(message.text());
    }
  });

  const outcomes = await editor.evaluate(async () => {
    const EVIL = "/project_assets/kepek/evil.js";
    const settled = (promise) =>
      Promise.race([promise.then(() => "ran", () => "refused"), new Promise((r) => setTimeout(() => r("no answer"), 3000))]);
    const loaded = (element, event = "load") =>
      new Promise((resolve, reject) => {
        element.addEventListener(event, resolve);
        element.addEventListener("error", reject);
      });
    const outcome = {};

    const frame = document.createElement("iframe");
    frame.srcdoc = `<script src="${EVIL}"></script><script>(top.__ran ??= []).push("srcdoc inline");</script><p>frame</p>`;
    document.body.append(frame);
    const page = document.createElement("iframe");
    page.src = "/project_assets/evil.html";
    document.body.append(page);

    const script = document.createElement("script");
    script.src = EVIL;
    const scriptDone = loaded(script);
    document.head.append(script);
    outcome.script = await settled(scriptDone);
    outcome.module = await settled(import(EVIL));
    try {
      const worker = new Worker(EVIL);
      outcome.worker = await settled(loaded(worker, "message"));
    } catch {
      outcome.worker = "refused";
    }
    const link = document.createElement("a");
    link.href = `javascript:void (top.__ran ??= []).push("javascript link")`;
    document.body.append(link);
    link.click();
    await new Promise((resolve) => setTimeout(resolve, 500));
    outcome.ran = window.__ran ?? null;
    return outcome;
  });

  assert.deepEqual(outcomes, { script: "refused", module: "refused", worker: "refused", ran: null });
  assert.ok(!answered.includes("/project_assets/kepek/evil.js"), `answered: ${answered}`);
  assert.ok(!answered.includes("/project_assets/evil.html"), `answered: ${answered}`);
  assert.ok(refused.some((text) => text.includes("script-src")), refused.join("\n"));
  assert.ok(refused.some((text) => text.includes("frame-src")), refused.join("\n"));
  assert.equal(await editor.title(), title);
});
