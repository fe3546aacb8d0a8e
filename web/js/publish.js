// Publishing the generated site: where it goes (a folder or a server), a look at what would
// change, the run with its progress, and the questions that a server's identity raises. The
// back end keeps the target and its password (get_publish_target / set_publish_target); the
// page only learns whether a password is stored, and keeps none of it.
import { call, onNotification } from "./bridge.js";
import { field, fill, h, iconButton, showDialogOnce, uid } from "./dom.js";
import { followRun, generateSite } from "./generate.js";
import { icon } from "./icons.js";
import { notify, notifyError, outcomeText } from "./notices.js";
import * as project from "./project.js";
import { T, dateTime, fileSize } from "./texts.js";
import { showPanel } from "./view.js";

const KINDS = ["folder", "sftp", "ftps", "ftp"];
const USUAL_PORT = { sftp: 22, ftps: 21, ftp: 21 };
const POLL_MS = 1500;

// The form field that a refused target's member is about.
function fieldOf(member) {
  if (member === "remote_path") {
    return c.kind.value === "folder" ? "folder" : "remotePath";
  }
  return ["host", "port", "user"].includes(member) ? member : null;
}

let ui = null;
let c = null;
let target = null; // the stored target as get_publish_target tells it, or null
let activity = null; // null | "save" | "test" | "review" | "publish" | "generate" | "other"
let pollTimer = null;
let focusElsewhere = false;

// ---- the top bar ------------------------------------------------------------------------------

export function mountPublish(elements) {
  ui = elements;
  ui.button.textContent = T.publish.button;
  ui.bar.setAttribute("aria-label", T.publish.progressLabel);
  ui.button.addEventListener("click", openPanel);
  buildDialog();
  onNotification("on_publish_progress", showProgress);
  project.subscribe((reason) => {
    if (reason === "load") {
      // Another project: its own target.
      target = null;
      if (ui.dialog.open) {
        ui.dialog.close();
      }
    }
  });
}

// What the panel is doing; while it does something, its buttons wait.
function setActivity(name) {
  activity = name;
  const busy = activity !== null;
  const run = activity === "publish" || activity === "other";
  ui.button.setAttribute("aria-busy", String(run));
  ui.button.textContent = run ? T.publish.running : T.publish.button;
  ui.progress.hidden = !run;
  if (run) {
    ui.bar.removeAttribute("value");
    ui.text.textContent = "";
  }
  for (const button of c.dialogBody.querySelectorAll("button")) {
    button.setAttribute("aria-disabled", String(busy));
  }
  c.dialogBody.setAttribute("aria-busy", String(busy));
}

function idle() {
  return activity === null;
}

function showProgress(progress) {
  if (!ui) {
    return;
  }
  if (idle()) {
    // A run started by another window, or before this page connected; or the last news of this
    // page's own run, which has already answered: the back end tells which.
    checkForRun();
    return;
  }
  const total = Number(progress?.total) || 0;
  const done = Math.min(Number(progress?.done) || 0, total);
  const stage = T.publish.stages[progress?.stage] ?? progress?.stage ?? "";
  const bytes = Number(progress?.bytes) || 0;
  const text = [total > 0 ? `${stage} ${done}/${total}` : stage, progress?.stage !== "scan" && bytes > 0 ? T.publish.sent(fileSize(bytes)) : null]
    .filter(Boolean)
    .join(" · ");
  for (const [bar, label] of [[ui.bar, ui.text], [c.bar, c.barText]]) {
    if (total > 0) {
      bar.max = total;
      bar.value = done;
    } else {
      bar.removeAttribute("value");
    }
    label.textContent = text;
  }
}

let checking = false;
async function checkForRun() {
  if (checking) {
    return;
  }
  checking = true;
  try {
    followPublishing(Boolean((await call("get_project_state")).publishing));
  } catch {
    // The connection went away; the next connection tells again.
  } finally {
    checking = false;
  }
}

