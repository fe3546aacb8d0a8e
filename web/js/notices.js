// Non-blocking notices in a corner of the window, the busy state of long calls, and the one
// question that waits for the person's answer (the confirmation dialog).
import { BridgeError } from "./bridge.js";
import { h, iconButton } from "./dom.js";
import { icon } from "./icons.js";
import { T } from "./texts.js";

const INFO_MS = 5000;

let region = null;
let busyBar = null;
let busyCount = 0;
const busyLabels = [];

export function mountNotices(container, busyElement) {
  region = container;
  busyBar = busyElement;
}

// kind: "info" | "success" | "error". Errors stay until closed; others fade after a while.
// `topic` names what the notice is about, so that news on it can take it away (dismiss).
export function notify(message, kind = "info", topic = null) {
  if (!region) {
    return;
  }
  const text = String(message ?? "");
  const notice = h(
    "div",
    { class: `notice notice-${kind}`, role: kind === "error" ? "alert" : "status", dataset: topic ? { topic } : null },
    h("p", {}, text),
    iconButton(icon("close"), T.notice.close, () => notice.remove()),
  );
  region.append(notice);
  if (kind !== "error") {
    setTimeout(() => notice.remove(), INFO_MS);
  }
  while (region.children.length > 5) {
    region.firstElementChild.remove();
  }
}

// Takes away the notices about `topic` (an error that no longer holds).
export function dismiss(topic) {
  for (const notice of region?.querySelectorAll(`[data-topic="${CSS.escape(topic)}"]`) ?? []) {
    notice.remove();
  }
}

// The Hungarian text of an outcome: an object result with a `code`, or a failed call whose
// BridgeError carries the cause's code (error.data.code). An unknown code, or none, gives a
// general sentence with the back end's message as its detail. The editor's own errors (an Error
// that is no BridgeError) already speak Hungarian and are shown as they are.
export function outcomeText(outcome) {
  if (outcome instanceof Error && !(outcome instanceof BridgeError)) {
    return outcome.message;
  }
  const code = outcome instanceof BridgeError ? outcome.outcome : outcome?.code;
  if (typeof code === "string" && Object.hasOwn(T.codes, code)) {
    return T.codes[code];
  }
  const detail = typeof outcome === "object" && outcome !== null ? outcome.message : outcome;
  return T.unknownOutcome(detail == null ? "" : String(detail));
}

export function notifyError(error) {
  notify(outcomeText(error), "error");
}

// Runs `work` while the window shows that something takes long; the page stays usable.
export async function busy(labelText, work) {
  busyCount += 1;
  busyLabels.push(labelText);
  showBusy();
  try {
    return await work();
  } finally {
    busyCount -= 1;
    busyLabels.splice(busyLabels.indexOf(labelText), 1);
    showBusy();
  }
}

// Says how far the long work under way has come (the busy bar's text until it ends).
export function busyProgress(text) {
  if (busyBar && busyCount > 0) {
    busyBar.textContent = text;
  }
}

function showBusy() {
  if (!busyBar) {
    return;
  }
  busyBar.hidden = busyCount === 0;
  busyBar.textContent = busyLabels[busyLabels.length - 1] ?? "";
  document.body.toggleAttribute("data-busy", busyCount > 0);
}

// Asks in the editor's confirmation dialog; resolves true when the person chose `okText`. The
// cancel button has the focus, so Enter alone never confirms. `danger` marks a destructive
// choice.
export function confirmChoice(title, text, okText, { danger = false } = {}) {
  const dialog = document.getElementById("confirm");
  const ok = document.getElementById("confirm-ok");
  const cancel = document.getElementById("confirm-cancel");
  document.getElementById("confirm-title").textContent = title;
  document.getElementById("confirm-text").textContent = text;
  ok.textContent = okText;
  ok.className = danger ? "danger" : "";
  cancel.textContent = T.confirm.cancel;
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), { once: true });
    dialog.returnValue = "";
    dialog.showModal();
    cancel.focus();
  });
}
