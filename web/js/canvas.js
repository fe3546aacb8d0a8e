// The centre: the current page's blocks as live previews, each with a toolbar (select, drag,
// move, duplicate, delete), insertion points that open the block palette, and the photo grid's
// editing view inside its preview (grid.js).
import { call, isConnected } from "./bridge.js";
import { clone, fill, h, iconButton } from "./dom.js";
import { decoratePhotoGrid, forgetGrid, forgetGrids } from "./grid.js";
import { busy, notifyError } from "./notices.js";
import { renderPreview } from "./preview.js";
import * as project from "./project.js";
import { moved, sortable } from "./sortable.js";
import { icon } from "./icons.js";
import { T } from "./texts.js";
import { blockLabel, select, view } from "./view.js";

const RENDER_DELAY_MS = 200;

let canvas;
let column;
let palette = null;
const cards = new Map(); // block id -> { card, host, shown, wanted, timer, sequence }
let following = null; // { observer, stop } while a new block's card is kept in view

export function mountCanvas(element) {
  canvas = element;
  column = h("div", { class: "block-column" });
  sortable(column, {
    items: () => [...column.querySelectorAll(":scope > .block-card")],
    handle: ".block-grip",
    onMove: (from, to, how) => moveBlock(from, to, how),
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && palette) {
      closePalette(true);
    }
  });
  document.addEventListener("pointerdown", (event) => {
    if (palette && !palette.element.contains(event.target) && !palette.opener.contains(event.target)) {
      closePalette(false);
    }
  });
}

// What a preview depends on: the record, and for galleries the site's projects and title.
function renderKey(record) {
  const d = project.state.doc;
  const extra = record?.type === "gallery" ? [d?.projects, d?.site_title] : null;
  return JSON.stringify([record, extra]);
}

function editPage(change, options = {}) {
  const key = project.state.currentPage;
  return project.edit((d) => {
    if (!d.pages || typeof d.pages !== "object") {
      d.pages = {};
    }
    const list = Array.isArray(d.pages[key]) ? d.pages[key] : [];
    d.pages[key] = change(list, d);
  }, { immediate: true, ...options });
}

function moveBlock(from, to, how = {}) {
  editPage((list) => moved(list, from, to));
  if (how.keyboard) {
    requestAnimationFrame(() => column.querySelectorAll(":scope > .block-card")[to]?.querySelector(".block-grip")?.focus());
  }
}

async function insertBlock(type, position) {
  try {
    const created = await call("create_block", type, project.state.doc?.theme ?? null);
    // The back end's default text speaks English; a button made here speaks the editor's language.
    if (type === "button") {
      created.content.button_text = T.newButtonText;
    }
    editPage((list, d) => {
      if (!d.blocks_data || typeof d.blocks_data !== "object") {
        d.blocks_data = {};
      }
      d.blocks_data[created.id] = created.content;
      const copy = [...list];
      copy.splice(Math.min(position, copy.length), 0, created.id);
      return copy;
    });
    select(created.id);
    follow(created.id);
  } catch (error) {
    notifyError(error);
  }
}

async function duplicateBlock(id, index) {
  const record = project.block(id);
  if (!record) {
    return;
  }
  try {
    // A fresh id of the same form as every other block's.
    const created = await call("create_block", record.type);
    const copy = clone(record);
    copy.id = created.id;
    editPage((list, d) => {
      d.blocks_data[created.id] = copy;
      const next = [...list];
      next.splice(index + 1, 0, created.id);
      return next;
    });
    select(created.id);
  } catch (error) {
    notifyError(error);
  }
}

function removeBlock(id, index) {
  const key = project.state.currentPage;
  editPage((list, d) => {
    const next = list.filter((_, i) => i !== index);
    // The record goes too, unless another page (or this one, twice) still lists it.
    const stillListed = Object.entries(d.pages).some(([page, ids]) => Array.isArray(ids) && (page === key ? next : ids).includes(id));
    if (!stillListed && d.blocks_data) {
      delete d.blocks_data[id];
    }
    return next;
  });
  if (view.selected === id) {
    select(null);
  }
}

// Brings a block's card into view: whole when it fits the canvas, else from its top.
function reveal(id) {
  const card = cards.get(id)?.card;
  if (!card || !canvas.contains(card)) {
    return;
  }
  const fits = card.getBoundingClientRect().height <= canvas.clientHeight;
  card.scrollIntoView({ block: fits ? "nearest" : "start", behavior: "smooth" });
}

const INPUT_EVENTS = ["pointerdown", "wheel", "keydown", "touchstart"];

