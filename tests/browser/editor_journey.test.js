// A Hungarian-speaking photographer's first portfolio, from the welcome view to the generated
// site, done as a person does it: their folders under munkaim/ taken as projects, a cover chosen
// for each, a home page of five blocks and a second page added in the sidebar, and the site
// generated with the editor's button. After every step the screen must speak Hungarian and draw
// every character (lib/screen.js); the screenshots of the steps land in the build tree.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { launchBrowser } from "./lib/folio.js";
import {
  addBlock,
  blockCard,
  folderWithPictures,
  inspector,
  makeEditorSandbox,
  openEditor,
  preview,
  startOnSandbox,
  until,
  untilSaved,
} from "./lib/editor.js";
import { assertScreenSpeaksHungarian, englishWords, screenProblems, watchPassingTexts } from "./lib/screen.js";

const SCREENSHOTS = process.env.FOLIO_SCREENSHOTS;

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

// The person's own folders, each with its pictures, and the article Hungarian puts before its name.
const FOLDERS = [
  { name: "Balaton nyár", slug: "balaton-nyar", pictures: ["naplemente.png", "vitorlas.png", "móló.png"], cover: "vitorlas.png", article: "a" },
  { name: "Esküvő Anna és Péter", slug: "eskuvo-anna-es-peter", pictures: ["kapu.png"], cover: "kapu.png", article: "az" },
];

// What the person types; the hero's subtitle is in English on purpose, as their own words may be.
const TYPED = {
  siteTitle: "Kovács Anna fotói",
  heroTitle: "Kovács Anna",
  heroSubtitle: "photo & film",
  introTitle: "Bemutatkozás",
  introText: "Tíz éve fényképezek esküvőket, tájakat és embereket.",
  worksTitle: "Munkáim",
  gridTitle: "Kedvenceim",
  buttonText: "Írj nekem",
  contactPage: "Kapcsolat",
  contactTitle: "Keress bátran",
  contactText: "Szívesen elkészítem a ti képeiteket is.",
  mailText: "Levél Annának",
};

// The screen once it has settled: no preview being drawn, no long call under way, the document
// saved.
async function settled(page) {
  await until(
    () =>
      page.evaluate(
        () =>
          document.querySelector("#main [aria-busy=true]") === null &&
          document.getElementById("busy").hidden &&
          (document.body.dataset.view !== "editor" || document.getElementById("save-state").dataset.state === "saved"),
      ),
    "the screen to settle",
  );
}

