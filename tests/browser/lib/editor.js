// Helpers for the editor journeys: a sandbox whose fake zenity answers both the folder dialog
// and the picture dialogs, the editor opened on a project, and waiting for what the page and
// projekt.json show.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeSandbox, startFolio } from "./folio.js";
import { writePicture } from "./pictures.js";

// A sandbox whose zenity answers the folder dialog with the project folder and the picture
// dialogs with the lines of `picks.txt` (set with setPicks); no picks means "cancelled". Each
// dialog's arguments are kept, for dialogs() to tell.
export function makeEditorSandbox() {
  const sandbox = makeSandbox();
  const picks = join(sandbox.root, "picks.txt");
  const calls = join(sandbox.root, "dialogs.log");
  const zenity = join(sandbox.bin, "zenity");
  writeFileSync(
    zenity,
    `#!/bin/sh
for argument in "$@"; do printf '%s\\0' "$argument" >> '${calls}'; done
printf '\\001\\n' >> '${calls}'
case " $* " in
  *" --directory "*) printf '%s\\n' '${sandbox.project}' ;;
  *) [ -s '${picks}' ] || exit 1; cat '${picks}' ;;
esac
`,
  );
  chmodSync(zenity, 0o755);
  return {
    ...sandbox,
    // The argument vectors of the dialogs opened so far, oldest first.
    dialogs() {
      const log = existsSync(calls) ? readFileSync(calls, "utf8") : "";
      return log
        .split("\x01\n")
        .filter(Boolean)
        .map((record) => record.split("\0").slice(0, -1));
    },
    setPicks(paths) {
      writeFileSync(picks, paths.map((path) => `${path}\n`).join(""));
    },
    // Pictures in the project's kepek/ folder, each a different colour; returns their paths.
    addPictures(names) {
      const folder = join(sandbox.project, "kepek");
      mkdirSync(folder, { recursive: true });
      const colours = [
        [[200, 40, 40], [250, 160, 60]],
        [[40, 120, 200], [120, 220, 250]],
        [[40, 160, 80], [200, 240, 120]],
        [[120, 60, 180], [240, 140, 220]],
      ];
      return names.map((name, i) => {
        const [from, to] = colours[i % colours.length];
        const path = join(folder, name);
        writePicture(path, 640, 420, from, to);
        return path;
      });
    },
  };
}

// A folder of the person's own under the project's munkaim/, holding pictures of the given
// names, each of a different size and colour; returns its path.
export function folderWithPictures(project, folder, names) {
  const path = join(project, "munkaim", folder);
  mkdirSync(path, { recursive: true });
  names.forEach((name, i) => writePicture(join(path, name), 400 + 40 * i, 300, [40 * i, 90, 160], [230, 200 - 50 * i, 80]));
  return path;
}

export function projectFile(sandbox) {
  return join(sandbox.project, "projekt.json");
}

export function readProject(sandbox) {
  return JSON.parse(readFileSync(projectFile(sandbox), "utf8"));
}

export async function until(condition, what, ms = 15000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await condition();
      if (last) {
        return last;
      }
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      assert.fail(`timed out waiting for ${what} (last: ${last})`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until projekt.json on disk satisfies `predicate(document)`; returns the document.
export function untilSaved(sandbox, predicate, what) {
  return until(() => {
    if (!existsSync(projectFile(sandbox))) {
      return false;
    }
    const document = readProject(sandbox);
    return predicate(document) ? document : false;
  }, `projekt.json: ${what}`);
}

// Opens the editor page and collects script errors, which a broken module shows as, and the
// page's refusals of its own Content-Security-Policy: normal editing meets none.
export async function openEditor(context, folio) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    if (/Content Security Policy/.test(message.text())) {
      problems.push(message.text());
    }
  });
  await page.goto(folio.url);
  await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
  return { page, problems };
}

export async function openProject(page, sandbox) {
  await page.getByRole("button", { name: "Mappa megnyitása" }).click();
  await page.getByText(sandbox.project, { exact: true }).waitFor();
  await page.locator("#sidebar .page-item").first().waitFor();
}

// Starts the program on `sandbox` (with `env`) and a browser context of the editor window's
// size (with `contextOptions`, such as a time zone). close() ends both and removes the sandbox.
export async function startOnSandbox(browser, sandbox, { env = {}, contextOptions = {} } = {}) {
  const folio = await startFolio(sandbox, env);
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, ...contextOptions });
  return {
    sandbox,
    folio,
    context,
    async close() {
      await context.close();
      await folio.stop();
      sandbox.remove();
    },
  };
}

// Starts the program on a fresh sandbox and opens the editor with the project.
// `env` goes to the program; `route(context)` may route the context's traffic before the page
// opens.
export async function startWithProject(browser, { prepare, env = {}, route } = {}) {
  const sandbox = makeEditorSandbox();
  prepare?.(sandbox);
  const run = await startOnSandbox(browser, sandbox, { env });
  await route?.(run.context);
  const { page, problems } = await openEditor(run.context, run.folio);
  await openProject(page, sandbox);
  return { ...run, page, problems };
}

// The card of the block at `index` on the current page, and its preview (inside its shadow
// root, which the locators pierce).
export const blockCard = (page, index) => page.locator("#main .block-card").nth(index);
export const preview = (page, index) => blockCard(page, index).locator(".preview-host");

// Adds a block of the type labelled `label` at the end of the current page; resolves with the
// new block's id once its preview has been rendered.
export async function addBlock(page, label) {
  const before = await page.locator("#main .block-card").count();
  await page.getByRole("button", { name: "Blokk hozzáadása" }).click();
  await page.getByRole("dialog", { name: "Blokktípusok" }).getByRole("button", { name: label, exact: true }).click();
  const card = blockCard(page, before);
  await card.waitFor();
  await until(async () => (await card.getAttribute("data-rendered")) !== null, `the preview of ${label}`);
  return card.getAttribute("data-block-id");
}

export function inspector(page) {
  return page.locator("#inspector");
}
