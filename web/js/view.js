// What the editor shows: the selected block, the inspector's panel and tab, the catalogues.
import { T, label } from "./texts.js";

const listeners = new Set();

export const view = {
  selected: null, // block id
  panel: "page", // page | block | site | projects
  tab: "properties", // properties | ai
  catalogues: { block_types: [], fonts: [], themes: [] },
};

export function onView(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function emit(reason) {
  for (const listener of listeners) {
    listener(reason);
  }
}

export function select(id) {
  view.selected = id;
  view.panel = id ? "block" : "page";
  view.tab = "properties";
  emit("select");
}

export function showPanel(panel) {
  view.panel = panel;
  if (panel !== "block") {
    view.selected = null;
  }
  view.tab = "properties";
  emit("select");
}

export function showTab(tab) {
  view.tab = tab;
  emit("tab");
}

// A block type's name from the editor's texts; a type they do not know shows as it is.
export function blockLabel(type) {
  return label(T.blockTypes, type ?? "?");
}
