// The right inspector: tabs for the properties (the selected block's form, else the page's
// settings, the site settings or the portfolio projects) and for AI.
import { renderAi } from "./ai.js";
import { fill, h } from "./dom.js";
import { blockForm, pageForm, projectsForm, siteForm } from "./forms.js";
import * as project from "./project.js";
import { T } from "./texts.js";
import { blockLabel, select, showPanel, showTab, view } from "./view.js";

let inspector;
let tabButtons;
let panels;

export function mountInspector(element) {
  inspector = element;
  inspector.setAttribute("aria-label", T.inspector.label);
  const tab = (name, text) =>
    h(
      "button",
      {
        type: "button",
        role: "tab",
        id: `tab-${name}`,
        "aria-controls": `panel-${name}`,
        dataset: { tab: name },
        onclick: () => showTab(name),
        onkeydown: (event) => {
          if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
            event.preventDefault();
            const next = name === "properties" ? "ai" : "properties";
            showTab(next);
            document.getElementById(`tab-${next}`).focus();
          }
        },
      },
      text,
    );
  tabButtons = h("div", { class: "tabs", role: "tablist", "aria-label": T.inspector.tabs }, tab("properties", T.inspector.properties), tab("ai", T.inspector.ai));
  panels = {
    properties: h("div", { class: "tab-panel", role: "tabpanel", id: "panel-properties", "aria-labelledby": "tab-properties" }),
    ai: h("div", { class: "tab-panel", role: "tabpanel", id: "panel-ai", "aria-labelledby": "tab-ai" }),
  };
  fill(inspector, tabButtons, panels.properties, panels.ai);
}

function focusDescriptor() {
  const active = document.activeElement;
  if (!inspector.contains(active) || !active.dataset.key) {
    return null;
  }
  return {
    key: active.dataset.key,
    start: active.selectionStart ?? null,
    end: active.selectionEnd ?? null,
  };
}

function refocus(descriptor) {
  if (!descriptor) {
    return;
  }
  const again = inspector.querySelector(`[data-key="${CSS.escape(descriptor.key)}"]`);
  if (again) {
    again.focus();
    if (descriptor.start !== null && typeof again.setSelectionRange === "function") {
      try {
        again.setSelectionRange(descriptor.start, descriptor.end);
      } catch {
        // not a text control
      }
    }
  }
}

function propertiesContent() {
  const key = project.state.currentPage;
  if (view.panel === "block" && view.selected && project.block(view.selected)) {
    const record = project.block(view.selected);
    return [
      h("div", { class: "panel-head" }, h("button", { type: "button", class: "link", onclick: () => select(null) }, `← ${T.inspector.deselect}`), h("h2", {}, blockLabel(record.type))),
      h("p", { class: "hint mono" }, `${T.inspector.blockId}: ${view.selected}`),
      h("div", { class: "form" }, blockForm(view.selected, { showPanel })),
    ];
  }
  if (view.panel === "site") {
    return [h("div", { class: "panel-head" }, h("h2", {}, T.site.title)), h("div", { class: "form" }, siteForm(view.catalogues))];
  }
  if (view.panel === "projects") {
    return [h("div", { class: "panel-head" }, h("h2", {}, T.projects.title)), h("div", { class: "form" }, projectsForm())];
  }
  return [
    h("div", { class: "panel-head" }, h("h2", {}, `${T.inspector.page}: ${project.pageTitle(key)}`)),
    h("div", { class: "form" }, pageForm(key)),
    h("p", { class: "hint" }, T.inspector.noBlockHint),
  ];
}

// Rebuilds the visible tab; the focused control keeps its focus and caret.
export function renderInspector() {
  if (!inspector || !project.state.loaded) {
    return;
  }
  if (view.panel === "block" && !project.block(view.selected)) {
    view.panel = "page";
    view.selected = null;
  }
  for (const button of tabButtons.children) {
    const active = button.dataset.tab === view.tab;
    button.setAttribute("aria-selected", String(active));
    button.tabIndex = active ? 0 : -1;
  }
  panels.properties.hidden = view.tab !== "properties";
  panels.ai.hidden = view.tab !== "ai";
  const descriptor = focusDescriptor();
  if (view.tab === "properties") {
    fill(panels.properties, propertiesContent());
  } else if (!panels.ai.firstChild) {
    fill(panels.ai, renderAi());
  }
  refocus(descriptor);
}
