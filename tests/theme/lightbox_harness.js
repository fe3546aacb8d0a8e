// Runs the lightbox script against a small fake page and checks its behaviour.
// Usage: node lightbox_harness.js <lightbox.js>. Exits 1 and prints the failures when a check
// fails. The fake page only models what the script touches: the overlay, the large image, the
// listed pictures, detached preload images and the document's keydown listener.
"use strict";

const fs = require("fs");
const vm = require("vm");

const BASE = "http://site.test/page/";
const SELECTOR = ".gallery-item img, .lightbox-trigger img";
const source = fs.readFileSync(process.argv[2], "utf8");
const failures = [];

function check(condition, message) {
    if (!condition) failures.push(message);
}

class ClassList {
    constructor() { this.names = new Set(); }
    add(name) { this.names.add(name); }
    remove(name) { this.names.delete(name); }
    contains(name) { return this.names.has(name); }
}

// An img element: the src property resolves against the page address, like a browser's.
class FakeImage {
    constructor(attrs = {}) {
        this.classList = new ClassList();
        this.onload = null;
        this.onerror = null;
        this._src = "";
        this.alt = attrs.alt;
        this.currentSrc = attrs.currentSrc || "";
        if (attrs.src !== undefined) this.src = attrs.src;
        if (attrs.refusePriority) {
            Object.defineProperty(this, "fetchPriority", {
                set() { throw new Error("fetchPriority refused"); },
                get() { return "auto"; },
            });
        }
    }
    set src(value) { this._src = value === "" ? "" : new URL(value, BASE).href; }
    get src() { return this._src; }
}

