// Reordering by dragging a grip, with pointer events (mouse, pen and touch alike), and by the
// keyboard: a focused grip moves its item with the arrow keys.
//
// sortable(container, { items, handle, onMove(from, to), axis }) — `items()` returns the item
// elements in order; `handle` is a selector for the grip inside an item. `axis` "y" compares
// vertical positions (lists), "xy" takes the nearest item centre (wrapping grids).
export function sortable(container, { items, handle, onMove, axis = "y" }) {
  let drag = null;

  function indexOf(element) {
    return items().indexOf(element);
  }

  function targetIndex(x, y, from) {
    const list = items();
    if (axis === "y") {
      let index = 0;
      list.forEach((item, i) => {
        const box = item.getBoundingClientRect();
        if (y > box.top + box.height / 2) {
          index = i + 1;
        }
      });
      return index > from ? index - 1 : index;
    }
    let best = from;
    let bestDistance = Infinity;
    list.forEach((item, i) => {
      const box = item.getBoundingClientRect();
      const dx = x - (box.left + box.width / 2);
      const dy = y - (box.top + box.height / 2);
      const distance = dx * dx + dy * dy;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    });
    return best;
  }

  function mark(to) {
    const list = items();
    list.forEach((item, i) => item.classList.toggle("is-drop-target", drag && drag.moved && i === to && i !== drag.from));
  }

  function finish(event, commit) {
    if (!drag) {
      return;
    }
    const { from, moved, item } = drag;
    const to = moved ? targetIndex(event.clientX, event.clientY, from) : from;
    item.classList.remove("is-dragging");
    drag = null;
    mark(-1);
    if (commit && moved && to !== from) {
      onMove(from, to);
    }
  }

  container.addEventListener("pointerdown", (event) => {
    const grip = event.target.closest?.(handle);
    if (!grip || event.button !== 0) {
      return;
    }
    const item = items().find((candidate) => candidate.contains(grip));
    if (!item) {
      return;
    }
    event.preventDefault();
    grip.setPointerCapture?.(event.pointerId);
    drag = { item, from: indexOf(item), x: event.clientX, y: event.clientY, moved: false };
  });
  container.addEventListener("pointermove", (event) => {
    if (!drag) {
      return;
    }
    if (!drag.moved && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) > 4) {
      drag.moved = true;
      drag.item.classList.add("is-dragging");
    }
    if (drag.moved) {
      mark(targetIndex(event.clientX, event.clientY, drag.from));
    }
  });
  container.addEventListener("pointerup", (event) => finish(event, true));
  container.addEventListener("pointercancel", (event) => finish(event, false));
  // A drag that began on the grip never turns into a click on the item.
  container.addEventListener(
    "click",
    (event) => {
      if (event.target.closest?.(handle)) {
        event.stopPropagation();
      }
    },
    true,
  );

  container.addEventListener("keydown", (event) => {
    const grip = event.target.closest?.(handle);
    if (!grip) {
      return;
    }
    const item = items().find((candidate) => candidate.contains(grip));
    const from = indexOf(item);
    const back = axis === "y" ? ["ArrowUp"] : ["ArrowUp", "ArrowLeft"];
    const forward = axis === "y" ? ["ArrowDown"] : ["ArrowDown", "ArrowRight"];
    let to = from;
    if (back.includes(event.key)) {
      to = from - 1;
    } else if (forward.includes(event.key)) {
      to = from + 1;
    } else {
      return;
    }
    event.preventDefault();
    if (to >= 0 && to < items().length) {
      onMove(from, to, { keyboard: true });
    }
  });
}

// Moves the entry at `from` to `to` in a copy of the list.
export function moved(list, from, to) {
  const copy = [...list];
  const [entry] = copy.splice(from, 1);
  copy.splice(to, 0, entry);
  return copy;
}