test("a photographer's first site, every screen in Hungarian and every character drawn", async () => {
  const sandbox = makeEditorSandbox();
  for (const { name, pictures } of FOLDERS) {
    folderWithPictures(sandbox.project, name, pictures);
  }
  const [coverPicture, ...gridPictures] = sandbox.addPictures(["borito.png", "tavasz.png", "nyar.png", "osz.png"]);
  run = await startOnSandbox(browser, sandbox);
  const { page, problems } = await openEditor(run.context, run.folio);
  const form = inspector(page);

  // The person's own words, shown wherever they are, in whatever language.
  const own = [
    sandbox.root,
    ...FOLDERS.flatMap((f) => [f.name, f.slug, ...f.pictures]),
    ...Object.values(TYPED),
  ];
  let shots = 0;
  const check = async (step) => {
    await settled(page);
    if (SCREENSHOTS) {
      mkdirSync(SCREENSHOTS, { recursive: true });
      shots += 1;
      const file = `journey_${String(shots).padStart(2, "0")}_${step.replace(/[^a-z0-9]+/gi, "_").replace(/^_|_$/g, "")}.png`;
      await page.screenshot({ path: join(SCREENSHOTS, file) });
    }
    await assertScreenSpeaksHungarian(page, step, own);
    assert.equal(await page.locator(".notice-error").count(), 0, `an error notice after "${step}"`);
  };

  // The welcome view. The check finds what it looks for here, in this page and its fonts; the
  // person's own English, Hungarian that looks English and addresses are let be.
  await page.getByRole("heading", { name: "Üdvözöl a Folio" }).waitFor();
  const probes = [
    ["Delete image", /^English \(Delete, image\): «Delete image» in .*div#screen-probes > p \(text\)$/],
    ["Kép\uE000 törlése", /^empty glyph U\+E000 «\uE000»: «Kép\uE000 törlése» in .*div#screen-probes > p \(text\), font .*system-ui/],
    ["Kész 🎉", /^emoji: «Kész 🎉» in .*div#screen-probes > p \(text\)$/],
    ["photo & film", null],
    ["Add meg a címet: info@example.com, kepek/home_cover.jpg", null],
    ["Pe\u0301ter", null], // é as e and a combining accent
  ];
  await page.evaluate((texts) => {
    const box = document.createElement("div");
    box.id = "screen-probes";
    for (const text of texts) {
      box.append(Object.assign(document.createElement("p"), { textContent: text }));
    }
    document.getElementById("main").append(box);
  }, probes.map(([text]) => text));
  const found = await screenProblems(page, own);
  await page.evaluate(() => document.getElementById("screen-probes").remove());
  for (const [text, expected] of probes) {
    const lines = found.filter((line) => line.includes(`«${text}»`) && !line.startsWith("empty glyph U+1F389"));
    if (expected) {
      assert.equal(lines.length, 1, `${text}: ${found.join("\n")}`);
      assert.match(lines[0], expected);
    } else {
      assert.deepEqual(lines, [], text);
    }
  }
  // Nothing else: the welcome view itself is clean. (The emoji may also lack a glyph, where no
  // emoji font is installed.)
  assert.equal(found.filter((line) => !line.startsWith("empty glyph U+1F389")).length, 3, found.join("\n"));
  await check("the welcome view");
  // From here on the notices, the busy bar and the progress bars are read as they come and go.
  await watchPassingTexts(page);

  // 1. The project folder, with the person's folders under munkaim/.
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  await page.locator("#sidebar .page-item").first().waitFor();
  await check("the project folder opened");

  // 2. Their folders become the portfolio's projects in place of the sample ones.
  await page.getByRole("button", { name: /Portfólió projektek/ }).click();
  await form.locator(".folder-list").waitFor();
  await check("the projects panel");
  for (const sample of ["Esküvők", "Természet", "Sport"]) {
    await form.getByRole("button", { name: `${sample} eltávolítása` }).click();
  }
  await untilSaved(sandbox, (d) => d.projects.length === 0, "the sample projects removed");
  const rename = page.getByRole("dialog", { name: "Mappa átnevezése" });
  for (const { name, slug, article } of FOLDERS) {
    await form.getByRole("button", { name: `„${name}” hozzáadása projektként` }).click();
    await rename.getByText(`átnevezi ${article} „${name}” mappát erre: „${slug}”`, { exact: false }).waitFor();
    await check(`the offer to rename ${slug}`);
    await rename.getByRole("button", { name: "Átnevezés és hozzáadás" }).click();
    await page.getByRole("status").filter({ hasText: `${article.replace("a", "A")} „${name}” projekt felvéve.` }).waitFor();
    await untilSaved(sandbox, (d) => d.projects.includes(name), `the project ${name}`);
    await form.locator(".folder-card").filter({ hasText: `Projekt: ${name}` }).waitFor();
    await check(`${slug} adopted`);
  }

  // 3. A cover for each project from its own pictures.
  for (const { slug, pictures, cover } of FOLDERS) {
    await form.getByRole("button", { name: `Borítókép választása: ${slug}` }).click();
    const chooser = page.getByRole("dialog", { name: `Borítókép: ${slug}` });
    await until(
      () => chooser.locator("img").evaluateAll((all) => all.length > 0 && all.every((p) => p.complete && p.naturalWidth > 0)),
      `the thumbnails of ${slug}`,
    );
    assert.equal(await chooser.locator("img").count(), pictures.length);
    await check(`the cover chooser of ${slug}`);
    await chooser.getByRole("button", { name: `${cover} legyen a borítókép` }).click();
    await page.getByRole("status").filter({ hasText: `Elkészült a munkaim/${slug}/cover.jpg.` }).waitFor();
    await form.locator(".folder-card").filter({ hasText: `Projekt: ` }).filter({ hasText: slug }).getByText("Van borítókép").waitFor();
    await check(`the cover of ${slug} made`);
  }

  // 4. The site's title, then the home page block by block.
  await page.getByRole("button", { name: "Webhely beállításai" }).click();
  await form.getByLabel("Webhely címe").fill(TYPED.siteTitle);
  await untilSaved(sandbox, (d) => d.site_title === TYPED.siteTitle, "the site's title");
  await check("the site settings");

  await page.locator("#sidebar .page-item[data-key=index] .page-link").click();
  await page.getByText("Ez az oldal még üres.").waitFor();
  await check("the empty home page");
  await page.getByRole("button", { name: "Blokk hozzáadása" }).click();
  await page.getByRole("dialog", { name: "Blokktípusok" }).waitFor();
  await check("the block palette");
  await page.keyboard.press("Escape");

  const hero = await addBlock(page, "Borítókép");
  sandbox.setPicks([coverPicture]);
  await form.getByRole("button", { name: "Kép választása" }).click();
  await untilSaved(sandbox, (d) => d.blocks_data[hero]?.image === "kepek/borito.png", "the cover picture");
  await form.getByLabel("Cím", { exact: true }).fill(TYPED.heroTitle);
  await form.getByLabel("Alcím").fill(TYPED.heroSubtitle);
  await preview(page, 0).getByText(TYPED.heroSubtitle).waitFor();
  await until(() => preview(page, 0).locator("img").first().evaluate((img) => img.complete && img.naturalWidth > 0), "the cover in the preview");
  await check("the cover block");

  await addBlock(page, "Szövegdoboz");
  await form.getByLabel("Cím", { exact: true }).fill(TYPED.introTitle);
  await form.getByLabel("Szöveg", { exact: true }).fill(TYPED.introText);
  await preview(page, 1).getByText(TYPED.introText).waitFor();

  await addBlock(page, "Projektgaléria");
  await form.getByLabel("Cím", { exact: true }).fill(TYPED.worksTitle);
  await preview(page, 2).getByText(TYPED.worksTitle).waitFor();
  await check("the project gallery block");

  const grid = await addBlock(page, "Képgaléria");
  await form.getByLabel("Cím", { exact: true }).fill(TYPED.gridTitle);
  sandbox.setPicks(gridPictures);
  await preview(page, 3).getByRole("button", { name: "Képek hozzáadása a galériához" }).click();
  await preview(page, 3).locator(".gallery-preview-card").nth(2).waitFor();
  await untilSaved(sandbox, (d) => d.blocks_data[grid]?.images?.length === 3, "the photo grid's pictures");
  await check("the photo grid block");

  const button = await addBlock(page, "Gomb");
  await form.getByLabel("Gomb felirata").fill(TYPED.buttonText);
  await form.getByLabel("Hivatkozás (URL)").fill("kapcsolat.html");
  await untilSaved(
    sandbox,
    (d) => d.pages.index.length === 5 && d.blocks_data[button]?.button_text === TYPED.buttonText && d.blocks_data[button]?.button_url === "kapcsolat.html",
    "the home page's five blocks",
  );
  await blockCard(page, 0).locator(".block-name").click();
  await page.locator("#main").evaluate((main) => main.scrollTo(0, 0));
  await check("the home page built");

  // A second page, added in the sidebar, with a text and a button that writes a letter.
  await page.getByRole("textbox", { name: "Új oldal neve" }).fill(TYPED.contactPage);
  await page.getByRole("textbox", { name: "Új oldal neve" }).press("Enter");
  await page.locator("#sidebar .page-item.is-current").filter({ hasText: TYPED.contactPage }).waitFor();
  await page.getByText("Ez az oldal még üres.").waitFor();
  await check("the new contact page");
  await addBlock(page, "Szövegdoboz");
  await form.getByLabel("Cím", { exact: true }).fill(TYPED.contactTitle);
  await form.getByLabel("Szöveg", { exact: true }).fill(TYPED.contactText);
  const mail = await addBlock(page, "Gomb");
  await form.getByLabel("Gomb felirata").fill(TYPED.mailText);
  await form.getByLabel("Hivatkozás (URL)").fill("mailto:info@example.com");
  await untilSaved(
    sandbox,
    (d) => d.pages.kapcsolat?.length === 2 && d.blocks_data[mail]?.button_url === "mailto:info@example.com",
    "the contact page's blocks",
  );
  await check("the contact page built");

  // 5. The site, generated with the editor's button.
  await page.getByRole("button", { name: "Weboldal generálása" }).click();
  await page.getByRole("status").filter({ hasText: `A weboldal elkészült a projektmappában: ${sandbox.project}` }).waitFor();
  await check("the site generated");

  for (const file of ["index.html", "kapcsolat.html", ...FOLDERS.map(({ slug }) => `munkaim/${slug}/${slug}.html`)]) {
    assert.ok(existsSync(join(sandbox.project, file)), `${file} is missing`);
  }
  const home = readFileSync(join(sandbox.project, "index.html"), "utf8");
  for (const text of [TYPED.heroTitle, TYPED.introText, TYPED.worksTitle, TYPED.buttonText, ...FOLDERS.map((f) => f.name)]) {
    assert.ok(home.includes(text), `index.html does not show «${text}»`);
  }
  assert.match(readFileSync(join(sandbox.project, "kapcsolat.html"), "utf8"), new RegExp(TYPED.contactText));

  // The texts this journey did not bring on screen (other outcomes, publishing, AI) speak
  // Hungarian too: every text of the editor, those made from values filled with samples.
  const texts = await page.evaluate(async () => {
    const { T } = await import("/js/texts.js");
    const found = [];
    const samples = [["Kép", "Kép", "Kép"], [2, 2, 2], [{ pictures: 2, videos: 1, texts: 1 }]];
    const walk = (value, path) => {
      if (typeof value === "string") {
        found.push([path, value]);
      } else if (typeof value === "function") {
        for (const args of samples) {
          try {
            walk(value(...args), `${path}(…)`);
          } catch {
            // not a function of these arguments
          }
        }
      } else if (value && typeof value === "object") {
        for (const [key, inner] of Object.entries(value)) {
          walk(inner, `${path}.${key}`);
        }
      }
    };
    walk(T, "T");
    return found;
  });
  for (const path of ["T.save.saved", "T.publish.failures.auth_failed", "T.projects.adopted(…)"]) {
    assert.ok(texts.some(([where]) => where === path), `${path} was not read`);
  }
  const english = texts.filter(([, text]) => englishWords(text).length).map(([path, text]) => `${path}: «${text}»`);
  assert.deepEqual(english, []);
  assert.deepEqual(problems, []);
});

// What the file dialogs say of themselves: the title each is opened with, and the names of its
// file filters ("NAME | *.jpg ...").
function dialogTexts(argv) {
  const texts = [];
  argv.forEach((argument, i) => {
    const [option, value = argv[i + 1]] = argument.includes("=") ? argument.split(/=(.*)/s) : [argument];
    if (option === "--title") {
      texts.push(["title", value]);
    } else if (option === "--file-filter") {
      texts.push(["filter", value.split("|")[0].trim()]);
    }
  });
  return texts;
}

test(
  "the file dialogs of the journey speak Hungarian: a title of their own, filters named in Hungarian",
  async () => {
    const sandbox = makeEditorSandbox();
    const [cover, ...more] = sandbox.addPictures(["borito.png", "tavasz.png", "nyar.png"]);
    run = await startOnSandbox(browser, sandbox);
    const { page } = await openEditor(run.context, run.folio);
    await page.getByRole("button", { name: "Mappa megnyitása" }).click();
    await page.locator("#sidebar .page-item").first().waitFor();
    const hero = await addBlock(page, "Borítókép");
    sandbox.setPicks([cover]);
    await inspector(page).getByRole("button", { name: "Kép választása" }).click();
    await untilSaved(sandbox, (d) => d.blocks_data[hero]?.image === "kepek/borito.png", "the cover picture");
    const grid = await addBlock(page, "Képgaléria");
    sandbox.setPicks(more);
    await preview(page, 1).getByRole("button", { name: "Képek hozzáadása a galériához" }).click();
    await untilSaved(sandbox, (d) => d.blocks_data[grid]?.images?.length === 2, "the photo grid's pictures");

    const dialogs = sandbox.dialogs();
    assert.equal(dialogs.length, 3, "the folder dialog and two picture dialogs");
    const problems = dialogs.flatMap((argv) => {
      const texts = dialogTexts(argv);
      const untitled = texts.some(([kind]) => kind === "title") ? [] : [`no title of its own: ${argv.join(" ")}`];
      const english = texts
        .filter(([, text]) => englishWords(text).length)
        .map(([kind, text]) => `English ${kind} «${text}»: ${argv.join(" ")}`);
      return [...untitled, ...english];
    });
    assert.deepEqual(problems, []);
  },
);
