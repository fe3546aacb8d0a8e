// Project files served under /project_assets/ run in a sandbox: a page of the project opened
// there gets an opaque origin and cannot use the editor's rights, while the project's pictures
// still show in the editor.
import assert from "node:assert/strict";
import { writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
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

function callFromPage(page, method, ...params) {
  return page.evaluate(
    async ([method, params]) => {
      const bridge = await import("/bridge.js");
      return bridge.call(method, ...params);
    },
    [method, params],
  );
}

async function until(condition, what) {
  for (let i = 0; i < 200; i++) {
    if (await condition()) {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test("a project's page opened from /project_assets/ cannot reach the bridge", async () => {
  const editor = await openEditorWithProject();
  const pagesBefore = (await callFromPage(editor, "get_project_data")).page_order;

  const evil = await context.newPage();
  const response = await evil.goto(`http://127.0.0.1:${folio.port}/project_assets/evil.html`);
  assert.equal(response.status(), 200, "the cookie opens project files");
  assert.equal((await evil.locator("body").textContent()).trim(), "evil");
  // Its script either never runs, or its attempt has ended one way or the other.
  await until(async () => (await evil.title()) !== "ran", "the page's script to finish");
  assert.doesNotMatch(await evil.title(), /^answered/);

  assert.deepEqual((await callFromPage(editor, "get_project_data")).page_order, pagesBefore);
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
