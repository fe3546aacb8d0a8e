// What a person reads in the editor's window, and the checks that it speaks Hungarian and draws
// every character: no English word, no character shown as an empty box ("tofu") and no emoji in
// the editor's own controls.
//
// Read are the visible texts of the page and of the previews' shadow roots, the selected entry
// of each visible drop-down, the texts of ::before/::after, the window's title, and the title,
// aria-label, placeholder, alt and aria-valuetext of visible elements. The values of form fields
// are the person's document and are left out; so are the person's own texts wherever they
// appear (the previews show the site as the person wrote it): the caller names them.
import assert from "node:assert/strict";

// Words of English interface texts. Each is matched as a whole word, in any letter case; none is
// a Hungarian word written the same way (Hungarian "is", "most", "mind", "test", "be" and "sort"
// are left out for that reason).
const ENGLISH = new Set(
  `about above add added after again all already also an and any are at back been before
  below between block blocks browser button by can cancel cannot can't caption change changed
  choose click close closed code color colour column connect connected connecting connection
  continue copy could cover create created custom dark default delete deleted description dialog
  disable disabled do does done down drag drop duplicate edit editor empty enable enabled enter
  error errors exist exists failed fails failure file files finish finished folder folders font
  for found from gallery generate generated generating has have height help here hidden hide home
  how if image images in into invalid it item items its key layout left light list load
  loaded loading lost many message missing more move must name new next no none not nothing of
  off on one only open opened or other out page pages password photo photos picture pictures
  please preview previous progress project projects publish published publishing ready reload
  remove removed rename replace required retry right row save saved saving select selected
  server setting settings should show site size small some success successfully text that the
  theme there this title to top try type undo unknown unsaved up upload uploaded uploading use
  user video videos view was when where which while width will with without write yes you your`
    .split(/\s+/)
    .filter(Boolean),
);

// Names of fonts, and the English name under which hosting providers show a server's
// fingerprint (the publishing dialog tells the person to look for it).
const ALLOWED_PHRASES = [
  "Segoe UI",
  "Trebuchet MS",
  "Times New Roman",
  "Courier New",
  "Comic Sans MS",
  "Arial",
  "Verdana",
  "Tahoma",
  "Georgia",
  "Helvetica",
  "Garamond",
  "SSH host key fingerprint",
];

// Hungarian phrases in which a word of the list above is Hungarian: "add meg" is "give it".
const HUNGARIAN_USES = [/(?<![\p{L}\p{N}])add (?:meg|hozzá|át|ki|le|fel|vissza|el|be|oda)(?![\p{L}\p{N}])/giu];

// A chunk of text that names a file, a folder, an address or a CSS value rather than saying
// something: "kepek/home_cover.jpg", "https://example.com", "cover.jpg", "info@example.com".
const TECHNICAL = /[/\\@_]|^[\p{L}\p{N}-]+\.[\p{L}\p{N}]{2,5}[.,:;)]*$|^\d/u;

