// The editor's pages, site settings, undo and redo, and conflicts with the back end, checked on
// the page and in projekt.json.
import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { call } from "./lib/bridge.js";
import { launchBrowser } from "./lib/folio.js";
import {
  addBlock,
  blockCard,
  inspector,
  makeEditorSandbox,
  openEditor,
  preview,
  startOnSandbox,
  startWithProject,
  until,
  untilSaved,
} from "./lib/editor.js";

let browser;
let run;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

afterEach(async () => {
  await run?.close();
  run = null;
});

const sidebarItem = (page, title) => page.locator("#sidebar .page-item").filter({ has: page.locator(".page-title", { hasText: title }) });
const sidebarTitles = (page) => page.locator("#sidebar .page-title").allTextContents();

async function drag(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + 4, { steps: 8 });
  await page.mouse.up();
}

test("pages: add, rename, describe, hide, reorder and delete; a reload keeps them", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;

  await page.getByRole("textbox", { name: "Új oldal neve" }).fill("Galéria");
  await page.getByRole("textbox", { name: "Új oldal neve" }).press("Enter");
  await sidebarItem(page, "Galéria").locator("[aria-current=page]").waitFor();
  let saved = await untilSaved(sandbox, (d) => d.page_titles?.galeria === "Galéria", "the new page");
  assert.deepEqual(saved.pages.galeria, []);

  // A title that a page has already opens that page instead of making a second one.
  await page.getByRole("textbox", { name: "Új oldal neve" }).fill(" rólam ");
  await page.getByRole("button", { name: "Oldal hozzáadása" }).click();
  await sidebarItem(page, "Rólam").locator("[aria-current=page]").waitFor();
  await page.getByRole("status").filter({ hasText: "Már van „Rólam” című oldal" }).waitFor();
  assert.deepEqual(await sidebarTitles(page), ["Főoldal", "Rólam", "Galéria"]);
  await page.locator("#sidebar").getByRole("button", { name: "Galéria", exact: true }).click();

  // Title and description of the current page, in the inspector.
  await inspector(page).getByLabel("Oldal címe").fill("Válogatás");
  await inspector(page).getByLabel("Oldal leírása (keresőknek)").fill("Válogatott képeim");
  await sidebarItem(page, "Válogatás").waitFor();
  saved = await untilSaved(sandbox, (d) => d.page_titles.galeria === "Válogatás" && d.page_descriptions.galeria === "Válogatott képeim", "the title");

  // Hidden from the navigation: the toggle in the sidebar, shown there and in the inspector.
  await page.getByRole("button", { name: "Válogatás elrejtése a menüből" }).click();
  await sidebarItem(page, "Válogatás").getByText("Rejtett").waitFor();
  assert.equal(await inspector(page).getByLabel("Elrejtés a navigációból").isChecked(), true);
  // The mark takes no room from a title that fits the sidebar.
  const cut = await sidebarItem(page, "Válogatás").locator(".page-title").evaluate((title) => title.scrollWidth > title.clientWidth);
  assert.equal(cut, false, "the hidden page's title is cut short");
  await untilSaved(sandbox, (d) => d.page_hidden?.galeria === true, "the hidden page");

  // Reorder: by dragging the grip, then by the keyboard on the grip.
  assert.deepEqual(await sidebarTitles(page), ["Főoldal", "Rólam", "Válogatás"]);
  await drag(page, sidebarItem(page, "Rólam").locator(".page-grip"), sidebarItem(page, "Válogatás"));
  await until(async () => (await sidebarTitles(page)).join() === "Főoldal,Válogatás,Rólam", "the dragged order");
  await untilSaved(sandbox, (d) => d.page_order.join() === "index,galeria,rolam", "the dragged order");
  await sidebarItem(page, "Rólam").locator(".page-grip").focus();
  await page.keyboard.press("ArrowUp");
  await untilSaved(sandbox, (d) => d.page_order.join() === "index,rolam,galeria", "the order from the keyboard");
  await until(async () => (await sidebarTitles(page)).join() === "Főoldal,Rólam,Válogatás", "the order from the keyboard");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Rólam áthelyezése (húzd, vagy nyilakkal)");

  // Delete asks first; cancelling keeps the page, confirming removes it; the home page has no
  // delete button at all.
  assert.equal(await sidebarItem(page, "Főoldal").getByRole("button", { name: /törlése/ }).count(), 0);
  await page.getByRole("button", { name: "Rólam törlése" }).click();
  await page.getByRole("dialog", { name: "Oldal törlése" }).getByRole("button", { name: "Mégse" }).click();
  assert.equal(await sidebarItem(page, "Rólam").count(), 1);
  await page.getByRole("button", { name: "Rólam törlése" }).click();
  await page.getByRole("dialog", { name: "Oldal törlése" }).getByRole("button", { name: "Törlés" }).click();
  await until(async () => (await sidebarTitles(page)).join() === "Főoldal,Válogatás", "the deleted page gone");
  saved = await untilSaved(sandbox, (d) => !("rolam" in d.pages), "the deleted page");
  assert.deepEqual(saved.page_order, ["index", "galeria"]);

  await page.reload();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  await until(async () => (await sidebarTitles(page)).join() === "Főoldal,Válogatás", "the pages after the reload");
  await sidebarItem(page, "Válogatás").getByText("Rejtett").waitFor();
  assert.deepEqual(run.problems, []);
});

