// The inspector's forms for each block type, the page, the site and its portfolio projects.
import { call } from "./bridge.js";
import {
  alignField,
  blockPlace,
  checkboxField,
  colorField,
  heightField,
  imageField,
  place,
  projectAssetUrl,
  rangeField,
  selectField,
  textField,
  topPlace,
} from "./fields.js";
import { field, h, iconButton, uid } from "./dom.js";
import { folderSection, newProjectFolderHint, projectFolderInfo } from "./folders.js";
import { busy, notify, notifyError } from "./notices.js";
import * as project from "./project.js";
import { moved } from "./sortable.js";
import { icon } from "./icons.js";
import { T } from "./texts.js";

const SOURCE = "inspector-structure"; // edits that change a form's shape: the form is rebuilt

function group(title, ...children) {
  const id = uid("grp");
  return h("section", { class: "form-group", "aria-labelledby": id }, h("h3", { id }, title), ...children);
}

// ---- blocks ---------------------------------------------------------------------------------

function heroForm(id) {
  return [
    textField(T.fields.title, blockPlace(id, "title")),
    textField(T.fields.subtitle, blockPlace(id, "subtitle")),
    imageField(T.fields.image, blockPlace(id, "image")),
    textField(T.fields.alt, blockPlace(id, "alt"), { placeholder: "Főoldal borítókép" }),
    rangeField(T.fields.overlay, blockPlace(id, "overlay"), {
      min: 0,
      max: 1,
      step: 0.05,
      fallback: 0.6,
      format: (v) => `${Math.round(v * 100)}%`,
    }),
    alignField(T.fields.text_align, blockPlace(id, "text_align"), "center"),
    heightField(id),
  ];
}

function textForm(id) {
  return [
    textField(T.fields.title, blockPlace(id, "title")),
    textField(T.fields.text, blockPlace(id, "text"), { multiline: true, rows: 8 }),
    alignField(T.fields.text_align, blockPlace(id, "text_align"), "center"),
    heightField(id),
  ];
}

function imageForm(id) {
  return [
    imageField(T.fields.image, blockPlace(id, "image")),
    textField(T.fields.alt, blockPlace(id, "alt")),
    textField(T.fields.caption, blockPlace(id, "caption")),
    heightField(id),
  ];
}

function imageTextForm(id) {
  return [
    textField(T.fields.title, blockPlace(id, "title")),
    textField(T.fields.text, blockPlace(id, "text"), { multiline: true, rows: 6 }),
    imageField(T.fields.image, blockPlace(id, "image")),
    textField(T.fields.alt, blockPlace(id, "alt")),
    textField(T.fields.description, blockPlace(id, "description")),
    alignField(T.fields.text_align, blockPlace(id, "text_align"), "left"),
    heightField(id),
  ];
}

function galleryForm(id, actions) {
  return [
    textField(T.fields.title, blockPlace(id, "title")),
    h("p", { class: "hint" }, T.fields.galleryNote),
    h("button", { type: "button", class: "secondary", onclick: () => actions.showPanel("projects") }, T.fields.editProjects),
    heightField(id),
  ];
}

function htmlForm(id) {
  return [
    textField(T.fields.title, blockPlace(id, "title")),
    textField(T.fields.html_code, blockPlace(id, "html_code"), { multiline: true, code: true, rows: 12 }),
    heightField(id),
  ];
}

// Where a button may lead without the person knowing file names: the site's pages, and a
// letter to the site's e-mail address.
function linkSuggestions() {
  const pages = project.pageOrder().map((key) => [`${key}.html`, project.pageTitle(key)]);
  const email = project.state.doc?.email;
  return typeof email === "string" && email.includes("@") ? [...pages, [`mailto:${email}`, T.fields.mailTo]] : pages;
}

function buttonForm(id) {
  return [
    textField(T.fields.button_text, blockPlace(id, "button_text")),
    textField(T.fields.button_url, blockPlace(id, "button_url"), { type: "url", suggestions: linkSuggestions(), hint: T.fields.linkHint }),
    colorField(T.fields.button_color, blockPlace(id, "button_color"), "#007acc"),
    alignField(T.fields.button_align, blockPlace(id, "button_align"), "center"),
    textField(T.fields.margin, blockPlace(id, "margin")),
  ];
}

// Picture items of a photo grid: a plain path, or a record with path, alt and caption.
export const gridPath = (item) => (typeof item === "string" ? item : typeof item?.path === "string" ? item.path : "");

