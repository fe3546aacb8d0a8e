// Publishing from the editor against the real program: the target form and its refusals, the
// look at what would change, a run into a folder with its outcome and time, the questions about
// the site's address and a server's identity, and failures said in Hungarian.
import assert from "node:assert/strict";
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { launchBrowser } from "./lib/folio.js";
import { createServer } from "node:net";
import { inspector, makeEditorSandbox, openEditor, openProject, startOnSandbox, until, untilSaved } from "./lib/editor.js";
import { startSftpServer } from "./lib/servers.js";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const SCREENSHOTS = process.env.FOLIO_SCREENSHOTS ?? join(process.cwd(), "screenshots");
// A zone far from the machine's, without summer time: the last publish must show in it.
const ZONE = "Asia/Tokyo";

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

// The editor on a fresh project, in ZONE, with a cover picture on the home page; `cleanup`
// folders go with it.
async function start() {
  const sandbox = makeEditorSandbox();
  const started = await startOnSandbox(browser, sandbox, { contextOptions: { timezoneId: ZONE } });
  const folders = [];
  run = {
    ...started,
    folder(prefix) {
      const made = mkdtempSync(join(tmpdir(), prefix));
      folders.push(made);
      return made;
    },
    async close() {
      await started.close();
      for (const folder of folders) {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  };
  const { page, problems } = await openEditor(run.context, run.folio);
  await openProject(page, sandbox);
  const [cover] = sandbox.addPictures(["borito.png"]);
  await page.getByRole("button", { name: "Blokk hozzáadása" }).click();
  await page.getByRole("dialog", { name: "Blokktípusok" }).getByRole("button", { name: "Borítókép", exact: true }).click();
  sandbox.setPicks([cover]);
  await inspector(page).getByRole("button", { name: "Kép választása" }).click();
  await untilSaved(sandbox, (d) => Object.values(d.blocks_data).some((b) => b.image === "kepek/borito.png"), "the cover picture");
  Object.assign(run, { page, problems });
  return run;
}

const panel = (page) => page.getByRole("dialog", { name: "Közzététel" });
const question = (page, title) => page.getByRole("dialog", { name: title });

async function openPanel(page) {
  await page.locator("header").getByRole("button", { name: "Közzététel" }).click();
  await panel(page).waitFor();
  return panel(page);
}

async function generate(page) {
  await page.getByRole("button", { name: "Weboldal generálása" }).click();
  return page.locator(".notice-success").filter({ hasText: "A weboldal elkészült" }).textContent();
}

// The rows of the panel's summary or outcome: { term: value }.
function facts(dialog) {
  return dialog.locator(".publish-facts").evaluate((list) =>
    Object.fromEntries([...list.querySelectorAll("dt")].map((term) => [term.textContent, term.nextElementSibling.textContent])),
  );
}

// The files below `folder`, as relative paths.
function filesIn(folder) {
  return readdirSync(folder, { recursive: true })
    .map(String)
    .filter((path) => statSync(join(folder, path)).isFile())
    .sort();
}

function bytesIn(folder) {
  return filesIn(folder).reduce((total, path) => total + statSync(join(folder, path)).size, 0);
}

// "12 fájl, 1,4 MB": the count, and whether the size is `bytes` as the text rounds it.
function assertFilesOfSize(text, files, bytes) {
  const match = /^(\d+) fájl, ([\d,]+) (bájt|kB|MB)$/.exec(text);
  assert.ok(match, `not a count and size: ${text}`);
  assert.equal(Number(match[1]), files, text);
  const unit = { bájt: 1, kB: 1e3, MB: 1e6 }[match[3]];
  const shown = Number(match[2].replace(",", ".")) * unit;
  assert.ok(Math.abs(shown - bytes) <= unit * 0.5, `${text} for ${bytes} bytes`);
}

async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) {
    await page.evaluate(AXE);
  }
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run({ include: [["dialog[open]"]] }, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) }));
  });
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.impact} ${v.id}: ${v.nodes.join(", ")}`);
}

test("publishing to a folder: the target, the look at what changes, the site's address, the run and a rerun", async () => {
  const { page, sandbox } = await start();
  const targetFile = join(sandbox.project, ".folio", "publish.json");

  // No target yet: the panel opens on where the site should go. A folder inside the project is
  // refused beside the field, and nothing is stored.
  let dialog = await openPanel(page);
  await page.waitForFunction(() => document.activeElement.closest(".field")?.querySelector("label")?.textContent === "Cél");
  await dialog.getByLabel("Célmappa").fill(join(sandbox.project, "kint"));
  await dialog.getByRole("button", { name: "Cél mentése" }).click();
  const refusal = dialog.getByRole("alert");
  await refusal.waitFor();
  assert.equal(await refusal.textContent(), "Ez a mappa a projektmappán belül van. Válassz egy azon kívüli mappát.");
  assert.equal(await dialog.getByLabel("Célmappa").getAttribute("aria-invalid"), "true");
  assert.equal(existsSync(targetFile), false);
  assert.deepEqual(await accessibilityProblems(page), []);
  await page.screenshot({ path: join(SCREENSHOTS, "publish-form.png") });

  // A folder outside it is kept; before any generation the look at what changes says, in the
  // editor's language, to generate first.
  const out = run.folder("folio-published-");
  await dialog.getByLabel("Célmappa").fill(out);
  await dialog.getByRole("button", { name: "Mi változik? – Áttekintés" }).click();
  const notGenerated = dialog.getByRole("alert");
  await notGenerated.getByText("A webhely még nincs legenerálva. Előbb generáld le, utána közzéteheted.").waitFor();
  await notGenerated.getByRole("button", { name: "Generálás most" }).waitFor();
  assert.equal(await dialog.getByLabel("Célmappa").getAttribute("aria-invalid"), null);
  assert.equal(JSON.parse(readFileSync(targetFile, "utf8")).remote_path, out);

  // Escape closes the panel and gives the focus back to its button; a generation's outcome
  // then says that the site can be published.
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
  assert.equal(await page.evaluate(() => document.activeElement.id), "publish");
  assert.match(await generate(page), /\nMost már közzéteheted a „Közzététel” gombbal\.$/);

  // With a target, the panel opens on the look at what changes.
  dialog = await openPanel(page);
  await page.waitForFunction(() => document.activeElement.textContent === "Mi változik? – Áttekintés");
  await dialog.getByText("Ide még nem volt közzététel.").waitFor();
  await page.keyboard.press("Enter");
  await dialog.getByText("Ez történik a közzétételkor:").waitFor();
  const firstLook = await facts(dialog);
  assert.deepEqual(
    { ...firstLook, "Új fájlok": "" },
    { "Új fájlok": "", "Frissülő fájlok": "0 fájl", "Törlődnek a célból": "0 fájl", "Változatlan fájlok": "0 fájl" },
  );

  // The site has no public address yet: publishing asks first, and the way to set it leads to
  // the site's settings with the focus on the address.
  await dialog.getByRole("button", { name: "Közzététel", exact: true }).click();
  let asked = question(page, "Nincs megadva a webhely címe");
  await asked.getByText(/oldaltérkép \(sitemap\.xml\) egy helyettesítő címet/).waitFor();
  await asked.getByRole("button", { name: "Cím megadása" }).click();
  await asked.waitFor({ state: "detached" });
  await dialog.waitFor({ state: "hidden" });
  await page.waitForFunction(() => document.activeElement?.dataset?.key === "doc:site_url");
  await page.keyboard.type("https://annafoto.example");
  await untilSaved(sandbox, (d) => d.site_url === "https://annafoto.example", "the site's address");
  assert.deepEqual(filesIn(out), []);

  // The document changed since the generation: the look says so and offers to generate first.
  // A folder named robots.txt stands where that file would be: it is left out, and said why.
  mkdirSync(join(sandbox.project, "robots.txt"));
  dialog = await openPanel(page);
  await dialog.getByRole("button", { name: "Mi változik? – Áttekintés" }).click();
  await dialog.getByText("A webhely a legutóbbi generálás óta változott: most még a régi változata kerülne fel.").waitFor();
  await dialog.getByRole("button", { name: "Generálás most" }).click();
  await dialog.getByText("Ez történik a közzétételkor:").waitFor();
  assert.equal(await dialog.getByText(/a legutóbbi generálás óta változott/).count(), 0);
  const look = await facts(dialog);
  await dialog.getByText("Kihagyott fájlok (1)").click();
  assert.equal(await dialog.locator(".publish-skipped li").textContent(), "robots.txt – nem fájl");
  await page.screenshot({ path: join(SCREENSHOTS, "publish-summary.png") });

  // The run: no question now, the files arrive, and the outcome matches the look.
  await dialog.getByRole("button", { name: "Közzététel", exact: true }).click();
  await dialog.getByText("A webhely közzétéve").waitFor();
  const sent = filesIn(out);
  for (const file of ["index.html", "rolam.html", "style.css", "sitemap.xml", "smal/480/kepek/borito.png"]) {
    assert.ok(sent.includes(file), `${file} did not arrive: ${sent}`);
  }
  assert.equal(readFileSync(join(out, "index.html"), "utf8"), readFileSync(join(sandbox.project, "index.html"), "utf8"));
  assert.match(readFileSync(join(out, "sitemap.xml"), "utf8"), /https:\/\/annafoto\.example\//);
  assertFilesOfSize(look["Új fájlok"], sent.length, bytesIn(out));
  const outcome = await facts(dialog);
  assert.equal(outcome.Feltöltve, `${sent.length} fájl`);
  assert.deepEqual([outcome.Frissítve, outcome["Törölve a célból"], outcome["Változatlan fájlok"]], ["0 fájl", "0 fájl", "0 fájl"]);
  assert.match(outcome["Elküldve összesen"], /^[\d,]+ (bájt|kB|MB)$/);

  // The time of the last publish, as recorded, in the page's local time.
  const recorded = new Date(JSON.parse(readFileSync(targetFile, "utf8")).last_published);
  const local = Object.fromEntries(
    new Intl.DateTimeFormat("hu-HU", { timeZone: ZONE, year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" })
      .formatToParts(recorded)
      .map(({ type, value }) => [type, value]),
  );
  const last = await dialog.getByText(/^Utoljára közzétéve: /).textContent();
  for (const part of [local.year, local.month, `${local.day}.`, `${local.hour}:${local.minute}`]) {
    assert.ok(last.includes(part), `${last} lacks ${part}`);
  }
  await page.screenshot({ path: join(SCREENSHOTS, "publish-outcome.png") });

  // Again: nothing changed, nothing is sent.
  await dialog.getByRole("button", { name: "Új áttekintés" }).click();
  await dialog.getByText("Nincs változás: a közzétett webhely már naprakész.").waitFor();
  assert.deepEqual(await facts(dialog), {
    "Új fájlok": "0 fájl",
    "Frissülő fájlok": "0 fájl",
    "Törlődnek a célból": "0 fájl",
    "Változatlan fájlok": `${sent.length} fájl`,
  });
  await dialog.getByRole("button", { name: "Közzététel", exact: true }).click();
  await dialog.getByText("Nem volt mit feltölteni: a közzétett webhely már naprakész volt.").waitFor();
  assert.equal((await facts(dialog)).Feltöltve, "0 fájl");
  assert.deepEqual(filesIn(out), sent);
  assert.deepEqual(run.problems, []);
});

test("a failed run is said in Hungarian with the program's words as a detail, and a retry goes on", async () => {
  const { page } = await start();
  await generate(page);

  // The project pages' folder in the target leads elsewhere: nothing may be written through it.
  const out = run.folder("folio-published-");
  const elsewhere = run.folder("folio-elsewhere-");
  symlinkSync(elsewhere, join(out, "munkaim"));

  const dialog = await openPanel(page);
  await dialog.getByLabel("Célmappa").fill(out);
  await dialog.getByRole("button", { name: "Mi változik? – Áttekintés" }).click();
  await dialog.getByRole("button", { name: "Közzététel", exact: true }).click();
  // Without a public address, publishing anyway is a choice.
  await question(page, "Nincs megadva a webhely címe").getByRole("button", { name: "Közzététel így is" }).click();

  const failure = dialog.getByRole("alert");
  await failure.waitFor();
  assert.match(
    await failure.locator("p").first().textContent(),
    /^A Folio nem írhat a célba\. Nézd meg, jó-e a célmappa, és van-e jogod írni bele\. Ennél a fájlnál akadt el: munkaim\/[^ ]+\.html$/,
  );
  await failure.getByText("Részletek").click();
  await failure.getByText(/leads outside the folder to publish to/).waitFor();
  assert.deepEqual(filesIn(elsewhere), []);
  const before = filesIn(out).filter((path) => !path.startsWith("munkaim"));
  assert.ok(before.includes("smal/480/kepek/borito.png"), `sent before the failure: ${before}`);

  // Put right, the retry sends only what had not arrived.
  rmSync(join(out, "munkaim"));
  await failure.getByRole("button", { name: "Újrapróbálás" }).click();
  await dialog.getByText("A webhely közzétéve").waitFor();
  const all = filesIn(out);
  assert.equal(lstatSync(join(out, "munkaim")).isDirectory(), true);
  assert.equal((await facts(dialog)).Feltöltve, `${all.length - before.length} fájl`);
  assert.ok(all.some((path) => path.startsWith("munkaim/")));
  assert.deepEqual(run.problems, []);
});

test("SFTP with a key file and its passphrase: the unknown server's fingerprint is asked about, then the site goes up", async () => {
  const { page } = await start();
  await generate(page);
  const server = await startSftpServer();
  try {
    const remote = join(server.dir, "www");
    const dialog = await openPanel(page);
    await dialog.getByLabel("Cél", { exact: true }).selectOption("sftp");
    await dialog.getByLabel("Szerver címe").fill("127.0.0.1");
    await dialog.getByLabel("Port").fill(String(server.port));
    await dialog.getByLabel("Felhasználónév").fill(server.user);
    await dialog.getByLabel("Mappa a szerveren").fill(remote);
    await dialog.getByLabel("Kulcsfájllal").check();
    await dialog.getByLabel("Privát kulcs fájlja").fill(server.clientPassKey);
    await dialog.getByLabel("A kulcs jelmondata (ha van)").fill(server.clientPassPhrase);
    await dialog.getByRole("button", { name: "Cél mentése" }).click();
    await dialog.getByText("A cél elmentve.").waitFor();
    // The passphrase is kept by the program, not in the page nor in the project.
    assert.equal(await dialog.getByLabel("A kulcs jelmondata (ha van)").inputValue(), "");
    await dialog.getByText("Jelmondat elmentve – új beírásával cserélhető").waitFor();
    assert.ok(!readFileSync(join(run.sandbox.project, ".folio", "publish.json"), "utf8").includes(server.clientPassPhrase));

    await dialog.getByRole("button", { name: "Mi változik? – Áttekintés" }).click();
    await dialog.getByRole("button", { name: "Közzététel", exact: true }).click();
    await question(page, "Nincs megadva a webhely címe").getByRole("button", { name: "Közzététel így is" }).click();

    // The server is new to the program: its key type and fingerprint are shown, with the focus
    // on the way out.
    const asked = question(page, "Ismeretlen szerver");
    await asked.waitFor();
    await asked.getByText(server.hostKeyType, { exact: true }).waitFor();
    await asked.getByText(server.hostFingerprint, { exact: true }).waitFor();
    await asked.getByText(/Hasonlítsd össze azzal, amit a tárhelyszolgáltatód mutat/).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Mégse");
    await page.screenshot({ path: join(SCREENSHOTS, "publish-host-key.png") });
    await asked.getByRole("button", { name: "Megbízom ebben a szerverben" }).click();

    await dialog.getByText("A webhely közzétéve").waitFor();
    const sent = filesIn(remote);
    assert.equal((await facts(dialog)).Feltöltve, `${sent.length} fájl`);
    assert.ok(sent.includes("index.html") && sent.includes("smal/480/kepek/borito.png"), `arrived: ${sent}`);

    // The key is trusted from now on: the connection test asks nothing.
    const connect = dialog.getByRole("button", { name: "Kapcsolat kipróbálása" });
    const works = dialog.getByText("A kapcsolat működik: a Folio be tudott lépni, és tud írni a célba.");
    await connect.click();
    await works.waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Ismeretlen szerver" }).count(), 0);
    assert.deepEqual(filesIn(remote), sent);

    // The server comes back with another key: a warning that shows both fingerprints, and the
    // new key is trusted only after a second yes. A no to either question trusts nothing.
    const known = server.hostFingerprint;
    await server.rekey();
    const warning = question(page, "Figyelem: megváltozott a szerver azonosítója!");
    const sure = question(page, "Biztosan elfogadod az új azonosítót?");
    for (const [answerFirst, answerSecond] of [["Mégse", null], ["Tovább", "Mégse"]]) {
      await connect.click();
      await warning.getByText(known, { exact: true }).waitFor();
      await warning.getByText(server.hostFingerprint, { exact: true }).waitFor();
      await page.screenshot({ path: join(SCREENSHOTS, "publish-host-key-changed.png") });
      await warning.getByRole("button", { name: answerFirst }).click();
      if (answerSecond) {
        await sure.getByText(server.hostFingerprint, { exact: true }).waitFor();
        await sure.getByRole("button", { name: answerSecond }).click();
      }
      await dialog.getByText("Nem fogadtad el a szerver azonosítóját, ezért a Folio nem küldött neki semmit.").waitFor();
    }
    await connect.click();
    await warning.getByRole("button", { name: "Tovább" }).click();
    await sure.getByRole("button", { name: "Igen, elfogadom az új azonosítót" }).click();
    await works.waitFor();

    // The stored passphrase can be taken away; the page says so.
    await dialog.getByRole("button", { name: "Jelmondat törlése" }).click();
    await dialog.getByText("Nincs elmentett jelmondat").waitFor();
    assert.deepEqual(run.problems, []);
  } finally {
    await server.stop();
  }
});

test("a page opened during a run shows it running, and learns that it ended", async () => {
  const { page, context, folio } = await start();
  await generate(page);
  // A server that takes the connection and never answers holds the run until it lets go.
  const held = [];
  const silent = createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  try {
    const dialog = await openPanel(page);
    await dialog.getByLabel("Cél", { exact: true }).selectOption("sftp");
    await dialog.getByLabel("Szerver címe").fill("127.0.0.1");
    await dialog.getByLabel("Port").fill(String(silent.address().port));
    await dialog.getByLabel("Felhasználónév").fill("anna");
    await dialog.getByRole("button", { name: "Mi változik? – Áttekintés" }).click();
    await dialog.getByRole("button", { name: "Közzététel", exact: true }).click();
    await question(page, "Nincs megadva a webhely címe").getByRole("button", { name: "Közzététel így is" }).click();
    await until(() => held.length > 0, "the program's connection");

    const { page: other, problems: otherProblems } = await openEditor(context, folio);
    const running = other.locator("header").getByRole("button", { name: "Közzététel…" });
    await running.waitFor();
    assert.equal(await running.getAttribute("aria-busy"), "true");
    assert.equal(await other.locator("#publish-progress").isVisible(), true);

    for (const socket of held) {
      socket.destroy();
    }
    await dialog.getByRole("alert").getByText("Az átvitel megszakadt. Próbáld újra: a Folio onnan folytatja, ahol abbamaradt.").waitFor();
    await other.locator("header").getByRole("button", { name: "Közzététel", exact: true }).waitFor();
    assert.equal(await other.locator("#publish-progress").isHidden(), true);
    assert.deepEqual(otherProblems, []);
  } finally {
    silent.close();
  }
  assert.deepEqual(run.problems, []);
});
