// Small helpers for building the editor's DOM. Text always goes in as text nodes; markup from
// the document only ever enters a preview's shadow root (preview.js).

// h("button", { class: "x", onclick: fn, "aria-label": "..." }, "text", child, [more])
// Attributes: `class`, `dataset` (object), `on<event>` (listeners), booleans (present when true),
// `value`/`checked` (properties), anything else as an attribute. Null/false/undefined skip.
export function h(tag, attrs = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === null || value === undefined || value === false) {
      continue;
    }
    if (name === "dataset") {
      Object.assign(element.dataset, value);
    } else if (name.startsWith("on") && typeof value === "function") {
      element.addEventListener(name.slice(2), value);
    } else if (name === "value" || name === "checked") {
      element[name] = value;
    } else if (value === true) {
      element.setAttribute(name, "");
    } else {
      element.setAttribute(name, String(value));
    }
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) {
      continue;
    }
    if (Array.isArray(child)) {
      append(element, child);
    } else if (child instanceof Node) {
      element.append(child);
    } else {
      element.append(document.createTextNode(String(child)));
    }
  }
}

// Replaces the element's children.
export function fill(element, ...children) {
  element.replaceChildren();
  append(element, children);
  return element;
}

let nextId = 0;
// A fresh id for pairing labels with controls.
export function uid(prefix = "f") {
  nextId += 1;
  return `${prefix}-${nextId}`;
}

// A labelled control: a wrapper with a <label for> and the control (given its id).
export function field(labelText, control, hint = null) {
  if (!control.id) {
    control.id = uid();
  }
  let hintElement = null;
  if (hint) {
    hintElement = h("p", { class: "hint", id: uid("hint") }, hint);
    control.setAttribute("aria-describedby", hintElement.id);
  }
  return h("div", { class: "field" }, h("label", { for: control.id }, labelText), control, hintElement);
}

// An icon button that carries its name for assistive technology and as a tooltip.
export function iconButton(icon, name, onclick, extra = {}) {
  return h(
    "button",
    { type: "button", class: `icon ${extra.class ?? ""}`.trim(), "aria-label": name, title: name, onclick, ...extra.attrs },
    h("span", { "aria-hidden": "true" }, icon),
  );
}

// Shows `dialog`, a <dialog> not yet in the page, as a modal one with `focus` (one of its
// controls) focused; resolves with its return value once it is closed, and takes it away.
export function showDialogOnce(dialog, focus = null) {
  document.body.append(dialog);
  return new Promise((resolve) => {
    dialog.addEventListener(
      "close",
      () => {
        dialog.remove();
        resolve(dialog.returnValue);
      },
      { once: true },
    );
    dialog.returnValue = "";
    dialog.showModal();
    focus?.focus();
  });
}

export const clone = (value) => structuredClone(value);
