// The projects panel over the folders the person already has under munkaim/: adopting them as
// projects (renamed only after a yes), choosing a cover from a folder's pictures, and the files a
// generation run then finds; the editor's folder names against the back end's.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmdirSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { call } from "./lib/bridge.js";
import { launchBrowser } from "./lib/folio.js";
import { folderWithPictures, inspector, startWithProject, until, untilSaved } from "./lib/editor.js";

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

const SCREENSHOTS = process.env.FOLIO_SCREENSHOTS;

// The card of the folder `name` in the panel's folder list.
const folderCard = (page, name) => inspector(page).locator(".folder-card").filter({ has: page.getByText(name, { exact: true }) });

async function openProjectsPanel(page) {
  await page.getByRole("button", { name: /Portfólió projektek/ }).click();
  await inspector(page).locator(".folder-list").waitFor();
}

test("folders under munkaim/ become projects, get a cover and a gallery page", async () => {
  run = await startWithProject(browser, {
    prepare: (sandbox) => {
      folderWithPictures(sandbox.project, "Balaton nyár", ["1.png", "2.png", "3.png"]);
      folderWithPictures(sandbox.project, "Esküvő Anna és Péter", ["kapu.png"]);
      folderWithPictures(sandbox.project, "portrek", ["anna.png"]);
      // Stands where the wedding folder's new name would go.
      mkdirSync(join(sandbox.project, "munkaim", "eskuvo-anna-es-peter"));
    },
  });
  const { page, sandbox } = run;
  const works = join(sandbox.project, "munkaim");
  await openProjectsPanel(page);
  const form = inspector(page);

  // What each folder holds, and that none has a cover yet: a warning, not a broken tile.
  const balaton = folderCard(page, "Balaton nyár");
  await balaton.getByText("munkaim/Balaton nyár/ · 3 kép").waitFor();
  await balaton.getByText("Nincs borítókép").waitFor();
  await balaton.getByText("Még nem projekt").waitFor();
  // The document's projects, whose folders do not exist, say so.
  await form.getByText("Mappa: munkaim/sport/ – még nincs meg: a generáláskor üresen jön létre", { exact: false }).waitFor();

  // A typed name tells its folder before anything is made, and points at the person's folder.
  await form.getByLabel("Új projekt neve").fill("Balaton nyár");
  await form.getByText(/^Mappa: munkaim\/balaton-nyar\/ \(új\) A meglévő „Balaton nyár” mappát/).waitFor();
  await form.getByLabel("Új projekt neve").fill("");

  // A folder named as its own slug is taken as it is, with one click.
  await folderCard(page, "portrek").getByRole("button", { name: "„portrek” hozzáadása projektként" }).click();
  await untilSaved(sandbox, (d) => d.projects.includes("portrek"), "the project portrek");
  await folderCard(page, "portrek").getByText("Projekt: portrek").waitFor();

  // Another is renamed only after a yes that names both names; "no" changes nothing.
  const adoptBalaton = form.getByRole("button", { name: "„Balaton nyár” hozzáadása projektként" });
  await adoptBalaton.click();
  const dialog = page.getByRole("dialog", { name: "Mappa átnevezése" });
  await dialog.getByText("„Balaton nyár” mappát erre: „balaton-nyar”", { exact: false }).waitFor();
  await dialog.getByRole("button", { name: "Mégse" }).click();
  assert.ok(existsSync(join(works, "Balaton nyár", "1.png")));
  assert.ok(!existsSync(join(works, "balaton-nyar")));
  await adoptBalaton.click();
  await dialog.getByRole("button", { name: "Átnevezés és hozzáadás" }).click();
  const saved = await untilSaved(sandbox, (d) => d.projects.includes("Balaton nyár"), "the project Balaton nyár");
  assert.deepEqual(saved.projects.slice(-2), ["portrek", "Balaton nyár"]);
  assert.ok(existsSync(join(works, "balaton-nyar", "3.png")));
  assert.ok(!existsSync(join(works, "Balaton nyár")));
  await folderCard(page, "balaton-nyar").getByText("Projekt: Balaton nyár").waitFor();
  await form.getByText("Mappa: munkaim/balaton-nyar/ · 3 kép · Nincs borítókép").waitFor();

  // A taken name is reported, and nothing is renamed.
  await form.getByRole("button", { name: "„Esküvő Anna és Péter” hozzáadása projektként" }).click();
  await page.getByRole("alert").filter({ hasText: "már van munkaim/eskuvo-anna-es-peter/" }).waitFor();
  assert.ok(existsSync(join(works, "Esküvő Anna és Péter", "kapu.png")));
  await page.getByRole("alert").getByRole("button", { name: "Bezárás" }).click();
  rmdirSync(join(works, "eskuvo-anna-es-peter"));
  await page.getByRole("button", { name: "Webhely beállításai" }).click();
  await openProjectsPanel(page);
  await form.getByRole("button", { name: "„Esküvő Anna és Péter” hozzáadása projektként" }).click();
  await dialog.getByRole("button", { name: "Átnevezés és hozzáadás" }).click();
  await untilSaved(sandbox, (d) => d.projects.includes("Esküvő Anna és Péter"), "the wedding project");
  assert.ok(existsSync(join(works, "eskuvo-anna-es-peter", "kapu.png")));

  // The typed name of an existing folder says what it holds.
  await form.getByLabel("Új projekt neve").fill("balaton NYÁR");
  await form.getByText("Mappa: munkaim/balaton-nyar/ (meglévő, 3 kép)").waitFor();
  await form.getByLabel("Új projekt neve").fill("");

  // A cover from the folder's pictures (PNG, made JPEG); replacing it asks first.
  const cover = join(works, "balaton-nyar", "cover.jpg");
  await form.getByRole("button", { name: "Borítókép választása: balaton-nyar" }).click();
  const chooser = page.getByRole("dialog", { name: "Borítókép: balaton-nyar" });
  await chooser.locator("img").first().waitFor();
  assert.equal(await chooser.locator("img").count(), 3);
  assert.ok(await chooser.locator("img").evaluateAll((pictures) => pictures.every((p) => p.complete && p.naturalWidth > 0)), "a thumbnail did not load");
  if (SCREENSHOTS) {
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOTS, "editor_cover_chooser.png") });
  }
  await chooser.getByRole("button", { name: "2.png legyen a borítókép" }).click();
  await page.getByRole("status").filter({ hasText: "Elkészült a munkaim/balaton-nyar/cover.jpg." }).waitFor();
  const first = readFileSync(cover);
  assert.deepEqual([...first.subarray(0, 2)], [0xff, 0xd8]);
  await folderCard(page, "balaton-nyar").getByText("Van borítókép").waitFor();

  await form.getByRole("button", { name: "Borítókép választása: balaton-nyar" }).click();
  await chooser.getByRole("button", { name: "3.png legyen a borítókép" }).click();
  const replace = page.getByRole("dialog", { name: "Borítókép cseréje" });
  await replace.getByText("„3.png”", { exact: false }).waitFor();
  await replace.getByRole("button", { name: "Mégse" }).click();
  assert.deepEqual(readFileSync(cover), first);
  await form.getByRole("button", { name: "Borítókép választása: balaton-nyar" }).click();
  await chooser.getByRole("button", { name: "3.png legyen a borítókép" }).click();
  await replace.getByRole("button", { name: "Csere" }).click();
  await until(() => !readFileSync(cover).equals(first), "the replaced cover");

  if (SCREENSHOTS) {
    // The whole panel, without the notices over it.
    await page.evaluate(() => document.querySelectorAll(".notice").forEach((notice) => notice.remove()));
    await page.setViewportSize({ width: 1400, height: 1500 });
    await form.screenshot({ path: join(SCREENSHOTS, "editor_project_folders.png") });
    await page.setViewportSize({ width: 1400, height: 900 });
  }

  await page.getByRole("button", { name: "Weboldal generálása" }).click();
  await page.getByRole("status").filter({ hasText: `A weboldal elkészült a projektmappában: ${sandbox.project}` }).waitFor();
  for (const file of ["balaton-nyar/cover.jpg", "balaton-nyar/balaton-nyar.html", "eskuvo-anna-es-peter/eskuvo-anna-es-peter.html", "portrek/portrek.html"]) {
    assert.ok(existsSync(join(works, file)), `munkaim/${file} is missing`);
  }
  const gallery = readFileSync(join(works, "balaton-nyar", "balaton-nyar.html"), "utf8");
  assert.match(gallery, /Balaton nyár/);
  assert.match(gallery, /1\.png/);
  assert.deepEqual(run.problems, []);
});

test("the editor names a project's folder as the back end does", async () => {
  const names = ["Ünnep  –  2024!", "Straße és ǅemal", "Ｆｕｌｌ ｗｉｄｔｈ", "a_b--c", "ﬁlm ½ ²", "- szélén -", "Łódź", "Ελληνικά ΟΔΟΣ", "日本 写真", "x\u00a0y"];
  run = await startWithProject(browser, {
    prepare: (sandbox) => {
      for (const name of names) {
        mkdirSync(join(sandbox.project, "munkaim", name), { recursive: true });
      }
    },
  });
  const { page } = run;
  const folders = await call(page, "list_project_folders");
  assert.equal(folders.length, names.length);
  const mine = await page.evaluate(async (list) => {
    const { slugify } = await import("/js/folders.js");
    return list.map((name) => slugify(name));
  }, folders.map((f) => f.folder));
  assert.deepEqual(mine, folders.map((f) => f.slug));
  assert.deepEqual(run.problems, []);
});
