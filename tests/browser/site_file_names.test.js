// A project folder from elsewhere holds files whose names would be markup if written raw. The
// generated gallery page shows each of them as an item that works: pictures that load and open
// in the lightbox, players whose buttons drive their own video, text panels without their file
// names, and nothing that runs.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { after, afterEach, before, test } from "node:test";
import { launchBrowser } from "./lib/folio.js";
import { startWithProject } from "./lib/editor.js";
import { writePicture } from "./lib/pictures.js";

// Quotes, angle brackets, "#", "%", "?", "&", blanks and non-ASCII letters.
const PICTURES = [
  `a"><img src=q onerror=alert(1)>.png`,
  `it's <b>.png`,
  "50% kész #1.png",
  "szép kép & tó?x=1.png",
];
// Narrower than the smallest width: shown as it is, by its own (encoded) name.
const SMALL_PICTURE = `kicsi "#2".png`;
const VIDEOS = [`"><svg onload=alert(2)>.mp4`, "nyár #2.webm", "it's 100%.mov"];
const TEXT = `"><img src=x onerror=alert(3)>.txt`;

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

test("files of any name give gallery items that work and run nothing", async () => {
  run = await startWithProject(browser, {
    prepare(sandbox) {
      const folder = join(sandbox.project, "munkaim", "eskuvok");
      mkdirSync(folder, { recursive: true });
      PICTURES.forEach((name, i) => writePicture(join(folder, name), 640, 420, [40 * i, 90, 160], [250, 200, 40 * i]));
      writePicture(join(folder, SMALL_PICTURE), 300, 200, [10, 10, 10], [240, 240, 240]);
      for (const name of VIDEOS) {
        writeFileSync(join(folder, name), "not really a video");
      }
      writeFileSync(join(folder, TEXT), "Egy nap a tónál.");
    },
  });
  const { page, sandbox, context } = run;
  await page.getByRole("button", { name: "Weboldal generálása" }).click();
  await page.getByRole("status").filter({ hasText: `A weboldal elkészült a projektmappában: ${sandbox.project}` }).waitFor();

  const site = await context.newPage();
  const dialogs = [];
  site.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  const errors = [];
  site.on("pageerror", (error) => errors.push(String(error)));
  await site.goto(pathToFileURL(join(sandbox.project, "munkaim", "eskuvok", "eskuvok.html")).href);

  const grid = await site.evaluate(() => {
    const root = document.querySelector(".gallery-grid");
    const url = (text) => new URL(text, document.baseURI).href;
    return {
      pictures: [...root.querySelectorAll(".gallery-item > img")].map((img) => ({
        alt: img.alt,
        src: img.src,
        candidates: img.srcset ? img.srcset.split(",").map((piece) => url(piece.trim().split(/\s+/)[0])) : [],
      })),
      videos: [...root.querySelectorAll(".video-box")].map((box) => ({
        id: box.querySelector("video").id,
        classes: [...box.classList],
        sources: [...box.querySelectorAll("source")].map((source) => source.src),
      })),
      text: root.textContent,
      // The players' own button icons aside: a name must not bring an element of its own.
      elements: [...root.querySelectorAll("*")]
        .filter((element) => !element.closest(".video-controls button"))
        .map((element) => element.tagName.toLowerCase()),
      scripts: root.querySelectorAll("script").length,
    };
  });

  // Every picture is one item whose alt text is its name and whose addresses name real files.
  assert.deepEqual(grid.pictures.map((p) => p.alt).sort(), [...PICTURES, SMALL_PICTURE].sort());
  for (const picture of grid.pictures) {
    for (const address of [picture.src, ...picture.candidates]) {
      assert.ok(existsSync(fileURLToPath(address)), `${picture.alt}: ${address} names no file`);
    }
    if (picture.alt !== SMALL_PICTURE) {
      assert.ok(picture.candidates.length > 0, `${picture.alt} has no width variants`);
    }
  }
  const small = grid.pictures.find((p) => p.alt === SMALL_PICTURE);
  assert.equal(fileURLToPath(small.src), join(sandbox.project, "munkaim", "eskuvok", SMALL_PICTURE));

  // Every video is one player of its own, both sources naming its file.
  assert.equal(grid.videos.length, VIDEOS.length);
  assert.equal(new Set(grid.videos.map((v) => v.id)).size, VIDEOS.length);
  const folder = join(sandbox.project, "munkaim", "eskuvok");
  assert.deepEqual(
    grid.videos.map((v) => [...new Set(v.sources.map((src) => fileURLToPath(src)))]).sort(),
    VIDEOS.map((name) => [join(folder, name)]).sort(),
  );
  for (const video of grid.videos) {
    assert.ok(video.classes.includes(`custom-player-${video.id.slice("video_".length, -1)}`), video.classes.join(" "));
  }

  // The text's content shows, its name does not; no element came from a name.
  assert.match(grid.text, /Egy nap a tónál\./);
  assert.doesNotMatch(grid.text, /alert\(3\)/);
  assert.ok(!grid.elements.includes("svg") && !grid.elements.includes("b"), grid.elements.join(" "));
  assert.equal(grid.elements.filter((tag) => tag === "img").length, PICTURES.length + 1);
  assert.equal(grid.scripts, VIDEOS.length, "one player script per video and no other");

  // Each player's buttons drive its own video (the script finds it by its id).
  const players = site.locator(".video-box");
  for (let i = 0; i < VIDEOS.length; i++) {
    await players.nth(i).locator(".mute-btn").click();
    const muted = await site.evaluate(() => [...document.querySelectorAll(".video-box video")].map((v) => v.muted));
    assert.deepEqual(muted, VIDEOS.map((_, j) => j <= i));
  }

  // A picture opens in the lightbox.
  const first = site.locator(".gallery-grid .gallery-item > img").first();
  await first.scrollIntoViewIfNeeded();
  await first.click();
  const shown = await site.evaluate(() => ({
    open: document.getElementById("myLightbox").style.display === "block",
    src: document.getElementById("img01").src,
  }));
  assert.equal(shown.open, true);
  assert.equal(shown.src, grid.pictures[0].src);

  assert.deepEqual(dialogs, []);
  assert.deepEqual(errors, []);
  assert.deepEqual(run.problems, []);
});
