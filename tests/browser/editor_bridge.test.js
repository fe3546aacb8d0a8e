// The editor's bridge module in the real browser against the real program, with the WebSocket
// routed through the test so that connections can be cut and messages held or injected.
import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { callFromPage } from "./lib/bridge.js";
import { until } from "./lib/editor.js";
import { launchBrowser, makeSandbox, startFolio } from "./lib/folio.js";

let browser;
let sandbox;
let folio;
let context;
let connections; // one entry per WebSocket the page opened: { page, server, methods }
let held; // methods whose calls the route keeps from the program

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
  connections = [];
  held = new Set();
  await context.routeWebSocket(/\/bridge/, (page) => {
    const server = page.connectToServer();
    const entry = { page, server, methods: [] };
    connections.push(entry);
    page.onMessage((text) => {
      const method = JSON.parse(text).method;
      entry.methods.push(method);
      if (!held.has(method)) {
        server.send(text);
      }
    });
  });
});

afterEach(async () => {
  await context?.close();
  await folio?.stop();
  sandbox?.remove();
});

async function openEditor() {
  const page = await context.newPage();
  await page.goto(folio.url);
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  return page;
}

test("calls resolve with the result and reject with the program's error", async () => {
  const page = await openEditor();
  assert.deepEqual(await callFromPage(page, "ping"), { result: "pong" });
  const failed = await callFromPage(page, "no_such_operation");
  assert.equal(failed.name, "BridgeError");
  assert.equal(failed.code, -32601);
  assert.ok(failed.error.length > 0);
  // The connection keeps serving after a failed call.
  assert.deepEqual(await callFromPage(page, "ping"), { result: "pong" });
  assert.equal(connections.length, 1);
});

test("a lost connection rejects the waiting call, then reconnects and announces itself", async () => {
  const page = await openEditor();
  // With a project open the program outlives the cut connection.
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  assert.deepEqual(connections[0].methods.slice(0, 2), ["check_if_project_loaded", "get_project_state"]);

  held.add("ping");
  const waiting = callFromPage(page, "ping");
  await until(() => connections[0].methods.includes("ping"), "the held ping");
  held.clear();
  await connections[0].page.close({ code: 1011, reason: "cut by the test" });

  assert.deepEqual(await waiting, {
    error: "A kapcsolat a programmal megszakadt",
    code: null,
    name: "BridgeError",
  });
  await until(() => connections.length === 2, "a second connection");
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  await until(() => connections[1].methods.length >= 2, "the announcement");
  assert.deepEqual(connections[1].methods.slice(0, 2), ["check_if_project_loaded", "get_project_state"]);
  assert.deepEqual(await callFromPage(page, "ping"), { result: "pong" });
  await page.getByText(sandbox.project, { exact: true }).waitFor();
});

test("without the program calls fail at once and the page says the connection is lost", async () => {
  const page = await openEditor();
  await folio.stop();
  await page.locator("#connection[data-state=lost]").waitFor({ state: "attached" });
  const failed = await callFromPage(page, "ping");
  assert.equal(failed.error, "Nincs kapcsolat a programmal");
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  await page.getByRole("alert").getByText("Nincs kapcsolat a programmal").waitFor();
});

test("an on_ai_finished notification reaches the page's handlers", async () => {
  const page = await openEditor();
  await page.evaluate(async () => {
    const bridge = await import("/js/bridge.js");
    window.aiRecords = [];
    bridge.onAiFinished((record) => window.aiRecords.push(record));
  });
  const record = { success: false, message: "Az AI nem válaszolt" };
  connections[0].page.send(JSON.stringify({ jsonrpc: "2.0", method: "on_ai_finished", params: [record] }));
  await page.getByRole("alert").getByText(record.message).waitFor();
  assert.deepEqual(await page.evaluate(() => window.aiRecords), [record]);
});
