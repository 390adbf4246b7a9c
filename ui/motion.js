'use strict';
// Readout formatting, the trace drawings and the capped-rate interpolation of readouts and traces.
// One timer drives every animation at no more than 24 steps per second, so the compositor is not
// woken at the display's full refresh rate just to tween a few numbers; a step writes only what
// looks different, so a step that would change nothing on screen costs no frame.

// display(card, value, comma) → [number text, unit] for the five readout cards.
function display(card, value, comma) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return ['···', ''];
  const put = (text) => (comma ? text.replace('.', ',') : text);
  if (card === 'cpu' || card === 'gpu') return [put(value.toFixed(1)), '%'];
  if (card === 'ram') return [put(value.toFixed(1)), 'ГиБ'];
  if (value >= 1000) return [put((value / 1000).toFixed(2)), 'Гбит/с'];
  if (value >= 1 || value === 0) return [put(value.toFixed(1)), 'Мбит/с'];
  if (value >= 0.001) return [String(Math.round(value * 1000)), 'кбит/с'];
  return [String(Math.round(value * 1e6)), 'бит/с'];
}

// putText: changes a node's text in place (one character-data change instead of a new text node).
function putText(node, text) {
  const t = node.firstChild;
  if (t && t.nodeType === 3 && !t.nextSibling) {
    if (t.nodeValue !== text) t.nodeValue = text;
  } else if (node.textContent !== text) node.textContent = text;
}

// textBox: the box inside `node` that its changing text goes into. A changed text is laid out on
// its own only inside a size-contained block that is neither a flex nor a grid item; the rows that
// change every second sit in such items, so the text gets a block of its own inside them.
function textBox(node) {
  const first = node.firstElementChild;
  if (first && first.classList.contains('textBox')) return first;
  const box = document.createElement('span');
  box.className = 'textBox';
  box.textContent = node.textContent;
  node.textContent = '';
  node.appendChild(box);
  return box;
}

// putHidden: writing `hidden` again with the same value still restyles the node, so only changes are written.
function putHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

// ---- Traces ----
// A trace is drawn with at most one point per device pixel of its width: the samples are gathered
// into columns of whole sample periods, each standing for its newest time and its largest value
// (so a short peak stays visible), kept in a ring that changes by one column per sample.

// traceSpan: the time the traces cover, from the kept sample times.
function traceSpan(times) {
  const span = times.length > 1 ? times[times.length - 1] - times[0] : 0;
  return Math.min(360000, Math.max(30000, span));
}

// traceColumnMs: the time one column stands for, so that `span` fits in `points` columns.
function traceColumnMs(span, points, periodMs = 250) {
  return periodMs * Math.max(1, Math.ceil(span / (periodMs * Math.max(1, points - 1))));
}

// traceRing: the columns of one series, oldest first, with room for `capacity` of them.
function traceRing(capacity) {
  const column = new Float64Array(capacity); // column number: floor(time / width)
  const time = new Float64Array(capacity); // newest sample time in the column
  const top = new Float64Array(capacity); // largest value, NaN when the column has none
  let head = 0;
  let size = 0;
  let width = 0;
  const at = (i) => (head + i) % capacity;
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  function add(t, v) {
    const c = Math.floor(t / width);
    const value = finite(v) ? v : NaN;
    if (size && column[at(size - 1)] === c) {
      const j = at(size - 1);
      time[j] = t;
      if (!Number.isNaN(value) && !(top[j] >= value)) top[j] = value;
      return;
    }
    if (size === capacity) {
      head = at(1);
      size--;
    }
    const j = at(size++);
    column[j] = c;
    time[j] = t;
    top[j] = value;
  }

  // fill: all columns again from the kept samples, `w` ms each.
  function fill(times, values, w) {
    width = w;
    head = 0;
    size = 0;
    for (let i = 0; i < times.length; i++) add(times[i], values[i]);
  }

  // trim: after the oldest samples were dropped, forget their columns and gather the first one
  // again from what is left of it.
  function trim(times, values) {
    if (!size) return;
    if (!times.length) {
      size = 0;
      return;
    }
    const first = Math.floor(times[0] / width);
    while (size && column[head] < first) {
      head = at(1);
      size--;
    }
    if (!size || column[head] !== first) return;
    let t = times[0];
    let max = NaN;
    for (let i = 0; i < times.length && Math.floor(times[i] / width) === first; i++) {
      t = times[i];
      if (finite(values[i]) && !(max >= values[i])) max = values[i];
    }
    time[head] = t;
    top[head] = max;
  }

  // columns: [time, value or null] oldest first.
  function columns() {
    const out = [];
    for (let i = 0; i < size; i++) {
      const j = at(i);
      out.push([time[j], Number.isNaN(top[j]) ? null : top[j]]);
    }
    return out;
  }

  return {
    add,
    fill,
    trim,
    columns,
    get width() {
      return width;
    },
    get size() {
      return size;
    },
  };
}