// A run this page did not start (another window's, or one from before a reload): the page shows
// it until the back end reports that none is left.
export function followPublishing(publishing) {
  clearTimeout(pollTimer);
  if (!ui) {
    return;
  }
  if (!publishing) {
    if (activity === "other") {
      otherRunEnded();
    }
    return;
  }
  if (idle()) {
    setActivity("other");
    showStage(h("p", { class: "publish-note" }, T.publish.otherRun), progressView());
  }
  const poll = async () => {
    try {
      const stateNow = await call("get_project_state");
      if (stateNow.publishing) {
        pollTimer = setTimeout(poll, POLL_MS);
        return;
      }
    } catch {
      // The connection went away; the next connection tells again.
    }
    if (activity === "other") {
      otherRunEnded();
    }
  };
  pollTimer = setTimeout(poll, POLL_MS);
}

async function otherRunEnded() {
  setActivity(null);
  await loadTarget();
  showStage(h("p", { class: "publish-note" }, T.publish.otherRunEnded), reviewButton());
}

// ---- the dialog -------------------------------------------------------------------------------

function buildDialog() {
  const kindSelect = h(
    "select",
    { onchange: () => showKindFields() },
    KINDS.map((kind) => h("option", { value: kind }, T.publish.kinds[kind])),
  );
  const input = (attrs) => h("input", { type: "text", spellcheck: "false", autocomplete: "off", ...attrs });
  c = {
    kind: kindSelect,
    folder: input({ placeholder: T.publish.folderPlaceholder }),
    host: input({ placeholder: T.publish.hostPlaceholder }),
    port: h("input", { type: "number", min: 1, max: 65535, step: 1, inputmode: "numeric" }),
    user: input({}),
    remotePath: input({ placeholder: T.publish.remotePathPlaceholder }),
    loginPassword: h("input", { type: "radio", name: "publish-login", value: "password", checked: true, onchange: () => showKindFields() }),
    loginKey: h("input", { type: "radio", name: "publish-login", value: "key", onchange: () => showKindFields() }),
    keyFile: input({ placeholder: T.publish.keyFilePlaceholder }),
    secret: h("input", { type: "password", autocomplete: "off", spellcheck: "false" }),
    secretHint: h("p", { class: "hint", id: uid("hint") }),
    deleteSecret: h("button", { type: "button", class: "link danger-text", onclick: deleteSecret, hidden: true }),
    caFile: input({}),
    formError: h("div", { class: "publish-error", role: "alert", hidden: true }),
    formStatus: h("div", { class: "publish-status", role: "status" }),
    save: h("button", { type: "submit", class: "primary" }, T.publish.save),
    test: h("button", { type: "button", class: "secondary", onclick: () => testConnection() }, T.publish.test),
    last: h("p", { class: "publish-last" }),
    stage: h("div", { class: "publish-stage" }),
    bar: h("progress", { max: 1, value: 0, "aria-label": T.publish.progressLabel }),
    barText: h("span", { class: "progress-text" }),
  };
  c.secret.setAttribute("aria-describedby", c.secretHint.id);
  c.secretLabel = h("label", { for: (c.secret.id = uid()) });
  c.portField = field(T.publish.port, c.port);
  c.portHint = h("p", { class: "hint", id: uid("hint") });
  c.port.setAttribute("aria-describedby", c.portHint.id);
  c.portField.append(c.portHint);
  c.fields = {
    folder: field(T.publish.folder, c.folder, T.publish.folderHint),
    host: field(T.publish.host, c.host),
    port: c.portField,
    user: field(T.publish.user, c.user),
    remotePath: field(T.publish.remotePath, c.remotePath, T.publish.remotePathHint),
  };
  c.groups = {
    server: h(
      "div",
      { class: "form" },
      h("div", { class: "publish-host" }, c.fields.host, c.fields.port),
      c.fields.user,
      c.fields.remotePath,
    ),
    login: h(
      "fieldset",
      { class: "publish-login" },
      h("legend", {}, T.publish.login),
      h("label", { class: "publish-choice" }, c.loginPassword, T.publish.loginPassword),
      h("label", { class: "publish-choice" }, c.loginKey, T.publish.loginKey),
    ),
    keyFile: field(T.publish.keyFile, c.keyFile),
    secret: h("div", { class: "field" }, c.secretLabel, c.secret, h("div", { class: "key-state" }, c.secretHint, c.deleteSecret)),
    caFile: field(T.publish.caFile, c.caFile, T.publish.caFileHint),
    ftpWarning: h("p", { class: "publish-warning" }, T.publish.ftpWarning),
  };
  c.form = h(
    "form",
    // The program checks the target and says what is wrong in the editor's language.
    { class: "form publish-form", novalidate: true, onsubmit: submitTarget, "aria-labelledby": "publish-target-title" },
    h("h3", { id: "publish-target-title" }, T.publish.targetTitle),
    field(T.publish.kind, c.kind),
    c.groups.ftpWarning,
    c.fields.folder,
    c.groups.server,
    c.groups.login,
    c.groups.keyFile,
    c.groups.secret,
    c.groups.caFile,
    c.formError,
    h("div", { class: "button-row" }, c.test, c.save),
    c.formStatus,
  );
  c.dialogBody = h(
    "div",
    { class: "publish-body" },
    h("p", { class: "hint publish-intro" }, T.publish.intro),
    c.form,
    h("section", { class: "publish-run", "aria-labelledby": "publish-run-title" }, h("h3", { id: "publish-run-title" }, T.publish.runTitle), c.last, c.stage),
  );
  fill(
    ui.dialog,
    h(
      "div",
      { class: "publish-head" },
      h("h2", { id: "publish-title" }, T.publish.title),
      iconButton(icon("close"), T.publish.close, () => ui.dialog.close()),
    ),
    c.dialogBody,
  );
  // Closed, the panel gives the focus back to its button, unless it led somewhere else.
  ui.dialog.addEventListener("close", () => {
    if (!focusElsewhere) {
      ui.button.focus();
    }
    focusElsewhere = false;
  });
  showKindFields();
}