// A new card grows as its preview is drawn and again as the preview's pictures are laid out:
// it is kept in view while it grows, until the person does something.
function follow(id) {
  stopFollowing();
  const card = cards.get(id)?.card;
  if (!card) {
    return;
  }
  const observer = new ResizeObserver(() => reveal(id));
  const stop = () => stopFollowing();
  following = { observer, stop };
  for (const type of INPUT_EVENTS) {
    document.addEventListener(type, stop, { capture: true });
  }
  observer.observe(card);
}

function stopFollowing() {
  if (!following) {
    return;
  }
  following.observer.disconnect();
  for (const type of INPUT_EVENTS) {
    document.removeEventListener(type, following.stop, { capture: true });
  }
  following = null;
}

// ---- palette ----------------------------------------------------------------------------------

// `again`: the palette was open at this place before the column was drawn anew; it comes back
// as it was, with the focus on the same entry and no scrolling.
function openPalette(opener, position, again = null) {
  closePalette(false);
  const element = h(
    "div",
    { class: "palette", role: "dialog", "aria-label": T.canvas.palette },
    h("h2", { class: "palette-title" }, T.canvas.palette),
    h(
      "ul",
      {},
      view.catalogues.block_types.map(([type]) =>
        h(
          "li",
          {},
          h(
            "button",
            {
              type: "button",
              class: "palette-item",
              dataset: { type },
              onclick: () => {
                closePalette(false);
                insertBlock(type, position);
              },
            },
            blockLabel(type),
          ),
        ),
      ),
    ),
  );
  element.addEventListener("keydown", (event) => {
    const buttons = [...element.querySelectorAll("button")];
    const index = buttons.indexOf(document.activeElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      buttons[(index + step + buttons.length) % buttons.length].focus();
    }
  });
  opener.setAttribute("aria-expanded", "true");
  opener.after(element);
  palette = { element, opener, position };
  if (again) {
    if (again.focused !== null) {
      element.querySelector(`button[data-type="${CSS.escape(again.focused)}"]`)?.focus({ preventScroll: true });
    }
    return;
  }
  // Opened near the bottom of the canvas, the list would run past its edge: the whole palette
  // is brought into view.
  element.querySelector("button")?.focus({ preventScroll: true });
  element.scrollIntoView({ block: "nearest" });
}

function closePalette(returnFocus) {
  if (!palette) {
    return;
  }
  const { element, opener } = palette;
  palette = null;
  element.remove();
  opener.setAttribute("aria-expanded", "false");
  if (returnFocus) {
    opener.focus();
  }
}

function insertionPoint(position, big = false) {
  const opener = h(
    "button",
    {
      type: "button",
      class: big ? "add-block" : "insert-point",
      "aria-label": big ? null : T.canvas.insert,
      title: big ? null : T.canvas.insert,
      "aria-haspopup": "dialog",
      "aria-expanded": "false",
      dataset: { position: String(position) },
      onclick: (event) => (palette?.opener === event.currentTarget ? closePalette(true) : openPalette(event.currentTarget, position)),
    },
    big ? T.canvas.addBlock : icon("plus"),
  );
  return h("div", { class: big ? "insert-row big" : "insert-row" }, opener);
}

// ---- rendering --------------------------------------------------------------------------------

function makeCard(id) {
  const host = h("div", { class: "preview-host" });
  const toolbar = h("div", { class: "block-toolbar", role: "toolbar" });
  const card = h("article", { class: "block-card", dataset: { blockId: id } }, toolbar, host);
  card.addEventListener("click", (event) => {
    if (!toolbar.contains(event.target) && view.selected !== id) {
      select(id);
    }
  });
  const entry = { card, host, toolbar, shown: null, wanted: null, timer: null, sequence: 0 };
  cards.set(id, entry);
  return entry;
}

function fillToolbar(entry, id, index, count) {
  const record = project.block(id);
  const name = blockLabel(record?.type);
  entry.toolbar.setAttribute("aria-label", T.canvas.block(name));
  entry.card.setAttribute("aria-label", T.canvas.block(name));
  const selected = view.selected === id;
  fill(
    entry.toolbar,
    h("button", { type: "button", class: "grip block-grip", "aria-label": T.canvas.drag, title: T.canvas.drag }, icon("grip")),
    h("button", { type: "button", class: "block-name", "aria-pressed": selected ? "true" : "false", onclick: () => select(id) }, name),
    h("span", { class: "toolbar-spacer" }),
    iconButton(icon("up"), T.canvas.moveUp, () => moveBlock(index, index - 1), { attrs: { disabled: index === 0 } }),
    iconButton(icon("down"), T.canvas.moveDown, () => moveBlock(index, index + 1), { attrs: { disabled: index === count - 1 } }),
    iconButton(icon("copy"), T.canvas.duplicate, () => duplicateBlock(id, index)),
    iconButton(icon("trash"), T.canvas.remove, () => removeBlock(id, index), { class: "danger" }),
  );
  entry.card.classList.toggle("is-selected", selected);
}