// Loads the script into a fresh page holding `listed` pictures.
function page(listed, options = {}) {
    const overlay = { style: { display: "" } };
    const large = new FakeImage({ refusePriority: options.refusePriority });
    const preloads = [];
    let keydown = null;
    const document = {
        getElementById(id) {
            return { myLightbox: overlay, img01: large }[id] || null;
        },
        querySelectorAll(selector) {
            check(selector === SELECTOR, "unexpected selector " + selector);
            return listed.slice();
        },
        addEventListener(type, listener) {
            if (type === "keydown") keydown = listener;
        },
    };
    function Image() {
        const image = new FakeImage({ refusePriority: options.refusePriority });
        preloads.push(image);
        return image;
    }
    const context = vm.createContext({ document, Image, Array });
    vm.runInContext(source, context);
    return {
        overlay, large, preloads, context,
        key(name) {
            const event = { key: name, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
            keydown(event);
            return event;
        },
    };
}

function pictures(count) {
    const list = [];
    for (let i = 1; i <= count; i++) list.push(new FakeImage({ src: "smal/" + i + ".jpg", alt: "kep " + i }));
    return list;
}

function scenario(name, body) {
    try {
        body();
    } catch (e) {
        failures.push(name + ": threw " + e.stack);
    }
}

scenario("open shows the clicked picture with high priority", () => {
    const listed = pictures(3);
    listed[1].currentSrc = BASE + "smal/480/2.jpg";
    const p = page(listed);
    p.context.openLightbox(listed[1]);
    check(p.overlay.style.display === "block", "overlay not shown");
    check(p.large.src === BASE + "smal/2.jpg", "large src is " + p.large.src);
    check(p.large.alt === "kep 2", "alt is " + p.large.alt);
    check(p.large.classList.contains("loading"), "loading not set on open");
    check(p.large.fetchPriority === "high", "priority is " + p.large.fetchPriority);
    check(p.preloads.length === 0, "preloaded before the large image loaded");
    p.large.onload();
    check(!p.large.classList.contains("loading"), "loading kept after load");
    const sources = p.preloads.map((image) => image.src).sort();
    check(JSON.stringify(sources) === JSON.stringify([BASE + "smal/1.jpg", BASE + "smal/3.jpg"]),
          "preloaded " + sources);
    check(p.preloads.every((image) => image.fetchPriority === "low"), "preloads not low priority");
});

scenario("error removes loading; handlers stay for slide changes", () => {
    const listed = pictures(3);
    const p = page(listed);
    p.context.openLightbox(listed[0]);
    p.large.onerror();
    check(!p.large.classList.contains("loading"), "loading kept after error");
    p.key("ArrowRight");
    check(p.large.classList.contains("loading"), "loading not set on slide change");
    p.large.onload();
    check(!p.large.classList.contains("loading"), "handler lost after slide change");
});

scenario("arrows wrap around at both ends", () => {
    const listed = pictures(3);
    const p = page(listed);
    p.context.openLightbox(listed[2]);
    const right = p.key("ArrowRight");
    check(p.large.src === BASE + "smal/1.jpg", "right from last shows " + p.large.src);
    check(p.large.alt === "kep 1", "alt after slide change is " + p.large.alt);
    check(!right.defaultPrevented, "key's default action prevented");
    p.key("ArrowLeft");
    check(p.large.src === BASE + "smal/3.jpg", "left from first shows " + p.large.src);
    p.key("ArrowLeft");
    check(p.large.src === BASE + "smal/2.jpg", "left from last shows " + p.large.src);
});

scenario("escape closes; keys do nothing while hidden", () => {
    const listed = pictures(2);
    const p = page(listed);
    p.key("ArrowRight");
    check(p.large.src === "", "key acted before any open");
    p.context.openLightbox(listed[0]);
    p.key("Enter");
    check(p.large.src === BASE + "smal/1.jpg", "another key changed the slide");
    p.key("Escape");
    check(p.overlay.style.display === "none", "escape left the overlay shown");
    check(p.large.src === "", "escape left the large src");
    check(!p.large.classList.contains("loading"), "escape left loading");
    p.key("ArrowRight");
    check(p.large.src === "", "key acted while hidden");
});

scenario("an unlisted picture with a listed src takes that position", () => {
    const listed = pictures(3);
    const p = page(listed);
    p.context.openLightbox(new FakeImage({ src: BASE + "smal/2.jpg" }));
    check(p.large.alt === "", "missing alt not empty: " + p.large.alt);
    p.key("ArrowRight");
    check(p.large.src === BASE + "smal/3.jpg", "right from matched src shows " + p.large.src);
});

for (const [key, expected] of [["ArrowRight", "smal/1.jpg"], ["ArrowLeft", "smal/3.jpg"]]) {
    scenario("an unknown picture leaves position -1 (" + key + ")", () => {
        const listed = pictures(3);
        const p = page(listed);
        p.context.openLightbox(new FakeImage({ src: "elsewhere.jpg" }));
        check(p.large.src === BASE + "elsewhere.jpg", "unknown picture not shown");
        p.key(key);
        check(p.large.src === BASE + expected, key + " from unknown shows " + p.large.src);
    });
}

scenario("changeSlide collects the list when it is empty", () => {
    const listed = pictures(2);
    const p = page(listed);
    p.overlay.style.display = "block";
    p.context.changeSlide(1);
    check(p.large.src === BASE + "smal/2.jpg", "first changeSlide shows " + p.large.src);
});

scenario("an empty page opens and changes slides without errors", () => {
    const p = page([]);
    p.context.openLightbox(new FakeImage({ src: "solo.jpg", alt: "solo" }));
    p.key("ArrowRight");
    p.key("ArrowLeft");
    check(p.large.src === BASE + "solo.jpg", "slide change without pictures showed " + p.large.src);
    p.large.onload();
    check(p.preloads.length === 0, "preloaded without pictures");
});

scenario("a browser refusing fetch priority still shows pictures", () => {
    const listed = pictures(2);
    const p = page(listed, { refusePriority: true });
    p.context.openLightbox(listed[0]);
    check(p.large.src === BASE + "smal/1.jpg", "refused priority stopped the open");
    p.large.onload();
    check(p.preloads.length === 2 && p.preloads.every((image) => image.src !== ""),
          "refused priority stopped the preloading");
    p.key("ArrowRight");
    check(p.large.src === BASE + "smal/2.jpg", "refused priority stopped the slide change");
});

if (failures.length > 0) {
    console.log(failures.join("\n"));
    process.exit(1);
}
console.log("lightbox: all checks passed");
