// The folders under munkaim/ that the portfolio projects use: what each holds, adding one as a
// project (renamed to its project's folder name only when the person agrees), and choosing the
// picture that becomes its cover.jpg.
import { call } from "./bridge.js";
import { fill, h, iconButton, showDialogOnce, uid } from "./dom.js";
import { projectAssetUrl } from "./fields.js";
import { icon } from "./icons.js";
import { busy, confirmChoice, notify, notifyError, outcomeText } from "./notices.js";
import * as project from "./project.js";
import { T } from "./texts.js";

// ---- folder names -----------------------------------------------------------------------------

const MARK = /\p{Mn}/u;
const WORD = /[\p{L}\p{N}_]/u;
// Space separators and what the slug rules count as white space beside them (tab, line breaks,
// the information separators, U+0085, U+2028, U+2029).
const SPACE = /[\p{Zs}\t\n\v\f\r\x1c-\x1f\x85\u2028\u2029]/u;

// The back end's slugify (src/project/slug.hpp): NFKD, nonspacing marks removed, lower case,
// only word characters, white space and "-" kept, white space trimmed, every run of white space
// and "-" one "-".
export function slugify(text) {
  // Marks go before lower-casing, which takes the whole text: a final capital sigma becomes ς.
  const lower = [...String(text).normalize("NFKD")].filter((c) => !MARK.test(c)).join("").toLowerCase();
  const kept = [];
  for (const c of lower) {
    if (c === "-") {
      kept.push([c, "separator"]);
    } else if (WORD.test(c)) {
      kept.push([c, "word"]);
    } else if (SPACE.test(c)) {
      kept.push([c, "space"]);
    }
  }
  let begin = 0;
  let end = kept.length;
  while (begin < end && kept[begin][1] === "space") {
    begin += 1;
  }
  while (end > begin && kept[end - 1][1] === "space") {
    end -= 1;
  }
  let slug = "";
  let inRun = false;
  for (const [c, kind] of kept.slice(begin, end)) {
    if (kind === "word") {
      slug += c;
      inRun = false;
    } else if (!inRun) {
      slug += "-";
      inRun = true;
    }
  }
  return slug;
}

// The folder of the project `name` under munkaim/ (slug_with_fallback of the back end).
export function projectFolderName(name) {
  return slugify(name) || "projekt";
}

const folderPath = (folder) => `munkaim/${folder}/`;

// ---- the folder list, shared by every part of the panel ---------------------------------------

const folders = { list: null, of: null, loading: null, again: false };
// Parts of the panel that show the folders; each is drawn again when the list arrives, and
// forgotten once it has left the page.
const live = new Set();

function liveBox(tag, attrs, draw) {
  const box = h(tag, attrs);
  box.draw = () => fill(box, draw());
  live.add(box);
  box.draw();
  return box;
}

function drawLive() {
  for (const box of live) {
    if (box.isConnected) {
      box.draw();
    } else {
      live.delete(box);
    }
  }
}

// Reads the folders again; every part of the panel on screen shows the new list. A call while a
// reading is under way reads once more after it, as the folders may have changed meanwhile.
export function refreshFolders() {
  if (folders.loading) {
    folders.again = true;
    return folders.loading;
  }
  const of = project.state.folder;
  folders.again = false;
  folders.loading = call("list_project_folders")
    .then((list) => {
      if (project.state.folder === of) {
        folders.list = Array.isArray(list) ? list : [];
        folders.of = of;
      }
    })
    .catch((error) => notify(`${T.projects.foldersFailed}: ${outcomeText(error)}`, "error", "project-folders"))
    .finally(() => {
      folders.loading = null;
      drawLive();
      if (folders.again) {
        refreshFolders();
      }
    });
  return folders.loading;
}

function currentList() {
  return folders.of === project.state.folder ? folders.list : null;
}

function findFolder(name) {
  return currentList()?.find((record) => record.folder === name) ?? null;
}

function projectNames() {
  return Array.isArray(project.state.doc?.projects) ? project.state.doc.projects.filter((name) => typeof name === "string") : [];
}

// The document's project that uses `folder`, as the document stands in the editor (which may be
// ahead of the one the folder list was read with).
function projectOf(folder) {
  return projectNames().find((name) => projectFolderName(name) === folder) ?? null;
}

// ---- what the project rows and the new name say ------------------------------------------------

// The folder a project of the name `getName()` uses, and what it holds or that it is missing.
export function projectFolderInfo(getName) {
  return liveBox("div", { class: "project-folder-info hint" }, () => {
    const slug = projectFolderName(String(getName()).trim());
    const record = findFolder(slug);
    if (!currentList()) {
      return T.projects.folder(folderPath(slug));
    }
    if (!record) {
      return [T.projects.folder(folderPath(slug)), " – ", T.projects.folderMissing];
    }
    return [
      T.projects.folder(folderPath(slug)),
      " · ",
      T.projects.contents(record),
      record.has_cover ? null : [" · ", h("span", { class: "field-warning" }, T.projects.noCover)],
    ];
  });
}

// Under the new name: the folder the project will use, new or existing, before it is made.
export function newProjectFolderHint(input) {
  const box = liveBox("p", { class: "hint project-folder-info", id: uid("hint"), "aria-live": "polite" }, () => {
    const name = input.value.trim();
    if (!name) {
      return null;
    }
    const slug = projectFolderName(name);
    const record = findFolder(slug);
    if (record) {
      return T.projects.folderExisting(folderPath(slug), T.projects.contents(record));
    }
    const other = currentList()?.find((f) => f.slug === slug && f.folder !== slug && !projectOf(f.folder));
    return [T.projects.folderNew(folderPath(slug)), other ? [" ", T.projects.otherFolder(other.folder)] : null];
  });
  input.setAttribute("aria-describedby", box.id);
  input.addEventListener("input", () => box.draw());
  return box;
}

