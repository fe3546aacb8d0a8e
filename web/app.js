// The editor page: shows the open project's state and opens a project folder.
import { call, connect, onAiFinished, onConnect, onConnectionState } from "./bridge.js";

const $ = (id) => document.getElementById(id);

const ui = {
  main: $("main"),
  connection: $("connection"),
  folder: $("state-folder"),
  revision: $("state-revision"),
  pages: $("state-pages"),
  openFolder: $("open-folder"),
  busy: $("busy"),
  error: $("error"),
};

const CONNECTION_TEXT = {
  connecting: "Kapcsolódás a programhoz…",
  open: "Kapcsolódva",
  lost: "A kapcsolat a programmal megszakadt – újracsatlakozás…",
};

let busy = false;

function showError(message) {
  ui.error.textContent = message;
  ui.error.hidden = !message;
}

// Runs `work` with the page marked busy; a second action is refused meanwhile. The button keeps
// its focus (aria-disabled rather than disabled), so keyboard users stay where they were.
async function whileBusy(label, work) {
  if (busy) {
    return;
  }
  busy = true;
  ui.main.setAttribute("aria-busy", "true");
  ui.openFolder.setAttribute("aria-disabled", "true");
  ui.busy.textContent = label;
  showError("");
  try {
    await work();
  } catch (error) {
    showError(error.message);
  } finally {
    busy = false;
    ui.main.removeAttribute("aria-busy");
    ui.openFolder.removeAttribute("aria-disabled");
    ui.busy.textContent = "";
  }
}

function render(state) {
  ui.folder.textContent = state.folder ?? "Nincs megnyitott projekt";
  ui.revision.textContent = String(state.revision ?? "–");
  const pages = state.document?.pages;
  ui.pages.textContent =
    pages && typeof pages === "object" ? String(Object.keys(pages).length) : "–";
}

async function refresh() {
  render(await call("get_project_state"));
}

ui.openFolder.addEventListener("click", () =>
  whileBusy("Mappa kiválasztása…", async () => {
    if (await call("select_working_directory")) {
      await refresh();
    }
  }),
);

onConnectionState((state) => {
  ui.connection.dataset.state = state;
  ui.connection.textContent = CONNECTION_TEXT[state];
});

onConnect(() => refresh().catch((error) => showError(error.message)));

onAiFinished((record) => {
  showError(record && record.success === false ? String(record.message ?? "") : "");
  refresh().catch((error) => showError(error.message));
});

connect();
