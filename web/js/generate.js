// Generating the site: the run goes on in the back end while the editor stays usable; progress
// notifications feed the bar, and the run's answer is its message ("Error: ..." on failure).
import { call, onNotification } from "./bridge.js";
import { dismiss, notify, notifyError } from "./notices.js";
import * as project from "./project.js";
import { T } from "./texts.js";

const POLL_MS = 1500;
// generate_website's answer while the site is being published.
const PUBLISHING = "Error: A publishing run is running";
// The start of open_site's answer when the folder holds no generated index.html.
const NOT_GENERATED = "The site has not been generated yet";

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
    const message = String((await call("generate_website")) ?? "");
    // The run answers in the program's own words: "Error: <detail>" or a success line naming
    // the folder. The editor says the outcome in its own language and keeps the detail.
    // A new outcome replaces the notices of earlier runs and of opening a site not yet made.
    dismiss("site");
    if (message === PUBLISHING) {
      notify(T.generate.whilePublishing, "error", "site");
    } else if (message.startsWith("Error")) {
      notify(T.generate.failed(message.replace(/^Error:?\s*/, "")), "error", "site");
    } else {
      const done = project.state.folder ? T.generate.doneIn(project.state.folder) : T.generate.done;
      notify(`${done}\n${T.generate.canPublish}`, "success", "site");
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
      const message = String(answer.message ?? "");
      notify(message.startsWith(NOT_GENERATED) || !message ? T.generate.notGenerated : message, "error", "site");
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