function gridItemPlace(id, index, name) {
  return place(
    `block:${id}:images:${index}:${name}`,
    (d) => {
      const item = d.blocks_data?.[id]?.images?.[index];
      return typeof item === "string" ? (name === "path" ? item : "") : item?.[name];
    },
    (d, value) => {
      const images = d.blocks_data?.[id]?.images;
      if (!Array.isArray(images) || index >= images.length) {
        return;
      }
      const item = images[index];
      const record = typeof item === "string" ? { path: item, alt: "", caption: "" } : { ...item };
      record[name] = value;
      images[index] = record;
    },
  );
}

export async function addGridImages(id) {
  try {
    const paths = await busy(T.busy.picking, () => call("pick_images_multiselect"));
    if (Array.isArray(paths) && paths.length > 0) {
      project.edit(
        (d) => {
          const record = d.blocks_data?.[id];
          if (record) {
            record.images = [...(Array.isArray(record.images) ? record.images : []), ...paths];
          }
        },
        { immediate: true, source: "grid" },
      );
    }
  } catch (error) {
    notifyError(error);
  }
}

export function editGridImages(id, change) {
  project.edit(
    (d) => {
      const record = d.blocks_data?.[id];
      if (record) {
        record.images = change(Array.isArray(record.images) ? record.images : []);
      }
    },
    { immediate: true, source: "grid" },
  );
}

function photoGridForm(id) {
  const images = project.block(id)?.images;
  const list = Array.isArray(images) ? images : [];
  const items = list.map((item, i) => {
    const n = i + 1;
    const path = gridPath(item);
    return h(
      "li",
      { class: "item-card" },
      h(
        "div",
        { class: "item-head" },
        h("img", { class: "thumb", src: projectAssetUrl(path), alt: "" }),
        h("span", { class: "item-title" }, T.grid.item(n), h("small", {}, path)),
        iconButton(icon("up"), T.grid.up(n), () => editGridImages(id, (l) => moved(l, i, i - 1)), { attrs: { disabled: i === 0 } }),
        iconButton(icon("down"), T.grid.down(n), () => editGridImages(id, (l) => moved(l, i, i + 1)), { attrs: { disabled: i === list.length - 1 } }),
        iconButton(icon("close"), T.grid.remove(n), () => editGridImages(id, (l) => l.filter((_, j) => j !== i)), { class: "danger" }),
      ),
      textField(T.fields.alt, gridItemPlace(id, i, "alt")),
      textField(T.fields.caption, gridItemPlace(id, i, "caption")),
    );
  });
  return [
    textField(T.fields.title, blockPlace(id, "title")),
    selectField(T.fields.grid_layout, blockPlace(id, "grid_layout"), ["row", "column"], { table: T.layout, fallback: "row" }),
    heightField(id),
    group(
      T.grid.images,
      items.length ? h("ol", { class: "item-list" }, items) : h("p", { class: "hint" }, T.grid.empty),
      h("button", { type: "button", class: "secondary", onclick: () => addGridImages(id) }, T.grid.add),
    ),
  ];
}

const CONTAINER_DEFAULTS = {
  text: { type: "text", content: T.container.newText, text_align: "left", font_size: "16" },
  image: { type: "image", src: "kepek/rolam.jpg", alt: "", border_radius: "5", max_height: "300" },
  button: { type: "button", text: T.container.newButton, url: "#", color: "#007acc" },
  html: { type: "html", content: "" },
};
const LAYOUT_DEFAULTS = { margin: "10px", flex: "1", align_horizontal: "center", align_vertical: "center" };

function containerItemPlace(id, index, name) {
  return place(
    `block:${id}:items:${index}:${name}`,
    (d) => d.blocks_data?.[id]?.container_items?.[index]?.[name],
    (d, value) => {
      const item = d.blocks_data?.[id]?.container_items?.[index];
      if (item && typeof item === "object") {
        item[name] = value;
      }
    },
  );
}

function editContainerItems(id, change) {
  project.edit(
    (d) => {
      const record = d.blocks_data?.[id];
      if (record) {
        record.container_items = change(Array.isArray(record.container_items) ? record.container_items : []);
      }
    },
    { immediate: true, source: SOURCE },
  );
}

