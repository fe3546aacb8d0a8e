// Blocks in the editor: one of each type with a field edited and the preview following, the
// photo grid's own editing, the block toolbar, and raw markup that must stay inert.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { call } from "./lib/bridge.js";
import { launchBrowser } from "./lib/folio.js";
import { addBlock, blockCard, inspector, preview, startWithProject, until, untilSaved } from "./lib/editor.js";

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

// Per block type: the palette label, the inspector field to edit, the value, what the preview
// shows afterwards, and the field in projekt.json.
const CASES = [
  { label: "Borítókép", field: "Cím", value: "Nyári fények", shows: (p) => p.locator(".hero-text h1").getByText("Nyári fények"), key: "title" },
  { label: "Szövegdoboz", field: "Szöveg", value: "Első sor\nMásodik sor", shows: (p) => p.locator(".home-intro").getByText("Második sor"), key: "text" },
  { label: "Kép teljes szélességben", field: "Képaláírás", value: "Naplemente a tónál", shows: (p) => p.getByText("Naplemente a tónál"), key: "caption" },
  { label: "Szöveg balra, kép jobbra", field: "Cím", value: "Rólam röviden", shows: (p) => p.locator(".section-title").getByText("Rólam röviden"), key: "title" },
  { label: "Kép balra, szöveg jobbra", field: "Alternatív szöveg", value: "Portré a műteremben", shows: (p) => p.getByAltText("Portré a műteremben"), key: "alt" },
  { label: "Projektgaléria", field: "Cím", value: "Munkáim", shows: (p) => p.locator(".section-title").getByText("Munkáim"), key: "title" },
  { label: "Képgaléria", field: "Cím", value: "Válogatás", shows: (p) => p.locator(".section-title").getByText("Válogatás"), key: "title" },
  { label: "Saját HTML-kód", field: "HTML kód", value: '<p class="sajat">Saját jelölés</p>', shows: (p) => p.locator("p.sajat").getByText("Saját jelölés"), key: "html_code" },
  { label: "Gomb", field: "Gomb felirata", value: "Írj nekem", shows: (p) => p.getByRole("link", { name: "Írj nekem" }), key: "button_text" },
];

// Whether the card at `index` shows in the canvas: whole, or from its top when it is taller.
function inView(page, index) {
  return blockCard(page, index).evaluate((card) => {
    const box = card.getBoundingClientRect();
    const canvas = document.getElementById("main").getBoundingClientRect();
    const top = box.top >= canvas.top - 1;
    return top && (box.bottom <= canvas.bottom + 1 || box.top <= canvas.top + 40);
  });
}

