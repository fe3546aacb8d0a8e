// Form controls bound to places in the document. Each control reads its value from the page's
// copy when it is built and writes through project.edit() on every change; the `data-key`
// attribute names the place, so a rebuilt form can give the focus back to the same control.
import { call } from "./bridge.js";
import { field, h, uid } from "./dom.js";
import { busy, notifyError } from "./notices.js";
import * as project from "./project.js";
import { T, label } from "./texts.js";

const SOURCE = "inspector";

// A place in the document: get(doc) and set(doc, value), plus a key for focus and undo groups.
export function place(key, get, set) {
  return { key, get, set };
}

export function blockPlace(id, name) {
  return place(
    `block:${id}:${name}`,
    (d) => d.blocks_data?.[id]?.[name],
    (d, value) => {
      if (d.blocks_data?.[id] && typeof d.blocks_data[id] === "object") {
        d.blocks_data[id][name] = value;
      }
    },
  );
}

export function topPlace(name) {
  return place(
    `doc:${name}`,
    (d) => d[name],
    (d, value) => {
      d[name] = value;
    },
  );
}

function write(where, value, immediate = false) {
  project.edit((d) => where.set(d, value), { group: where.key, source: SOURCE, immediate });
}

const text = (value) => (value === null || value === undefined ? "" : typeof value === "object" ? JSON.stringify(value) : String(value));

// `suggestions`: [value, label] pairs offered below a one-line box as the person types.
export function textField(labelText, where, { multiline = false, code = false, placeholder = null, type = "text", hint = null, rows = 4, suggestions = null } = {}) {
  const list = suggestions?.length ? h("datalist", { id: uid("list") }, suggestions.map(([value, name]) => h("option", { value, label: name }))) : null;
  const attrs = {
    list: !multiline && list ? list.id : null,
    "data-key": where.key,
    value: text(where.get(project.state.doc)),
    placeholder,
    spellcheck: code ? "false" : null,
    class: code ? "code" : null,
    oninput: (event) => write(where, event.target.value),
  };
  const control = multiline ? h("textarea", { rows, ...attrs }) : h("input", { type, ...attrs });
  const wrapper = field(labelText, control, hint);
  if (list && !multiline) {
    wrapper.append(list);
  }
  return wrapper;
}

export function selectField(labelText, where, options, { table = null, fallback = null } = {}) {
  let current = where.get(project.state.doc);
  if (current === undefined || current === null) {
    current = fallback;
  }
  const values = [...options];
  if (current !== null && !values.includes(current)) {
    values.push(current);
  }
  const control = h(
    "select",
    { "data-key": where.key, onchange: (event) => write(where, event.target.value, true) },
    values.map((value) => h("option", { value, selected: value === current }, table ? label(table, value) : value)),
  );
  return field(labelText, control);
}

export function alignField(labelText, where, fallback) {
  return selectField(labelText, where, ["left", "center", "right", "justify"], { table: T.align, fallback });
}

// A slider with the value shown beside it; `format` turns the number into its display text.
export function rangeField(labelText, where, { min, max, step, fallback = 0, format = String, asText = false }) {
  const raw = where.get(project.state.doc);
  const number = Number.parseFloat(raw);
  const value = Number.isFinite(number) ? number : fallback;
  const output = h("output", { class: "range-value" }, format(value));
  const control = h("input", {
    type: "range",
    min,
    max,
    step,
    value: String(value),
    "data-key": where.key,
    "aria-valuetext": format(value),
    oninput: (event) => {
      const next = Number(event.target.value);
      output.textContent = format(next);
      event.target.setAttribute("aria-valuetext", format(next));
      write(where, asText ? String(next) : next);
    },
  });
  output.htmlFor.add?.(control.id || (control.id = uid()));
  const wrapper = field(labelText, control);
  wrapper.classList.add("field-range");
  wrapper.append(output);
  return wrapper;
}

export function heightField(id, name = "height", labelText = T.fields.height) {
  return rangeField(labelText, blockPlace(id, name), {
    min: 0,
    max: 100,
    step: 1,
    format: (v) => (v > 0 ? `${v} vh` : T.fields.heightNatural),
  });
}

const HEX = /^#[0-9a-f]{6}$/i;

// A colour picker beside a text box that takes any CSS colour.
export function colorField(labelText, where, fallback) {
  const value = text(where.get(project.state.doc) ?? fallback);
  const textBox = h("input", {
    type: "text",
    value,
    "data-key": where.key,
    "aria-label": T.fields.colorText(labelText),
    oninput: (event) => {
      if (HEX.test(event.target.value)) {
        picker.value = event.target.value;
      }
      write(where, event.target.value);
    },
  });
  const picker = h("input", {
    type: "color",
    value: HEX.test(value) ? value : "#007acc",
    "data-key": `${where.key}:picker`,
    oninput: (event) => {
      textBox.value = event.target.value;
      write(where, event.target.value);
    },
  });
  const wrapper = field(labelText, picker);
  wrapper.classList.add("field-color");
  wrapper.append(textBox);
  return wrapper;
}

// The address under which the editor reads a project file, or null for a path that does not
// name one (empty, an absolute path, or an address of its own such as https://...).
export function projectAssetUrl(path) {
  if (typeof path !== "string" || path.trim() === "" || path.startsWith("/") || /^[a-z][a-z0-9+.-]*:/i.test(path)) {
    return null;
  }
  return `/project_assets/${path.split("/").map(encodeURIComponent).join("/")}`;
}

// Says under a picture path when the project folder holds no picture there: the preview and the
// site then show nothing, and the path alone does not tell why.
function pictureCheck(input) {
  const warning = h("p", { class: "hint field-warning", id: uid("hint"), hidden: true }, T.fields.imageMissing);
  input.setAttribute("aria-describedby", warning.id);
  let probe = null;
  const check = (path) => {
    const url = projectAssetUrl(path);
    probe = null;
    warning.hidden = true;
    if (!url) {
      return;
    }
    const picture = new Image();
    probe = picture;
    picture.onload = () => {
      if (probe === picture) {
        warning.hidden = true;
      }
    };
    picture.onerror = () => {
      if (probe === picture) {
        warning.hidden = false;
      }
    };
    picture.src = url;
  };
  return { warning, check };
}

// An editable picture path with a "Choose image" button (the picture dialog of the back end).
export function imageField(labelText, where) {
  const input = h("input", {
    type: "text",
    value: text(where.get(project.state.doc)),
    "data-key": where.key,
    oninput: (event) => {
      write(where, event.target.value);
      check(event.target.value);
    },
  });
  const { warning, check } = pictureCheck(input);
  const choose = h(
    "button",
    {
      type: "button",
      class: "secondary",
      "data-key": `${where.key}:choose`,
      onclick: async () => {
        try {
          const path = await busy(T.busy.picking, () => call("pick_image"));
          if (typeof path === "string" && path !== "") {
            input.value = path;
            write(where, path, true);
            check(path);
          }
        } catch (error) {
          notifyError(error);
        }
      },
    },
    T.fields.chooseImage,
  );
  const wrapper = field(labelText, input);
  wrapper.classList.add("field-image");
  wrapper.append(choose, warning);
  check(input.value);
  return wrapper;
}

export function checkboxField(labelText, where) {
  const control = h("input", {
    type: "checkbox",
    checked: Boolean(where.get(project.state.doc)),
    "data-key": where.key,
    onchange: (event) => write(where, event.target.checked, true),
  });
  control.id = uid();
  return h("div", { class: "field field-check" }, control, h("label", { for: control.id }, labelText));
}
