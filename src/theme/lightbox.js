// Image viewer of the generated pages.
//
// A plain page script, not a module: the pages' onclick attributes call openLightbox,
// closeLightbox and changeSlide by name, so those three are globals; everything else stays
// inside this function. The page loads the script last in its body, after the overlay markup
// (#myLightbox holding the controls .close, .prev, .next and the large image #img01).
//
// The script also makes the viewer usable without a mouse: the pictures that open it become
// focusable buttons, the overlay a modal dialog that keeps the focus while it is open, and on
// touch screens a horizontal swipe changes the picture.
(function () {
    "use strict";

    var SWIPE_DISTANCE = 40; // px, the least horizontal move that counts as a swipe
    var LABELS = {
        dialog: "Képnézegető",
        close: "Bezárás",
        prev: "Előző kép",
        next: "Következő kép",
        item: "Kép megnyitása",
    };

    var overlay = document.getElementById("myLightbox");
    var large = document.getElementById("img01");
    var caption = null;
    var controls = [];
    var pictures = []; // the pictures of the sequence, in document order
    var index = 0;
    var opener = null; // what had the focus when the viewer opened
    var stage = null; // holds the large picture and its caption
    var swipeStart = null;
    var webpSupported = null;

    // An element opens the viewer when its onclick calls openLightbox: the grid and gallery
    // items, the single pictures. Project tiles are links to their pages and have none.
    function lightboxItems() {
        var found = document.querySelectorAll('[onclick*="openLightbox"]');
        var items = [];
        for (var i = 0; i < found.length; i++) {
            if (!overlay || !overlay.contains(found[i])) {
                items.push(found[i]);
            }
        }
        return items;
    }

    // The picture an item shows: the item itself or the first img inside it.
    function pictureOf(item) {
        return item.tagName === "IMG" ? item : item.querySelector("img");
    }

    function itemOf(picture) {
        var items = lightboxItems();
        for (var i = 0; i < items.length; i++) {
            if (items[i] === picture || items[i].contains(picture)) {
                return items[i];
            }
        }
        return null;
    }

    // Elements that take the focus and act on Enter by themselves need no help.
    function nativelyFocusable(element) {
        var tag = element.tagName;
        return (tag === "A" && element.hasAttribute("href")) || tag === "BUTTON" ||
               tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA";
    }

    function collectPictures() {
        pictures = [];
        var items = lightboxItems();
        for (var i = 0; i < items.length; i++) {
            var picture = pictureOf(items[i]);
            if (picture) {
                pictures.push(picture);
            }
        }
    }

    // Browsers without fetch priority ignore the hint; some may refuse the value outright.
    function setFetchPriority(image, priority) {
        try {
            image.fetchPriority = priority;
        } catch (e) {
            // not supported: the image simply loads with the default priority
        }
    }

    // The candidates of a srcset text, "url 480w" separated by commas (and any white space,
    // new lines included). Addresses are percent-encoded, so they hold no white space; a comma
    // that ends an address separates it from the next candidate.
    function srcsetCandidates(text) {
        var candidates = [];
        var i = 0;
        var n = text.length;
        var space = /\s/;
        while (i < n) {
            while (i < n && (space.test(text.charAt(i)) || text.charAt(i) === ",")) {
                i++;
            }
            if (i >= n) {
                break;
            }
            var start = i;
            while (i < n && !space.test(text.charAt(i))) {
                i++;
            }
            var url = text.slice(start, i);
            var descriptor = "";
            if (/,$/.test(url)) {
                url = url.replace(/,+$/, "");
            } else {
                start = i;
                while (i < n && text.charAt(i) !== ",") {
                    i++;
                }
                descriptor = text.slice(start, i).replace(/^\s+|\s+$/g, "");
            }
            var width = /^(\d+)w$/.exec(descriptor);
            if (url && width) {
                candidates.push({ url: url, width: parseInt(width[1], 10) });
            }
        }
        return candidates;
    }

    // The narrowest candidate at least `target` pixels wide, else the widest; null for none.
    function chooseCandidate(candidates, target) {
        var fitting = null;
        var widest = null;
        for (var i = 0; i < candidates.length; i++) {
            var candidate = candidates[i];
            if (candidate.width >= target && (!fitting || candidate.width < fitting.width)) {
                fitting = candidate;
            }
            if (!widest || candidate.width > widest.width) {
                widest = candidate;
            }
        }
        return fitting || widest;
    }

    function supportsWebp() {
        if (webpSupported === null) {
            try {
                var canvas = document.createElement("canvas");
                canvas.width = 1;
                canvas.height = 1;
                webpSupported = canvas.toDataURL("image/webp").indexOf("data:image/webp") === 0;
            } catch (e) {
                webpSupported = false;
            }
        }
        return webpSupported;
    }

    // The WebP srcset of the <picture> around `picture`, when the browser shows WebP; "" else.
    function webpSrcset(picture) {
        var parent = picture.parentElement;
        if (!parent || parent.tagName !== "PICTURE" || !supportsWebp()) {
            return "";
        }
        var sources = parent.getElementsByTagName("source");
        for (var i = 0; i < sources.length; i++) {
            var source = sources[i];
            var type = (source.getAttribute("type") || "").replace(/\s/g, "").toLowerCase();
            var media = source.getAttribute("media");
            if (type === "image/webp" && (!media || window.matchMedia(media).matches)) {
                return source.getAttribute("srcset") || "";
            }
        }
        return "";
    }

    // The address to show `picture` at in the viewer: the narrowest width variant that fills
    // the screen's width in device pixels (the src attribute names the widest, which a phone
    // has no use for), WebP where the page offers it; the src without variants.
    function viewerAddress(picture) {
        var target = window.innerWidth * (window.devicePixelRatio || 1);
        var sets = [webpSrcset(picture), picture.getAttribute("srcset") || ""];
        for (var i = 0; i < sets.length; i++) {
            var chosen = chooseCandidate(srcsetCandidates(sets[i]), target);
            if (chosen) {
                return new URL(chosen.url, document.baseURI).href;
            }
        }
        return picture.src;
    }

    // What the viewer writes under the picture: its caption, else its alt text.
    function captionOf(picture) {
        var item = itemOf(picture);
        var texts = [
            picture.getAttribute("data-caption"),
            item ? item.getAttribute("data-caption") : null,
            picture.getAttribute("alt"),
        ];
        for (var i = 0; i < texts.length; i++) {
            var text = (texts[i] || "").replace(/^\s+|\s+$/g, "");
            if (text) {
                return text;
            }
        }
        return "";
    }

    function setCaption(text) {
        if (!caption) {
            return; // the page has no overlay to write it in
        }
        caption.textContent = text;
        caption.hidden = text === "";
        fitPicture();
    }

    // The picture gets the height the caption leaves free (all of it when there is none), so
    // that both fit on the screen whatever the caption's length and the screen's width.
    function fitPicture() {
        var room = 0;
        if (!caption.hidden && isOpen()) {
            var margin = parseFloat(window.getComputedStyle(caption).marginTop) || 0;
            room = caption.offsetHeight + margin;
        }
        stage.style.setProperty("--lightbox-caption-room", room + "px");
    }

    function show(picture) {
        large.classList.add("loading");
        setFetchPriority(large, "high");
        large.src = viewerAddress(picture);
        large.alt = picture.alt || "";
        setCaption(captionOf(picture));
    }

    // Loads the next and the previous picture into the browser's cache, at low priority and
    // at the size the viewer will ask for, so that a slide change shows them at once.
    function preloadNeighbours() {
        try {
            var count = pictures.length;
            if (count === 0) {
                return;
            }
            var neighbours = [(index + 1) % count, (index - 1 + count) % count];
            for (var i = 0; i < neighbours.length; i++) {
                var preload = new Image();
                setFetchPriority(preload, "low");
                preload.src = viewerAddress(pictures[neighbours[i]]);
            }
        } catch (e) {
            // preloading is only a speed-up
        }
    }

    function isOpen() {
        return !!overlay && overlay.style.display === "block";
    }

    function visible(element) {
        return element.getClientRects().length > 0;
    }

    function focusableControls() {
        var shown = [];
        for (var i = 0; i < controls.length; i++) {
            if (visible(controls[i])) {
                shown.push(controls[i]);
            }
        }
        return shown;
    }

    function openLightbox(element) {
        if (!element || !overlay || !large) {
            return;
        }
        if (element.tagName !== "IMG" && element.querySelector) {
            element = element.querySelector("img") || element;
        }
        collectPictures();
        var active = document.activeElement;
        if (!isOpen()) {
            opener = active && active !== document.body && !overlay.contains(active)
                         ? active
                         : itemOf(element);
        }
        overlay.style.display = "block";
        // The handlers stay in force for the later slide changes.
        large.onload = function () {
            large.classList.remove("loading");
            preloadNeighbours();
        };
        large.onerror = function () {
            large.classList.remove("loading");
        };
        index = pictures.indexOf(element);
        if (index === -1) {
            for (var i = 0; i < pictures.length; i++) {
                if (pictures[i].src === element.src) {
                    index = i;
                    break;
                }
            }
        }
        show(element);
        var first = focusableControls()[0];
        if (first) {
            first.focus();
        }
    }

    function closeLightbox() {
        if (!overlay || !large) {
            return;
        }
        overlay.style.display = "none";
        large.src = "";
        large.classList.remove("loading");
        setCaption("");
        var back = opener;
        opener = null;
        if (back && document.documentElement.contains(back) && back.focus) {
            back.focus();
        }
    }

    // n is -1 (previous) or 1 (next); the sequence wraps around at both ends.
    function changeSlide(n) {
        if (pictures.length === 0) {
            collectPictures();
        }
        index += n;
        if (index >= pictures.length) {
            index = 0;
        } else if (index < 0) {
            index = pictures.length - 1;
        }
        var picture = pictures[index];
        if (picture && large) {
            show(picture);
        }
    }

    function isActivation(event) {
        return event.key === "Enter" || event.key === " " || event.key === "Spacebar";
    }

    // Tab and Shift+Tab go round the viewer's controls while it is open.
    function keepFocusInside(event) {
        var shown = focusableControls();
        event.preventDefault();
        if (shown.length === 0) {
            return;
        }
        var at = shown.indexOf(document.activeElement);
        var next;
        if (at === -1) {
            next = event.shiftKey ? shown.length - 1 : 0;
        } else {
            next = (at + (event.shiftKey ? -1 : 1) + shown.length) % shown.length;
        }
        shown[next].focus();
    }

    function onKeyDown(event) {
        if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) {
            return;
        }
        var target = event.target;
        if (!isOpen()) {
            if (isActivation(event) && target && target.classList &&
                target.classList.contains("lightbox-item") && !nativelyFocusable(target)) {
                event.preventDefault();
                target.click();
            }
            return;
        }
        if (event.key === "ArrowLeft") {
            changeSlide(-1);
        } else if (event.key === "ArrowRight") {
            changeSlide(1);
        } else if (event.key === "Escape" || event.key === "Esc") {
            closeLightbox();
        } else if (event.key === "Tab") {
            keepFocusInside(event);
        } else if (isActivation(event) && controls.indexOf(target) !== -1) {
            event.preventDefault();
            target.click();
        }
    }

    // The focus cannot wander behind the dialog (a screen reader's cursor, a click on the
    // page's address bar and back).
    function onFocusIn(event) {
        if (isOpen() && !overlay.contains(event.target)) {
            var first = focusableControls()[0];
            if (first) {
                first.focus();
            }
        }
    }

    function onTouchStart(event) {
        swipeStart = event.touches.length === 1
                         ? { x: event.touches[0].clientX, y: event.touches[0].clientY }
                         : null; // two fingers zoom
    }

    function onTouchEnd(event) {
        var start = swipeStart;
        swipeStart = null;
        if (!start || event.touches.length > 0 || event.changedTouches.length === 0) {
            return;
        }
        var end = event.changedTouches[0];
        var dx = end.clientX - start.x;
        var dy = end.clientY - start.y;
        if (Math.abs(dx) >= SWIPE_DISTANCE && Math.abs(dx) > Math.abs(dy)) {
            changeSlide(dx < 0 ? 1 : -1);
        }
    }

    // A click on the dark area, not on the picture, the caption or a control, closes.
    function onOverlayClick(event) {
        if (event.target === overlay || event.target === stage) {
            closeLightbox();
        }
    }

    function asButton(control, label) {
        control.setAttribute("role", "button");
        control.setAttribute("tabindex", "0");
        control.setAttribute("aria-label", label);
        controls.push(control);
    }

    // Pictures that open the viewer become buttons a keyboard can reach.
    function prepareItems() {
        var items = lightboxItems();
        for (var i = 0; i < items.length; i++) {
            var item = items[i];
            item.classList.add("lightbox-item");
            if (nativelyFocusable(item)) {
                continue;
            }
            if (!item.hasAttribute("tabindex")) {
                item.setAttribute("tabindex", "0");
            }
            if (!item.hasAttribute("role")) {
                item.setAttribute("role", "button");
            }
            var picture = pictureOf(item);
            var named = (picture && picture.getAttribute("alt")) || /\S/.test(item.textContent);
            if (!named && !item.hasAttribute("aria-label")) {
                item.setAttribute("aria-label", LABELS.item);
            }
        }
    }

    // The large picture and its caption sit in a column in the middle of the overlay; the page
    // may bring a caption element of its own, else one is made here.
    function prepareViewer() {
        overlay.setAttribute("role", "dialog");
        overlay.setAttribute("aria-modal", "true");
        overlay.setAttribute("aria-label", LABELS.dialog);

        stage = overlay.querySelector(".lightbox-stage");
        if (!stage) {
            stage = document.createElement("div");
            stage.className = "lightbox-stage";
            large.parentNode.insertBefore(stage, large);
        }
        stage.appendChild(large);
        caption = overlay.querySelector("#caption, .lightbox-caption, figcaption");
        if (!caption) {
            caption = document.createElement("div");
            caption.id = "lightbox-caption";
        }
        caption.classList.add("lightbox-caption");
        caption.setAttribute("aria-live", "polite");
        stage.appendChild(caption);
        setCaption("");

        var names = [["close", LABELS.close], ["prev", LABELS.prev], ["next", LABELS.next]];
        for (var i = 0; i < names.length; i++) {
            var control = overlay.querySelector("." + names[i][0]);
            if (control) {
                asButton(control, names[i][1]);
            }
        }

        overlay.addEventListener("click", onOverlayClick);
        overlay.addEventListener("touchstart", onTouchStart);
        overlay.addEventListener("touchend", onTouchEnd);
        overlay.addEventListener("touchcancel", function () {
            swipeStart = null;
        });
    }

    if (overlay && large) {
        prepareViewer();
        prepareItems();
        document.addEventListener("keydown", onKeyDown);
        document.addEventListener("focusin", onFocusIn);
        window.addEventListener("resize", function () {
            if (isOpen()) {
                fitPicture();
            }
        });
    }

    window.openLightbox = openLightbox;
    window.closeLightbox = closeLightbox;
    window.changeSlide = changeSlide;
})();
