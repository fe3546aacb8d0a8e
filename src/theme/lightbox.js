// Image viewer of the generated pages.
//
// A plain page script, not a module: the pages' onclick attributes call openLightbox,
// closeLightbox and changeSlide by name, so they must be global. The page loads this script
// last in its body, after the overlay markup (#myLightbox holding the large image #img01).

var lightboxIndex = 0;
var lightboxImages = [];
var lightboxOverlay = document.getElementById("myLightbox");
var lightboxImage = document.getElementById("img01");

// Every clickable picture of the page, in document order.
function initGallery() {
    lightboxImages = Array.from(document.querySelectorAll(".gallery-item img, .lightbox-trigger img"));
}

// Browsers without fetch priority ignore the hint; some may refuse the value outright.
function setFetchPriority(image, priority) {
    try {
        image.fetchPriority = priority;
    } catch (e) {
        // not supported: the image simply loads with the default priority
    }
}

// Shows `image` in the large image. The src property is the resolved address of the src
// attribute, i.e. the largest variant, not the srcset candidate the page happens to show.
function showInLightbox(image) {
    lightboxImage.classList.add("loading");
    setFetchPriority(lightboxImage, "high");
    lightboxImage.src = image.src;
    lightboxImage.alt = image.alt || "";
}

function openLightbox(element) {
    if (!element || !lightboxOverlay || !lightboxImage) {
        return;
    }
    initGallery();
    lightboxOverlay.style.display = "block";
    // The handlers stay in force for the later slide changes.
    lightboxImage.onload = function () {
        lightboxImage.classList.remove("loading");
        preloadNeighbors();
    };
    lightboxImage.onerror = function () {
        lightboxImage.classList.remove("loading");
    };
    showInLightbox(element);

    lightboxIndex = lightboxImages.indexOf(element);
    if (lightboxIndex === -1) {
        lightboxIndex = lightboxImages.findIndex(function (image) {
            return image.src === element.src;
        });
    }
}

function closeLightbox() {
    if (!lightboxOverlay || !lightboxImage) {
        return;
    }
    lightboxOverlay.style.display = "none";
    lightboxImage.src = "";
    lightboxImage.classList.remove("loading");
}

// n is -1 (previous) or 1 (next); the list wraps around at both ends.
function changeSlide(n) {
    if (lightboxImages.length === 0) {
        initGallery();
    }
    lightboxIndex += n;
    if (lightboxIndex >= lightboxImages.length) {
        lightboxIndex = 0;
    } else if (lightboxIndex < 0) {
        lightboxIndex = lightboxImages.length - 1;
    }
    var image = lightboxImages[lightboxIndex];
    if (image && lightboxImage) {
        showInLightbox(image);
    }
}

// Loads the next and the previous picture into the browser's cache, at low priority, so that
// a slide change shows them at once.
function preloadNeighbors() {
    try {
        var count = lightboxImages.length;
        if (count === 0) {
            return;
        }
        var next = (lightboxIndex + 1) % count;
        var previous = (lightboxIndex - 1 + count) % count;
        [next, previous].forEach(function (index) {
            var preload = new Image();
            setFetchPriority(preload, "low");
            preload.src = lightboxImages[index].src;
        });
    } catch (e) {
        // preloading is only a speed-up
    }
}

document.addEventListener("keydown", function (event) {
    if (!lightboxOverlay || lightboxOverlay.style.display !== "block") {
        return;
    }
    if (event.key === "ArrowLeft") {
        changeSlide(-1);
    } else if (event.key === "ArrowRight") {
        changeSlide(1);
    } else if (event.key === "Escape") {
        closeLightbox();
    }
});
