// Generating the site from the editor: a failed run shown as an error, a good run with its
// progress and message, the files on disk, "open the site", and the lightbox of a generated
// page opened from its folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, afterEach, before, test } from "node:test";
import { launchBrowser } from "./lib/folio.js";
import { addBlock, inspector, preview, startWithProject, until, untilSaved } from "./lib/editor.js";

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

// A two-page portfolio built in the editor: a cover and a photo grid of three pictures on the
// home page, a text and a gallery of the projects on the second page.
async function buildPortfolio(page, sandbox) {
  const [cover, ...grid] = sandbox.addPictures(["borito.png", "egy.png", "ketto.png", "harom.png"]);
  await addBlock(page, "Borítókép");
  sandbox.setPicks([cover]);
  await inspector(page).getByRole("button", { name: "Kép választása" }).click();
  await addBlock(page, "Képgaléria");
  sandbox.setPicks(grid);
  await preview(page, 1).locator(".gallery-btn-add").click();
  await preview(page, 1).locator(".gallery-preview-card").nth(2).waitFor();

  await page.locator("#sidebar").getByRole("button", { name: "Rólam", exact: true }).click();
  await page.getByText("Ez az oldal még üres.").waitFor();
  await addBlock(page, "Szövegdoboz");
  await inspector(page).getByLabel("Szöveg", { exact: true }).fill("Fotós vagyok.");
  await addBlock(page, "Projektgaléria");
  await untilSaved(
    sandbox,
    (d) => d.pages.index.length === 2 && d.pages.rolam.length === 2 && d.blocks_data[d.pages.index[1]].images.length === 3,
    "the portfolio",
  );
}

test("generate: an error shown as such, then the site with its progress, files and lightbox", async () => {
  run = await startWithProject(browser);
  const { page, sandbox, folio } = run;
  await buildPortfolio(page, sandbox);

  // Before any run, "open the site" says in the editor's language what to do first.
  await page.getByRole("button", { name: "Webhely megnyitása" }).click();
  await page.getByRole("alert").filter({ hasText: "A webhely még nincs legenerálva" }).waitFor();

  // A folder standing where a page must be written makes the run fail: the outcome in the
  // editor's language, the program's detail after it.
  mkdirSync(join(sandbox.project, "rolam.html"));
  const generate = page.getByRole("button", { name: "Weboldal generálása" });
  await generate.click();
  const failure = page.getByRole("alert").filter({ hasText: /^A weboldal generálása nem sikerült: / });
  await failure.waitFor();
  assert.equal(await failure.locator("p").textContent(),
    "A weboldal generálása nem sikerült: Egy fájl nem írható a projektmappába (megtelt a lemez, vagy nincs rá jogosultság).");
  // A refusal of the back end (the index page cannot go) is said in the editor's language too.
  const refusal = await page.evaluate(async () => {
    const { call } = await import("/js/bridge.js");
    const { outcomeText } = await import("/js/notices.js");
    return outcomeText(await call("delete_page", "index"));
  });
  assert.equal(refusal, "A kezdőoldal nem törölhető.");
  rmSync(join(sandbox.project, "rolam.html"), { recursive: true });

  // The bar shows while the run lasts, within the window's width; the rest of the editor
  // answers meanwhile.
  await page.evaluate(() => {
    window.seenProgress = [];
    window.rightmost = 0;
    const bar = document.getElementById("progress");
    new MutationObserver(() => {
      window.seenProgress.push(bar.hidden ? "hidden" : document.getElementById("progress-text").textContent);
      for (const id of ["open-site", "inspector"]) {
        window.rightmost = Math.max(window.rightmost, document.getElementById(id).getBoundingClientRect().right);
      }
    }).observe(bar, {
      attributes: true,
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  await generate.click();
  await page.getByRole("status").filter({ hasText: `A weboldal elkészült a projektmappában: ${sandbox.project}` }).waitFor();
  // The good run takes away the notices that no longer hold.
  assert.equal(await page.getByRole("alert").count(), 0);
  const seen = await page.evaluate(() => window.seenProgress);
  assert.ok(seen.some((text) => /^(Képváltozatok|Oldalak|Galériák|Oldaltérkép) \d+\/\d+$/.test(text)), `progress: ${JSON.stringify(seen)}`);
  assert.equal(seen.at(-1), "hidden");
  assert.ok((await page.evaluate(() => window.rightmost)) <= 1400, "the top bar pushed the editor past the window's edge");
  assert.equal(await page.locator("#progress").isHidden(), true);

  for (const file of ["index.html", "rolam.html", "style.css", "lightbox.js", "sitemap.xml", "munkaim/eskuvok/eskuvok.html", "smal/480/kepek/egy.png"]) {
    assert.ok(existsSync(join(sandbox.project, file)), `${file} is missing`);
  }
  const home = readFileSync(join(sandbox.project, "index.html"), "utf8");
  assert.match(home, /kepek\/borito\.png|smal\/\d+\/kepek\/borito\.png/);
  assert.match(readFileSync(join(sandbox.project, "rolam.html"), "utf8"), /Fotós vagyok\./);

  // "Open the site" hands the generated index.html (file://) to the window chain, which here
  // prints it instead of starting a browser.
  await page.getByRole("button", { name: "Webhely megnyitása" }).click();
  await page.getByRole("status").filter({ hasText: "A webhely megnyílt" }).waitFor();
  const index = pathToFileURL(join(sandbox.project, "index.html")).href;
  await until(() => folio.output().includes(`Open this address in a browser: ${index}`), "the site's address");

  // The generated page from its folder: the lightbox steps through the grid and wraps around.
  const site = await run.context.newPage();
  await site.goto(index);
  const pictures = site.locator(".gallery-item img");
  assert.equal(await pictures.count(), 3);
  const shown = () =>
    site.evaluate(() => ({
      open: document.getElementById("myLightbox").style.display === "block",
      picture: (document.getElementById("img01").getAttribute("src") ?? "").split("/").pop(),
    }));
  await pictures.nth(2).click();
  assert.deepEqual(await shown(), { open: true, picture: "harom.png" });
  await site.keyboard.press("ArrowRight");
  assert.deepEqual(await shown(), { open: true, picture: "egy.png" });
  await site.keyboard.press("ArrowLeft");
  assert.deepEqual(await shown(), { open: true, picture: "harom.png" });
  await site.keyboard.press("ArrowLeft");
  assert.deepEqual(await shown(), { open: true, picture: "ketto.png" });
  await site.keyboard.press("Escape");
  assert.deepEqual(await shown(), { open: false, picture: "" });
  assert.deepEqual(run.problems, []);
});
