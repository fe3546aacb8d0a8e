// The site's lightbox script in a real browser, on a page shaped like a generated one.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./lib/folio.js";

const SITE = "http://site.test/";
const script =
  process.env.FOLIO_LIGHTBOX_JS ??
  join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src", "theme", "lightbox.js");

// A 1×1 PNG, served for every picture of the page.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

// The blocks' clickable pictures and the page writer's closing overlay and script element; a
// stray picture outside any gallery whose address matches no gallery picture; and a copy of
// the second gallery picture outside the gallery.
const PAGE = `<!doctype html>
<html lang="hu"><head><meta charset="utf-8"><title>Galéria</title></head><body>
<div class="gallery-item" onclick="openLightbox(this.querySelector('img'))"><img id="a" src="kepek/a.png" alt="A" width="40" height="40"></div>
<div class="gallery-item" onclick="openLightbox(this.querySelector('img'))"><img id="b" src="kepek/b.png" alt="B" width="40" height="40"></div>
<div class="gallery-item" onclick="openLightbox(this.querySelector('img'))"><img id="c" src="kepek/c.png" alt="C" width="40" height="40"></div>
<img id="stray" src="kepek/stray.png" alt="Kóbor" width="40" height="40" onclick="openLightbox(this)">
<img id="copy" src="kepek/b.png" alt="Másolat" width="40" height="40" onclick="openLightbox(this)">
<div id="myLightbox" class="lightbox">
<span class="close" onclick="closeLightbox()">&times;</span>
<a class="prev" onclick="changeSlide(-1)">&#10094;</a>
<a class="next" onclick="changeSlide(1)">&#10095;</a>
<img class="lightbox-content" id="img01">
</div>
<script src="lightbox.js"></script>
</body></html>`;

let browser;
let context;
let page;

before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext();
  // The page is served from a made-up origin; nothing leaves the browser.
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin + "/" !== SITE) {
      return route.abort();
    }
    if (url.pathname === "/" || url.pathname === "/index.html") {
      return route.fulfill({ contentType: "text/html; charset=utf-8", body: PAGE });
    }
    if (url.pathname === "/lightbox.js") {
      return route.fulfill({ contentType: "text/javascript", body: readFileSync(script, "utf8") });
    }
    if (url.pathname.endsWith(".png")) {
      return route.fulfill({ contentType: "image/png", body: PNG });
    }
    return route.fulfill({ status: 404, body: "" });
  });
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  page = await context.newPage();
  await page.goto(SITE);
});

// What the viewer shows: whether it is open and the file name of the large picture.
async function shown() {
  return page.evaluate(() => {
    const overlay = document.getElementById("myLightbox");
    const image = document.getElementById("img01");
    const src = image.getAttribute("src") ?? "";
    return { open: overlay.style.display === "block", picture: src.split("/").pop() };
  });
}

async function press(key) {
  await page.keyboard.press(key);
  return shown();
}

test("clicking a gallery picture opens it, arrows wrap around at both ends", async () => {
  await page.click("#c");
  assert.deepEqual(await shown(), { open: true, picture: "c.png" });
  assert.equal(await page.locator("#img01").getAttribute("alt"), "C");
  assert.deepEqual(await press("ArrowRight"), { open: true, picture: "a.png" });
  assert.deepEqual(await press("ArrowRight"), { open: true, picture: "b.png" });
  assert.deepEqual(await press("ArrowLeft"), { open: true, picture: "a.png" });
  assert.deepEqual(await press("ArrowLeft"), { open: true, picture: "c.png" });
});

test("the on-screen controls step and close like the keys", async () => {
  await page.click("#a");
  await page.click("#myLightbox .prev");
  assert.deepEqual(await shown(), { open: true, picture: "c.png" });
  await page.click("#myLightbox .next");
  assert.deepEqual(await shown(), { open: true, picture: "a.png" });
  await page.click("#myLightbox .close");
  assert.deepEqual(await shown(), { open: false, picture: "" });
});

test("Escape closes the viewer and keys do nothing while it is closed", async () => {
  assert.deepEqual(await press("ArrowRight"), { open: false, picture: "" });
  await page.click("#b");
  assert.deepEqual(await press("Escape"), { open: false, picture: "" });
  assert.deepEqual(await press("ArrowRight"), { open: false, picture: "" });
  assert.deepEqual(await press("ArrowLeft"), { open: false, picture: "" });
});

for (const [key, expected] of [
  ["ArrowRight", "a.png"],
  ["ArrowLeft", "c.png"],
]) {
  test(`a stray picture matching no gallery picture: ${key} shows ${expected}`, async () => {
    await page.click("#stray");
    assert.deepEqual(await shown(), { open: true, picture: "stray.png" });
    assert.deepEqual(await press(key), { open: true, picture: expected });
  });
}

test("a picture outside the gallery with a gallery picture's address takes its position", async () => {
  await page.click("#copy");
  assert.deepEqual(await shown(), { open: true, picture: "b.png" });
  assert.deepEqual(await press("ArrowRight"), { open: true, picture: "c.png" });
});
