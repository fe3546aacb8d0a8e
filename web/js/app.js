// The editor: start-up, the top bar, the welcome view, and the wiring between the document
// (project.js), the panels and the back end.
import { loadAiSettings } from "./ai.js";
import {
  call,
  connect,
  failedConnectionAttempts,
  onConnect,
  onConnectionState,
  onNotification,
  retryConnection,
  stopRetrying,
} from "./bridge.js";
import { mountCanvas, renderCanvas, resetCanvas } from "./canvas.js";
import { fill, h } from "./dom.js";
import { followRun, mountGenerate } from "./generate.js";
import { mountInspector, renderInspector } from "./inspector.js";
import { busy, busyProgress, mountNotices, notify, notifyError } from "./notices.js";
import { mountPages, renderPages } from "./pages.js";
import { reloadStyles } from "./preview.js";
import { followPublishing, mountPublish } from "./publish.js";
import * as project from "./project.js";
import { icon } from "./icons.js";
import { T } from "./texts.js";
import { onView, select, view } from "./view.js";

// With no project open the program ends shortly after the page's connection goes; after this
// many failed attempts in a row the page says so instead of retrying for ever.
const ENDED_AFTER_ATTEMPTS = 4;

const $ = (id) => document.getElementById(id);

const ui = {
  body: document.body,
  main: $("main"),
  sidebar: $("sidebar"),
  inspector: $("inspector"),
  folderLabel: $("folder-label"),
  folderPath: $("folder-path"),
  openFolder: $("open-folder"),
  topActions: $("top-actions"),
  undo: $("undo"),
  redo: $("redo"),
  saveState: $("save-state"),
  connection: $("connection"),
};

let knownLoaded = null;
let welcome = null;
let loadErrorShown = null;
let editorMounted = false;

// ---- top bar ----------------------------------------------------------------------------------

function initTopBar() {
  ui.folderLabel.textContent = T.folderLabel;
  ui.openFolder.textContent = T.openFolder;
  ui.openFolder.addEventListener("click", openFolder);
  for (const [button, text, hint, run, name] of [
    [ui.undo, T.undo, T.undoHint, project.undo, "undo"],
    [ui.redo, T.redo, T.redoHint, project.redo, "redo"],
  ]) {
    button.append(icon(name));
    button.setAttribute("aria-label", text);
    button.title = hint;
    button.addEventListener("click", run);
  }
  $("history-group").setAttribute("aria-label", `${T.undo} / ${T.redo}`);
  mountGenerate({
    button: $("generate"),
    openSite: $("open-site"),
    progress: $("progress"),
    bar: $("progress-bar"),
    text: $("progress-text"),
  });
  mountPublish({
    button: $("publish"),
    progress: $("publish-progress"),
    bar: $("publish-progress-bar"),
    text: $("publish-progress-text"),
    dialog: $("publish-dialog"),
  });
}

function renderTopBar() {
  ui.folderPath.textContent = project.state.folder ?? T.noProject;
  ui.folderPath.title = project.state.folder ?? "";
  const siteTitle = project.state.loaded ? project.state.doc?.site_title : null;
  document.title = typeof siteTitle === "string" && siteTitle ? `${siteTitle} – ${T.appName}` : T.appName;
  ui.undo.disabled = !project.canUndo();
  ui.redo.disabled = !project.canRedo();
  renderSaveState();
}

function renderSaveState() {
  // A save refused for want of a connection is made again once the connection is back: it is
  // waiting, not failed.
  const lost = project.state.saveStatus === "failed" && ui.connection.dataset.state !== "open";
  const status = lost ? "waiting" : project.state.saveStatus;
  ui.saveState.dataset.state = status;
  ui.saveState.textContent = T.save[status] ?? "";
}

let folderOpening = false;
async function openFolder() {
  if (folderOpening) {
    return;
  }
  folderOpening = true;
  ui.openFolder.setAttribute("aria-disabled", "true");
  welcome?.querySelector("button")?.setAttribute("aria-disabled", "true");
  try {
    await busy(T.openingFolder, async () => {
      if (project.isDirty()) {
        await project.save();
      }
      if (await call("select_working_directory")) {
        const stateNow = await call("get_project_state");
        resetCanvas();
        select(null);
        project.load(stateNow);
        knownLoaded = true;
      }
    });
  } catch (error) {
    notifyError(error);
  } finally {
    folderOpening = false;
    ui.openFolder.removeAttribute("aria-disabled");
    welcome?.querySelector("button")?.removeAttribute("aria-disabled");
  }
}

// ---- views ------------------------------------------------------------------------------------

function showWelcome() {
  ui.body.dataset.view = "welcome";
  ui.sidebar.hidden = true;
  ui.inspector.hidden = true;
  ui.topActions.hidden = true;
  ui.openFolder.hidden = true;
  const button = h("button", { type: "button", class: "primary big", onclick: openFolder }, T.openFolder);
  welcome = h(
    "section",
    { class: "welcome", "aria-labelledby": "welcome-title" },
    h("img", { src: "favicon.svg", alt: "", width: 56, height: 56 }),
    h("h1", { id: "welcome-title" }, T.welcome.title),
    h("p", { class: "lead" }, T.welcome.lead),
    button,
    h("p", { class: "hint" }, T.welcome.hint),
  );
  fill(ui.main, welcome);
  renderTopBar();
}

function showEditor() {
  ui.body.dataset.view = "editor";
  welcome = null;
  ui.sidebar.hidden = false;
  ui.inspector.hidden = false;
  ui.topActions.hidden = false;
  ui.openFolder.hidden = false;
  if (!editorMounted) {
    editorMounted = true;
    mountPages(ui.sidebar);
    mountInspector(ui.inspector);
    mountCanvas(ui.main);
  }
  fill(ui.main);
  renderAll();
}

