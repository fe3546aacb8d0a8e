// The editor's copy of the project document: edits, debounced whole-document saves with the
// back end's revision, re-applying unsaved edits after a conflict, and undo/redo of whole
// document states, kept for the browser session so that a reload keeps them.
//
// `base` is the document as the back end holds it at `revision`; `doc` is the page's copy. The
// unsaved edits are the difference between the two, field by field. When the back end's
// document moved on (a page operation, an AI edit, another window), that difference is applied
// to its document, so the person's unsaved edit wins on the fields they touched and every
// other change stays.
import { call, onLeave } from "./bridge.js";
import { outcomeText } from "./notices.js";
import { clone } from "./dom.js";
import { T } from "./texts.js";

const SAVE_DELAY_MS = 600;
const GROUP_MS = 1500;
const HISTORY_LIMIT = 200;
const KEPT_HISTORY_KEY = "folio.history";
const KEPT_HISTORY_DELAY_MS = 300;
// What the kept history may take of the session's storage (about 5 million characters in all).
const KEPT_HISTORY_BUDGET = 3_000_000;

export const state = {
  loaded: false,
  folder: null,
  revision: 0,
  base: null,
  doc: null,
  currentPage: "index",
  loadError: null,
  generating: false,
  saveStatus: "saved", // saved | unsaved | saving | failed
};

const listeners = new Set();
let history = [];
let historyIndex = -1;
let lastGroup = null;
let lastGroupAt = 0;
let saveTimer = null;
let saving = null;
let saveAgain = false;
let keepTimer = null;

// `listener(reason, detail)`; reasons: load, edit, external, history, page, status.
export function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function emit(reason, detail = {}) {
  for (const listener of listeners) {
    listener(reason, detail);
  }
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

export function deepEqual(a, b) {
  if (a === b) {
    return true;
  }
  if (typeof a !== typeof b || a === null || b === null || typeof a !== "object") {
    return false;
  }
  if (Array.isArray(a) !== Array.isArray(b)) {
    return false;
  }
  if (Array.isArray(a)) {
    return a.length === b.length && a.every((item, i) => deepEqual(item, b[i]));
  }
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) {
    return false;
  }
  return keys.every((key) => Object.prototype.hasOwnProperty.call(b, key) && deepEqual(a[key], b[key]));
}

// The changes that turn `from` into `to`: objects are compared member by member, anything else
// (lists included) is replaced whole.
export function diff(from, to, path = [], out = []) {
  if (isObject(from) && isObject(to)) {
    for (const key of Object.keys(to)) {
      if (!Object.prototype.hasOwnProperty.call(from, key)) {
        out.push({ path: [...path, key], value: to[key] });
      } else {
        diff(from[key], to[key], [...path, key], out);
      }
    }
    for (const key of Object.keys(from)) {
      if (!Object.prototype.hasOwnProperty.call(to, key)) {
        out.push({ path: [...path, key], deleted: true });
      }
    }
  } else if (!deepEqual(from, to)) {
    out.push({ path, value: to });
  }
  return out;
}

export function patch(target, changes) {
  for (const change of changes) {
    if (change.path.length === 0) {
      continue;
    }
    let node = target;
    for (const key of change.path.slice(0, -1)) {
      if (!isObject(node[key])) {
        node[key] = {};
      }
      node = node[key];
    }
    const last = change.path[change.path.length - 1];
    if (change.deleted) {
      delete node[last];
    } else {
      node[last] = clone(change.value);
    }
  }
  return target;
}

function setStatus(status) {
  if (state.saveStatus !== status) {
    state.saveStatus = status;
    emit("status");
  }
}

function refreshStatus() {
  if (saving) {
    setStatus("saving");
  } else if (state.saveStatus === "failed" && isDirty()) {
    // stays failed until a save succeeds
  } else {
    setStatus(isDirty() ? "unsaved" : "saved");
  }
}

export function isDirty() {
  return state.loaded && !deepEqual(state.doc, state.base);
}

