// What the editor shows: the selected block, the inspector's panel and tab, the catalogues.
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

export function blockLabel(type) {
  const entry = view.catalogues.block_types.find(([name]) => name === type);
  return entry ? entry[1] : String(type ?? "?");
}