test("site settings and projects; a theme change shows in the previews", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  await addBlock(page, "Szövegdoboz");
  const background = () => preview(page, 0).evaluate((host) => getComputedStyle(host).backgroundColor);
  const titleColour = () => preview(page, 0).locator(".section-title").evaluate((e) => getComputedStyle(e).color);
  assert.equal(await background(), "rgb(34, 34, 34)");
  assert.equal(await titleColour(), "rgb(238, 238, 238)");

  await page.getByRole("button", { name: "Webhely beállításai" }).click();
  const form = inspector(page);
  await form.getByLabel("Webhely címe").fill("Kovács Anna fotói");
  await form.getByLabel("E-mail cím").fill("anna@example.org");
  await form.getByLabel("Nyilvános cím (URL)").fill("https://anna.example.org");
  await form.getByLabel("Betűtípus").selectOption("Georgia");
  await form.getByLabel("Téma").selectOption({ label: "Világos" });
  await until(async () => (await background()) === "rgb(244, 244, 244)", "the light background in the preview");
  assert.equal(await titleColour(), "rgb(51, 51, 51)");
  assert.match(await preview(page, 0).evaluate((host) => getComputedStyle(host).fontFamily), /Georgia/);
  await untilSaved(
    sandbox,
    (d) =>
      d.theme === "Light" && d.font === "Georgia" && d.site_title === "Kovács Anna fotói" && d.email === "anna@example.org" && d.site_url === "https://anna.example.org",
    "the site settings",
  );
  // The theme names come from the back end's catalogue, labelled in Hungarian.
  assert.deepEqual(await form.getByLabel("Téma").locator("option").allTextContents(), ["Sötét", "Világos"]);
  assert.equal(await form.getByLabel("Betűtípus").locator("option").count(), 11);

  await page.getByRole("button", { name: /Portfólió projektek/ }).click();
  await form.getByLabel("1. projekt neve").fill("Esküvők 2025");
  await form.getByRole("button", { name: "Sport eltávolítása" }).click();
  await form.getByLabel("Új projekt neve").fill("Utazás");
  await form.getByRole("button", { name: "Projekt hozzáadása" }).click();
  await form.getByRole("button", { name: "Utazás feljebb" }).click();
  await untilSaved(sandbox, (d) => d.projects.join("|") === "Esküvők 2025|Utazás|Természet", "the projects");
  // A name the list has already is refused, with the reason.
  await form.getByLabel("Új projekt neve").fill("utazás");
  await form.getByRole("button", { name: "Projekt hozzáadása" }).click();
  await page.getByRole("alert").filter({ hasText: "Már van „utazás” nevű projekt" }).waitFor();
  assert.equal(await form.getByRole("textbox", { name: /\d\. projekt neve/ }).count(), 3);
  assert.deepEqual(run.problems, []);
});

test("a change made in another window reaches this one, look and content", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  await addBlock(page, "Szövegdoboz");
  const background = () => preview(page, 0).evaluate((host) => getComputedStyle(host).backgroundColor);
  assert.equal(await background(), "rgb(34, 34, 34)");

  const other = (await openEditor(run.context, run.folio)).page;
  await blockCard(other, 0).waitFor();
  await other.getByRole("button", { name: "Webhely beállításai" }).click();
  await inspector(other).getByLabel("Téma").selectOption({ label: "Világos" });
  await addBlock(other, "Gomb");
  await untilSaved(sandbox, (d) => d.theme === "Light" && d.pages.index.length === 2, "the other window's changes");

  // Nothing was done in the first window: it follows by itself.
  await until(async () => (await background()) === "rgb(244, 244, 244)", "the light look in the first window");
  await until(async () => (await page.locator("#main .block-card").count()) === 2, "the other window's block");
  assert.deepEqual(run.problems, []);
});