function containerItemFields(id, i, item) {
  const p = (name) => containerItemPlace(id, i, name);
  const kind = typeof item?.type === "string" ? item.type : "text";
  const own = {
    text: () => [
      textField(T.container.content, p("content"), { multiline: true, rows: 3 }),
      alignField(T.fields.text_align, p("text_align"), "left"),
      textField(T.container.font_size, p("font_size"), { type: "number" }),
    ],
    image: () => [
      imageField(T.container.src, p("src")),
      textField(T.fields.alt, p("alt")),
      textField(T.container.border_radius, p("border_radius"), { type: "number" }),
      textField(T.container.max_height, p("max_height"), { type: "number" }),
    ],
    button: () => [
      textField(T.container.text, p("text")),
      textField(T.container.url, p("url"), { suggestions: linkSuggestions(), hint: T.fields.linkHint }),
      colorField(T.container.color, p("color"), "#007acc"),
    ],
    html: () => [textField(T.container.content, p("content"), { multiline: true, code: true, rows: 4 })],
  }[kind];
  const flexAligns = ["flex-start", "center", "flex-end", "stretch"];
  return [
    ...(own ? own() : []),
    h(
      "details",
      { class: "more" },
      h("summary", {}, T.container.layout),
      textField(T.container.flex, p("flex")),
      textField(T.container.margin, p("margin")),
      selectField(T.container.align_horizontal, p("align_horizontal"), flexAligns, { table: T.flexAlign, fallback: "center" }),
      selectField(T.container.align_vertical, p("align_vertical"), [...flexAligns, "space-between"], { table: T.flexAlign, fallback: "center" }),
    ),
  ];
}

function containerForm(id) {
  const raw = project.block(id)?.container_items;
  const list = Array.isArray(raw) ? raw : [];
  const items = list.map((item, i) => {
    const n = i + 1;
    const kind = typeof item?.type === "string" ? item.type : "text";
    const kindLabel = T.container.kinds[kind] ?? kind;
    const late = i >= 5;
    return h(
      "li",
      { class: `item-card ${late ? "is-unpublished" : ""}` },
      h(
        "div",
        { class: "item-head" },
        h("span", { class: "item-title" }, T.container.item(n, kindLabel), late ? h("small", { class: "badge" }, T.container.notPublished) : null),
        iconButton(icon("up"), T.container.up(n), () => editContainerItems(id, (l) => moved(l, i, i - 1)), { attrs: { disabled: i === 0 } }),
        iconButton(icon("down"), T.container.down(n), () => editContainerItems(id, (l) => moved(l, i, i + 1)), { attrs: { disabled: i === list.length - 1 } }),
        iconButton(icon("close"), T.container.remove(n), () => editContainerItems(id, (l) => l.filter((_, j) => j !== i)), { class: "danger" }),
      ),
      item && typeof item === "object" ? containerItemFields(id, i, item) : null,
    );
  });
  return [
    selectField(T.fields.container_layout, blockPlace(id, "container_layout"), ["row", "column", "row-reverse", "column-reverse"], {
      table: T.flexDirection,
      fallback: "row",
    }),
    textField(T.fields.container_gap, blockPlace(id, "container_gap")),
    rangeField(T.fields.container_height, blockPlace(id, "container_height"), {
      min: 0,
      max: 100,
      step: 1,
      format: (v) => (v > 0 ? `${v} vh` : T.fields.heightNatural),
    }),
    group(
      T.container.items,
      h("p", { class: "hint" }, T.container.published),
      items.length ? h("ol", { class: "item-list" }, items) : h("p", { class: "hint" }, T.container.empty),
      h(
        "div",
        { class: "button-row", role: "group", "aria-label": T.container.addGroup },
        Object.entries(T.container.kinds).map(([kind, kindLabel]) =>
          h(
            "button",
            {
              type: "button",
              class: "secondary",
              onclick: () => editContainerItems(id, (l) => [...l, { ...CONTAINER_DEFAULTS[kind], ...LAYOUT_DEFAULTS }]),
            },
            T.container.add(kindLabel),
          ),
        ),
      ),
    ),
  ];
}

const BLOCK_FORMS = {
  hero: heroForm,
  text: textForm,
  image: imageForm,
  image_text: imageTextForm,
  image_text_left: imageTextForm,
  gallery: galleryForm,
  photo_grid: photoGridForm,
  html: htmlForm,
  button: buttonForm,
  container: containerForm,
};

export function blockForm(id, actions) {
  const record = project.block(id);
  const form = BLOCK_FORMS[record?.type];
  return form ? form(id, actions) : [h("p", { class: "hint" }, T.canvas.unknownType)];
}

// ---- page, site, projects ---------------------------------------------------------------------

