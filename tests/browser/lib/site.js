// Generated sites for checks of what their visitors get: a small two-page portfolio laid out in
// a project folder, sites generated from project folders by the real program through its bridge,
// and a static file server on loopback that serves them as a web host would. The site quality
// test and the Lighthouse benchmark (bench/lighthouse) share them.
import { chmodSync, createReadStream, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { call } from "./bridge.js";
import { makeSandbox, startFolio } from "./folio.js";

export const THEMES = ["Dark", "Light"];

const LOREM =
  "Árvíztűrő tükörfúrógép: a fény, a tér és a pillanat. Minden kép egy történet, amelyet a " +
  "helyszínen, természetes fényben készítettem.";

// The two projects of the portfolio's gallery block, with the folder names (slugs) the program
// gives them.
export const TWO_PAGE_PROJECTS = [
  { name: "Esküvők", slug: "eskuvok" },
  { name: "Természet", slug: "termeszet" },
];

// Every picture of the two-page portfolio, project-relative: the cover block's, six for the
// photo grid, the portrait of the about page, and per project its gallery tile (cover.jpg) and
// three pictures.
export const TWO_PAGE_PICTURES = [
  "kepek/borito.jpg",
  ...["a", "b", "c", "d", "e", "f"].map((name) => `kepek/${name}.jpg`),
  "kepek/portre.jpg",
  ...TWO_PAGE_PROJECTS.flatMap(({ slug }) =>
    ["cover.jpg", "01.jpg", "02.jpg", "03.jpg"].map((name) => `munkaim/${slug}/${name}`),
  ),
];

// The document of the two-page portfolio in `theme`: a home page with a cover block, a text, a
// photo grid and the gallery of both projects, and an about page with text beside a picture.
export function twoPageDocument(theme) {
  const grid = TWO_PAGE_PICTURES.filter((path) => /^kepek\/[a-f]\.jpg$/.test(path));
  const blocks = {
    hero_00000001: {
      type: "hero",
      image: "kepek/borito.jpg",
      title: "Kovács Anna",
      subtitle: "Fotográfia & vizuális művészet",
      text_align: "center",
      height: "70",
      overlay: 0.4,
    },
    text_00000002: {
      type: "text",
      title: "Üdvözöllek",
      text: `${LOREM}\n${LOREM}`,
      text_align: "center",
      height: "auto",
    },
    photo_grid_00000003: {
      type: "photo_grid",
      title: "Válogatás",
      images: grid.map((path, i) => (i % 2 ? { path, alt: `Válogatás ${i + 1}`, caption: "" } : path)),
      grid_layout: "row",
    },
    gallery_00000004: { type: "gallery", title: "Munkáim" },
    image_text_00000005: {
      type: "image_text",
      image: "kepek/portre.jpg",
      alt: "Kovács Anna a műtermében",
      description: "A műteremben",
      title: "Rólam",
      text: `${LOREM}\n${LOREM}`,
      text_align: "left",
    },
  };
  for (const [id, block] of Object.entries(blocks)) {
    block.id = id;
  }
  return {
    site_title: "Kovács Anna",
    site_subtitle: "Fotográfia & vizuális művészet",
    site_description: "Kovács Anna fotós portfóliója",
    footer_text: "Minden jog fenntartva © 2025",
    email: "info@example.com",
    site_url: "https://portfolio.example.com",
    projects: TWO_PAGE_PROJECTS.map((project) => project.name),
    theme,
    font: "Segoe UI",
    pages: {
      index: ["hero_00000001", "text_00000002", "photo_grid_00000003", "gallery_00000004"],
      rolam: ["image_text_00000005"],
    },
    page_titles: { index: "Főoldal", rolam: "Rólam" },
    page_descriptions: { index: "Kovács Anna fotós munkái", rolam: "Kovács Anna bemutatkozása" },
    page_order: ["index", "rolam"],
    page_hidden: { index: false, rolam: false },
    blocks_data: blocks,
  };
}

// Lays out the two-page portfolio in `folder` (which must not hold a project yet): projekt.json
// in `theme`, a text file per project, and each of TWO_PAGE_PICTURES written by
// `writePicture(absolutePath, index)`.
export async function writeTwoPageProject(folder, theme, writePicture) {
  for (const [index, path] of TWO_PAGE_PICTURES.entries()) {
    const file = join(folder, path);
    mkdirSync(dirname(file), { recursive: true });
    await writePicture(file, index);
  }
  for (const { slug } of TWO_PAGE_PROJECTS) {
    writeFileSync(join(folder, "munkaim", slug, "leiras.txt"), `${LOREM}\n\n${LOREM}\n`);
  }
  writeFileSync(join(folder, "projekt.json"), JSON.stringify(twoPageDocument(theme), null, 4));
}

// A JPEG picture of width × height made by the browser's canvas: a diagonal gradient between
// two colours picked by `seed`, with a few discs, so that each picture looks different.
export async function canvasJpeg(page, width, height, seed) {
  const base64 = await page.evaluate(
    async ([width, height, seed]) => {
      const canvas = new OffscreenCanvas(width, height);
      const g = canvas.getContext("2d");
      const hue = (seed * 67) % 360;
      const gradient = g.createLinearGradient(0, 0, width, height);
      gradient.addColorStop(0, `hsl(${hue} 60% 35%)`);
      gradient.addColorStop(1, `hsl(${(hue + 90) % 360} 70% 70%)`);
      g.fillStyle = gradient;
      g.fillRect(0, 0, width, height);
      for (let i = 0; i < 6; i++) {
        g.fillStyle = `hsl(${(hue + i * 40) % 360} 80% ${30 + i * 8}% / 0.6)`;
        g.beginPath();
        g.arc(((i * 37 + seed * 13) % 100) * width / 100, ((i * 53 + seed * 29) % 100) * height / 100,
          (0.08 + i * 0.03) * Math.min(width, height), 0, 2 * Math.PI);
        g.fill();
      }
      const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.85 });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (const byte of bytes) {
        text += String.fromCharCode(byte);
      }
      return btoa(text);
    },
    [width, height, seed],
  );
  return Buffer.from(base64, "base64");
}