function renderAll() {
  renderTopBar();
  renderPages();
  renderCanvas();
  renderLoadError();
  renderInspector();
}

// A projekt.json that could not be read was moved aside by the back end; say so plainly.
function renderLoadError() {
  const message = project.state.loadError;
  if (!message || loadErrorShown === `${project.state.folder}\u0000${message}`) {
    return;
  }
  loadErrorShown = `${project.state.folder}\u0000${message}`;
  const banner = h(
    "div",
    { class: "load-error", role: "alert" },
    h("h2", {}, T.loadError.title),
    h("p", {}, T.loadError.body),
    h("pre", {}, message),
    h("button", { type: "button", class: "secondary", onclick: () => banner.remove() }, T.loadError.dismiss),
  );
  ui.main.prepend(banner);
}

// ---- document events --------------------------------------------------------------------------

// The pictures just picked are made ready one by one (their width variants).
onNotification("on_pick_progress", (progress) => {
  busyProgress(T.busy.pickProgress(progress?.done ?? 0, progress?.total ?? 0));
});

// Every change of the document, wherever it was made: the preview's look follows its theme and
// font, and the document itself is fetched when another page or the back end changed it.
let shownLook = null;
onNotification("on_project_changed", (change) => {
  const look = `${change?.theme}\u0000${change?.font}`;
  if (look !== shownLook) {
    shownLook = look;
    reloadStyles().catch(() => {});
  }
  project.noticeRevision(change?.revision ?? 0);
});

project.subscribe((reason, detail) => {
  if (reason === "status") {
    renderSaveState();
    return;
  }
  if (reason === "save-failed") {
    // A lost connection is shown in the top bar, and the save is made again once it is back.
    if (ui.connection.dataset.state === "open") {
      notifyError(detail.error);
    }
    return;
  }
  if (reason === "load") {
    loadErrorShown = null;
    if (project.state.loaded) {
      showEditor();
      reloadStyles().catch(notifyError);
      followRun(project.state.generating);
    } else {
      showWelcome();
    }
    return;
  }
  if (!project.state.loaded) {
    return;
  }
  if (reason === "page") {
    ui.main.scrollTop = 0;
  }
  if (reason === "external" && detail.conflict) {
    notify(T.save.conflict, "info");
  }
  if (reason === "external") {
    reloadStyles().catch(() => {});
  }
  renderTopBar();
  renderPages();
  renderCanvas();
  if (reason === "edit" && detail.source === "inspector") {
    return; // the form already shows what was typed
  }
  renderInspector();
});

onView((reason) => {
  if (!project.state.loaded) {
    return;
  }
  if (reason === "select") {
    ui.inspector.scrollTop = 0;
  }
  renderPages();
  renderCanvas();
  renderInspector();
});

// ---- keyboard ---------------------------------------------------------------------------------

document.addEventListener("keydown", (event) => {
  if (!project.state.loaded || !(event.ctrlKey || event.metaKey) || event.altKey) {
    return;
  }
  const key = event.key.toLowerCase();
  // Text boxes that are not part of the document (the AI instruction, a new page's name) keep
  // the browser's own undo.
  const focused = document.activeElement;
  const textBox = focused?.matches?.("input:not([type=checkbox]):not([type=range]):not([type=color]), textarea");
  const documentField = Boolean(focused?.dataset?.key) && !/^ai:|:new$/.test(focused.dataset.key);
  if (key !== "s" && textBox && !documentField) {
    return;
  }
  if (key === "s") {
    event.preventDefault();
    project.save().catch(() => {});
  } else if (key === "z" && !event.shiftKey) {
    event.preventDefault();
    project.undo();
  } else if ((key === "z" && event.shiftKey) || key === "y") {
    event.preventDefault();
    project.redo();
  }
});

// ---- connection -------------------------------------------------------------------------------

let endedBanner = null;
onConnectionState((connection) => {
  ui.connection.dataset.state = connection;
  ui.connection.textContent = T.connection[connection];
  renderSaveState();
  if (connection === "open") {
    endedBanner?.remove();
    endedBanner = null;
  }
  // Never connected far enough to know the project: the welcome view, whose button reports
  // the lost connection when used.
  if (connection === "lost" && ui.body.dataset.view === "loading") {
    showWelcome();
  }
  if (connection === "lost" && knownLoaded === false && failedConnectionAttempts() >= ENDED_AFTER_ATTEMPTS) {
    stopRetrying();
    ui.connection.dataset.state = "ended";
    ui.connection.textContent = T.connection.ended;
    if (!endedBanner) {
      endedBanner = h(
        "div",
        { class: "ended", role: "alert" },
        h("p", {}, T.connection.ended),
        h("button", { type: "button", class: "secondary", onclick: () => retryConnection() }, T.connection.retry),
      );
      document.body.append(endedBanner);
    }
  }
});

onConnect(async (loaded) => {
  knownLoaded = loaded;
  try {
    const [stateNow, catalogues] = await Promise.all([call("get_project_state"), call("get_catalogues")]);
    view.catalogues = catalogues;
    if (project.state.loaded && stateNow.folder === project.state.folder) {
      // Back after a lost connection: keep what was typed meanwhile and save it.
      project.takeState(stateNow);
      followRun(stateNow.generating);
      followPublishing(stateNow.publishing);
      if (project.isDirty()) {
        project.save().catch(() => {});
      }
    } else {
      resetCanvas();
      project.load(stateNow);
      followPublishing(stateNow.publishing);
    }
    loadAiSettings();
  } catch (error) {
    notifyError(error);
  }
});

mountNotices($("notices"), $("busy"));
initTopBar();
ui.connection.textContent = T.connection.connecting;
ui.folderPath.textContent = T.loading;
connect();
