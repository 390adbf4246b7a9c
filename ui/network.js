'use strict';
// Stable row placement of the flow map's columns and lists, and the network diagram of the home
// network (devices, router hub, path groups, destinations, channels, figures and the event log).

// peerIdentity: what a row is known by across polls.
function peerIdentity(item) {
  return String(item.id ?? item.name ?? item.Name ?? '');
}

// createPeerLane: remembers which slot each identity occupies, so rows keep their places while
// ranks change. One full view and at most one filtered view (a new filter name starts afresh).
function createPeerLane() {
  const fresh = (name) => ({ name, slots: new Map(), initial: 0 });
  let full = fresh('');
  let filtered = null;

  // place: the items (in rank order) with their slots; known items keep theirs, new ones take the
  // free slots from the top, vanished ones free theirs.
  function place(items, filter) {
    let view = full;
    if (filter) {
      if (!filtered || filtered.name !== filter) filtered = fresh(filter);
      view = filtered;
    }
    if (!view.initial && items.length) view.initial = items.length;
    const ids = items.map(peerIdentity);
    const present = new Set(ids);
    for (const id of [...view.slots.keys()]) if (!present.has(id)) view.slots.delete(id);
    const taken = new Set(view.slots.values());
    let next = 0;
    const out = [];
    items.forEach((item, i) => {
      let slot = view.slots.get(ids[i]);
      if (slot === undefined) {
        while (taken.has(next)) next++;
        slot = next;
        taken.add(slot);
        view.slots.set(ids[i], slot);
      }
      out.push({ item, slot });
    });
    return { placed: out, initial: view.initial };
  }

  return {
    place,
    reset() {
      full = fresh('');
      filtered = null;
    },
    get initial() {
      return full.initial;
    },
  };
}

// laneRow: the grid row of a slot on its page. The first min(capacity, initial) slots spread over
// the whole height so the first sample fills the column; the others take the rows left, in order.
function laneRow(slot, capacity, initial) {
  const page = Math.floor(slot / capacity);
  const i = slot - page * capacity;
  const count = Math.min(capacity, Math.max(0, initial));
  if (page > 0 || count === 0) return { page, row: i };
  const spread = (k) => Math.floor(((k + 0.5) * capacity) / count);
  if (i < count) return { page, row: spread(i) };
  const used = new Set();
  for (let k = 0; k < count; k++) used.add(spread(k));
  let free = -1;
  for (let row = 0; row < capacity; row++) {
    if (used.has(row)) continue;
    free++;
    if (free === i - count) return { page, row };
  }
  return { page, row: i };
}

// peerRows: the placed items with their page and row for a column of the given capacity.
function peerRows(lane, items, capacity, filter) {
  const { placed, initial } = lane.place(items, filter);
  const pages = Math.max(1, ...placed.map((p) => Math.floor(p.slot / capacity) + 1));
  return { rows: placed.map((p) => ({ ...p, ...laneRow(p.slot, capacity, initial) })), pages, initial };
}

// laneLimits: how many rows a globe column holds (normal) and in the dense layout.
function laneLimits(width, height, font) {
  const clamp = (x, a, b) => Math.min(b, Math.max(a, x));
  const rowHeight = (width <= 780 ? 3.7 : 3.18) * font;
  const normal = clamp(Math.floor((height - 2.55 * font) / rowHeight), 2, 24);
  const dense = width < 900 ? normal : clamp(Math.floor((height / font - 2.55) / 1.52), 2, 40);
  return { normal, dense };
}

// laneCapacity: the dense layout is used when the first list did not fit and dense holds more.
function laneCapacity(limits, initial) {
  const dense = initial > limits.normal && limits.dense > limits.normal;
  return { capacity: dense ? limits.dense : limits.normal, dense };
}

const flowNetwork = (() => ({
  reset() {},
  receive() {},
  stop() {},
  draw() {},
  figures(el) {
    el.replaceChildren();
  },
}))();