test("undo and redo step through whole-document states and save each", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const id = await addBlock(page, "Szövegdoboz");
  await untilSaved(sandbox, (d) => d.pages.index.includes(id), "the new block");
  await inspector(page).getByLabel("Cím").fill("Bemutatkozás");
  await untilSaved(sandbox, (d) => d.blocks_data[id].title === "Bemutatkozás", "the title");
  await preview(page, 0).getByText("Bemutatkozás").waitFor();

  await page.locator("body").click({ position: { x: 5, y: 880 } });
  await page.keyboard.press("Control+z");
  await untilSaved(sandbox, (d) => d.blocks_data[id]?.title === "Új Szekció", "the undone title");
  await preview(page, 0).getByText("Új Szekció").waitFor();
  await page.getByRole("button", { name: "Visszavonás" }).click();
  await untilSaved(sandbox, (d) => d.pages.index.length === 0, "the undone block");
  await page.getByText("Ez az oldal még üres.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Visszavonás" }).isDisabled(), true);

  await page.keyboard.press("Control+Shift+z");
  await untilSaved(sandbox, (d) => d.pages.index.join() === id, "the redone block");
  await page.getByRole("button", { name: "Újra" }).click();
  await untilSaved(sandbox, (d) => d.blocks_data[id].title === "Bemutatkozás", "the redone title");
  await preview(page, 0).getByText("Bemutatkozás").waitFor();

  // A page operation is a step too: undoing it removes the page again.
  await page.getByRole("textbox", { name: "Új oldal neve" }).fill("Kapcsolat");
  await page.getByRole("button", { name: "Oldal hozzáadása" }).click();
  await untilSaved(sandbox, (d) => "kapcsolat" in d.pages, "the new page");
  await page.getByRole("button", { name: "Visszavonás" }).click();
  await untilSaved(sandbox, (d) => !("kapcsolat" in d.pages), "the undone page");
  await until(async () => (await sidebarTitles(page)).join() === "Főoldal,Rólam", "the sidebar without the page");
  assert.deepEqual(run.problems, []);
});

test("the undo history outlives a reload, unless the document changed meanwhile", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const undoButton = page.getByRole("button", { name: "Visszavonás" });
  const id = await addBlock(page, "Szövegdoboz");
  await inspector(page).getByLabel("Cím").fill("Bemutatkozás");
  await untilSaved(sandbox, (d) => d.blocks_data[id]?.title === "Bemutatkozás", "the title");

  await page.reload();
  await preview(page, 0).getByText("Bemutatkozás").waitFor();
  await until(async () => !(await undoButton.isDisabled()), "undo offered after the reload");
  await undoButton.click();
  await untilSaved(sandbox, (d) => d.blocks_data[id]?.title === "Új Szekció", "the title undone after the reload");
  await preview(page, 0).getByText("Új Szekció").waitFor();
  await undoButton.click();
  await untilSaved(sandbox, (d) => d.pages.index.length === 0, "the block undone after the reload");
  await page.getByRole("button", { name: "Újra" }).click();
  await untilSaved(sandbox, (d) => d.pages.index.join() === id, "the block redone");
  await page.locator("#save-state[data-state=saved]").waitFor();

  // Someone else changes the document while the page is away: the reloaded page starts a fresh
  // history, so an undo cannot put back a state that never held the other change.
  const other = (await openEditor(run.context, run.folio)).page; // keeps the program running
  await page.goto("about:blank");
  await call(other, "add_new_page", "Máshonnan");
  await page.goto(run.folio.url);
  await page.locator("#sidebar .page-title", { hasText: "Máshonnan" }).waitFor();
  assert.equal(await undoButton.isDisabled(), true);
  assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem("folio.history")).index), 0);
  assert.ok("mashonnan" in JSON.parse(readFileSync(join(sandbox.project, "projekt.json"), "utf8")).pages);
  assert.deepEqual(run.problems, []);
});

test("a kept history that does not fit the session's storage loses its oldest steps, never an edit", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const id = await addBlock(page, "Szövegdoboz");
  await untilSaved(sandbox, (d) => d.pages.index.includes(id), "the new block");
  // Other data leaves about 60,000 characters of the session's storage free.
  await page.evaluate(() => {
    let size = 6_000_000;
    for (;;) {
      try {
        sessionStorage.setItem("filler", "x".repeat(size));
        break;
      } catch {
        size -= 20_000;
      }
    }
    sessionStorage.setItem("filler", "x".repeat(size - 60_000));
  });
  const texts = ["A", "B", "C", "D"].map((letter) => letter.repeat(25_000));
  for (const text of texts) {
    await inspector(page).getByLabel("Cím").fill(text);
    await untilSaved(sandbox, (d) => d.blocks_data[id].title === text, `a title of ${text[0]}`);
    await page.waitForTimeout(1600); // each its own undo step
  }
  const kept = await page.evaluate(() => JSON.parse(sessionStorage.getItem("folio.history")));
  assert.ok(kept.index >= 1 && kept.steps.length < texts.length + 1, `kept ${kept.steps.length} steps`);
  assert.equal(kept.first.blocks_data?.[id]?.title?.length, 25_000, "the oldest states were not the ones dropped");

  await page.reload();
  const undoButton = page.getByRole("button", { name: "Visszavonás" });
  await until(async () => !(await undoButton.isDisabled()), "undo offered after the reload");
  await undoButton.click();
  await untilSaved(sandbox, (d) => d.blocks_data[id].title === texts[2], "the last title undone");
  assert.deepEqual(run.problems, []);
});