async function openPanel() {
  if (ui.dialog.open) {
    return;
  }
  c.formError.hidden = true;
  c.formStatus.replaceChildren();
  ui.dialog.showModal();
  await loadTarget({ intoForm: true });
  if (idle()) {
    showStage(reviewButton());
  }
  // The first thing to do: say where the site goes, else look at what would change.
  const next = target ? c.stage.querySelector("button") : null;
  (next ?? c.kind).focus();
}

async function loadTarget({ intoForm = false } = {}) {
  try {
    const answer = await call("get_publish_target");
    target = answer?.kind ? answer : null;
  } catch (error) {
    notifyError(error);
    return;
  }
  if (intoForm) {
    fillForm(target);
  }
  showSecretState();
  c.last.textContent = !target ? "" : target.last_published ? T.publish.lastPublished(dateTime(target.last_published)) : T.publish.neverPublished;
}

function fillForm(record) {
  const r = record ?? { kind: "folder" };
  c.kind.value = KINDS.includes(r.kind) ? r.kind : "folder";
  const kind = c.kind.value;
  c.folder.value = kind === "folder" ? (r.remote_path ?? "") : "";
  c.host.value = r.host ?? "";
  c.port.value = Number(r.port) > 0 ? String(r.port) : "";
  c.user.value = r.user ?? "";
  c.remotePath.value = kind === "folder" ? "" : (r.remote_path ?? "");
  c.keyFile.value = r.key_file ?? "";
  c.loginKey.checked = Boolean(r.key_file);
  c.loginPassword.checked = !r.key_file;
  c.caFile.value = r.ca_file ?? "";
  c.secret.value = "";
  showKindFields();
}

function usesKey() {
  return c.kind.value === "sftp" && c.loginKey.checked;
}

function showKindFields() {
  const kind = c.kind.value;
  const server = kind !== "folder";
  c.fields.folder.hidden = server;
  c.groups.server.hidden = !server;
  c.groups.login.hidden = kind !== "sftp";
  c.groups.keyFile.hidden = !usesKey();
  c.groups.secret.hidden = !server;
  c.groups.caFile.hidden = kind !== "ftps";
  c.groups.ftpWarning.hidden = kind !== "ftp";
  c.portHint.textContent = server ? T.publish.portHint(USUAL_PORT[kind]) : "";
  c.secretLabel.textContent = usesKey() ? T.publish.passphrase : T.publish.password;
  showSecretState();
}

function showSecretState() {
  const stored = Boolean(target?.has_secret);
  const key = usesKey();
  c.secretHint.textContent = stored ? (key ? T.publish.passphraseStored : T.publish.passwordStored) : key ? T.publish.passphraseMissing : T.publish.passwordMissing;
  c.deleteSecret.hidden = !stored;
  c.deleteSecret.textContent = key ? T.publish.deletePassphrase : T.publish.deletePassword;
}