// traceGrid: the columns placed at the end of their whole period of `width` ms instead of at their
// newest sample, so the drawing keeps its place until a new column begins or a column's largest
// value changes: a sample that changes neither repaints no trace.
function traceGrid(columns, width) {
  if (!(width > 0)) return columns;
  return columns.map(([t, v]) => [(Math.floor(t / width) + 1) * width, v]);
}

// tracePath: the line of the columns (values scaled by `max`) in the 400 × 100 box, broken where a
// column has no value, and the area under it down to the bottom of the box.
function tracePath(columns, newest, span, max) {
  let line = '';
  let area = '';
  let points = [];
  let firstX = '';
  let lastX = '';
  const close = () => {
    if (!points.length) return;
    const body = points.join('L');
    line += `M${body}`;
    area += `M${firstX} 100L${body}L${lastX} 100Z`;
    points = [];
  };
  for (const [t, v] of columns) {
    if (v === null) {
      close();
      continue;
    }
    const x = (400 - ((newest - t) / span) * 400).toFixed(1);
    const y = 97 - Math.min(1, Math.max(0, v / max)) * 92;
    if (!points.length) firstX = x;
    lastX = x;
    points.push(`${x} ${y.toFixed(1)}`);
  }
  close();
  return { line, area };
}

const motion = (() => {
  const stepMs = 1000 / 24;
  const periodMs = 250;
  const readings = new Map(); // node → {shown, target, from, start, duration, draw, key}
  const moving = new Set(); // nodes whose value is being animated
  const shifts = new Map(); // trace element → {px, start, drawn}
  const widths = new Map(); // trace element → CSS width, kept current by a resize observer
  const sizes = window.ResizeObserver
    ? new ResizeObserver((entries) => {
        for (const e of entries) widths.set(e.target, e.contentRect.width);
      })
    : null;
  let timer = 0;
  let phase = 0; // when the running timer's steps were lined up
  let frames = 0;

  const reducedQuery = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  const now = () => performance.now();

  function paused() {
    if (window.monitorPanelCheck) return false;
    return Boolean((reducedQuery && reducedQuery.matches) || document.hidden);
  }

  // ensureTimer: the steps are lined up with the sample that started the animation: that sample's
  // own frame is step 0, and the last step of a 250 ms slide falls into the next sample's frame
  // instead of taking a frame of its own. Animations started in one sample share one line-up.
  function ensureTimer() {
    if (!moving.size && !shifts.size) return;
    const t = now();
    if (timer && t - phase < stepMs / 2) return;
    if (timer) clearInterval(timer);
    phase = t;
    timer = setInterval(step, stepMs);
  }

  function stopIfIdle() {
    if (timer && !moving.size && !shifts.size) {
      clearInterval(timer);
      timer = 0;
    }
  }

  // progress: how far an animation of `duration` ms that began at `start` is at `t`; a step due at
  // the very end that the timer runs a hair early finishes it rather than waking once more for it.
  const progress = (t, start, duration) => (t - start >= duration - 1 ? 1 : Math.max(0, (t - start) / duration));

  function step() {
    const t = now();
    for (const node of moving) {
      const r = readings.get(node);
      if (!r) {
        moving.delete(node);
        continue;
      }
      const k = progress(t, r.start, r.duration);
      r.shown = k >= 1 ? r.target : r.from + (r.target - r.from) * k;
      r.draw(r.shown);
      if (k >= 1) moving.delete(node);
    }
    if (shifts.size) {
      if (window.monitorPanelCheck) frames++;
      for (const [el, s] of shifts) {
        const k = progress(t, s.start, periodMs);
        place(el, s, s.px * (1 - k));
        if (k >= 1) shifts.delete(el);
      }
    }
    stopIfIdle();
  }

  // place: shifts a trace by dx CSS pixels, rounded to whole device pixels: a CSS transform moves
  // it on the compositor without a new layout or paint of the drawing, and a step that would move
  // it by less than a pixel writes nothing.
  function place(el, s, dx) {
    const ratio = window.devicePixelRatio || 1;
    const drawn = Math.round(dx * ratio) / ratio;
    if (drawn === s.drawn) return;
    s.drawn = drawn;
    el.style.transform = drawn ? `translateX(${drawn}px)` : '';
  }

  function widthOf(el) {
    if (!widths.has(el)) {
      widths.set(el, el.getBoundingClientRect().width);
      if (sizes) sizes.observe(el);
    }
    return widths.get(el);
  }

  // unseen: whether the node lies in a part of the page that is not shown: the flow map takes the
  // whole main region, and what it covers there has nothing to animate.
  function unseen(node) {
    return document.body.classList.contains('flowOpen') && typeof node.closest === 'function' &&
      Boolean(node.closest('main')) && !node.closest('#flowView');
  }

  // track: draw value on node, animated from what is shown now unless there is nothing to animate
  // from or nobody to see it.
  function track(node, value, draw, key) {
    const r = readings.get(node);
    const finite = typeof value === 'number' && Number.isFinite(value);
    if (!finite || !r || r.key !== key || !Number.isFinite(r.shown) || paused() || unseen(node)) {
      readings.set(node, { shown: value, target: value, from: value, start: 0, duration: 0, draw, key });
      moving.delete(node);
      draw(value);
      stopIfIdle();
      return;
    }
    if (r.target === value) return;
    r.from = r.shown;
    r.target = value;
    r.start = now();
    r.duration = key === 'gpu' ? 460 : 250;
    r.draw = draw;
    moving.add(node);
    ensureTimer();
  }

  function rate(amount, unit, value, card, comma) {
    track(amount, value, (v) => {
      const [text, u] = display(card, v, comma);
      putText(amount, text);
      if (unit) putText(unit, u);
    }, card);
  }

  function text(node, value, format, key) {
    track(node, value, (v) => {
      putText(node, format(v));
    }, key);
  }

  // scroll: every visible trace marked with a step (percent of its width that one period takes)
  // slides from one step to the right back into place; a slide of less than a device pixel is
  // nothing to see and is left out.
  function scroll() {
    if (paused()) return;
    const roots = [];
    const mode = document.body.dataset.mode;
    if (mode === 'instruments') {
      const cluster = document.getElementById('cluster');
      const board = document.getElementById('board');
      if (cluster && !cluster.hidden) roots.push(cluster);
      if (board && !board.hidden) roots.push(board);
    } else {
      const main = document.querySelector('main');
      if (main) roots.push(main);
    }
    const drive = document.getElementById('driveDialog');
    if (drive && drive.open) roots.push(drive);
    const t = now();
    const ratio = window.devicePixelRatio || 1;
    for (const root of roots) {
      for (const el of root.querySelectorAll('[data-step]')) {
        const share = Number(el.dataset.step);
        if (!Number.isFinite(share) || share <= 0) continue;
        const px = (share / 100) * widthOf(el);
        if (Math.round(px * ratio) < 1) continue;
        const s = shifts.get(el) || { drawn: 0 };
        s.px = px;
        s.start = t;
        shifts.set(el, s);
        place(el, s, px);
      }
    }
    ensureTimer();
  }

  function reset() {
    for (const node of moving) {
      const r = readings.get(node);
      if (r) r.draw(r.target);
    }
    moving.clear();
    for (const [el, s] of shifts) place(el, s, 0);
    shifts.clear();
    readings.clear();
    stopIfIdle();
  }

  document.addEventListener('visibilitychange', reset);
  if (reducedQuery && reducedQuery.addEventListener) reducedQuery.addEventListener('change', reset);

  return {
    track,
    rate,
    text,
    reset,
    scroll,
    paused,
    get frames() {
      return frames;
    },
  };
})();
