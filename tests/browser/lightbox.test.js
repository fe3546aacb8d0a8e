// The site's lightbox script and styles in a real browser, on pages shaped like generated ones:
// the picture sequence, the caption, the width variant the viewer loads, keyboard and screen
// reader use, touch, and what a phone shows.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { until } from "./lib/editor.js";
import { launchBrowser } from "./lib/folio.js";
import { gradientPng } from "./lib/pictures.js";

const SITE = "http://site.test/";
const THEME = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src", "theme");
const SCRIPT = readFileSync(process.env.FOLIO_LIGHTBOX_JS ?? join(THEME, "lightbox.js"), "utf8");
const STYLES = readFileSync(process.env.FOLIO_LIGHTBOX_CSS ?? join(THEME, "lightbox.css"), "utf8");
const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const SCREENSHOTS = process.env.FOLIO_SCREENSHOTS ?? join(process.cwd(), "screenshots");

const PHONE = { viewport: { width: 375, height: 667 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true };

const OPEN = `onclick="openLightbox(this.querySelector('img'))"`;

// The overlay exactly as the page writer closes every page.
const OVERLAY = `<div id="myLightbox" class="lightbox"><span class="close" onclick="closeLightbox()">&times;</span>
<a class="prev" onclick="changeSlide(-1)">&#10094;</a>
<a class="next" onclick="changeSlide(1)">&#10095;</a>
<img class="lightbox-content" id="img01"></div>
<script src="lightbox.js"></script>`;

function html(title, body) {
  return `<!doctype html>
<html lang="hu"><head><meta charset="utf-8"><title>${title}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="lightbox.css"></head><body>
<main>${body}</main>
${OVERLAY}
</body></html>`;
}

// Grid items, a project tile (a link to its page) between them, a single-picture block and a
// picture that opens the viewer by itself. Captions: a's on the picture, b's on its item, c has
// neither caption nor alt text, d only its alt text.
const GALLERY = html(
  "Galéria",
  `<h1>Galéria</h1>
<div class="gallery-grid">
<div class="gallery-item" ${OPEN}><img id="a" src="kepek/a.png" alt="A" data-caption="Alkonyat a tónál" width="60" height="40"></div>
<a class="gallery-item" href="munkaim/eskuvok/eskuvok.html"><img id="tile" src="munkaim/eskuvok/cover.png" alt="Esküvők galéria borítókép" width="60" height="40"><div class="caption">Esküvők</div></a>
<div class="gallery-item" data-caption="Híd ködben" ${OPEN}><img id="b" src="kepek/b.png" alt="B" data-caption="" width="60" height="40"></div>
</div>
<div class="gallery-item lightbox-trigger" ${OPEN}><img id="c" src="kepek/c.png" alt="" width="60" height="40"></div>
<p>Szöveg a képek között.</p>
<img id="d" src="kepek/d.png" alt="D" width="60" height="40" onclick="openLightbox(this)">`,
);

const WIDTHS = [480, 800, 1200, 1600, 2000, 2400];
const variants = (name, ext, separator = ",\n    ") =>
  WIDTHS.map((w) => `smal/${w}/kepek/${name}.${ext} ${w}w`).join(separator);

// Width variants as the back end writes them; the thumbnails ask for the narrowest (40 CSS px),
// so every larger file the browser fetches was asked for by the viewer. "ketto" is also offered
// as WebP; "harom" has no variants; "negy" has its candidates written tersely.
const VARIANTS = html(
  "Változatok",
  `<div class="gallery-item" ${OPEN}><img id="egy" src="smal/2400/kepek/egy.jpg" srcset="${variants("egy", "jpg")}" sizes="40px" alt="Egy"></div>
<div class="gallery-item" ${OPEN}><picture><source type="image/webp" srcset="${variants("ketto", "webp")}" sizes="40px"><img id="ketto" src="smal/2400/kepek/ketto.jpg" srcset="${variants("ketto", "jpg")}" sizes="40px" alt="Kettő"></picture></div>
<div class="gallery-item" ${OPEN}><img id="harom" src="kepek/harom.jpg" alt="Három" width="40"></div>
<div class="gallery-item" ${OPEN}><img id="negy" src="smal/2400/kepek/negy.jpg" srcset="${variants("negy", "jpg", ",")}" sizes="40px" alt="Négy"></div>`,
);

const EMPTY = html("Üres", "<p>Nincs kép.</p>");

const PAGES = { "/": GALLERY, "/valtozatok.html": VARIANTS, "/ures.html": EMPTY };

// Every picture is a gradient PNG of its own colours; "allo" (upright) pictures are portrait.
const pictures = new Map();
function picture(path) {
  if (!pictures.has(path)) {
    let hash = 0;
    for (const c of path) hash = (hash * 31 + c.charCodeAt(0)) >>> 0;
    const from = [hash & 0xff, (hash >> 8) & 0xff, (hash >> 16) & 0xff];
    const to = from.map((c) => 255 - c);
    pictures.set(path, path.includes("allo") ? gradientPng(400, 600, from, to) : gradientPng(600, 400, from, to));
  }
  return pictures.get(path);
}

// The page is served from a made-up origin; nothing leaves the browser.
function serve(route) {
  const url = new URL(route.request().url());
  if (url.origin + "/" !== SITE) {
    return route.abort();
  }
  if (PAGES[url.pathname]) {
    return route.fulfill({ contentType: "text/html; charset=utf-8", body: PAGES[url.pathname] });
  }
  if (url.pathname === "/lightbox.js") {
    return route.fulfill({ contentType: "text/javascript", body: SCRIPT });
  }
  if (url.pathname === "/lightbox.css") {
    return route.fulfill({ contentType: "text/css", body: STYLES });
  }
  if (/\.(png|jpg|webp)$/.test(url.pathname)) {
    return route.fulfill({ contentType: "image/png", body: picture(url.pathname) });
  }
  return route.fulfill({ status: 404, body: "" });
}

let browser;
let context;

before(async () => {
  browser = await launchBrowser();
  mkdirSync(SCREENSHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

// A fresh browser context (with `options`, e.g. a phone's) on `path`; the page's errors and
// the pictures it asks for from then on are recorded.
async function visit(path = "/", options = {}) {
  context = await browser.newContext(options);
  await context.route("**/*", serve);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const requested = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (/\.(png|jpg|webp)$/.test(url.pathname)) requested.push(url.pathname.slice(1));
  });
  await page.goto(SITE + path.replace(/^\//, ""));
  await page.waitForFunction(() => [...document.images].every((image) => image.id === "img01" || image.complete));
  return { page, errors, requested };
}

// What the viewer shows: whether it is open, the large picture's path and its caption (null
// when the caption is hidden).
function shown(page) {
  return page.evaluate(() => {
    const overlay = document.getElementById("myLightbox");
    const src = document.getElementById("img01").getAttribute("src") ?? "";
    const caption = overlay.querySelector(".lightbox-caption");
    return {
      open: overlay.style.display === "block",
      picture: src && new URL(src).pathname.slice(1),
      caption: caption && !caption.hidden && caption.getClientRects().length > 0 ? caption.textContent : null,
    };
  });
}

async function press(page, key) {
  await page.keyboard.press(key);
  return shown(page);
}

// The focused element: a control's name, or the id of the picture an item holds.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    return element.getAttribute("aria-label") ?? (element.tagName === "IMG" ? element : element.querySelector("img"))?.id ?? element.tagName;
  });
}

function loaded(page) {
  return page.waitForFunction(() => {
    const image = document.getElementById("img01");
    return image.complete && !image.classList.contains("loading");
  });
}

const view = (picture, caption = null) => ({ open: true, picture, caption });
const CLOSED = { open: false, picture: "", caption: null };

describe("the sequence and the caption", () => {
  test("the pictures that open the viewer in document order, wrapping round, without project tiles", async () => {
    const { page, errors } = await visit();
    await page.click("#c");
    assert.deepEqual(await shown(page), view("kepek/c.png"));
    assert.deepEqual(await press(page, "ArrowRight"), view("kepek/d.png", "D"));
    assert.deepEqual(await press(page, "ArrowRight"), view("kepek/a.png", "Alkonyat a tónál"));
    assert.deepEqual(await press(page, "ArrowRight"), view("kepek/b.png", "Híd ködben"));
    assert.deepEqual(await press(page, "ArrowLeft"), view("kepek/a.png", "Alkonyat a tónál"));
    assert.deepEqual(await press(page, "ArrowLeft"), view("kepek/d.png", "D"));
    assert.equal(await page.locator("#img01").getAttribute("alt"), "D");
    assert.deepEqual(await press(page, "Escape"), CLOSED);
    // The tile stays a plain link.
    const tile = await page.locator("a.gallery-item").evaluate((a) => [a.getAttribute("role"), a.getAttribute("tabindex")]);
    assert.deepEqual(tile, [null, null]);
    assert.deepEqual(errors, []);
  });

  test("the on-screen controls step and close; keys do nothing while it is closed", async () => {
    const { page } = await visit();
    assert.deepEqual(await press(page, "ArrowRight"), CLOSED);
    await page.click("#a");
    await page.click("#myLightbox .prev");
    assert.deepEqual(await shown(page), view("kepek/d.png", "D"));
    await page.click("#myLightbox .next");
    assert.deepEqual(await shown(page), view("kepek/a.png", "Alkonyat a tónál"));
    await page.click("#myLightbox .close");
    assert.deepEqual(await shown(page), CLOSED);
    assert.deepEqual(await press(page, "ArrowLeft"), CLOSED);
  });

  // Pictures opened from elsewhere than the page's items: one with a listed address takes
  // that position, any other starts before the first.
  for (const [path, src, key, expected] of [
    ["/", "kepek/b.png", "ArrowRight", "kepek/c.png"],
    ["/", "mashol/x.png", "ArrowRight", "kepek/a.png"],
    ["/", "mashol/x.png", "ArrowLeft", "kepek/d.png"],
    ["/ures.html", "mashol/x.png", "ArrowRight", "mashol/x.png"],
  ]) {
    test(`a picture from outside the sequence (${src} on ${path}): ${key} shows ${expected}`, async () => {
      const { page, errors } = await visit(path);
      await page.evaluate((address) => openLightbox(Object.assign(new Image(), { src: address, alt: "Kívülről" })), src);
      assert.deepEqual(await shown(page), view(src, "Kívülről"));
      assert.equal((await press(page, key)).picture, expected);
      assert.deepEqual(errors, []);
    });
  }
});

describe("the width variant the viewer loads", () => {
  // The narrowest variant at least as wide as the screen in device pixels, else the widest.
  for (const [name, viewport, deviceScaleFactor, width] of [
    ["a phone", { width: 375, height: 667 }, 2, 800],
    ["exactly a variant's width", { width: 800, height: 600 }, 1, 800],
    ["a laptop", { width: 1280, height: 800 }, 1, 1600],
    ["a wide high-density screen", { width: 1920, height: 1080 }, 2, 2400],
  ]) {
    test(`${name}: ${viewport.width} px × ${deviceScaleFactor} loads the ${width} px variants`, async () => {
      const { page, errors, requested } = await visit("/valtozatok.html", { viewport, deviceScaleFactor });
      requested.length = 0;
      await page.click("#egy");
      await loaded(page);
      // The neighbours are fetched at the same width, the WebP one as WebP.
      const neighbours = [`smal/${width}/kepek/ketto.webp`, `smal/${width}/kepek/negy.jpg`];
      await until(() => neighbours.every((path) => requested.includes(path)), `preloads of ${neighbours}`);
      assert.deepEqual(requested.sort(), [`smal/${width}/kepek/egy.jpg`, ...neighbours].sort());
      assert.equal((await shown(page)).picture, `smal/${width}/kepek/egy.jpg`);
      assert.equal((await press(page, "ArrowRight")).picture, `smal/${width}/kepek/ketto.webp`);
      assert.equal((await press(page, "ArrowRight")).picture, "kepek/harom.jpg");
      assert.equal((await press(page, "ArrowRight")).picture, `smal/${width}/kepek/negy.jpg`);
      assert.deepEqual(errors, []);
    });
  }

  test("the picture loads at high priority, marked as loading until it arrives or fails", async () => {
    const { page, requested } = await visit("/valtozatok.html");
    const cdp = await context.newCDPSession(page);
    const priorities = {};
    cdp.on("Network.requestWillBeSent", ({ request }) => {
      priorities[new URL(request.url).pathname.slice(1)] = request.initialPriority;
    });
    await cdp.send("Network.enable");
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/smal/1600/kepek/egy.jpg", async (route) => {
      await held;
      await serve(route);
    });
    await page.route("**/smal/1600/kepek/ketto.webp", (route) => route.fulfill({ status: 404, body: "" }));
    requested.length = 0;

    await page.click("#egy");
    await until(() => requested.length > 0, "the viewer's request");
    const loading = () => page.locator("#img01").evaluate((image) => image.classList.contains("loading"));
    assert.equal(await loading(), true);
    assert.deepEqual(requested, ["smal/1600/kepek/egy.jpg"], "neighbours fetched before the picture");
    assert.equal(priorities["smal/1600/kepek/egy.jpg"], "High");
    release();
    await loaded(page);
    await until(() => requested.length === 3, "the preloads");

    // A picture that fails to load is not left marked as loading.
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => !document.getElementById("img01").classList.contains("loading"));
    assert.equal((await shown(page)).picture, "smal/1600/kepek/ketto.webp");
  });

  test("a browser refusing fetch priorities still shows, preloads and steps", async () => {
    context = await browser.newContext();
    await context.addInitScript(() => {
      Object.defineProperty(HTMLImageElement.prototype, "fetchPriority", {
        get: () => "auto",
        set: () => {
          throw new TypeError("fetchPriority refused");
        },
      });
    });
    await context.route("**/*", serve);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const requested = [];
    page.on("request", (request) => requested.push(new URL(request.url()).pathname.slice(1)));
    await page.goto(SITE + "valtozatok.html");
    await page.click("#egy");
    await loaded(page);
    await until(() => requested.includes("smal/1600/kepek/negy.jpg"), "the preloads");
    assert.equal((await press(page, "ArrowRight")).picture, "smal/1600/kepek/ketto.webp");
    assert.deepEqual(errors, []);
  });
});