// Generates the site of each project folder of `folders` with the real program, as a person
// would: opened through the folder dialog, its theme set to `themes[i]` when given (a save of
// the document, as the editor makes it), then generate_website. One program does them all in
// turn. Throws, with the program's output, when a run does not succeed.
export async function generateSites(browser, folders, themes = [], settings = {}) {
  const sandbox = makeSandbox();
  const answer = join(sandbox.root, "folder.txt");
  const zenity = join(sandbox.bin, "zenity");
  writeFileSync(zenity, `#!/bin/sh\ncat '${answer}'\n`);
  chmodSync(zenity, 0o755);
  const folio = await startFolio(sandbox);
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(folio.url);
    await page.locator("#connection[data-state=open]").waitFor({ state: "attached" });
    for (const [i, folder] of folders.entries()) {
      writeFileSync(answer, `${folder}\n`);
      if ((await call(page, "select_working_directory")) !== true) {
        throw new Error(`${folder} did not open`);
      }
      if (themes[i] || Object.keys(settings).length > 0) {
        const document = await call(page, "get_project_data");
        await call(page, "save_project_data", { ...document, ...(themes[i] ? { theme: themes[i] } : {}), ...settings });
      }
      const result = await call(page, "generate_website");
      if (result !== `Website generated successfully in:\n${folder}`) {
        throw new Error(`generating ${folder} answered: ${JSON.stringify(result)}`);
      }
    }
  } catch (error) {
    error.message += `\nprogram output:\n${folio.output()}`;
    throw error;
  } finally {
    await context.close();
    await folio.stop();
    sandbox.remove();
  }
}

// The HTML pages the last generation of the project in `folder` wrote, project-relative, from
// the run's record of its files.
export function generatedPages(folder) {
  const record = JSON.parse(readFileSync(join(folder, ".folio", "generated.json"), "utf8"));
  return record.files.filter((file) => file.endsWith(".html"));
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".json": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".xml": "application/xml",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".png": "image/png",
  ".webp": "image/webp",
  ".avif": "image/avif",
  ".gif": "image/gif",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".mp4": "video/mp4",
  ".webm": "video/webm",
  ".mov": "video/quicktime",
};

// Serves the files under `root` on 127.0.0.1 as a plain static host does: GET and HEAD, the
// content type from the extension, 404 for anything else. Resolves with { url, close() }, `url`
// ending in "/".
export async function serveFolder(folder) {
  const root = resolve(folder);
  const server = createServer((request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, "http://host").pathname);
    } catch {
      path = null;
    }
    const file = path === null ? null : normalize(join(root, path.endsWith("/") ? `${path}index.html` : path));
    let size = -1;
    if (file !== null && (file + sep).startsWith(root + sep) && (request.method === "GET" || request.method === "HEAD")) {
      try {
        const stat = statSync(file);
        size = stat.isFile() ? stat.size : -1;
      } catch {
        size = -1;
      }
    }
    if (size < 0) {
      response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" }).end("Not found\n");
      return;
    }
    response.writeHead(200, {
      "Content-Type": TYPES[extname(file).toLowerCase()] ?? "application/octet-stream",
      "Content-Length": size,
    });
    if (request.method === "HEAD") {
      response.end();
    } else {
      createReadStream(file).pipe(response);
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  server.keepAliveTimeout = 1000;
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
