// AI edits from the editor against a fake Ollama: the run shown while it lasts, its outcome
// merged into the page's copy, an edit typed meanwhile kept, and the settings kept by the
// program rather than the page.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, afterEach, before, test } from "node:test";
import { call } from "./lib/bridge.js";
import { launchBrowser } from "./lib/folio.js";
import { startFakeOllama } from "./lib/fake_ollama.js";
import { addBlock, inspector, preview, projectFile, startWithProject, until, untilSaved } from "./lib/editor.js";

let browser;
let ollama;
let run;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

afterEach(async () => {
  await run?.close();
  await ollama?.close();
  run = null;
});

// Routes the page's bridge through the test so that saves can be held back: the page then has
// an edit the program has not seen when the AI's answer arrives.
function bridgeWithHeldSaves() {
  const bridge = { holding: false, held: [], server: null };
  bridge.route = (context) =>
    context.routeWebSocket(/\/bridge/, (ws) => {
      const server = ws.connectToServer();
      bridge.server = server;
      ws.onMessage((text) => {
        if (bridge.holding && JSON.parse(text).method === "save_project_revision") {
          bridge.held.push({ server, text });
        } else {
          server.send(text);
        }
      });
    });
  bridge.release = () => {
    bridge.holding = false;
    for (const { server, text } of bridge.held.splice(0)) {
      server.send(text);
    }
  };
  return bridge;
}

test("an AI edit runs in the background and merges without losing what was typed meanwhile", async () => {
  ollama = await startFakeOllama();
  const bridge = bridgeWithHeldSaves();
  run = await startWithProject(browser, { env: { OLLAMA_HOST: ollama.host }, route: bridge.route });
  const { page, sandbox } = run;
  const id = await addBlock(page, "Szövegdoboz");
  await untilSaved(sandbox, (d) => d.pages.index.includes(id), "the block");

  await page.getByRole("tab", { name: "AI" }).click();
  const ai = inspector(page);
  await ai.getByLabel("Utasítás").fill("Írd át a szekciót");
  await ai.getByLabel("Szolgáltató").selectOption("ollama");
  await ai.getByLabel("Modell").fill("phi3");
  ollama.hold();
  const asked = ollama.nextRequest();
  await ai.getByRole("button", { name: "AI kérése" }).click();
  await ai.getByText("Az AI dolgozik").waitFor();
  const request = await asked;
  assert.equal(request.model, "phi3");
  assert.match(request.prompt, /Írd át a szekciót/);

  // While the AI works the person edits the same block; the program has not seen it yet.
  bridge.holding = true;
  await page.getByRole("tab", { name: "Tulajdonságok" }).click();
  await preview(page, 0).click();
  await inspector(page).getByLabel("Cím").fill("Saját cím");
  await until(() => bridge.held.length > 0, "the held save");

  ollama.answer(
    `Tessék: {"blocks": {"${id}": {"title": "AI cím", "text": "AI szöveg"}}, "settings": {"site_title": "AI webhely"}}`,
  );
  ollama.release();
  await page.getByRole("status").filter({ hasText: "Az AI végzett: 2 módosítás." }).waitFor();
  await page.getByRole("tab", { name: "AI" }).click();
  await until(async () => (await ai.getByText("Az AI dolgozik").count()) === 0, "the running state gone");

  bridge.release();
  const saved = await untilSaved(
    sandbox,
    (d) => d.blocks_data[id].title === "Saját cím" && d.blocks_data[id].text === "AI szöveg",
    "the person's title beside the AI's text",
  );
  assert.equal(saved.site_title, "AI webhely");
  await preview(page, 0).getByText("Saját cím").waitFor();
  await preview(page, 0).getByText("AI szöveg").waitFor();
  await page.locator("#save-state[data-state=saved]").waitFor();
  assert.deepEqual(run.problems, []);
});

test("AI settings live in the program: the key is written, never shown, and can be deleted", async () => {
  ollama = await startFakeOllama();
  // Groq's address points at the fake server, which knows no such path: the edit fails.
  run = await startWithProject(browser, { env: { OLLAMA_HOST: ollama.host, FOLIO_GROQ_URL: `http://${ollama.host}` } });
  const { page, sandbox } = run;
  await inspector(page).getByLabel("Oldal címe").fill("Kezdőlap");
  await untilSaved(sandbox, (d) => d.page_titles.index === "Kezdőlap", "a first save");
  await page.getByRole("tab", { name: "AI" }).click();
  const ai = inspector(page);
  await ai.getByText("A helyi Ollamához nem kell kulcs").waitFor();
  await ai.getByLabel("Szolgáltató").selectOption("groq");
  await ai.getByText("Nincs elmentett kulcs").waitFor();
  await ai.getByLabel("Modell").fill("llama-teszt");
  await ai.getByLabel("API kulcs").fill("titkos-kulcs-123");
  assert.equal(await ai.getByLabel("API kulcs").getAttribute("type"), "password");
  await ai.getByLabel("Utasítás").fill("Legyen rövidebb");
  await ai.getByRole("button", { name: "AI kérése" }).click();
  await page.getByRole("alert").filter({ hasText: "Az AI szerkesztés nem sikerült" }).waitFor();
  assert.equal(await ai.getByLabel("API kulcs").inputValue(), "");

  await page.reload();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  await page.getByRole("tab", { name: "AI" }).click();
  await ai.getByText("Kulcs elmentve").waitFor();
  assert.equal(await ai.getByLabel("Szolgáltató").inputValue(), "groq");
  assert.equal(await ai.getByLabel("Modell").inputValue(), "llama-teszt");
  assert.equal(await ai.getByLabel("API kulcs").inputValue(), "");
  assert.doesNotMatch(await page.content(), /titkos-kulcs-123/);
  // The browser's storage holds the undo history alone, and no key in it.
  const stored = await page.evaluate(() => ({ local: localStorage.length, session: Object.keys(sessionStorage), text: JSON.stringify({ ...sessionStorage }) }));
  assert.deepEqual([stored.local, stored.session], [0, ["folio.history"]]);
  assert.doesNotMatch(stored.text, /titkos-kulcs-123/);
  assert.doesNotMatch(readFileSync(projectFile(sandbox), "utf8"), /titkos-kulcs-123/);

  await ai.getByRole("button", { name: "Kulcs törlése" }).click();
  await ai.getByText("Nincs elmentett kulcs").waitFor();
  const settings = await call(page, "get_ai_settings");
  assert.deepEqual(settings, { provider: "groq", model: "llama-teszt", keys: { ollama: false, groq: false, gemini: false } });
});