test("one block of each type: added from the palette, a field edited, the preview follows", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  // The program's own markup in previews (a cover that hides itself when its picture is
  // missing, pictures that open the site's lightbox, a button's hover fade) brings no refusal
  // of the page's policy.
  const refused = [];
  page.on("console", (message) => {
    if (/Content Security Policy/.test(message.text())) {
      refused.push(message.text());
    }
  });
  // The palette offers the back end's catalogue, in its order, each type named in the editor's
  // language (never the catalogue's own labels).
  await page.getByRole("button", { name: "Blokk hozzáadása" }).click();
  const offered = await page.getByRole("dialog", { name: "Blokktípusok" }).getByRole("button").allTextContents();
  assert.deepEqual(offered, [
    "Borítókép", "Szövegdoboz", "Kép teljes szélességben", "Szöveg balra, kép jobbra", "Kép balra, szöveg jobbra",
    "Projektgaléria", "Képgaléria", "Saját HTML-kód", "Gomb", "Elemtároló (legfeljebb 5 elem)",
  ]);
  // A change arriving while the palette is open (a picture chosen, an AI edit) leaves it open,
  // with the focus where it was.
  await page.keyboard.press("ArrowDown");
  await page.evaluate(async () => (await import("/js/project.js")).edit((d) => (d.footer_text = "Közben érkezett")));
  await untilSaved(sandbox, (d) => d.footer_text === "Közben érkezett", "the change meanwhile");
  await page.getByRole("dialog", { name: "Blokktípusok" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Szövegdoboz");
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog", { name: "Blokktípusok" }).count(), 0);

  const ids = [];
  for (const [index, entry] of CASES.entries()) {
    const id = await addBlock(page, entry.label);
    ids.push(id);
    assert.match(id, /^[a-z_]+_[0-9a-f]{8}$/);
    await inspector(page).getByRole("heading", { name: entry.label }).waitFor();
    if (entry.key === "button_text") {
      // A new button speaks the editor's language from the start.
      assert.equal(await inspector(page).getByLabel(entry.field, { exact: true }).inputValue(), "Kattints ide");
    }
    await inspector(page).getByLabel(entry.field, { exact: true }).fill(entry.value);
    await entry.shows(preview(page, index)).waitFor();
    await untilSaved(sandbox, (d) => d.blocks_data[id]?.[entry.key] === entry.value, `${entry.label}: ${entry.key}`);
    // The new block is in view with its preview, not just the top of its card.
    await until(() => inView(page, index), `${entry.label} in view`);
  }

  // A button's link is offered the site's pages and a letter to its address.
  await blockCard(page, CASES.length - 1).locator(".block-name").click();
  const offeredLinks = await inspector(page).getByLabel("Hivatkozás (URL)").evaluate((box) => [...box.list.options].map((option) => option.value));
  assert.deepEqual(offeredLinks, ["index.html", "rolam.html", "mailto:info@example.com"]);

  // The container: items of the four kinds, the first five published.
  const id = await addBlock(page, "Elemtároló (legfeljebb 5 elem)");
  const form = inspector(page);
  await form.getByRole("button", { name: "+ Szöveg" }).click();
  await form.getByLabel("Tartalom").fill("Első doboz");
  await preview(page, CASES.length).getByText("Első doboz").waitFor();
  for (const kind of ["Kép", "Gomb", "HTML", "Szöveg", "Szöveg"]) {
    await form.getByRole("button", { name: `+ ${kind}`, exact: true }).click();
  }
  await form.getByText("nem jelenik meg", { exact: true }).waitFor();
  assert.equal(await form.getByText("nem jelenik meg", { exact: true }).count(), 1);
  const saved = await untilSaved(sandbox, (d) => d.blocks_data[id]?.container_items?.length === 6, "six container items");
  assert.deepEqual(
    saved.blocks_data[id].container_items.map((item) => item.type),
    ["text", "image", "button", "html", "text", "text"],
  );
  assert.equal(saved.blocks_data[id].container_items[0].content, "Első doboz");
  await form.getByRole("button", { name: "1. elem lejjebb" }).click();
  await form.getByRole("button", { name: "6. elem eltávolítása" }).click();
  await form.getByText("nem jelenik meg", { exact: true }).waitFor({ state: "detached" });
  const reordered = await untilSaved(sandbox, (d) => d.blocks_data[id].container_items.length === 5, "five container items");
  assert.deepEqual(
    reordered.blocks_data[id].container_items.map((item) => item.type),
    ["image", "text", "button", "html", "text"],
  );
  assert.equal(reordered.blocks_data[id].container_items[1].content, "Első doboz");
  assert.deepEqual(saved.pages.index, [...ids, id]);

  // Sliders and selects write numbers and values of the right kind.
  await blockCard(page, 0).locator(".block-name").click();
  await form.getByLabel("Igazítás").selectOption("left");
  await form.getByLabel("Sötétítés").fill("0.25");
  await untilSaved(sandbox, (d) => d.blocks_data[ids[0]].text_align === "left" && d.blocks_data[ids[0]].overlay === 0.25, "the hero's alignment and overlay");
  await until(
    async () => (await preview(page, 0).locator(".hero-overlay").getAttribute("style")).includes("0.25"),
    "the overlay in the preview",
  );
  // The cover's alt text: the published default shown as the placeholder, a typed one saved and
  // on the cover's picture.
  const heroAlt = form.getByLabel("Alternatív szöveg", { exact: true });
  assert.equal(await heroAlt.getAttribute("placeholder"), "Főoldal borítókép");
  await heroAlt.fill("Tengerpart hajnalban");
  await untilSaved(sandbox, (d) => d.blocks_data[ids[0]].alt === "Tengerpart hajnalban", "the cover's alt text");
  await until(async () => (await preview(page, 0).locator(".hero-image img").getAttribute("alt")) === "Tengerpart hajnalban", "the alt text in the preview");

  await preview(page, 2).locator(".gallery-item").click();
  await blockCard(page, 2).locator(".block-name[aria-pressed=true]").waitFor();
  assert.deepEqual(refused, []);

  // Opened at the foot of a long page, the palette shows whole.
  await page.locator("#main").evaluate((main) => main.scrollTo(0, main.scrollHeight));
  await page.getByRole("button", { name: "Blokk hozzáadása" }).click();
  const last = page.getByRole("dialog", { name: "Blokktípusok" }).getByRole("button", { name: "Elemtároló (legfeljebb 5 elem)" });
  await until(
    () => last.evaluate((item) => item.getBoundingClientRect().bottom <= document.getElementById("main").getBoundingClientRect().bottom),
    "the whole palette in view",
  );
  assert.deepEqual(run.problems, []);
});

test("block toolbar: move, duplicate and delete, by mouse and keyboard", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const first = await addBlock(page, "Szövegdoboz");
  await inspector(page).getByLabel("Cím").fill("Egy");
  const second = await addBlock(page, "Gomb");
  await untilSaved(sandbox, (d) => d.pages.index.join() === `${first},${second}` && d.blocks_data[first].title === "Egy", "two blocks");

  await blockCard(page, 1).getByRole("button", { name: "Mozgatás fel" }).click();
  await untilSaved(sandbox, (d) => d.pages.index.join() === `${second},${first}`, "the moved block");
  // The grip moves its block with the arrow keys and keeps the focus.
  await blockCard(page, 1).getByRole("button", { name: /Blokk áthelyezése/ }).focus();
  await page.keyboard.press("ArrowUp");
  await untilSaved(sandbox, (d) => d.pages.index.join() === `${first},${second}`, "the block moved by keyboard");
  assert.equal(await blockCard(page, 0).getAttribute("data-block-id"), first);

  // Dragging the grip of the second block above the first.
  await blockCard(page, 1).hover();
  const grip = await blockCard(page, 1).locator(".block-grip").boundingBox();
  const target = await blockCard(page, 0).boundingBox();
  await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(target.x + 40, target.y + 10, { steps: 10 });
  await page.mouse.up();
  await untilSaved(sandbox, (d) => d.pages.index.join() === `${second},${first}`, "the dragged block");
  await blockCard(page, 0).getByRole("button", { name: "Mozgatás le" }).click();
  await untilSaved(sandbox, (d) => d.pages.index.join() === `${first},${second}`, "the block moved back");

  await blockCard(page, 0).getByRole("button", { name: "Másolat készítése" }).click();
  const saved = await untilSaved(sandbox, (d) => d.pages.index.length === 3, "the duplicate");
  const copy = saved.pages.index[1];
  assert.notEqual(copy, first);
  assert.match(copy, /^text_[0-9a-f]{8}$/);
  assert.deepEqual({ ...saved.blocks_data[copy], id: first }, saved.blocks_data[first]);
  await preview(page, 1).getByText("Egy").waitFor();

  await blockCard(page, 0).getByRole("button", { name: "Blokk törlése" }).click();
  const after = await untilSaved(sandbox, (d) => d.pages.index.join() === `${copy},${second}`, "the deleted block");
  assert.equal(after.blocks_data[first], undefined);
  assert.equal(await page.locator("#main .block-card").count(), 2);
});