// The target as the form says it; a folder has only its path.
function formTarget() {
  const kind = c.kind.value;
  if (kind === "folder") {
    return { kind, host: "", port: 0, user: "", remote_path: c.folder.value.trim(), key_file: "", ca_file: "" };
  }
  const port = c.port.value.trim();
  return {
    kind,
    host: c.host.value.trim(),
    // A port the back end refuses is sent as typed, so the refusal says what is wrong with it.
    port: port === "" ? 0 : Number.isInteger(Number(port)) ? Number(port) : -1,
    user: c.user.value.trim(),
    remote_path: c.remotePath.value.trim(),
    key_file: usesKey() ? c.keyFile.value.trim() : "",
    ca_file: kind === "ftps" ? c.caFile.value.trim() : "",
  };
}

function storedTarget() {
  if (!target) {
    return null;
  }
  const { kind, host, port, user, remote_path, key_file, ca_file } = target;
  return { kind, host: host ?? "", port: Number(port) || 0, user: user ?? "", remote_path: remote_path ?? "", key_file: key_file ?? "", ca_file: ca_file ?? "" };
}

function formChanged() {
  const stored = storedTarget();
  return !stored || JSON.stringify(stored) !== JSON.stringify(formTarget()) || c.secret.value !== "";
}

function showFormError(answer) {
  for (const control of [c.folder, c.host, c.port, c.user, c.remotePath]) {
    control.removeAttribute("aria-invalid");
  }
  if (!answer) {
    c.formError.hidden = true;
    c.form.querySelector(".button-row").before(c.formError);
    return;
  }
  const text = T.publish.targetProblems[answer.problem];
  fill(c.formError, h("p", {}, text ?? T.publish.targetRefused), text ? null : details(String(answer.message ?? "")));
  c.formError.hidden = false;
  // Below the field it is about (below the row of server and port).
  const about = c.fields[fieldOf(answer.field)];
  if (about && !about.closest("[hidden]")) {
    (about.closest(".publish-host") ?? about).after(c.formError);
    const control = about.querySelector("input");
    control.setAttribute("aria-invalid", "true");
    control.setAttribute("aria-errormessage", (c.formError.id ||= uid("error")));
  } else {
    c.form.querySelector(".button-row").before(c.formError);
  }
}

async function storeTarget(secret) {
  const answer = await call("set_publish_target", formTarget(), secret);
  if (answer?.success === false) {
    showFormError(answer);
    c.form.querySelector("[aria-invalid=true]")?.focus();
    return false;
  }
  showFormError(null);
  c.secret.value = "";
  await loadTarget();
  return true;
}

// Saves what the form says when it differs from the stored target; false when refused.
async function saveIfChanged() {
  if (!formChanged()) {
    return true;
  }
  const typed = c.kind.value === "folder" || c.secret.value === "" ? null : c.secret.value;
  const saved = await storeTarget(typed);
  if (saved) {
    showStage(reviewButton());
  }
  return saved;
}

async function submitTarget(event) {
  event.preventDefault();
  if (!idle()) {
    return;
  }
  setActivity("save");
  c.formStatus.replaceChildren();
  try {
    if (await saveIfChanged()) {
      fill(c.formStatus, h("p", { class: "publish-ok" }, T.publish.saved));
    }
  } catch (error) {
    notifyError(error);
  } finally {
    setActivity(null);
  }
}

async function deleteSecret() {
  const stored = storedTarget();
  if (!stored || !idle()) {
    return;
  }
  try {
    const answer = await call("set_publish_target", stored, "");
    if (answer?.success === false) {
      showFormError(answer);
      return;
    }
    await loadTarget();
    notify(usesKey() ? T.publish.passphraseDeleted : T.publish.passwordDeleted, "success");
  } catch (error) {
    notifyError(error);
  }
}

