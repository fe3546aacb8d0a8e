// Generating the site: the run goes on in the back end while the editor stays usable; progress
// notifications feed the bar, and the run's answer is its message ("Error: ..." on failure).
import { call, onNotification } from "./bridge.js";
import { notify, notifyError } from "./notices.js";
import * as project from "./project.js";
import { T } from "./texts.js";

const POLL_MS = 1500;

let ui;
let running = false;
let pollTimer = null;

export function mountGenerate(elements) {
  ui = elements;
  ui.button.textContent = T.generate.button;
  ui.openSite.textContent = T.generate.openSite;
  ui.bar.setAttribute("aria-label", T.generate.progressLabel);
  ui.button.addEventListener("click", generate);
  ui.openSite.addEventListener("click", openSite);
  onNotification("on_generate_progress", (progress) => showProgress(progress));
}

function setRunning(on) {
  running = on;
  ui.button.setAttribute("aria-disabled", String(on));
  ui.button.textContent = on ? T.generate.running : T.generate.button;
  ui.progress.hidden = !on;
  if (on) {
    ui.bar.removeAttribute("value");
    ui.text.textContent = "";
  }
}

function showProgress(progress) {
  if (!ui) {
    return;
  }
  if (!running) {
    setRunning(true);
  }
  const total = Number(progress?.total) || 0;
  const done = Number(progress?.done) || 0;
  if (total > 0) {
    ui.bar.max = total;
    ui.bar.value = Math.min(done, total);
  } else {
    ui.bar.removeAttribute("value");
  }
  const stage = T.generate.stages[progress?.stage] ?? progress?.stage ?? "";
  ui.text.textContent = total > 0 ? `${stage} ${done}/${total}` : stage;
}

async function generate() {
  if (running) {
    return;
  }
  setRunning(true);
  try {
    // The run writes the document as the back end holds it: what was typed goes first.
    await project.save();
    const message = await call("generate_website");
    const text = String(message ?? "");
    if (text.startsWith("Error")) {
      notify(text, "error");
    } else {
      notify(text || T.generate.done, "success");
    }
  } catch (error) {
    notifyError(error);
  } finally {
    setRunning(false);
  }
}

async function openSite() {
  try {
    const answer = await call("open_site");
    if (answer && answer.success === false) {
      notify(answer.message ?? T.generate.openSite, "error");
    } else {
      notify(T.generate.siteOpened, "success");
    }
  } catch (error) {
    notifyError(error);
  }
}

// A run started before this page connected (a reload during a run) has no answer for this
// page: the bar shows it until the back end reports that no run is left.
export function followRun(generating) {
  clearTimeout(pollTimer);
  if (!generating || !ui) {
    return;
  }
  if (!running) {
    setRunning(true);
  }
  const poll = async () => {
    try {
      const stateNow = await call("get_project_state");
      if (stateNow.generating) {
        pollTimer = setTimeout(poll, POLL_MS);
      } else {
        setRunning(false);
      }
    } catch {
      setRunning(false);
    }
  };
  pollTimer = setTimeout(poll, POLL_MS);
}