describe("keyboard and screen readers", () => {
  test("Tab reaches the pictures, Enter and Space open, the focus stays inside and comes back", async () => {
    const { page, errors } = await visit();
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "a");
    assert.deepEqual(await press(page, "Enter"), view("kepek/a.png", "Alkonyat a tónál"));
    assert.equal(await focused(page), "Bezárás");
    const round = [];
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      round.push(await focused(page));
    }
    assert.deepEqual(round, ["Előző kép", "Következő kép", "Bezárás", "Következő kép", "Előző kép"]);
    assert.deepEqual(await press(page, "Space"), view("kepek/d.png", "D"));
    await page.keyboard.press("Tab");
    assert.deepEqual(await press(page, "Enter"), view("kepek/a.png", "Alkonyat a tónál"));
    assert.deepEqual(await press(page, "Escape"), CLOSED);
    assert.equal(await focused(page), "a");

    // On through the project tile, a plain link, to the next picture; Space opens it and
    // closing from the close control gives the focus back to it.
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "tile");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "b");
    assert.deepEqual(await press(page, "Space"), view("kepek/b.png", "Híd ködben"));
    assert.deepEqual(await press(page, "Enter"), CLOSED);
    assert.equal(await focused(page), "b");
    assert.deepEqual(errors, []);
  });

  test("the open viewer is a named modal dialog with named buttons", async () => {
    const { page } = await visit();
    await page.click("#d");
    const dialog = page.getByRole("dialog", { name: "Képnézegető" });
    assert.equal(await dialog.getAttribute("aria-modal"), "true");
    for (const name of ["Bezárás", "Előző kép", "Következő kép"]) {
      assert.equal(await dialog.getByRole("button", { name, exact: true }).count(), 1, name);
    }
    // The picture without alt text still opens from a named button.
    assert.equal(await page.getByRole("button", { name: "Kép megnyitása" }).count(), 1);
  });

  for (const state of ["closed", "open"]) {
    test(`axe finds no WCAG 2.1 A or AA violation with the viewer ${state}`, async () => {
      const { page } = await visit();
      if (state === "open") await page.click("#a");
      await page.evaluate(AXE);
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, {
          runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
          resultTypes: ["violations"],
        });
        return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      });
      assert.deepEqual(violations, []);
    });
  }
});