function pushHistory(doc, group = null) {
  const now = Date.now();
  if (group && group === lastGroup && now - lastGroupAt < GROUP_MS && historyIndex === history.length - 1) {
    history[historyIndex] = doc;
  } else {
    history = history.slice(0, historyIndex + 1);
    history.push(doc);
    if (history.length > HISTORY_LIMIT) {
      history.shift();
    }
    historyIndex = history.length - 1;
  }
  lastGroup = group;
  lastGroupAt = now;
  keepHistorySoon();
}

// ---- the history kept for the session ---------------------------------------------------------
//
// sessionStorage holds the history of one folder: its first state whole and every later one as
// its difference from the one before, so a long history of small edits stays small. When it does
// not fit, the oldest states are dropped; when not even the current one fits, nothing is kept.
// Storage that refuses or is missing never stops an edit.

function keepHistorySoon() {
  clearTimeout(keepTimer);
  keepTimer = setTimeout(keepHistory, KEPT_HISTORY_DELAY_MS);
}

function keptForm(from) {
  const steps = [];
  for (let i = from + 1; i < history.length; i += 1) {
    steps.push(diff(history[i - 1], history[i]));
  }
  return steps;
}

function keepHistory() {
  clearTimeout(keepTimer);
  keepTimer = null;
  if (!state.loaded || historyIndex < 0) {
    return;
  }
  const steps = keptForm(0);
  const sizes = steps.map((step) => JSON.stringify(step).length);
  let from = 0;
  let size = sizes.reduce((sum, n) => sum + n, 0) + JSON.stringify(history[0]).length;
  // Dropping from the front: the new first state is written whole instead of as a step.
  const dropOldest = () => {
    size -= sizes[from];
    from += 1;
    size += JSON.stringify(history[from]).length - JSON.stringify(history[from - 1]).length;
  };
  while (size > KEPT_HISTORY_BUDGET && from < historyIndex) {
    dropOldest();
  }
  for (;;) {
    const text = JSON.stringify({ folder: state.folder, index: historyIndex - from, first: history[from], steps: steps.slice(from) });
    try {
      sessionStorage.setItem(KEPT_HISTORY_KEY, text);
      return;
    } catch {
      if (from >= historyIndex) {
        forgetKeptHistory();
        return;
      }
      // Full: the oldest half of what remains before the current state goes.
      const target = from + Math.max(1, Math.floor((historyIndex - from) / 2));
      while (from < target) {
        dropOldest();
      }
    }
  }
}

function forgetKeptHistory() {
  try {
    sessionStorage.removeItem(KEPT_HISTORY_KEY);
  } catch {
    // no storage: nothing is kept anyway
  }
}

// The history kept for `folder`, when its current state is exactly the back end's document:
// after a reload the person undoes what they see. A document changed meanwhile by anyone else
// (another window, an AI edit) starts a fresh history, so an undo never writes an old state over
// a newer one the person has not seen.
function keptHistory(folder, document) {
  let kept;
  try {
    kept = JSON.parse(sessionStorage.getItem(KEPT_HISTORY_KEY) ?? "null");
  } catch {
    return null;
  }
  if (!isObject(kept) || kept.folder !== folder || !Array.isArray(kept.steps) || !Number.isInteger(kept.index)) {
    return null;
  }
  const states = [kept.first];
  for (const step of kept.steps) {
    states.push(patch(clone(states[states.length - 1]), step));
  }
  if (kept.index < 0 || kept.index >= states.length || !deepEqual(states[kept.index], document)) {
    return null;
  }
  return { states, index: kept.index };
}

export const canUndo = () => historyIndex > 0;
export const canRedo = () => historyIndex >= 0 && historyIndex < history.length - 1;

// The default document carries AI defaults that the back end strips from every save (the
// settings live in the back end); the page never holds them, so it never sends them back.
function received(document) {
  if (isObject(document) && "ai_settings" in document) {
    const copy = { ...document };
    delete copy.ai_settings;
    return copy;
  }
  return document;
}