function scheduleRender(id, entry, record, immediate) {
  const key = renderKey(record);
  if (key === entry.wanted) {
    return;
  }
  entry.wanted = key;
  clearTimeout(entry.timer);
  entry.timer = setTimeout(() => renderNow(id, entry, record, key), immediate ? 0 : RENDER_DELAY_MS);
}

async function renderNow(id, entry, record, key) {
  entry.sequence += 1;
  const sequence = entry.sequence;
  entry.card.setAttribute("aria-busy", "true");
  try {
    const slow = record?.type && ["hero", "image", "image_text", "image_text_left", "gallery"].includes(record.type);
    const work = async () => {
      const root = await renderPreview(entry.host, record, id);
      if (sequence !== entry.sequence) {
        return;
      }
      entry.shown = key;
      if (record?.type === "photo_grid") {
        decoratePhotoGrid(id, root, record);
      }
    };
    await (slow && entry.shown === null ? busy(T.canvas.rendering, work) : work());
  } catch (error) {
    if (sequence === entry.sequence) {
      entry.wanted = null;
      // Without a connection the top bar says so, and the preview is drawn again once it is
      // back; a notice per keystroke would only add noise.
      if (isConnected()) {
        notifyError(error);
      }
    }
  } finally {
    if (sequence === entry.sequence) {
      entry.card.removeAttribute("aria-busy");
      entry.card.dataset.rendered = String(sequence);
    }
  }
}

// Brings the column up to date with the page's copy: cards in page order, previews of changed
// blocks rendered again.
export function renderCanvas() {
  if (!canvas || !project.state.loaded) {
    return;
  }
  if (!canvas.contains(column)) {
    fill(canvas, h("h1", { class: "visually-hidden", id: "canvas-heading" }), column);
  }
  const heading = canvas.querySelector("#canvas-heading");
  heading.textContent = `${project.pageTitle(project.state.currentPage)} – ${T.canvas.label}`;
  const focused = document.activeElement;
  const restore = column.contains(focused) ? focusDescriptor(focused) : null;
  const ids = project.pageBlocks();
  const children = [];
  const seen = new Set();
  ids.forEach((id, index) => {
    // One card per id: a list that names a block twice shows it once.
    if (seen.has(id)) {
      return;
    }
    seen.add(id);
    const entry = cards.get(id) ?? makeCard(id);
    fillToolbar(entry, id, index, ids.length);
    const record = project.block(id);
    scheduleRender(id, entry, record ?? {}, entry.shown === null);
    children.push(insertionPoint(index), entry.card);
  });
  for (const [id, entry] of cards) {
    if (!seen.has(id)) {
      clearTimeout(entry.timer);
      cards.delete(id);
      forgetGrid(id);
    }
  }
  if (ids.length === 0) {
    children.push(h("div", { class: "empty-page" }, h("p", {}, T.canvas.empty), h("p", { class: "hint" }, T.canvas.emptyHint), insertionPoint(0, true)));
  } else {
    children.push(insertionPoint(ids.length, true));
  }
  // An open palette stays open while the column is drawn anew (a picture chosen meanwhile, an
  // AI edit arriving): it goes back to the same insertion point, or to the foot of the page.
  const reopen = palette
    ? {
        big: palette.opener.classList.contains("add-block"),
        position: palette.position,
        focused: palette.element.contains(document.activeElement) ? document.activeElement.dataset.type ?? null : null,
      }
    : null;
  if (palette) {
    closePalette(false);
  }
  column.replaceChildren(...children);
  if (reopen) {
    const opener = reopen.big
      ? column.querySelector(".add-block")
      : column.querySelector(`.insert-point[data-position="${reopen.position}"]`);
    if (opener) {
      openPalette(opener, Number(opener.dataset.position), reopen);
    }
  }
  if (restore && !(reopen && reopen.focused !== null)) {
    refocus(restore);
  }
}

// Toolbars are rebuilt on every change; the focus goes back to the same control of the same
// block (which may have moved).
function focusDescriptor(element) {
  const card = element.closest(".block-card");
  return { id: card?.dataset.blockId ?? null, label: element.getAttribute("aria-label"), cls: element.className, element };
}

function refocus({ id, label, cls, element }) {
  if (column.contains(element)) {
    element.focus();
    return;
  }
  const card = id ? cards.get(id)?.card : null;
  const candidates = card ? [...card.querySelectorAll("button")] : [];
  const again = candidates.find((b) => !b.disabled && b.getAttribute("aria-label") === label && b.className === cls) ?? card?.querySelector(".block-name");
  again?.focus();
}

// Forgets every preview (another project was opened).
export function resetCanvas() {
  stopFollowing();
  for (const entry of cards.values()) {
    clearTimeout(entry.timer);
  }
  cards.clear();
  forgetGrids();
  column?.replaceChildren();
}