test("an edit made while the back end's document moved on is re-applied, not lost", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  // Another window adds a page behind this page's back.
  await call(page, "add_new_page", "Máshonnan");
  await page.getByRole("button", { name: "Webhely beállításai" }).click();
  await inspector(page).getByLabel("Lábléc szövege").fill("© Anna");
  const saved = await untilSaved(sandbox, (d) => d.footer_text === "© Anna", "the footer");
  assert.ok("mashonnan" in saved.pages, "the other window's page was lost");
  await sidebarItem(page, "Máshonnan").waitFor();
  await page.locator("#save-state[data-state=saved]").waitFor();
});

const BROKEN = '{"site_title": "félbe';

test("an edit typed while the connection is lost is saved once it is back", async () => {
  const sockets = [];
  let holdSaves = false;
  let refuse = false;
  run = await startWithProject(browser, {
    route: (context) =>
      context.routeWebSocket(/\/bridge/, (ws) => {
        if (refuse) {
          ws.close({ code: 1011, reason: "refused by the test" });
          return;
        }
        const server = ws.connectToServer();
        sockets.push(ws);
        ws.onMessage((text) => {
          if (!(holdSaves && JSON.parse(text).method === "save_project_revision")) {
            server.send(text);
          }
        });
      }),
  });
  const { page, sandbox } = run;
  const id = await addBlock(page, "Szövegdoboz");
  await untilSaved(sandbox, (d) => d.pages.index.includes(id), "the new block");
  holdSaves = true;
  await inspector(page).getByLabel("Cím").fill("Nyitólap");
  await page.locator("#save-state[data-state=saving]").waitFor();
  refuse = true;
  await sockets[0].close({ code: 1011, reason: "cut by the test" });
  await page.locator("#connection[data-state=lost]").waitFor({ state: "attached" });

  // Meanwhile the edits wait for their save instead of being reported as failed, and a preview
  // that cannot be drawn without the program raises no notice.
  const drawn = await blockCard(page, 0).getAttribute("data-rendered");
  await inspector(page).getByLabel("Szöveg", { exact: true }).fill("Kapcsolat nélkül írva");
  await page.locator("#save-state[data-state=waiting]").waitFor();
  await until(async () => (await blockCard(page, 0).getAttribute("data-rendered")) !== drawn, "the preview tried again");
  assert.equal(await page.getByRole("alert").count(), 0);

  holdSaves = false;
  refuse = false;
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  await untilSaved(
    sandbox,
    (d) => d.blocks_data[id].title === "Nyitólap" && d.blocks_data[id].text === "Kapcsolat nélkül írva",
    "the edits after the reconnection",
  );
  await preview(page, 0).getByText("Kapcsolat nélkül írva").waitFor();
  await page.locator("#save-state[data-state=saved]").waitFor();
  assert.equal(sockets.length, 2);
});

test("an edit typed just before the window closes is saved", async () => {
  run = await startWithProject(browser);
  const { page, sandbox, folio } = run;
  await inspector(page).getByLabel("Oldal címe").fill("Utolsó szó");
  await page.close({ runBeforeUnload: true });
  await untilSaved(sandbox, (d) => d.page_titles.index === "Utolsó szó", "the last edit");
  assert.equal((await folio.exited).code, 0);
});

test("a projekt.json that cannot be read is reported plainly and kept aside", async () => {
  const sandbox = makeEditorSandbox();
  writeFileSync(join(sandbox.project, "projekt.json"), BROKEN);
  run = await startOnSandbox(browser, sandbox);
  const { page } = await openEditor(run.context, run.folio);
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  const alert = page.getByRole("alert").filter({ hasText: "A projekt.json nem olvasható" });
  await alert.waitFor();
  assert.match(await alert.textContent(), /félreteszi/);
  // The editor works on the default document; its first save keeps the broken file aside.
  await sidebarItem(page, "Főoldal").waitFor();
  await inspector(page).getByLabel("Oldal címe").fill("Kezdőlap");
  await untilSaved(sandbox, (d) => d.page_titles.index === "Kezdőlap", "the first save");
  const aside = readdirSync(sandbox.project).filter((name) => name.startsWith("projekt.json.unreadable-"));
  assert.equal(aside.length, 1);
  assert.equal(readFileSync(join(sandbox.project, aside[0]), "utf8"), BROKEN);
});