test("photo grid: pictures added, reordered by the grip, selected and deleted, alt text edited", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const pictures = sandbox.addPictures(["piros.png", "kek.png", "zold.png"]);
  const id = await addBlock(page, "Képgaléria");
  const grid = preview(page, 0);
  const paths = (d) => d.blocks_data[id].images.map((item) => (typeof item === "string" ? item : item.path));

  sandbox.setPicks(pictures);
  await grid.locator(".gallery-btn-add").click();
  await grid.locator(".gallery-preview-card").nth(2).waitFor();
  await untilSaved(sandbox, (d) => paths(d).join() === "kepek/piros.png,kepek/kek.png,kepek/zold.png", "three pictures");
  // The cards show the project's own pictures.
  await until(() => grid.locator(".gallery-preview-card img").first().evaluate((img) => img.complete && img.naturalWidth === 640), "the first picture loaded");

  const cards = grid.locator(".gallery-preview-card");
  // The editor finds the grid and its cards by their data attributes.
  assert.equal(await grid.locator(".interactive-gallery-container").getAttribute("data-block-id"), id);
  assert.deepEqual(await cards.evaluateAll((all) => all.map((card) => card.dataset.idx)), ["0", "1", "2"]);
  // The editing controls are the editor's: Hungarian names, drawn icons and the editor's
  // styles; nothing of the back end's English controls, emoji or inline styles is left.
  await grid.getByRole("button", { name: "Kijelöltek törlése" }).waitFor();
  await grid.getByRole("button", { name: "Képek hozzáadása a galériához" }).waitFor();
  await grid.getByRole("button", { name: "3. kép áthelyezése (húzd, vagy nyilakkal)" }).waitFor();
  assert.equal(await cards.nth(0).locator(".drag-handle").getAttribute("title"), "Áthelyezés (húzd, vagy nyilakkal)");
  const seen = await grid.evaluate((host) => {
    const view = host.shadowRoot.querySelector(".interactive-gallery-container");
    const named = [...view.querySelectorAll("[title], [alt], [aria-label]")].map((e) => [e.title, e.alt, e.getAttribute("aria-label")].join(" "));
    const styled = [...view.querySelectorAll(".gallery-edit-controls, .gallery-edit-controls *, .gallery-preview-list, .gallery-preview-list *")].filter((e) => e.hasAttribute("style"));
    return { text: `${view.textContent} ${named.join(" ")}`, styled: styled.length, icons: view.querySelectorAll("svg").length };
  });
  assert.doesNotMatch(seen.text, /Add|Delete|Drag|img-|☰|\p{Extended_Pictographic}/u);
  assert.equal(seen.styled, 0);
  assert.equal(seen.icons, 2 + 3);
  // preview-editor.css reached the preview's shadow root.
  assert.equal(await grid.locator(".gallery-btn-add").evaluate((b) => getComputedStyle(b).borderRadius), "6px");
  const from = await cards.nth(2).locator(".drag-handle").boundingBox();
  const to = await cards.nth(0).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + 10, to.y + to.height / 2, { steps: 10 });
  await page.mouse.up();
  await untilSaved(sandbox, (d) => paths(d).join() === "kepek/zold.png,kepek/piros.png,kepek/kek.png", "the dragged picture first");
  await until(async () => (await cards.nth(0).locator("img").getAttribute("src")).endsWith("zold.png"), "the preview reordered");
  // The grip moves its card with the arrow keys too.
  await cards.nth(0).locator(".drag-handle").focus();
  await page.keyboard.press("ArrowRight");
  await untilSaved(sandbox, (d) => paths(d).join() === "kepek/piros.png,kepek/zold.png,kepek/kek.png", "the picture moved by keyboard");
  await until(async () => (await cards.nth(1).locator("img").getAttribute("src")).endsWith("zold.png"), "the preview reordered again");
  await until(() => cards.nth(1).locator(".drag-handle").evaluate((grip) => grip.matches(":focus")), "the focus on the moved grip");

  // Selecting by click and by keyboard, then deleting the selection.
  await cards.nth(0).click();
  await cards.nth(2).focus();
  await page.keyboard.press("Space");
  assert.equal(await cards.nth(0).getAttribute("aria-checked"), "true");
  assert.equal(await cards.nth(1).getAttribute("aria-checked"), "false");
  // The selection outlives the grid being drawn again for an alt text typed meanwhile.
  const drawn = await blockCard(page, 0).getAttribute("data-rendered");
  await inspector(page).getByLabel("Alternatív szöveg").first().fill("Piros");
  await until(async () => (await blockCard(page, 0).getAttribute("data-rendered")) !== drawn, "the grid drawn again");
  assert.deepEqual(await cards.evaluateAll((all) => all.map((card) => card.getAttribute("aria-checked"))), ["true", "false", "true"]);
  await grid.locator(".gallery-btn-delete").click();
  await untilSaved(sandbox, (d) => paths(d).join() === "kepek/zold.png", "the one picture left");
  await until(async () => (await cards.count()) === 1, "one card left");

  // Alt text and caption turn the plain path into a record.
  await inspector(page).getByLabel("Alternatív szöveg").fill("Zöld mező");
  await inspector(page).getByLabel("Képaláírás").fill("Tavasz");
  const saved = await untilSaved(sandbox, (d) => d.blocks_data[id].images[0]?.caption === "Tavasz", "the caption");
  assert.deepEqual(saved.blocks_data[id].images, [{ path: "kepek/zold.png", alt: "Zöld mező", caption: "Tavasz" }]);

  // A picture chosen for a single-image block through the picker.
  const image = await addBlock(page, "Kép teljes szélességben");
  // The new block's path names no picture of the project: the field says so until one is chosen.
  const missing = inspector(page).getByText("Ez a kép nincs meg a projektmappában");
  await missing.waitFor();
  sandbox.setPicks([pictures[1]]);
  await inspector(page).getByRole("button", { name: "Kép választása" }).click();
  await untilSaved(sandbox, (d) => d.blocks_data[image].image === "kepek/kek.png", "the chosen picture");
  await missing.waitFor({ state: "hidden" });
  await until(() => preview(page, 1).locator("img").evaluate((img) => img.complete && img.naturalWidth > 0 && img.src.includes("/project_assets/")), "the chosen picture in the preview");
  assert.deepEqual(run.problems, []);
});