// A project state from get_project_state replaces everything (a fresh open or first load).
export function load(projectState) {
  clearTimeout(saveTimer);
  state.loaded = Boolean(projectState.folder);
  state.folder = projectState.folder ?? null;
  state.revision = projectState.revision ?? 0;
  state.base = received(projectState.document);
  state.doc = clone(state.base);
  state.currentPage = projectState.current_page ?? "index";
  state.loadError = projectState.load_error ?? null;
  state.generating = Boolean(projectState.generating);
  const kept = state.loaded ? keptHistory(state.folder, state.doc) : null;
  history = kept ? kept.states : [clone(state.doc)];
  historyIndex = kept ? kept.index : 0;
  lastGroup = null;
  state.saveStatus = "saved";
  if (state.loaded) {
    // Another folder, or this one changed meanwhile: what was kept no longer applies.
    keepHistory();
  }
  emit("load");
}

// The back end's document moved on: keep the unsaved edits on top of it.
function rebase(serverDoc, revision) {
  const changes = diff(state.base, state.doc);
  state.base = serverDoc;
  state.revision = revision;
  const next = patch(clone(serverDoc), changes);
  const changed = !deepEqual(next, state.doc);
  state.doc = next;
  return changed;
}

// Takes a newer state of the back end (after a page operation, an AI edit or a reconnection).
export function takeState(projectState) {
  if (!state.loaded || projectState.folder !== state.folder) {
    load(projectState);
    return;
  }
  state.loadError = projectState.load_error ?? null;
  state.generating = Boolean(projectState.generating);
  const pageBefore = state.currentPage;
  state.currentPage = projectState.current_page ?? state.currentPage;
  const serverDoc = received(projectState.document);
  if (projectState.revision !== state.revision || !deepEqual(serverDoc, state.base)) {
    rebase(serverDoc, projectState.revision);
  }
  if (!deepEqual(history[historyIndex], state.doc)) {
    pushHistory(clone(state.doc));
  }
  emit("external", { pageChanged: pageBefore !== state.currentPage });
  if (isDirty()) {
    scheduleSave(0);
  }
  refreshStatus();
}

// Changes the page's copy: `mutate(doc)` edits a fresh copy in place. Edits of one `group`
// (a field being typed into) within a short time make one undo step.
export function edit(mutate, { group = null, immediate = false, source = null } = {}) {
  if (!state.loaded) {
    return false;
  }
  const next = clone(state.doc);
  mutate(next);
  if (deepEqual(next, state.doc)) {
    return false;
  }
  state.doc = next;
  pushHistory(clone(next), group);
  emit("edit", { source });
  scheduleSave(immediate ? 0 : SAVE_DELAY_MS);
  refreshStatus();
  return true;
}

function goTo(index) {
  historyIndex = index;
  lastGroup = null;
  keepHistorySoon();
  state.doc = clone(history[index]);
  if (!state.doc.pages || !Object.prototype.hasOwnProperty.call(state.doc.pages, state.currentPage)) {
    state.currentPage = "index";
    call("set_current_page", "index").catch(() => {});
  }
  emit("history");
  scheduleSave(0);
  refreshStatus();
}

export function undo() {
  if (canUndo()) {
    goTo(historyIndex - 1);
  }
}

export function redo() {
  if (canRedo()) {
    goTo(historyIndex + 1);
  }
}

export function scheduleSave(ms = SAVE_DELAY_MS) {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    save().catch(() => {});
  }, ms);
}

// Saves the page's copy until the back end holds it; resolves when nothing is left to save.
// A conflict re-applies the unsaved edits to the back end's newer document and saves again.
export function save() {
  clearTimeout(saveTimer);
  saveTimer = null;
  if (saving) {
    saveAgain = true;
    return saving;
  }
  saving = saveUntilClean().then(
    () => {
      saving = null;
      setStatus(isDirty() ? "unsaved" : "saved");
    },
    (error) => {
      saving = null;
      setStatus("failed");
      emit("save-failed", { error });
      throw error;
    },
  );
  return saving;
}