describe("on a touch screen", () => {
  // A finger moving by (dx, dy) in ten steps from the middle of the picture, through CDP.
  async function swipe(page, dx, dy) {
    const box = await page.locator("#img01").boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const cdp = await context.newCDPSession(page);
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
    for (let i = 1; i <= 10; i++) {
      await cdp.send("Input.dispatchTouchEvent", {
        type: "touchMove",
        touchPoints: [{ x: x + (dx * i) / 10, y: y + (dy * i) / 10 }],
      });
    }
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await cdp.detach();
    return shown(page);
  }

  async function tapOn(page, selector) {
    const box = await page.locator(selector).boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    return shown(page);
  }

  test("swipes change the picture, taps on the picture or caption keep it, a tap beside it closes", async () => {
    const { page, errors } = await visit("/", PHONE);
    assert.deepEqual(await tapOn(page, "#a"), view("kepek/a.png", "Alkonyat a tónál"));
    await loaded(page);
    for (const [dx, dy, expected] of [
      [-120, 0, "kepek/b.png"],
      [120, 10, "kepek/a.png"],
      [120, -30, "kepek/d.png"],
      [-30, 0, "kepek/d.png"], // too short
      [60, 100, "kepek/d.png"], // more down than across
      [-45, 44, "kepek/a.png"],
    ]) {
      const after = await swipe(page, dx, dy);
      assert.deepEqual([dx, dy, after.open, after.picture], [dx, dy, true, expected]);
    }
    assert.deepEqual(await tapOn(page, "#img01"), view("kepek/a.png", "Alkonyat a tónál"));
    assert.deepEqual(await tapOn(page, ".lightbox-caption"), view("kepek/a.png", "Alkonyat a tónál"));
    // The dark area below the caption.
    const caption = await page.locator(".lightbox-caption").boundingBox();
    await page.touchscreen.tap(187, (caption.y + caption.height + 667) / 2);
    assert.deepEqual(await shown(page), CLOSED);
    assert.deepEqual(errors, []);
  });

  test("a click on the dark area closes on a desktop too", async () => {
    const { page } = await visit();
    await page.click("#a");
    await page.mouse.click(640, 700);
    assert.deepEqual(await shown(page), CLOSED);
  });
});