async function testConnection() {
  if (!idle()) {
    return;
  }
  setActivity("test");
  fill(c.formStatus, h("p", { class: "publish-working" }, T.publish.testing));
  let answer;
  try {
    if (!(await saveIfChanged())) {
      c.formStatus.replaceChildren();
      return;
    }
    answer = await call("test_publish_target");
  } catch (error) {
    c.formStatus.replaceChildren();
    notifyError(error);
    return;
  } finally {
    setActivity(null);
  }
  if (answer?.success) {
    fill(c.formStatus, h("p", { class: "publish-ok" }, T.publish.testOk));
    return;
  }
  c.formStatus.replaceChildren();
  await failed(answer, testConnection, (...nodes) => fill(c.formStatus, ...nodes));
}

// ---- looking at what would change, and the run ------------------------------------------------

function showStage(...nodes) {
  fill(c.stage, ...nodes);
  // Below a long server form the news would go unseen.
  if (ui.dialog.open) {
    c.stage.scrollIntoView({ block: "nearest" });
  }
}

function reviewButton(text = T.publish.review) {
  const button = h("button", { type: "button", class: "primary", onclick: () => review() }, text);
  button.setAttribute("aria-disabled", String(!idle()));
  return h("div", { class: "button-row publish-start" }, button);
}

function progressView(text = "") {
  c.bar.removeAttribute("value");
  c.barText.textContent = text;
  return h("div", { class: "publish-progress" }, c.bar, c.barText);
}

async function review() {
  if (!idle()) {
    return;
  }
  setActivity("review");
  c.formStatus.replaceChildren();
  let answer;
  try {
    if (!(await saveIfChanged())) {
      setActivity(null);
      return;
    }
    showStage(progressView(T.publish.reviewing));
    answer = await call("publish_site", true, false);
  } catch (error) {
    setActivity(null);
    showStage(reviewButton());
    notifyError(error);
    return;
  }
  setActivity(null);
  if (!answer?.success) {
    await failed(answer, review, showStage);
    return;
  }
  showSummary(answer);
}

function sum(list) {
  return (Array.isArray(list) ? list : []).reduce((total, [, bytes]) => total + (Number(bytes) || 0), 0);
}

function count(list) {
  return Array.isArray(list) ? list.length : 0;
}

// Rows of a definition list: [term, value].
function facts(rows) {
  return h("dl", { class: "publish-facts" }, rows.map(([term, value]) => [h("dt", {}, term), h("dd", {}, value)]));
}

// The files left out of a run, each with why in the editor's words (the back end's own words for
// a reason the editor does not know).
function skippedList(answer) {
  const skipped = answer?.skipped;
  if (!Array.isArray(skipped) || skipped.length === 0) {
    return null;
  }
  const codes = Array.isArray(answer.skipped_codes) ? answer.skipped_codes : [];
  return h(
    "details",
    { class: "more publish-skipped" },
    h("summary", {}, T.publish.skipped(skipped.length)),
    h(
      "ul",
      {},
      skipped.map(([path, reason], i) =>
        h("li", {}, h("span", { class: "mono" }, path), " – ", T.publish.skipReasons[codes[i]] ?? T.publish.skipUnknown(String(reason ?? ""))),
      ),
    ),
  );
}

function staleWarning() {
  return h(
    "div",
    { class: "publish-warning publish-stale" },
    h("p", {}, T.publish.stale),
    h("button", { type: "button", class: "secondary", onclick: () => generateThenReview() }, T.publish.generateFirst),
  );
}

function showSummary(answer) {
  const uploads = count(answer.upload);
  const replaces = count(answer.replace);
  const deletes = count(answer.delete);
  const nothing = uploads + replaces + deletes === 0;
  const full = h("input", { type: "checkbox", id: uid() });
  const go = h("button", { type: "button", class: "primary", onclick: () => publish(full.checked) }, T.publish.go);
  showStage(
    answer.stale ? staleWarning() : null,
    h("p", { class: "publish-lead" }, nothing ? T.publish.nothingToDo : T.publish.summaryTitle),
    facts([
      [T.publish.upload, uploads ? T.publish.filesOfSize(uploads, fileSize(sum(answer.upload))) : T.publish.files(0)],
      [T.publish.replace, replaces ? T.publish.filesOfSize(replaces, fileSize(sum(answer.replace))) : T.publish.files(0)],
      [T.publish.remove, T.publish.files(deletes)],
      [T.publish.unchanged, T.publish.files(Number(answer.unchanged) || 0)],
    ]),
    skippedList(answer),
    h("div", { class: "field field-check" }, full, h("label", { for: full.id }, T.publish.full)),
    h("div", { class: "button-row publish-start" }, go),
  );
}

