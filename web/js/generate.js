// Generating the site: the run goes on in the back end while the editor stays usable; progress
// notifications feed the bar. Every call ends with the progress record {stage: "done", code}
// just before its answer: the code ("generated", or the cause of a failure) is the outcome, and
// the answer's text only the detail.
import { call, onNotification } from "./bridge.js";
import { dismiss, notify, notifyError, outcomeText } from "./notices.js";
import * as project from "./project.js";
import { T } from "./texts.js";

const POLL_MS = 1500;
// The codes of calls that started nothing because a run is under way: they never end the run
// the bar shows.
const REFUSED_WHILE_BUSY = new Set(["generation_running", "publishing_running"]);

let ui;
let running = false;
let pollTimer = null;
// The code of the last "done" record, read by the call whose answer follows it.
let lastDone = null;
// Calls of generate_website from this page that have not answered yet.
let ownCalls = 0;

export function mountGenerate(elements) {
  ui = elements;
  ui.button.textContent = T.generate.button;
  ui.openSite.textContent = T.generate.openSite;
  ui.bar.setAttribute("aria-label", T.generate.progressLabel);
  ui.button.addEventListener("click", generate);
  ui.openSite.addEventListener("click", openSite);
  onNotification("on_generate_progress", (progress) => showProgress(progress));
}

// Generates the site; resolves to {code, message}: the code of the "done" record that came just
// before the answer, and the answer's text. A failed call gives the bridge error's code.
export async function generateSite() {
  ownCalls += 1;
  lastDone = null;
  try {
    const message = String((await call("generate_website")) ?? "");
    return { code: lastDone, message };
  } catch (error) {
    return { code: error?.outcome ?? null, message: error?.message ?? String(error) };
  } finally {
    ownCalls -= 1;
  }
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
  if (progress?.stage === "done") {
    lastDone = typeof progress.code === "string" ? progress.code : null;
    // A run watched from here (started by another page) has ended.
    if (ui && running && ownCalls === 0 && !REFUSED_WHILE_BUSY.has(lastDone)) {
      clearTimeout(pollTimer);
      setRunning(false);
    }
    return;
  }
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
    const outcome = await generateSite();
    // A new outcome replaces the notices of earlier runs and of opening a site not yet made.
    dismiss("site");
    if (REFUSED_WHILE_BUSY.has(outcome.code)) {
      notify(outcomeText(outcome), "error", "site");
    } else if (outcome.code !== "generated") {
      notify(T.generate.failed(outcomeText(outcome)), "error", "site");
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
      notify(outcomeText(answer), "error", "site");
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