// ---- the folders section -----------------------------------------------------------------------

function sameName(a, b) {
  return a.trim().toLocaleLowerCase("hu") === b.trim().toLocaleLowerCase("hu");
}

function addProject(name) {
  project.edit(
    (d) => {
      d.projects = [...(Array.isArray(d.projects) ? d.projects : []), name];
    },
    { immediate: true, source: "inspector-structure" },
  );
}

// Adds the folder `record` as a project. A folder whose name is its own slug is taken as it is;
// another is renamed to its slug first, which only the person's yes in the dialog does.
async function adopt(record) {
  const name = record.folder;
  const target = projectFolderName(name);
  if (target === name) {
    addProject(name);
    notify(T.projects.adopted(name), "success");
    await refreshFolders();
    return;
  }
  if (findFolder(target)) {
    notify(T.projects.renameExists(target), "error");
    return;
  }
  if (!(await confirmChoice(T.projects.renameTitle, T.projects.renameText(name, target, name), T.projects.renameOk))) {
    return;
  }
  try {
    const result = await call("rename_project_folder", name, target);
    if (!result?.success) {
      notify(result?.code === "exists" ? T.projects.renameExists(target) : `${T.projects.renameFailed}: ${outcomeText(result)}`, "error");
      return;
    }
    // A project that already waits for this folder (its name typed before) now has it.
    if (!projectNames().some((other) => projectFolderName(other) === target || sameName(other, name))) {
      addProject(name);
    }
    notify(T.projects.adopted(name), "success");
  } catch (error) {
    notifyError(error);
  } finally {
    await refreshFolders();
  }
}

// The folder's pictures as thumbnails; resolves with the chosen file name, or null.
function choosePicture(record) {
  const titleId = uid("cover");
  const dialog = h("dialog", { class: "confirm cover-chooser", "aria-labelledby": titleId });
  let chosen = null;
  const pictures = record.picture_files ?? [];
  const choices = pictures.map((file) =>
    h(
      "li",
      {},
      h(
        "button",
        {
          type: "button",
          class: "cover-choice",
          "aria-label": T.projects.coverPicture(file),
          onclick: () => {
            chosen = file;
            dialog.close();
          },
        },
        h("img", { src: projectAssetUrl(`munkaim/${record.folder}/${file}`), alt: "", loading: "lazy", decoding: "async" }),
        h("span", {}, file),
      ),
    ),
  );
  fill(
    dialog,
    h("div", { class: "dialog-head" }, h("h2", { id: titleId }, T.projects.coverTitle(record.folder)), iconButton(icon("close"), T.projects.close, () => dialog.close())),
    h("p", { class: "hint" }, T.projects.coverHint),
    choices.length ? h("ul", { class: "cover-choices" }, choices) : h("p", {}, T.projects.noPictures),
  );
  return showDialogOnce(dialog).then(() => chosen);
}

async function chooseCover(record) {
  const file = await choosePicture(record);
  if (!file) {
    return;
  }
  if (record.has_cover && !(await confirmChoice(T.projects.replaceCoverTitle, T.projects.replaceCover(record.folder, file), T.projects.replace))) {
    return;
  }
  try {
    const result = await busy(T.busy.working, () => call("set_project_cover", record.folder, file, record.has_cover));
    if (result?.success) {
      notify(T.projects.coverSet(record.folder), "success");
    } else {
      notify(`${T.projects.coverFailed}: ${outcomeText(result)}`, "error");
    }
  } catch (error) {
    notifyError(error);
  } finally {
    await refreshFolders();
  }
}

function folderCard(record) {
  const titleId = uid("folder");
  const used = projectOf(record.folder);
  return h(
    "li",
    { class: "item-card folder-card", "aria-labelledby": titleId },
    h(
      "div",
      { class: "item-head" },
      h(
        "span",
        { class: "item-title" },
        h("span", { id: titleId }, record.folder),
        h("small", {}, `${folderPath(record.folder)} · ${T.projects.contents(record)}`),
      ),
    ),
    h(
      "p",
      { class: "folder-state" },
      used ? h("span", { class: "badge badge-ok" }, T.projects.usedBy(used)) : h("span", { class: "badge" }, T.projects.notUsed),
      record.has_cover ? h("span", { class: "cover-ok" }, T.projects.hasCover) : h("span", { class: "field-warning" }, T.projects.noCover),
    ),
    h(
      "div",
      { class: "button-row" },
      used
        ? null
        : h("button", { type: "button", class: "secondary", "aria-label": T.projects.adoptName(record.folder), onclick: () => adopt(record) }, T.projects.adopt),
      h(
        "button",
        { type: "button", class: "secondary", "aria-label": T.projects.chooseCoverFor(record.folder), onclick: () => chooseCover(record), disabled: !record.picture_files?.length },
        T.projects.chooseCover,
      ),
    ),
  );
}

// The folders under munkaim/, each with what it holds, its cover and the project using it.
export function folderSection() {
  const section = liveBox("div", { class: "folder-section" }, () => {
    const list = currentList();
    if (!list) {
      return h("p", { class: "hint" }, T.loading);
    }
    return list.length ? h("ul", { class: "item-list folder-list" }, list.map(folderCard)) : h("p", { class: "hint" }, T.projects.noFolders);
  });
  refreshFolders();
  return [h("p", { class: "hint" }, T.projects.foldersHint), section];
}