function siteUrlMissing() {
  const d = project.state.doc ?? {};
  return !["site_url", "base_url"].some((key) => typeof d[key] === "string" && d[key].trim() !== "");
}

async function publish(full = false) {
  if (!idle()) {
    return;
  }
  if (siteUrlMissing()) {
    const choice = await ask({
      title: T.publish.questions.siteUrlTitle,
      body: [h("p", {}, T.publish.questions.siteUrlText), h("p", {}, T.publish.questions.siteUrlAdvice)],
      buttons: [
        ["anyway", T.publish.questions.siteUrlAnyway, "secondary"],
        ["set", T.publish.questions.siteUrlSet, "primary"],
      ],
    });
    if (choice === "set") {
      goToSiteUrl();
      return;
    }
    if (choice !== "anyway") {
      return;
    }
  }
  await run(full);
}

async function run(full) {
  if (!idle()) {
    return;
  }
  setActivity("publish");
  showStage(progressView());
  let answer;
  try {
    answer = await call("publish_site", false, full);
  } catch (error) {
    setActivity(null);
    showStage(reviewButton());
    notifyError(error);
    return;
  }
  setActivity(null);
  if (!answer?.success) {
    if (!ui.dialog.open) {
      notify(failureText(answer), "error", "publish");
    }
    await failed(answer, () => run(full), showStage);
    return;
  }
  await loadTarget();
  showOutcome(answer);
  if (!ui.dialog.open) {
    notify(T.publish.doneNotice, "success", "publish");
  }
}

function showOutcome(answer) {
  const changed = (Number(answer.uploaded) || 0) + (Number(answer.replaced) || 0) + (Number(answer.deleted) || 0);
  showStage(
    h(
      "div",
      { class: "publish-outcome", role: "status" },
      h("p", { class: "publish-lead publish-ok" }, changed ? T.publish.doneTitle : T.publish.nothingChanged),
      facts([
        [T.publish.uploaded, T.publish.files(Number(answer.uploaded) || 0)],
        [T.publish.replaced, T.publish.files(Number(answer.replaced) || 0)],
        [T.publish.deleted, T.publish.files(Number(answer.deleted) || 0)],
        [T.publish.unchanged, T.publish.files(Number(answer.unchanged) || 0)],
        [T.publish.bytes, fileSize(answer.bytes)],
      ]),
    ),
    answer.stale ? h("p", { class: "publish-warning" }, T.publish.staleAfter) : null,
    skippedList(answer),
    reviewButton(T.publish.reviewAgain),
  );
  c.stage.querySelector(".publish-start button")?.focus();
}

// The site is generated again (its progress shows in the top bar), then looked at again.
async function generateThenReview() {
  if (!idle()) {
    return;
  }
  setActivity("generate");
  showStage(h("p", { class: "publish-working" }, T.publish.generating));
  let outcome;
  try {
    await project.save();
    const answer = generateSite();
    followRun(true);
    outcome = await answer;
  } catch (error) {
    outcome = error;
  }
  setActivity(null);
  if (outcome?.code !== "generated") {
    showStage(h("div", { class: "publish-error", role: "alert" }, h("p", {}, T.publish.generateFailed(outcomeText(outcome)))), reviewButton());
    return;
  }
  await review();
}

function goToSiteUrl() {
  focusElsewhere = true;
  ui.dialog.close();
  // The panel change draws the inspector again at once, with the address field.
  showPanel("site");
  document.querySelector('#inspector [data-key="doc:site_url"]')?.focus();
}

// ---- failures and questions -------------------------------------------------------------------

function failureText(answer) {
  const text = T.publish.failures[answer?.code] ?? T.publish.failed;
  return answer?.path ? `${text} ${T.publish.failedAt(answer.path)}` : text;
}

function details(message) {
  return message ? h("details", { class: "more publish-details" }, h("summary", {}, T.publish.details), h("p", { class: "mono" }, message)) : null;
}

