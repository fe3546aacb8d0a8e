// The editor's three main views as a person sees them: checked by the axe-core accessibility
// engine (no serious or critical violation; the previews, which hold the person's own markup,
// left out) and saved as screenshots into the build tree.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { launchBrowser, makeSandbox } from "./lib/folio.js";
import { addBlock, blockCard, inspector, openEditor, preview, startOnSandbox, startWithProject, until, untilSaved } from "./lib/editor.js";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const SCREENSHOTS = process.env.FOLIO_SCREENSHOTS ?? join(process.cwd(), "screenshots");

let browser;
let run;

before(async () => {
  browser = await launchBrowser();
  mkdirSync(SCREENSHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
});

afterEach(async () => {
  await run?.close();
  run = null;
});

// The serious and critical violations on the page, previews excluded, as readable lines.
async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) {
    await page.evaluate(AXE);
  }
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run({ exclude: [[".preview-host"]] }, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) }));
  });
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.impact} ${v.id}: ${v.nodes.join(", ")}`);
}

test("the welcome view", async () => {
  run = await startOnSandbox(browser, makeSandbox());
  const { page } = await openEditor(run.context, run.folio);
  await page.getByRole("heading", { name: "Üdvözöl a Folio" }).waitFor();
  assert.deepEqual(await accessibilityProblems(page), []);
  await page.screenshot({ path: join(SCREENSHOTS, "welcome.png") });
  // The open button is reachable from the keyboard with a visible focus ring.
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => {
    const el = document.activeElement;
    return { text: el.textContent, outline: getComputedStyle(el).outlineStyle };
  });
  assert.equal(focused.text, "Mappa megnyitása");
  assert.notEqual(focused.outline, "none");
});

test("the main view with a block selected, and the AI tab", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const [cover, portrait, ...grid] = sandbox.addPictures(["borito.png", "portre.png", "a.png", "b.png", "c.png"]);

  const hero = await addBlock(page, "Borítókép");
  sandbox.setPicks([cover]);
  await inspector(page).getByRole("button", { name: "Kép választása" }).click();
  await inspector(page).getByLabel("Cím", { exact: true }).fill("Kovács Anna");
  await inspector(page).getByLabel("Alcím").fill("Fotográfia & vizuális művészet");
  await inspector(page).getByLabel("Magasság").fill("40");
  await untilSaved(sandbox, (d) => d.blocks_data[hero].height === 40 && d.blocks_data[hero].image === "kepek/borito.png", "the cover");

  await addBlock(page, "Szöveg balra, kép jobbra");
  sandbox.setPicks([portrait]);
  await inspector(page).getByRole("button", { name: "Kép választása" }).click();
  await inspector(page).getByLabel("Szöveg", { exact: true }).fill("Tíz éve fényképezek esküvőket, tájakat és sporteseményeket.");

  await addBlock(page, "Képgaléria");
  sandbox.setPicks(grid);
  await preview(page, 2).locator(".gallery-btn-add").click();
  await preview(page, 2).locator(".gallery-preview-card").nth(2).waitFor();
  await addBlock(page, "Gomb");

  await blockCard(page, 1).locator(".block-name").click();
  await inspector(page).getByRole("heading", { name: "Szöveg balra, kép jobbra" }).waitFor();
  await page.locator("#save-state[data-state=saved]").waitFor();
  await until(
    () => preview(page, 1).locator(".about-img img").evaluate((img) => img.complete && img.naturalWidth > 0),
    "the portrait in the preview",
  );
  await page.locator("#main").evaluate((main) => main.scrollTo(0, 0));
  await page.mouse.move(5, 880);
  assert.deepEqual(await accessibilityProblems(page), []);
  await page.screenshot({ path: join(SCREENSHOTS, "main.png") });

  await page.getByRole("tab", { name: "AI" }).click();
  await inspector(page).getByLabel("Utasítás").fill("Írd át a bemutatkozást barátságosabbra");
  assert.deepEqual(await accessibilityProblems(page), []);
  await page.screenshot({ path: join(SCREENSHOTS, "ai.png") });
  assert.deepEqual(run.problems, []);
});

test("a block is added and edited with the keyboard alone", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const opener = page.getByRole("button", { name: "Blokk hozzáadása" });
  await opener.focus();
  await page.keyboard.press("Enter");
  const palette = page.getByRole("dialog", { name: "Blokktípusok" });
  await palette.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Borítókép");
  await page.keyboard.press("Escape");
  await palette.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Blokk hozzáadása");

  await page.keyboard.press("Enter");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await inspector(page).getByRole("heading", { name: "Szövegdoboz" }).waitFor();
  await inspector(page).getByLabel("Cím", { exact: true }).focus();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("Billentyűvel");
  await preview(page, 0).getByText("Billentyűvel").waitFor();
  await page.keyboard.press("Control+s");
  await untilSaved(sandbox, (d) => Object.values(d.blocks_data).some((b) => b.title === "Billentyűvel"), "the typed title");
  // The selected block's toolbar is reachable and shows a focus ring.
  await blockCard(page, 0).getByRole("button", { name: "Szövegdoboz", exact: true }).focus();
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => ({
    label: document.activeElement.getAttribute("aria-label"),
    outline: getComputedStyle(document.activeElement).outlineStyle,
  }));
  assert.notEqual(focused.outline, "none");
  assert.ok(focused.label, "the next control has a name");
});
