// The left sidebar: the pages in their order (select, drag to reorder, hide, delete, add), and
// the way to the site settings and the portfolio projects.
import { call } from "./bridge.js";
import { fill, h, iconButton } from "./dom.js";
import { confirmChoice, notify, notifyError } from "./notices.js";
import * as project from "./project.js";
import { moved, sortable } from "./sortable.js";
import { icon } from "./icons.js";
import { T } from "./texts.js";
import { select, showPanel, view } from "./view.js";

let sidebar;
let list;
let siteButtons;

export function mountPages(element) {
  sidebar = element;
  list = h("ul", { class: "page-list", "aria-labelledby": "pages-heading" });
  sortable(list, {
    items: () => [...list.children],
    handle: ".page-grip",
    onMove: (from, to, how) => reorder(from, to, how),
  });
  const name = h("input", { type: "text", id: "new-page-name", placeholder: T.sidebar.newPage, "aria-label": T.sidebar.newPage, required: true });
  const form = h(
    "form",
    {
      class: "new-page",
      onsubmit: async (event) => {
        event.preventDefault();
        const title = name.value.trim();
        if (!title) {
          name.focus();
          return;
        }
        // A second page of the same title would be a second, indistinguishable menu entry: the
        // existing page is opened instead.
        const same = (text) => text.trim().toLocaleLowerCase("hu") === title.toLocaleLowerCase("hu");
        const existing = project.pageOrder().find((key) => same(project.pageTitle(key)));
        if (existing) {
          project.setCurrentPage(existing);
          select(null);
          name.value = "";
          notify(T.sidebar.pageExists(project.pageTitle(existing)));
          return;
        }
        try {
          await project.backendOperation(() => call("add_new_page", title));
          name.value = "";
          select(null);
        } catch (error) {
          notifyError(error);
        }
      },
    },
    name,
    h("button", { type: "submit", class: "icon", "aria-label": T.sidebar.addPage, title: T.sidebar.addPage }, icon("plus")),
  );
  siteButtons = h("div", { class: "site-links" });
  fill(
    sidebar,
    h("h2", { id: "pages-heading" }, T.sidebar.pages),
    list,
    form,
    h("h2", {}, T.sidebar.site),
    siteButtons,
  );
  sidebar.setAttribute("aria-label", T.sidebar.label);
}

async function reorder(from, to, how = {}) {
  const order = moved(project.pageOrder(), from, to);
  try {
    await project.backendOperation(() => call("update_page_order", order));
    if (how.keyboard) {
      list.children[to]?.querySelector(".page-grip")?.focus();
    }
  } catch (error) {
    notifyError(error);
  }
}

async function deletePage(key, title) {
  if (!(await confirmChoice(T.confirm.deletePageTitle, T.confirm.deletePage(title), T.confirm.delete, { danger: true }))) {
    return;
  }
  try {
    const result = await project.backendOperation(() => call("delete_page", key));
    if (result && result.success === false) {
      notifyError(result);
    }
    select(null);
  } catch (error) {
    notifyError(error);
  }
}

export function renderPages() {
  if (!list) {
    return;
  }
  const d = project.state.doc;
  const focusedKey = document.activeElement?.closest?.(".page-item")?.dataset.key;
  const focusedClass = document.activeElement?.className;
  const items = project.pageOrder().map((key) => {
    const title = project.pageTitle(key);
    const hidden = Boolean(d?.page_hidden?.[key]);
    const current = key === project.state.currentPage;
    return h(
      "li",
      { class: `page-item ${current ? "is-current" : ""} ${hidden ? "is-hidden" : ""}`, dataset: { key } },
      h("button", { type: "button", class: "grip page-grip", "aria-label": T.sidebar.dragPage(title), title: T.sidebar.dragPage(title) }, icon("grip")),
      h(
        "button",
        {
          type: "button",
          class: "page-link",
          title,
          "aria-current": current ? "page" : null,
          onclick: () => {
            project.setCurrentPage(key);
            select(null);
          },
        },
        h("span", { class: "page-title" }, title),
        key === "index" ? h("small", {}, T.sidebar.homePage) : null,
        hidden ? h("small", { class: "badge" }, T.sidebar.hidden) : null,
      ),
      key === "index"
        ? null
        : iconButton(hidden ? icon("eyeOff") : icon("eye"), hidden ? T.sidebar.show(title) : T.sidebar.hide(title), () =>
            project.edit(
              (doc) => {
                if (!doc.page_hidden || typeof doc.page_hidden !== "object") {
                  doc.page_hidden = {};
                }
                doc.page_hidden[key] = !hidden;
              },
              { immediate: true },
            ),
            { class: "page-hide" },
          ),
      key === "index" ? null : iconButton(icon("trash"), T.sidebar.deletePage(title), () => deletePage(key, title), { class: "danger page-delete" }),
    );
  });
  fill(list, items);
  if (focusedKey) {
    const again = list.querySelector(`.page-item[data-key="${CSS.escape(focusedKey)}"] [class="${focusedClass}"]`);
    again?.focus();
  }
  const projects = Array.isArray(d?.projects) ? d.projects.length : 0;
  fill(
    siteButtons,
    h("button", { type: "button", class: `site-link ${view.panel === "site" ? "is-current" : ""}`, "aria-pressed": view.panel === "site" ? "true" : "false", onclick: () => showPanel("site") }, T.sidebar.siteSettings),
    h(
      "button",
      { type: "button", class: `site-link ${view.panel === "projects" ? "is-current" : ""}`, "aria-pressed": view.panel === "projects" ? "true" : "false", onclick: () => showPanel("projects") },
      T.sidebar.projects,
      h("small", {}, T.sidebar.projectCount(projects)),
    ),
  );
}
