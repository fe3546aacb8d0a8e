// The editor stays answering while the program works for it: pickers make their pictures
// ready, and previews their variants, off the program's loop. The times measured here are what a
// person feels, so this file runs alone (RUN_SERIAL), not beside other tests competing for the
// processor.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { callFromPage } from "./lib/bridge.js";
import { launchBrowser } from "./lib/folio.js";
import { writePicture } from "./lib/pictures.js";
import { openEditor, startWithProject } from "./lib/editor.js";

let browser;
let run;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

afterEach(async () => {
  await run?.close();
  run = null;
});

// Picked pictures are made ready off the program's loop: another window's calls are answered at
// once meanwhile, and every window hears how far the pictures are.
test("a picker at work leaves every other window answering", async () => {
  run = await startWithProject(browser);
  const { page, sandbox } = run;
  const pictures = [1, 2, 3, 4].map((n) => join(sandbox.project, "kepek", `nagy-${n}.png`));
  pictures.forEach((path, n) => writePicture(path, 3200, 2400, [20 * n, 40, 90], [230, 200 - 30 * n, 60]));
  writeFileSync(join(sandbox.bin, "zenity"), `#!/bin/sh\nprintf '%s\\n' ${pictures.map((p) => `'${p}'`).join(" ")}\n`);
  const other = (await openEditor(run.context, run.folio)).page;
  await other.evaluate(async () => {
    const bridge = await import("/js/bridge.js");
    window.pickProgress = [];
    bridge.onNotification("on_pick_progress", (progress) => window.pickProgress.push(progress));
  });

  const picking = callFromPage(page, "pick_images_multiselect");
  const pings = await pingsUntil(other, picking);
  const picked = await picking;
  assert.deepEqual(
    picked.result,
    pictures.map((_, n) => `kepek/nagy-${n + 1}.png`),
  );
  assert.ok(pings.length >= 10, `the pictures were ready after ${pings.length} pings`);
  assert.ok(Math.max(...pings) < 50, `the slowest ping took ${Math.max(...pings).toFixed(1)} ms`);
  assert.deepEqual(
    await other.evaluate(() => window.pickProgress.map((p) => `${p.done}/${p.total} ${p.path}`)),
    pictures.map((_, n) => `${n + 1}/4 kepek/nagy-${n + 1}.png`),
  );

  // A preview whose pictures have no variants yet makes them off the loop as well.
  const fresh = [5, 6].map((n) => `kepek/uj-${n}.png`);
  fresh.forEach((path, n) => writePicture(join(sandbox.project, path), 3200, 2400, [90, 30 * n, 20], [20, 120, 200]));
  const rendering = callFromPage(page, "render_block_html", { type: "photo_grid", images: fresh }, null);
  const renderPings = await pingsUntil(other, rendering);
  assert.match((await rendering).result, /smal\/480\/kepek\/uj-5\.png/);
  assert.ok(renderPings.length >= 5, `the preview was ready after ${renderPings.length} pings`);
  assert.ok(Math.max(...renderPings) < 50, `the slowest ping took ${Math.max(...renderPings).toFixed(1)} ms`);
  assert.deepEqual(run.problems, []);
});

// The round-trip times of pings from `page`, one after another, until `work` has settled.
async function pingsUntil(page, work) {
  let settled = false;
  work.finally(() => (settled = true));
  const times = [];
  while (!settled) {
    times.push(
      await page.evaluate(async () => {
        const bridge = await import("/js/bridge.js");
        const start = performance.now();
        await bridge.call("ping");
        return performance.now() - start;
      }),
    );
  }
  return times;
}