function mapPlace(mapName, key) {
  return place(
    `doc:${mapName}:${key}`,
    (d) => d[mapName]?.[key],
    (d, value) => {
      if (!d[mapName] || typeof d[mapName] !== "object" || Array.isArray(d[mapName])) {
        d[mapName] = {};
      }
      d[mapName][key] = value;
    },
  );
}

export function pageForm(key) {
  return [
    textField(T.inspector.pageTitle, mapPlace("page_titles", key)),
    textField(T.inspector.pageDescription, mapPlace("page_descriptions", key), { multiline: true, rows: 3 }),
    key === "index" ? null : checkboxField(T.inspector.pageHidden, mapPlace("page_hidden", key)),
    h("p", { class: "hint" }, `${T.inspector.pageKey}: ${key}.html`),
  ];
}

export function siteForm(catalogues) {
  return [
    textField(T.site.site_title, topPlace("site_title")),
    textField(T.site.site_subtitle, topPlace("site_subtitle")),
    textField(T.site.site_description, topPlace("site_description"), { multiline: true, rows: 3 }),
    textField(T.site.footer_text, topPlace("footer_text")),
    textField(T.site.email, topPlace("email"), { type: "email" }),
    textField(T.site.site_url, topPlace("site_url"), { type: "url", placeholder: "https://" }),
    selectField(T.site.theme, topPlace("theme"), catalogues.themes, { table: T.site.themeNames, fallback: "Dark" }),
    selectField(T.site.font, topPlace("font"), catalogues.fonts, { fallback: "Segoe UI" }),
    imageField(T.site.site_icon, topPlace("site_icon")),
    h("p", { class: "hint" }, T.site.siteIconHint),
    checkboxField(T.site.modern_image_formats, topPlace("modern_image_formats")),
    h("p", { class: "hint" }, T.site.modernFormatsHint),
  ];
}

function editProjects(change) {
  project.edit(
    (d) => {
      d.projects = change(Array.isArray(d.projects) ? d.projects : []);
    },
    { immediate: true, source: SOURCE },
  );
}

export function projectsForm() {
  const list = Array.isArray(project.state.doc?.projects) ? project.state.doc.projects : [];
  const rows = list.map((name, i) => {
    const n = i + 1;
    const input = h("input", {
      type: "text",
      value: typeof name === "string" ? name : String(name),
      "data-key": `doc:projects:${i}`,
      "aria-label": T.projects.name(n),
      oninput: (event) => {
        project.edit(
          (d) => {
            if (Array.isArray(d.projects)) {
              d.projects[i] = event.target.value;
            }
          },
          { group: `doc:projects:${i}`, source: "inspector" },
        );
        folder.draw();
      },
    });
    const folder = projectFolderInfo(() => input.value);
    return h(
      "li",
      { class: "project-item" },
      h(
        "div",
        { class: "project-row" },
        input,
        iconButton(icon("up"), T.projects.up(name), () => editProjects((l) => moved(l, i, i - 1)), { attrs: { disabled: i === 0 } }),
        iconButton(icon("down"), T.projects.down(name), () => editProjects((l) => moved(l, i, i + 1)), { attrs: { disabled: i === list.length - 1 } }),
        iconButton(icon("close"), T.projects.remove(name), () => editProjects((l) => l.filter((_, j) => j !== i)), { class: "danger" }),
      ),
      folder,
    );
  });
  const newName = h("input", { type: "text", "data-key": "doc:projects:new", placeholder: T.projects.newName });
  const newFolder = newProjectFolderHint(newName);
  const add = (event) => {
    event.preventDefault();
    const name = newName.value.trim();
    if (!name) {
      newName.focus();
      return;
    }
    // Two projects of one name would share one folder and one gallery page.
    const same = (other) => typeof other === "string" && other.trim().toLocaleLowerCase("hu") === name.toLocaleLowerCase("hu");
    if (list.some(same)) {
      notify(T.projects.exists(name), "error");
      newName.focus();
      newName.select();
      return;
    }
    editProjects((l) => [...l, name]);
  };
  return [
    h("p", { class: "hint" }, T.projects.hint, " ", T.projects.folders),
    rows.length ? h("ol", { class: "project-list" }, rows) : h("p", { class: "hint" }, T.projects.empty),
    h(
      "form",
      { class: "inline-form", onsubmit: add },
      field(T.projects.newName, newName),
      h("button", { type: "submit", class: "icon add-icon", "aria-label": T.projects.add, title: T.projects.add }, icon("plus")),
    ),
    newFolder,
    group(T.projects.foldersTitle, folderSection()),
  ];
}
