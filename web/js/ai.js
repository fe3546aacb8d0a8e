// The AI tab: instruction, provider, model and key. Provider and model are the back end's
// settings (get_ai_settings / set_ai_settings); the key is written there and never read back,
// and nothing of it is kept in the page or in browser storage.
import { call, onAiFinished } from "./bridge.js";
import { field, h } from "./dom.js";
import { notify, notifyError, outcomeText } from "./notices.js";
import * as project from "./project.js";
import { T } from "./texts.js";

const PROVIDERS = ["ollama", "groq", "gemini"];

let panel = null;
let controls = null;
let keys = {};
let running = 0;

function keyHint() {
  const provider = controls.provider.value;
  if (provider === "ollama") {
    return T.ai.keyNotNeeded;
  }
  return keys[provider] ? T.ai.keyStored : T.ai.keyMissing;
}

function showSettings(settings) {
  if (settings?.provider && PROVIDERS.includes(settings.provider)) {
    controls.provider.value = settings.provider;
  }
  if (typeof settings?.model === "string") {
    controls.model.value = settings.model;
  }
  keys = settings?.keys ?? {};
  updateKeyState();
}

function updateKeyState() {
  controls.keyHint.textContent = keyHint();
  controls.deleteKey.hidden = !keys[controls.provider.value];
}

export async function loadAiSettings() {
  if (!controls) {
    return;
  }
  try {
    showSettings(await call("get_ai_settings"));
  } catch (error) {
    notifyError(error);
  }
}

function setRunning(delta) {
  running += delta;
  controls.status.hidden = running === 0;
  controls.status.textContent = running > 0 ? T.ai.running : "";
  panel.setAttribute("aria-busy", String(running > 0));
}

async function storeSettings(apiKey) {
  const answer = await call("set_ai_settings", controls.provider.value, controls.model.value.trim() || null, apiKey);
  if (answer && answer.success === false) {
    throw new Error(outcomeText(answer));
  }
}

async function ask(event) {
  event.preventDefault();
  const instruction = controls.instruction.value.trim();
  if (!instruction) {
    notify(T.ai.needInstruction, "error");
    controls.instruction.focus();
    return;
  }
  const typedKey = controls.key.value;
  try {
    await storeSettings(typedKey === "" ? null : typedKey);
    controls.key.value = "";
    if (typedKey !== "") {
      keys[controls.provider.value] = true;
      updateKeyState();
    }
    // What is typed in the page goes to the back end first, so the AI sees it.
    await project.save();
    const answer = await call("ask_ai_to_edit", instruction, controls.provider.value, controls.model.value.trim() || "phi3", "");
    if (answer?.status === "error") {
      notify(`${T.ai.failed}: ${outcomeText(answer)}`, "error");
      return;
    }
    setRunning(1);
  } catch (error) {
    notifyError(error);
  }
}

async function deleteKey() {
  try {
    await storeSettings("");
    keys[controls.provider.value] = false;
    updateKeyState();
    notify(T.ai.keyDeleted, "success");
  } catch (error) {
    notifyError(error);
  }
}

export function renderAi() {
  if (panel) {
    return panel;
  }
  controls = {
    instruction: h("textarea", { rows: 6, placeholder: T.ai.instructionPlaceholder, "data-key": "ai:instruction" }),
    provider: h("select", { "data-key": "ai:provider", onchange: () => updateKeyState() }, PROVIDERS.map((name) => h("option", { value: name }, name))),
    model: h("input", { type: "text", value: "phi3", "data-key": "ai:model", spellcheck: "false" }),
    key: h("input", { type: "password", autocomplete: "off", "data-key": "ai:key", spellcheck: "false" }),
    keyHint: h("p", { class: "hint", id: "ai-key-hint" }),
    deleteKey: h("button", { type: "button", class: "link danger-text", onclick: deleteKey, hidden: true }, T.ai.deleteKey),
    status: h("p", { class: "ai-status", role: "status", hidden: true }),
  };
  controls.key.setAttribute("aria-describedby", "ai-key-hint");
  panel = h(
    "form",
    { class: "form ai-form", onsubmit: ask },
    h("div", { class: "panel-head" }, h("h2", {}, T.ai.title)),
    h("p", { class: "hint" }, T.ai.intro),
    field(T.ai.instruction, controls.instruction),
    h("div", { class: "field-pair" }, field(T.ai.provider, controls.provider), field(T.ai.model, controls.model)),
    field(T.ai.key, controls.key),
    h("div", { class: "key-state" }, controls.keyHint, controls.deleteKey),
    h("button", { type: "submit", class: "primary wide" }, T.ai.ask),
    controls.status,
  );
  loadAiSettings();
  return panel;
}

// An AI edit ended. Its merged document reaches the page as any other change does
// (on_project_changed), with what was typed meanwhile kept on top.
onAiFinished((record) => {
  if (controls && running > 0) {
    setRunning(-1);
  }
  if (record?.success) {
    notify(T.ai.done(record.blocks_modified ?? 0), "success");
  } else {
    notify(`${T.ai.failed}: ${outcomeText(record)}`, "error");
  }
});