const WORD = /[\p{L}\p{N}]+(?:['’-][\p{L}\p{N}]+)*/gu;

// Emoji have no place in the editor's own controls: they look different on every desktop. The
// three text symbols that Unicode also counts as pictographs are fine.
const EMOJI = /(?![©®™])\p{Extended_Pictographic}/u;

// The English words of `text`, apart from the person's own texts and the allowed names.
export function englishWords(text, userTexts = []) {
  let rest = String(text);
  for (const own of [...userTexts].filter(Boolean).sort((a, b) => b.length - a.length)) {
    rest = rest.split(own).join(" ");
  }
  for (const phrase of ALLOWED_PHRASES) {
    rest = rest.split(phrase).join(" ");
  }
  for (const use of HUNGARIAN_USES) {
    rest = rest.replace(use, " ");
  }
  const found = [];
  for (const chunk of rest.split(/\s+/)) {
    if (!chunk || TECHNICAL.test(chunk.replace(/^[(„"'“]+/, ""))) {
      continue;
    }
    for (const [word] of chunk.matchAll(WORD)) {
      if (ENGLISH.has(word.toLowerCase())) {
        found.push(word);
      }
    }
  }
  return found;
}

// Runs in the page: the readable texts, each with where it is, and the characters among them
// that the font of their element has no glyph for (drawn exactly like a code point that surely
// has none) or draws as nothing at all.
function readScreen() {
  const ATTRIBUTES = ["title", "aria-label", "placeholder", "alt", "aria-valuetext"];
  const SKIPPED = new Set(["script", "style", "template", "noscript", "datalist", "textarea", "option"]);
  const pieces = [];

  const name = (element) => {
    let text = element.localName;
    if (element.id) {
      text += `#${element.id}`;
    } else if (element.classList.length) {
      text += `.${[...element.classList].slice(0, 2).join(".")}`;
    }
    return text;
  };
  // A short path to the element, up to the nearest ancestor with an id; inside a preview, the
  // block card that holds it first.
  const describe = (element) => {
    const parts = [];
    for (let e = element; e && parts.length < 5; e = e.parentElement) {
      parts.unshift(name(e));
      if (e.id) {
        break;
      }
    }
    const host = element.getRootNode().host;
    if (host) {
      const card = host.closest(".block-card");
      return `the preview of «${card?.getAttribute("aria-label") ?? "?"}»: ${parts.join(" > ")}`;
    }
    return parts.join(" > ");
  };
  const fontOf = (element) => {
    const style = getComputedStyle(element);
    return {
      font: style.font || `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`,
      size: Math.ceil(parseFloat(style.fontSize) * 2 + 8),
      upper: style.textTransform === "uppercase",
    };
  };
  const visible = (element) => element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
  // `drawn`: the text is drawn in the element's font (not only read out, as an aria-label is).
  const add = (text, element, kind, inPreview, drawn) => {
    if (text && text.trim()) {
      pieces.push({ text, where: `${describe(element)} (${kind})`, inPreview, look: drawn ? fontOf(element) : null });
    }
  };

  const walk = (root, inPreview) => {
    for (const node of root.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        const parent = node.parentElement;
        if (parent && !SKIPPED.has(parent.localName) && visible(parent)) {
          add(node.data, parent, "text", inPreview, true);
        }
        continue;
      }
      if (node.nodeType !== Node.ELEMENT_NODE || SKIPPED.has(node.localName)) {
        continue;
      }
      if (visible(node)) {
        for (const attribute of ATTRIBUTES) {
          add(node.getAttribute(attribute), node, attribute, inPreview, attribute === "placeholder");
        }
        if (node.localName === "select") {
          add(node.selectedOptions[0]?.text, node, "selected option", inPreview, true);
        }
        for (const pseudo of ["::before", "::after"]) {
          const content = getComputedStyle(node, pseudo).content;
          const quoted = /^"(.*)"$/s.exec(content);
          if (quoted) {
            add(quoted[1], node, pseudo, inPreview, true);
          }
        }
      }
      if (node.shadowRoot) {
        walk(node.shadowRoot, inPreview || node.classList.contains("preview-host"));
      }
      walk(node, inPreview);
    }
  };
  walk(document, false);
  pieces.push({ text: document.title, where: "the window's title", inPreview: false, look: null });
  // The texts that came and went since the last reading (watchPassingTexts).
  pieces.push(...(window.folioPassingTexts?.splice(0) ?? []));

  // Each character in the font its element draws it with, against a noncharacter in the same
  // font: the same pixels mean the box of a missing glyph; no pixels at all, a glyph drawn empty.
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (character, font, size) => {
    if (canvas.width !== size) {
      canvas.width = canvas.height = size;
    }
    context.clearRect(0, 0, size, size);
    context.font = font;
    context.textBaseline = "top";
    context.fillStyle = "#000";
    context.fillText(character, size / 4, size / 4);
    return context.getImageData(0, 0, size, size).data;
  };
  const same = (a, b) => a.length === b.length && a.every((value, i) => value === b[i]);
  const missingGlyphs = new Map(); // font -> the drawing of a code point no font has
  const tofu = [];
  const seen = new Set();
  for (const piece of pieces) {
    if (!piece.look) {
      continue;
    }
    const { font, size, upper } = piece.look;
    const key = `${font}\u0000${size}`;
    if (!missingGlyphs.has(key)) {
      missingGlyphs.set(key, draw("\uFFFF", font, size));
    }
    const cased = upper ? piece.text.toLocaleUpperCase("hu") : piece.text;
    for (const character of new Set(cased)) {
      // Variation selectors only choose how the character before them looks.
      if (/[\s\p{Cc}\p{Cf}\p{Variation_Selector}]/u.test(character) || seen.has(`${key}\u0000${character}`)) {
        continue;
      }
      seen.add(`${key}\u0000${character}`);
      // A combining mark is drawn on a letter, and compared with that letter beside a missing glyph.
      const mark = /\p{M}/u.test(character);
      if (mark && !missingGlyphs.has(`${key}\u0000o`)) {
        missingGlyphs.set(`${key}\u0000o`, draw("o\uFFFF", font, size));
      }
      const drawn = draw(mark ? `o${character}` : character, font, size);
      const blank = drawn.every((value, i) => i % 4 !== 3 || value === 0);
      if (same(drawn, missingGlyphs.get(mark ? `${key}\u0000o` : key)) || blank) {
        tofu.push({
          character,
          code: `U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`,
          text: piece.text,
          where: piece.where,
          font,
        });
      }
    }
  }
  return { pieces, tofu };
}

// Keeps, from now on, the texts that the notices, the busy bar and the progress bars show, so
// that the next reading of the screen checks them even after they have gone.
export function watchPassingTexts(page) {
  return page.evaluate(() => {
    const passing = (window.folioPassingTexts = []);
    const kept = new Set();
    const keep = (textNode) => {
      const parent = textNode.parentElement;
      const container = parent?.closest("#notices, #busy, .progress");
      if (!container || !textNode.data.trim() || kept.has(`${container.id}\u0000${textNode.data}`)) {
        return;
      }
      kept.add(`${container.id}\u0000${textNode.data}`);
      const style = getComputedStyle(parent);
      passing.push({
        text: textNode.data,
        where: `${container.id ? `#${container.id}` : container.className} (passing text)`,
        inPreview: false,
        look: { font: style.font, size: Math.ceil(parseFloat(style.fontSize) * 2 + 8), upper: style.textTransform === "uppercase" },
      });
    };
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.type === "characterData" ? [record.target] : record.addedNodes) {
          if (node.nodeType === Node.TEXT_NODE) {
            keep(node);
          } else if (node.nodeType === Node.ELEMENT_NODE) {
            const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
            while (walker.nextNode()) {
              keep(walker.currentNode);
            }
          }
        }
      }
    }).observe(document.body, { childList: true, characterData: true, subtree: true });
  });
}

const shorten = (text) => {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > 160 ? `${flat.slice(0, 157)}…` : flat;
};

// Everything wrong with what the screen shows now, as readable lines: English words, empty
// glyphs, emoji outside the previews. `userTexts` are the person's own texts (names, typed
// texts, paths), which may be in any language.
export async function screenProblems(page, userTexts = []) {
  const { pieces, tofu } = await page.evaluate(readScreen);
  const problems = [];
  for (const piece of pieces) {
    const words = englishWords(piece.text, userTexts);
    if (words.length) {
      problems.push(`English (${words.join(", ")}): «${shorten(piece.text)}» in ${piece.where}`);
    }
    if (!piece.inPreview && EMOJI.test(piece.text)) {
      problems.push(`emoji: «${shorten(piece.text)}» in ${piece.where}`);
    }
  }
  for (const box of tofu) {
    problems.push(`empty glyph ${box.code} «${box.character}»: «${shorten(box.text)}» in ${box.where}, font ${box.font}`);
  }
  return problems;
}

// Fails, naming every offending text and its place, when the screen shows anything of the
// above; `step` says at which point of the journey.
export async function assertScreenSpeaksHungarian(page, step, userTexts = []) {
  const problems = await screenProblems(page, userTexts);
  assert.deepEqual(problems, [], `after "${step}" the screen shows:\n  ${problems.join("\n  ")}`);
}
