// Live previews of blocks. Each preview lives in a shadow root of its own, so the site's
// stylesheet and the person's own markup cannot restyle the editor. A preview shows the look of
// its markup and never its behaviour: the markup (raw HTML blocks, AI answers, other people's
// projects) reaches the shadow root only through DOMPurify, which keeps elements, classes, ids,
// data attributes, inline styles, <style> and srcset, and drops everything that acts. The page's
// Content-Security-Policy stays the second line: scripts from the editor's own folder only, no
// frames. Links and forms left in a preview are inert.
import { call, onNotification } from "./bridge.js";
import { h } from "./dom.js";
import { T } from "./texts.js";
import DOMPurify from "./vendor/purify.es.mjs";

const siteSheet = new CSSStyleSheet();
// The editor's additions inside every preview (preview-editor.css): the photo grid's editing
// view, and the site's lightbox kept shut.
const editorSheet = new CSSStyleSheet();
const editorSheetLoaded = fetch("preview-editor.css")
  .then((response) => (response.ok ? response.text() : Promise.reject(new Error(`preview-editor.css: ${response.status}`))))
  .then((css) => editorSheet.replaceSync(css))
  .catch((error) => console.error("The previews' editor styles could not be loaded:", error));

let stylesVersion = 0;
// Inline handlers of the program's own markup. The sanitizer drops every handler, but Chromium
// reports a refusal of the page's policy for each one it parses, even in the sanitizer's inert
// document, so the program's own are taken out of the text first and the console stays clean
// in normal editing. The cover's "hide me when my picture is missing" is kept as a mark that
// the editor acts on; the others (the pictures' lightbox opener, the button's hover fade) are
// dropped, as the editor keeps the lightbox shut and the fade is only the site's.
const HIDE_ON_ERROR = ` onerror="this.style.display='none'"`;
const HIDE_MARK = "data-hide-on-error";
const DROPPED_HANDLERS = [
  ` onclick="openLightbox(this.querySelector('img'))"`,
  ` onmouseover="this.style.opacity='0.8'"`,
  ` onmouseout="this.style.opacity='1'"`,
];

// What DOMPurify lets into a preview. Its defaults already drop scripts, frames, objects,
// embeds, meta, base, link, every on… attribute and javascript: addresses; the lists below say
// so again where a changed default would hurt most, and add what reaches past the preview's box:
// popovers and command buttons open in the top layer, over the whole editor (a modal <dialog>
// even makes the editor inert).
const SANITIZE = {
  RETURN_DOM_FRAGMENT: true, // parsed once, in an inert document; no second parse
  FORCE_BODY: true, // a leading <style> stays in the preview instead of moving to a dropped head
  // ids stay as written: in a shadow root they name nothing on window or document.
  SANITIZE_DOM: false,
  FORBID_TAGS: ["script", "iframe", "frame", "frameset", "object", "embed", "meta", "base", "link"],
  FORBID_ATTR: ["popover", "popovertarget", "popovertargetaction", "command", "commandfor"],
};

// The markup of a preview as inert nodes of its look. Without a usable DOMPurify the markup is
// only ever shown as text.
function sanitizedPreview(markup) {
  let text = markup.replaceAll(HIDE_ON_ERROR, ` ${HIDE_MARK}=""`);
  for (const handler of DROPPED_HANDLERS) {
    text = text.replaceAll(handler, "");
  }
  const clean = DOMPurify.sanitize(text, SANITIZE);
  return clean instanceof DocumentFragment ? clean : document.createTextNode(String(clean));
}

// preview.css styles html and body; inside a shadow root those are the host.
export function mapDocumentSelectors(css) {
  return css.replace(/([^{};]+)\{/g, (whole, selectors) => {
    if (selectors.trim().startsWith("@")) {
      return whole;
    }
    const mapped = selectors
      .split(",")
      .map((selector) => selector.replace(/^(\s*)(html|body)(?![\w-])/i, "$1:host"))
      .join(",");
    return `${mapped}{`;
  });
}

// Loads the open project's stylesheet as the back end holds it. Of overlapping loads the last
// asked for wins, whichever answer comes first.
export async function reloadStyles() {
  const version = ++stylesVersion;
  const response = await fetch(`preview.css?v=${Date.now()}-${version}`, { cache: "no-store" });
  const css = response.ok ? await response.text() : null;
  if (css === null || version !== stylesVersion) {
    return false;
  }
  siteSheet.replaceSync(mapDocumentSelectors(css));
  return true;
}

function inert(event) {
  const path = event.composedPath();
  for (const node of path) {
    if (node instanceof Element && (node.matches("a[href], area[href]") || node.tagName === "FORM")) {
      event.preventDefault();
      return;
    }
  }
}

// The shadow root of a preview host, made on first use.
export function previewRoot(host) {
  if (host.shadowRoot) {
    return host.shadowRoot;
  }
  const root = host.attachShadow({ mode: "open" });
  root.adoptedStyleSheets = [siteSheet, editorSheet];
  root.addEventListener("click", inert, true);
  root.addEventListener("submit", (event) => event.preventDefault(), true);
  return root;
}

// Why the next preview of a block failed, by its id: the back end tells the calling page just
// before it answers with its error box, whose words are not the editor's.
const failures = new Map();
onNotification("on_preview_failed", (failure) => failures.set(String(failure?.block_id ?? ""), String(failure?.message ?? "")));

// The failure told for the answer that has just come for `id`, taken once.
function takeFailure(id) {
  const key = String(id ?? "");
  const message = failures.get(key);
  failures.delete(key);
  return message;
}

function failureBox(message) {
  return h("div", { class: "preview-failed", role: "note" }, h("p", {}, T.canvas.previewFailed), h("p", { class: "detail" }, T.canvas.programSaid(message)));
}

// Renders the block record into the host; resolves with the shadow root.
export async function renderPreview(host, record, id) {
  // Read the moment the answer comes, before any later answer can bring another failure.
  const answer = call("render_block_html", record, id).then(
    (markup) => ({ markup, failure: takeFailure(id) }),
    (error) => {
      takeFailure(id); // a note whose answer never came must not stick to the next preview
      throw error;
    },
  );
  const [{ markup, failure }] = await Promise.all([answer, editorSheetLoaded]);
  const root = previewRoot(host);
  if (failure !== undefined) {
    root.replaceChildren(failureBox(failure));
    return root;
  }
  root.replaceChildren(sanitizedPreview(typeof markup === "string" ? markup : ""));
  for (const picture of root.querySelectorAll(`img[${HIDE_MARK}]`)) {
    picture.addEventListener("error", () => {
      picture.style.display = "none";
    });
    if (picture.complete && picture.naturalWidth === 0 && picture.getAttribute("src")) {
      picture.style.display = "none";
    }
  }
  return root;
}
