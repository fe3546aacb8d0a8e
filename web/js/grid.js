// The photo grid's editing view inside its preview: the editor's own buttons (add pictures,
// delete the selected ones), one card per picture with a grip for dragging and for the arrow
// keys, and a selection kept while the grid is drawn again. The back end's preview gives the
// block's frame (its height and title, styled by the site's stylesheet); everything inside it
// that edits is built here from the block record, so its texts, icons and styles are the
// editor's.
import { h } from "./dom.js";
import { projectAssetUrl } from "./fields.js";
import { addGridImages, editGridImages, gridPath } from "./forms.js";
import { icon } from "./icons.js";
import { notify } from "./notices.js";
import { moved, sortable } from "./sortable.js";
import { T } from "./texts.js";

let gridFocus = null; // { id, index } of a grip to focus once its grid is drawn again
const gridSelections = new Map(); // photo-grid block id -> { shown, indices } of selected cards

// Forgets the selection of a grid that left the page, or of every grid (another project).
export function forgetGrid(id) {
  gridSelections.delete(id);
}

export function forgetGrids() {
  gridSelections.clear();
  gridFocus = null;
}

function gridCard(path, index, selected) {
  const n = index + 1;
  const url = projectAssetUrl(path.replaceAll("\\", "/"));
  return h(
    "div",
    {
      class: selected ? "gallery-preview-card is-selected" : "gallery-preview-card",
      dataset: { idx: String(index) },
      tabindex: "0",
      role: "checkbox",
      "aria-checked": String(selected),
      "aria-label": T.grid.selectCard(n),
    },
    h("img", { class: "grid-card-picture", src: url, alt: "", draggable: "false" }),
    h("button", { type: "button", class: "drag-handle", "aria-label": T.grid.dragCard(n), title: T.grid.dragHandle }, icon("grip")),
    h("span", { class: "grid-card-number", "aria-hidden": "true" }, String(n)),
  );
}

// Replaces whatever the back end put inside the grid's frame, apart from its title, with the
// editing view of `record`, and wires it. `root` is the preview's shadow root.
export function decoratePhotoGrid(id, root, record) {
  const container = root.querySelector(".interactive-gallery-container");
  if (!container) {
    return;
  }
  const paths = (Array.isArray(record?.images) ? record.images : []).map(gridPath);
  // The selected cards survive the grid being drawn again (an alt text typed, the theme
  // changed) as long as it shows the same pictures in the same order.
  const shown = JSON.stringify(paths);
  let kept = gridSelections.get(id);
  if (!kept || kept.shown !== shown) {
    kept = { shown, indices: new Set() };
    gridSelections.set(id, kept);
  }
  const selected = kept.indices;

  const add = h("button", { type: "button", class: "gallery-btn-add", "aria-label": T.grid.addInPreview, onclick: () => addGridImages(id) }, icon("plus"), h("span", {}, T.grid.add));
  const remove = h(
    "button",
    {
      type: "button",
      class: "gallery-btn-delete",
      onclick: () => {
        if (selected.size === 0) {
          notify(T.grid.noneSelected);
          return;
        }
        const gone = new Set(selected);
        editGridImages(id, (list) => list.filter((_, i) => !gone.has(i)));
      },
    },
    icon("trash"),
    h("span", {}, T.grid.deleteSelected),
  );
  const cards = paths.map((path, index) => gridCard(path, index, selected.has(index)));
  const list = h(
    "div",
    { class: "gallery-preview-list", dataset: { layout: record?.grid_layout === "column" ? "column" : "row" } },
    cards.length ? cards : h("p", { class: "grid-empty" }, T.grid.empty),
  );
  container.replaceChildren(...container.querySelectorAll(":scope > .center-wrapper"), h("div", { class: "gallery-edit-controls" }, add, remove), list);

  cards.forEach((card, index) => {
    const toggle = () => {
      if (selected.has(index)) {
        selected.delete(index);
      } else {
        selected.add(index);
      }
      card.classList.toggle("is-selected", selected.has(index));
      card.setAttribute("aria-checked", String(selected.has(index)));
    };
    card.addEventListener("click", toggle);
    card.addEventListener("keydown", (event) => {
      if ((event.key === " " || event.key === "Enter") && event.target === card) {
        event.preventDefault();
        toggle();
      }
    });
  });
  sortable(list, {
    items: () => cards,
    handle: ".drag-handle",
    axis: "xy",
    onMove: (from, to, how = {}) => {
      // The preview is drawn again; the grip of the moved card gets the focus back there.
      gridFocus = how.keyboard ? { id, index: to } : null;
      editGridImages(id, (images) => moved(images, from, to));
    },
  });
  if (gridFocus?.id === id) {
    cards[gridFocus.index]?.querySelector(".drag-handle")?.focus();
    gridFocus = null;
  }
}