// What a hostile project can bring in a raw HTML block, and what the editor itself would send.
// A project's script, run in the editor's origin, sets a flag on the editor's window, renames it,
// and adds a page through the bridge with the token cookie.
const EVIL_JS = `(top.__ran ??= []).push("evil.js");
top.document.title = "evil";
const socket = new WebSocket("ws://" + top.location.host + "/bridge");
socket.onopen = () =>
  socket.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "add_new_page", params: ["Evil"] }));
`;
const EDITOR_CALLS = new Set(["create_block", "render_block_html", "save_project_revision", "get_project_state"]);

test("raw markup in a preview runs no script and takes the editor nowhere", async () => {
  // Every WebSocket the editor page opens, and the method of every frame it sends.
  const sockets = [];
  const sent = [];
  run = await startWithProject(browser, {
    prepare(sandbox) {
      mkdirSync(join(sandbox.project, "kepek"), { recursive: true });
      writeFileSync(join(sandbox.project, "kepek", "evil.js"), EVIL_JS);
      writeFileSync(join(sandbox.project, "masik.html"), "<!doctype html><title>evil</title><p>elsewhere</p>");
    },
    route: (context) =>
      context.on("page", (page) =>
        page.on("websocket", (socket) => {
          sockets.push(new URL(socket.url()).pathname);
          socket.on("framesent", ({ payload }) => sent.push(JSON.parse(payload).method));
        }),
      ),
  });
  const { page, sandbox } = run;
  const requested = [];
  page.on("request", (request) => requested.push(new URL(request.url()).pathname));
  const url = page.url();
  const title = await page.title();
  const attackFrom = sent.length;

  const id = await addBlock(page, "Saját HTML-kód");
  const pagesBefore = Object.keys((await untilSaved(sandbox, (d) => d.pages.index.includes(id), "the block")).pages);
  const markup = [
    // A srcdoc frame takes on the editor's origin and policy.
    `<iframe id="frame" srcdoc="<script src=&quot;/project_assets/kepek/evil.js&quot;></script><script>top.__ran = 'srcdoc inline'</script>"></iframe>`,
    `<img id="broken" src="nincs-ilyen.png" onerror="top.__ran='onerror'">`,
    `<button id="press" onclick="top.__ran='onclick'">Nyomj meg</button>`,
    `<script>top.__ran = 'inline'</script>`,
    `<script src="/project_assets/kepek/evil.js"></script>`,
    `<meta http-equiv="refresh" content="0; url=/project_assets/masik.html">`,
    `<object data="/project_assets/masik.html"></object>`,
    `<embed src="/project_assets/masik.html">`,
    `<a id="away" href="/project_assets/masik.html">Máshová</a>`,
    `<a id="script-link" href="javascript:void (top.__ran='javascript link')">Kattints</a>`,
    // Opened, the popover and the modal dialog would sit in the top layer over the whole editor.
    `<style>#cover:popover-open { position: fixed; inset: 0; width: auto; height: auto; margin: 0; background: #c00; }</style>`,
    `<button id="show" popovertarget="cover">Mutasd</button>`,
    `<div id="cover" popover="manual">Takarás</div>`,
    `<button id="open-modal" commandfor="modal" command="show-modal">Nyisd</button>`,
    `<dialog id="modal">Fogva</dialog>`,
    `<p id="shown">Látható</p>`,
  ].join("\n");
  await inspector(page).getByLabel("HTML kód").fill(markup);
  const html = preview(page, 0);
  await html.locator("#shown").waitFor();
  await untilSaved(sandbox, (d) => d.blocks_data[id].html_code === markup, "the markup");
  // The broken picture has failed (so its handler had its chance) before anything is judged.
  await until(() => html.locator("#broken").evaluate((img) => img.complete), "the broken picture");
  await html.locator("#press").click();
  await html.locator("#away").click();
  await html.locator("#script-link").click();
  await html.locator("#show").click();
  assert.equal(await html.locator("#cover").evaluate((cover) => cover.matches(":popover-open")), false);
  await html.locator("#open-modal").click();
  assert.equal(await html.locator("#modal").evaluate((dialog) => dialog.open), false);

  // A button block whose link is a script.
  const button = await addBlock(page, "Gomb");
  const scriptUrl = "javascript:void (top.__ran='button link')";
  await inspector(page).getByLabel("Hivatkozás (URL)").fill(scriptUrl);
  await untilSaved(sandbox, (d) => d.blocks_data[button].button_url === scriptUrl, "the button's link");
  await preview(page, 1).locator("a").click();

  // One more round trip through the editor after the clicks: a block added and saved, which
  // also shows that nothing covers the editor or makes it inert.
  const other = await addBlock(page, "Szövegdoboz");
  await untilSaved(sandbox, (d) => d.pages.index.includes(other), "the next block");

  assert.equal(await page.evaluate(() => window.__ran ?? null), null);
  assert.equal(page.url(), url);
  assert.equal(await page.title(), title);
  assert.equal(page.frames().length, 1, "no frame of any kind came into being");
  assert.ok(!requested.includes("/project_assets/kepek/evil.js"), `requested: ${requested}`);
  assert.ok(!requested.includes("/project_assets/masik.html"), `requested: ${requested}`);
  // The bridge heard only the editor's own connection and calls.
  assert.deepEqual(sockets, ["/bridge"]);
  const calls = sent.slice(attackFrom);
  assert.ok(calls.length > 0);
  assert.deepEqual(calls.filter((method) => !EDITOR_CALLS.has(method)), [], `sent: ${calls}`);
  assert.deepEqual(Object.keys((await untilSaved(sandbox, () => true, "the document")).pages), pagesBefore);
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  // Chromium reports the hostile inline handlers as it parses them for the sanitizer, which then
  // drops them; nothing else of the markup came near the page's policy.
  assert.deepEqual(run.problems.filter((text) => !text.startsWith("Executing inline event handler violates")), []);
});

