'use strict';
// Readout formatting and the capped-rate interpolation of readouts and traces. One timer drives
// every animation at no more than 24 steps per second, so the compositor is not woken at the
// display's full refresh rate just to tween a few numbers.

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

// putHidden: writing `hidden` again with the same value still restyles the node, so only changes are written.
function putHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

const motion = (() => {
  const stepMs = 1000 / 24;
  const periodMs = 250;
  const readings = new Map(); // node → {shown, target, from, start, duration, draw, key}
  const moving = new Set(); // nodes whose value is being animated
  const shifts = new Map(); // trace element → {step, start}
  let timer = 0;
  let frames = 0;

  const reducedQuery = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  const now = () => performance.now();

  function paused() {
    if (window.monitorPanelCheck) return false;
    return Boolean((reducedQuery && reducedQuery.matches) || document.hidden);
  }

  function ensureTimer() {
    if (!timer && (moving.size || shifts.size)) timer = setInterval(step, stepMs);
  }

  function stopIfIdle() {
    if (timer && !moving.size && !shifts.size) {
      clearInterval(timer);
      timer = 0;
    }
  }

  function step() {
    const t = now();
    for (const node of moving) {
      const r = readings.get(node);
      if (!r) {
        moving.delete(node);
        continue;
      }
      const k = Math.min(1, (t - r.start) / r.duration);
      r.shown = k >= 1 ? r.target : r.from + (r.target - r.from) * k;
      r.draw(r.shown);
      if (k >= 1) moving.delete(node);
    }
    if (shifts.size) {
      if (window.monitorPanelCheck) frames++;
      for (const [el, s] of shifts) {
        const k = Math.min(1, (t - s.start) / periodMs);
        place(el, s.step * (1 - k));
        if (k >= 1) shifts.delete(el);
      }
    }
    stopIfIdle();
  }

  // place: shifts a trace by a share of its own width; a CSS transform moves it on the compositor
  // without a new layout or paint of the drawing.
  function place(el, dx) {
    el.style.transform = dx ? `translateX(${dx.toFixed(3)}%)` : '';
  }

  // track: draw value on node, animated from what is shown now unless there is nothing to animate from.
  function track(node, value, draw, key) {
    const r = readings.get(node);
    const finite = typeof value === 'number' && Number.isFinite(value);
    if (!finite || !r || r.key !== key || !Number.isFinite(r.shown) || paused()) {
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
  // slides from one step to the right back into place.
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
    for (const root of roots) {
      for (const el of root.querySelectorAll('[data-step]')) {
        const s = Number(el.dataset.step);
        if (!Number.isFinite(s) || s <= 0) continue;
        shifts.set(el, { step: s, start: t });
        place(el, s);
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
    for (const el of shifts.keys()) place(el, 0);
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