describe("what a phone shows", () => {
  const LONG =
    "Kora reggeli köd a Tisza-tó felett, a nap első sugaraival; a stégen két horgász készülődik, " +
    "a nádasból szürke gémek szállnak fel, a víz tükrén a part fái és az ég rózsaszín felhői.";

  // The caption right under the picture, both on the screen and clear of each other, for a
  // wide and an upright picture with a short and a long caption.
  for (const [file, text, screenshot] of [
    ["kepek/a.png", "Alkonyat a tónál", "lightbox-phone.png"],
    ["kepek/allo.png", LONG, "lightbox-phone-long-caption.png"],
  ]) {
    test(`${file} with a caption of ${text.length} characters`, async () => {
      const { page } = await visit("/", PHONE);
      await page.locator("#a").evaluate((image, [src, caption]) => {
        image.src = src;
        image.dataset.caption = caption;
      }, [file, text]);
      await page.click("#a");
      await loaded(page);
      const boxes = await page.evaluate(() => {
        const box = (element) => element.getBoundingClientRect().toJSON();
        return {
          picture: box(document.getElementById("img01")),
          caption: {
            ...box(document.querySelector(".lightbox-caption")),
            whole: document.querySelector(".lightbox-caption").scrollHeight <= document.querySelector(".lightbox-caption").clientHeight,
          },
          close: box(document.querySelector("#myLightbox .close")),
          screen: { width: innerWidth, height: innerHeight },
        };
      });
      const { picture, caption, close, screen } = boxes;
      assert.ok(picture.top >= 0 && picture.left >= 0 && picture.right <= screen.width, JSON.stringify(boxes));
      assert.ok(caption.top >= picture.bottom && caption.top - picture.bottom <= 24, JSON.stringify(boxes));
      assert.ok(caption.bottom <= screen.height && caption.whole, JSON.stringify(boxes));
      assert.ok(picture.top >= close.bottom, `the close control covers the picture: ${JSON.stringify(boxes)}`);
      assert.ok(Math.abs(picture.left + picture.width / 2 - screen.width / 2) <= 1, JSON.stringify(boxes));
      assert.ok(picture.width > 100 && picture.height > 100, JSON.stringify(boxes));
      await page.screenshot({ path: join(SCREENSHOTS, screenshot) });
    });
  }
});