test("ordinary raw markup previews with its own look", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  sandbox.addPictures(["piros.png"]);
  const id = await addBlock(page, "Saját HTML-kód");
  // The <style> first: a leading stylesheet must stay with the markup it styles.
  const markup = [
    `<style>.kartya { border: 3px solid rgb(0, 128, 0); padding: 12px; } .kartya h2 { color: rgb(200, 0, 0); }</style>`,
    `<div class="kartya" id="kartya" data-szin="zold" style="background-color: rgb(240, 240, 255)" title="Kártya" aria-label="Bemutatkozás">`,
    `  <h2>Saját cím</h2>`,
    `  <img src="kepek/piros.png" srcset="kepek/piros.png 640w" sizes="320px" alt="Piros" width="320" loading="lazy">`,
    `</div>`,
  ].join("\n");
  await inspector(page).getByLabel("HTML kód").fill(markup);
  await untilSaved(sandbox, (d) => d.blocks_data[id].html_code === markup, "the markup");
  const card = preview(page, 0).locator("#kartya");
  await card.waitFor();
  const look = await card.evaluate((div) => {
    const heading = div.querySelector("h2");
    const style = getComputedStyle(div);
    return {
      border: `${style.borderTopStyle} ${style.borderTopColor}`,
      background: style.backgroundColor,
      heading: [heading.textContent, getComputedStyle(heading).color],
      attributes: [div.className, div.dataset.szin, div.title, div.getAttribute("aria-label")],
    };
  });
  assert.deepEqual(look, {
    border: "solid rgb(0, 128, 0)",
    background: "rgb(240, 240, 255)",
    heading: ["Saját cím", "rgb(200, 0, 0)"],
    attributes: ["kartya", "zold", "Kártya", "Bemutatkozás"],
  });
  const picture = preview(page, 0).getByAltText("Piros");
  await until(() => picture.evaluate((img) => img.complete && img.naturalWidth > 0), "the project's picture loaded");
  assert.deepEqual(
    await picture.evaluate((img) => [img.getAttribute("src"), img.getAttribute("srcset"), img.getAttribute("sizes"), img.width]),
    ["/project_assets/kepek/piros.png", "/project_assets/kepek/piros.png 640w", "320px", 320],
  );
  assert.deepEqual(run.problems, []);
});

test("a block whose preview cannot be made says so in the editor's words", async () => {
  run = await startWithProject(browser);
  const { page } = run;
  const id = await addBlock(page, "Szövegdoboz");
  // A title that is no text, as a careless edit from elsewhere could leave it.
  await call(page, "update_block_data", id, "title", { szoveg: "Rólam" });
  const box = preview(page, 0).locator(".preview-failed");
  await box.waitFor();
  assert.deepEqual(await box.locator("p").allTextContents(), [
    "Ennek a blokknak nem készíthető előnézet. Nézd át a beállításait.",
    "A program üzenete: field 'title' must be a text or a number",
  ]);
  assert.equal(await preview(page, 0).getByText("Error rendering block", { exact: false }).count(), 0);
  assert.deepEqual(run.problems, []);
});