async function saveUntilClean() {
  do {
    saveAgain = false;
    while (isDirty()) {
      setStatus("saving");
      const sent = state.doc;
      const answer = await call("save_project_revision", sent, state.revision);
      if (answer && answer.success) {
        state.base = sent;
        state.revision = answer.revision;
      } else if (answer && answer.conflict) {
        rebase(received(answer.document), answer.revision);
        if (!deepEqual(history[historyIndex], state.doc)) {
          pushHistory(clone(state.doc));
        }
        emit("external", { conflict: true });
      } else {
        throw new Error(answer?.code || answer?.message ? `${T.save.failed}: ${outcomeText(answer)}` : T.save.failed);
      }
    }
  } while (saveAgain);
}

// ---- changes made elsewhere ------------------------------------------------------------------
// The back end tells every page of every change of its document with its new revision. This
// page learns of its own saves from their answers; any other change (an AI edit, a page
// operation, another page's save, another folder opened) is fetched once no save of this page
// is under way, and taken with the unsaved edits kept on top.
const CATCH_UP_MS = 100;
let noticedRevision = 0;
let catchUpTimer = null;

export function noticeRevision(revision) {
  noticedRevision = revision;
  clearTimeout(catchUpTimer);
  catchUpTimer = setTimeout(catchUp, CATCH_UP_MS);
}

async function catchUp() {
  catchUpTimer = null;
  if (noticedRevision <= state.revision) {
    return;
  }
  if (saving) {
    const again = () => noticeRevision(noticedRevision);
    saving.then(again, again);
    return;
  }
  try {
    takeState(await call("get_project_state"));
  } catch {
    // The connection's state is shown apart; a reconnection takes the state anew.
  }
}

// Runs an operation that changes the document in the back end: the page's edits are saved
// first, then the back end's new state is taken (with any edit made meanwhile kept on top).
export async function backendOperation(run) {
  if (isDirty() || saving) {
    await save();
  }
  const result = await run();
  takeState(await call("get_project_state"));
  return result;
}

export function setCurrentPage(key) {
  if (state.currentPage === key) {
    return;
  }
  state.currentPage = key;
  emit("page");
  call("set_current_page", key).catch(() => {});
}

// Convenience readers over the page's copy.
export const doc = () => state.doc;
// The editor's one reading of the page order, for the sidebar, the reordering and the link
// lists: the pages `page_order` names, then the pages it leaves out, each page once (the back
// end's "completed" reading, whose repeats the editor shows as one page).
export function pageOrder(d = state.doc) {
  const pages = isObject(d?.pages) ? Object.keys(d.pages) : [];
  const order = Array.isArray(d?.page_order) ? d.page_order.filter((key) => pages.includes(key)) : [];
  for (const key of pages) {
    if (!order.includes(key)) {
      order.push(key);
    }
  }
  return [...new Set(order)];
}
export function pageTitle(key, d = state.doc) {
  const title = d?.page_titles?.[key];
  return typeof title === "string" && title !== "" ? title : key;
}
export function pageBlocks(key = state.currentPage, d = state.doc) {
  const list = d?.pages?.[key];
  return Array.isArray(list) ? list.filter((id) => typeof id === "string") : [];
}
export function block(id, d = state.doc) {
  const record = d?.blocks_data?.[id];
  return isObject(record) ? record : null;
}

// A window closed within the save delay of an edit still saves it: the call goes out before
// the close announcement.
onLeave(() => {
  if (isDirty()) {
    clearTimeout(saveTimer);
    // A save under way raises the revision by one before this call is handled.
    call("save_project_revision", state.doc, state.revision + (saving ? 1 : 0)).catch(() => {});
  }
});

// A history step taken just before a reload is kept too.
addEventListener("pagehide", () => {
  if (keepTimer) {
    keepHistory();
  }
});