// Says what went wrong, in the place `show` fills. A server whose identity is not yet trusted
// is asked about first; once trusted, `retry` repeats what failed.
async function failed(answer, retry, show) {
  const code = answer?.code;
  if (code === "unknown_host_key" || code === "host_key_changed") {
    show(h("p", { class: "publish-note" }, T.publish.hostKeyWaiting));
    const trusted = await trustHost(answer);
    if (trusted === true) {
      await retry();
      return;
    }
    show(h("div", { class: "publish-error", role: "alert" }, h("p", {}, trusted === false ? T.publish.hostKeyDeclined : trusted)), show === showStage ? reviewButton() : null);
    return;
  }
  let action = null;
  if (code === "not_generated") {
    action = h("button", { type: "button", class: "primary", onclick: () => generateThenReview() }, T.publish.generateFirst);
  } else if (["generation_running", "publishing_running", "host_unreachable", "transfer_failed", "stopped", "remote_full", "permission_denied"].includes(code)) {
    action = h("button", { type: "button", class: "secondary", onclick: () => retry() }, T.publish.retry);
  }
  if (code === "bad_target") {
    showFormError(answer);
    if (show !== showStage) {
      return;
    }
  }
  show(
    h("div", { class: "publish-error", role: "alert" }, h("p", {}, failureText(answer)), details(answer?.message), action ? h("div", { class: "button-row" }, action) : null),
    skippedList(answer),
  );
}

function keyBlock(label, key) {
  return h("div", { class: "publish-key" }, h("p", { class: "publish-key-label" }, label), h("p", { class: "mono" }, key?.type ?? ""), h("p", { class: "mono publish-fingerprint" }, key?.fingerprint ?? ""));
}

// Asks whether the server's key is to be trusted: once for a server not seen before, twice for
// one whose key changed. True when trusted and recorded, false when declined, else the reason
// the key could not be recorded.
async function trustHost(answer) {
  const Q = T.publish.questions;
  const key = answer.host_key ?? {};
  const host = target?.host ?? "";
  if (answer.code === "unknown_host_key") {
    const choice = await ask({
      title: Q.unknownTitle,
      body: [h("p", {}, Q.unknownText(host)), keyBlock(Q.fingerprint, key), h("p", {}, Q.unknownCompare)],
      buttons: [["trust", Q.trust, "primary"]],
    });
    if (choice !== "trust") {
      return false;
    }
  } else {
    const first = await ask({
      title: Q.changedTitle,
      danger: true,
      body: [h("p", {}, Q.changedText(host)), keyBlock(Q.knownKey, answer.known_host_key), keyBlock(Q.newKey, key), h("p", {}, Q.changedAdvice)],
      buttons: [["go", Q.changedGo, "danger"]],
    });
    if (first !== "go") {
      return false;
    }
    const second = await ask({
      title: Q.changedSureTitle,
      danger: true,
      body: [h("p", {}, Q.changedSureText), keyBlock(Q.newKey, key)],
      buttons: [["trust", Q.changedTrust, "danger"]],
    });
    if (second !== "trust") {
      return false;
    }
  }
  try {
    const trusted = await call("trust_host_key", key.fingerprint);
    if (trusted?.success === false) {
      return T.publish.trustFailed(trusted.message ?? "");
    }
    return true;
  } catch (error) {
    return T.publish.trustFailed(error?.message ?? String(error));
  }
}

// A question in a dialog of its own over the panel: resolves with the chosen button's value, or
// "cancel" (the first button, which has the focus, and Escape).
function ask({ title, body, buttons, danger = false }) {
  const titleId = uid("question");
  const textId = uid("question");
  const dialog = h(
    "dialog",
    { class: `confirm publish-question${danger ? " is-danger" : ""}`, "aria-labelledby": titleId, "aria-describedby": textId },
    h(
      "form",
      { method: "dialog" },
      h("h2", { id: titleId }, title),
      h("div", { id: textId, class: "publish-question-text" }, body),
      h(
        "div",
        { class: "button-row" },
        h("button", { value: "cancel", class: "secondary" }, T.publish.questions.cancel),
        buttons.map(([value, text, kind]) => h("button", { value, class: kind }, text)),
      ),
    ),
  );
  return showDialogOnce(dialog, dialog.querySelector("button[value=cancel]")).then((value) => value || "cancel");
}
