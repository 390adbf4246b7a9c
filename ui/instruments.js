'use strict';
// Instruments mode: a flat panel of readings without 3D scenes, as the cockpit cluster
// (cluster.js) or as the classic board of five tiles drawn here.

const panelTileColors = { cpu: '#ff963e', gpu: '#b1f54f', ram: '#bcabff', disk: '#5bc8ff', net: '#51ebce' };

// Outline icons, one path each, in a 24 × 24 box.
const panelIcons = {
  cpu: 'M7 7h10v10H7zM10 10h4v4h-4zM9 3v4M12 3v4M15 3v4M9 17v4M12 17v4M15 17v4M3 9h4M3 12h4M3 15h4M17 9h4M17 12h4M17 15h4',
  gpu: 'M2 6h18v11H2zM20 9h2M5 17v3M9 17v3M13 17v3M8.5 11.5a3 3 0 1 0 6 0a3 3 0 1 0 -6 0M16.5 9v5',
  ram: 'M2.5 7h19v9h-19zM6 10h2.5v3H6zM10.75 10h2.5v3h-2.5zM15.5 10H18v3h-2.5zM5 16v3M9 16v3M13 16v3M17 16v3',
  disk: 'M4 4h16v16H4zM4 14h16M7 17h4M16.5 17h.5M12 7.5a2.5 2.5 0 1 0 0.01 0',
  net: 'M3 4h18v12H3zM8 20h8M12 16v4M9 7v6M6.5 10.5 9 13l2.5-2.5M15 13V7M12.5 9.5 15 7l2.5 2.5',
};

const panelNumber = (x) => typeof x === 'number' && Number.isFinite(x);
const panelComma = (x, digits) => x.toFixed(digits).replace('.', ',');

// processorLabel: the processor name without trademark marks and without the core-count phrase.
function processorLabel(name) {
  return String(name || '')
    .replace(/\((R|TM)\)/gi, '')
    .replace(/\s+\d+-Core Processor/gi, '')
    .replace(/\s+/g, ' ')
    .trim();
}

// uptimeText: "2 д 3 ч 15 мин"; days only when there is at least one.
function uptimeText(seconds) {
  if (!panelNumber(seconds) || seconds <= 0) return '';
  const s = Math.floor(seconds);
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return `${days ? `${days} д ` : ''}${hours} ч ${minutes} мин`;
}

// panelTip: the line under the board.
function panelTip(d) {
  if (!d) return 'Показания в реальном времени';
  if (panelNumber(d.FPS)) return `${Math.round(d.FPS)} FPS`;
  if (!d.GPU) return 'GPU недоступен';
  if (!panelNumber(d.Temp)) return 'Температура CPU недоступна';
  return 'Показания в реальном времени';
}

// seriesStats: peak, mean and minimum of the finite values, each null without any.
function seriesStats(values) {
  let peak = null;
  let min = null;
  let sum = 0;
  let n = 0;
  for (const v of values) {
    if (!panelNumber(v)) continue;
    if (peak === null || v > peak) peak = v;
    if (min === null || v < min) min = v;
    sum += v;
    n++;
  }
  return { peak, min, mean: n ? sum / n : null };
}

// sparkColumns: the samples of the last `span` ms gathered into about `count` columns of fixed
// times (so a column does not jump as samples arrive), each its newest time and largest value.
function sparkColumns(times, values, span, count) {
  const out = [];
  if (!times.length) return out;
  const newest = times[times.length - 1];
  const width = Math.max(1, span / count);
  let column = null;
  for (let i = 0; i < times.length; i++) {
    const t = times[i];
    if (newest - t > span) continue;
    const c = Math.floor(t / width);
    const v = panelNumber(values[i]) ? values[i] : null;
    if (column && column.c === c) {
      column.t = t;
      if (v !== null && (column.v === null || v > column.v)) column.v = v;
    } else {
      column = { c, t, v };
      out.push(column);
    }
  }
  return out.map((c) => [c.t, c.v]);
}

// capacityText: the texts of a capacity row: percent, "used из total", "Свободно free".
function capacityText(used, total) {
  if (!panelNumber(used) || !panelNumber(total) || total <= 0) return null;
  const share = Math.min(100, Math.max(0, (100 * used) / total));
  return { share, percent: `${Math.round(share)}%`, amount: `${driveSize(used, 1)} из ${driveSize(total, 1)}`,
    free: `Свободно ${driveSize(Math.max(0, total - used), 1)}`, critical: share >= 95 };
}

// panelSvg: an SVG element with attributes.
function panelSvg(tag, attrs) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
  return node;
}

function panelEl(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function panelAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function panelClass(node, name, on) {
  if (node.classList.contains(name) !== on) node.classList.toggle(name, on);
}

// panelSeries: the shell's kept sample times and one series, limited to the last `ms` if given.
function panelSeries(key, ms) {
  const s = typeof room !== 'undefined' ? room.state : null;
  if (!s) return { times: [], values: [] };
  const times = s.sampleTimes;
  const values = s.series[key] || [];
  if (!ms || !times.length) return { times, values };
  const newest = times[times.length - 1];
  let from = 0;
  while (from < times.length && newest - times[from] > ms) from++;
  return { times: times.slice(from), values: values.slice(from) };
}

// slideFrame: a box whose drawing slides on the compositor: frame › clip › slide. The frame
// paints the rounded background; the clip cuts square and the slide rounds its own drawing, since
// a rounded cut around a moving layer makes the compositor draw that layer through a mask, offscreen,
// every step.
function slideFrame(frameClass, slideClass) {
  const frame = panelEl('span', frameClass);
  const clip = panelEl('span', 'slideClip');
  const slide = panelEl('span', slideClass);
  clip.append(slide);
  frame.append(clip);
  return { frame, slide };
}

// sparkline: a small trace; the drawing slides between samples on the shared motion timer.
function sparkline(className) {
  const { frame, slide } = slideFrame(`spark ${className || ''}`.trim(), 'sparkSlide');
  const svg = panelSvg('svg', { viewBox: '0 0 400 100', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
  const area = panelSvg('path', { class: 'area', d: '' });
  const line = panelSvg('path', { class: 'line', d: '' });
  svg.append(area, line);
  slide.append(svg);
  return {
    root: frame,
    // draw: the series over `span` ms scaled by `max`.
    draw(times, values, span, max) {
      const columns = sparkColumns(times, values, span, 120);
      const newest = times.length ? times[times.length - 1] : 0;
      const paths = tracePath(columns, newest, span, max);
      panelAttr(line, 'd', paths.line);
      panelAttr(area, 'd', paths.area);
      const step = ((250 / span) * 100).toFixed(3);
      if (slide.dataset.step !== step) slide.dataset.step = step;
    },
  };
}

// pager: shows `per` items at a time of a list and turns the page every 10 s while the list is
// shown, unless the pointer or the keyboard focus is inside it.
function pager(area, per, onTurn) {
  let page = 0;
  let pages = 1;
  let timer = 0;
  let pointer = false;
  area.addEventListener('pointerenter', () => {
    pointer = true;
  });
  area.addEventListener('pointerleave', () => {
    pointer = false;
  });
  const held = () => pointer || area.contains(document.activeElement);
  const shown = () => area.isConnected && area.getClientRects().length > 0;
  function turn() {
    timer = 0;
    if (pages < 2 || !shown()) return;
    timer = setTimeout(turn, 10000);
    if (!held()) {
      page = (page + 1) % pages;
      onTurn();
    }
  }
  return {
    // count: the list now has n items; returns the items' range on the current page.
    count(n) {
      pages = Math.max(1, Math.ceil(n / per));
      if (page >= pages) page = 0;
      if (pages < 2) {
        clearTimeout(timer);
        timer = 0;
      } else if (!timer) timer = setTimeout(turn, 10000);
      return [page * per, Math.min(n, page * per + per)];
    },
    get page() {
      return page;
    },
    get pages() {
      return pages;
    },
  };
}

// needleLayer: a dial's needle in a layer of its own above the scale, just large enough for the
// needle: it turns about the dial's centre by a CSS rotation, which the compositor draws without
// painting the dial again and redraws only the little the needle sweeps. `frame` is the dial's
// square view box [min, size]; the needle points up from `centre` to `tip`, `width` wide, with a
// hub of radius `hub`.
function needleLayer(frame, needle, className) {
  const [min, size] = frame;
  const { centre, tip, width, hub, path } = needle;
  const left = centre - width / 2;
  const height = centre + hub - tip;
  const share = (x) => `${((100 * x) / size).toFixed(3)}%`;
  const layer = panelEl('div', `needleLayer ${className}`);
  layer.style.left = share(left - min);
  layer.style.top = share(tip - min);
  layer.style.width = share(width);
  layer.style.height = share(height);
  layer.style.transformOrigin = `50% ${((100 * (centre - tip)) / height).toFixed(3)}%`;
  const svg = panelSvg('svg', { viewBox: `${left} ${tip} ${width} ${height}`, 'aria-hidden': 'true' });
  svg.append(panelSvg('path', { d: path }), panelSvg('circle', { cx: String(centre), cy: String(centre), r: String(hub - width / 6) }));
  layer.append(svg);
  return layer;
}

// arcShown: how much of the arc piece that starts at `from` percent and is `size` long a load of v
// (0 … 100) lights, in percent of the scale.
function arcShown(v, from, size) {
  return Math.min(size, Math.max(0, v - from));
}

// loadArc: the load arc of a dial, made of pieces of 5 % of the scale, each a path of its own: a
// change of the load repaints only the pieces between the old and the new value, not the whole
// ring. Each piece reaches a little into the next, so that where two meet their edges do not
// show; together they cover exactly 0 … v. `ring` = {cx, cy, r, start: the screen angle of 0 %
// clockwise from three o'clock, deg: degrees per percent}.
function loadArc(parent, ring, className) {
  const { cx, cy, r, start, deg } = ring;
  const step = 5;
  const overlap = 0.4;
  const at = (p) => {
    const a = ((start + deg * p) * Math.PI) / 180;
    return `${(cx + r * Math.cos(a)).toFixed(2)} ${(cy + r * Math.sin(a)).toFixed(2)}`;
  };
  const pieces = [];
  for (let from = 0; from < 100; from += step) {
    const size = Math.min(step + overlap, 100 - from);
    const node = panelSvg('path', { class: className, d: `M${at(from)}A${r} ${r} 0 0 1 ${at(from + size)}`, pathLength: String(size),
      'stroke-dasharray': `0 ${size + 1}` });
    // A piece without any light is not drawn at all: with round ends even an empty dash shows a dot.
    if (from > 0) node.setAttribute('visibility', 'hidden');
    parent.append(node);
    pieces.push({ node, from, size, shown: 0 });
  }
  return {
    set(v) {
      for (const p of pieces) {
        const shown = Number(arcShown(v, p.from, p.size).toFixed(2));
        if (shown === p.shown) continue;
        p.shown = shown;
        p.node.setAttribute('stroke-dasharray', `${shown} ${p.size + 1}`);
        if (p.from > 0) panelAttr(p.node, 'visibility', shown > 0 ? 'visible' : 'hidden');
      }
    },
  };
}

// dialValue: a load as the dial shows it, in tenths of a percent, so that a change too small to
// move the needle by a pixel schedules no step at all; the tenth is taken towards the load where
// rounding it would change the whole percent the reading shows.
function dialValue(v) {
  if (!panelNumber(v)) return null;
  const load = Math.min(100, Math.max(0, v));
  const tenths = Math.round(load * 10);
  return (Math.round(tenths / 10) > Math.round(load) ? tenths - 1 : tenths) / 10;
}

// dialSetter: shows load v (0 … 100) on a dial: the arc follows each sample at once, while the
// needle (turned from `from` degrees by `deg` per percent) and the rounded reading ease on the
// shared motion timer; without a value "···" and no needle.
function dialSetter(parts, scale) {
  const { arc, pointer, value, unit } = parts;
  const { from, deg } = scale;
  const draw = (v) => {
    const ok = panelNumber(v);
    const turn = `rotate(${(from + deg * (ok ? v : 0)).toFixed(1)}deg)`;
    if (pointer.style.transform !== turn) pointer.style.transform = turn;
    panelClass(pointer, 'none', !ok);
    putText(value, ok ? String(Math.round(v)) : '···');
    putText(unit, ok ? '%' : '');
  };
  return (v, key) => {
    const shown = dialValue(v);
    arc.set(shown === null ? 0 : shown);
    motion.track(value, shown, draw, key);
  };
}

// labelRows: three label and value rows; `set` shows the first three of a list of [label, text].
function labelRows(listClass, rowClass) {
  const root = panelEl('dl', listClass);
  const rows = [];
  for (let i = 0; i < 3; i++) {
    const row = panelEl('div', rowClass);
    const dt = panelEl('dt');
    const dd = panelEl('dd');
    row.append(dt, dd);
    root.append(row);
    rows.push({ row, dt, dd });
  }
  return {
    root,
    set(lines) {
      rows.forEach((r, i) => {
        const line = lines[i];
        putHidden(r.row, !line);
        if (!line) return;
        putText(r.dt, line[0]);
        putText(textBox(r.dd), line[1]);
      });
    },
  };
}

// volumePage: the watched volumes on the pager's current page of a list `state` ({list, empty,
// pager, key, rows}); the rows are made again only when the page shows other drives.
function volumePage(state, d, waiting, makeRow) {
  const volumes = d ? drivePanel.selected(d.Disks) : [];
  const [from, to] = state.pager.count(volumes.length);
  putHidden(state.empty, volumes.length > 0);
  putText(state.empty, d ? 'Нет локальных дисков' : waiting);
  const shown = volumes.slice(from, to);
  const key = shown.map((v) => v.Drive).join(',');
  if (key !== state.key) {
    state.key = key;
    state.list.textContent = '';
    state.rows = shown.map((v) => {
      const row = makeRow(v);
      state.list.append(row.root);
      return row;
    });
  }
  return shown;
}

const instruments = (() => {
  const $ = (id) => document.getElementById(id);
  let last = null;
  let classic = Boolean(window.startClassic);
  const tiles = {};
  let built = false;

  // ---- Classic board parts ----

  function tile(key, title, code) {
    const root = panelEl('section', `tile tile-${key}`);
    root.id = `meter-${key}`;
    root.style.setProperty('--tint', panelTileColors[key]);
    const head = panelEl('div', 'tileHead');
    const icon = panelSvg('svg', { class: 'tileIcon', viewBox: '0 0 24 24', 'aria-hidden': 'true' });
    icon.append(panelSvg('path', { d: panelIcons[key] }));
    const codeNode = panelEl('span', 'tileCode', code);
    head.append(icon, panelEl('h3', 'tileTitle', title), codeNode);
    const body = panelEl('div', 'tileBody');
    root.append(head, body);
    return { root, body, code: codeNode };
  }

  // classicDial: a 270° scale with 61 ticks, a load arc of value × 3 of 400 units and a needle.
  function classicDial() {
    const root = panelEl('div', 'dial');
    const svg = panelSvg('svg', { class: 'dialFace', viewBox: '-12 -12 224 224', 'aria-hidden': 'true' });
    const ticks = panelSvg('g', { class: 'ticks' });
    for (let i = 0; i <= 60; i++) {
      const a = ((-135 + 4.5 * i - 90) * Math.PI) / 180;
      const long = i % 3 === 0;
      const r1 = long ? 80 : 84;
      const r2 = 92;
      ticks.append(panelSvg('line', { class: long ? 'long' : '', x1: (100 + r1 * Math.cos(a)).toFixed(2), y1: (100 + r1 * Math.sin(a)).toFixed(2),
        x2: (100 + r2 * Math.cos(a)).toFixed(2), y2: (100 + r2 * Math.sin(a)).toFixed(2) }));
      if (i % 15 === 0) {
        const label = panelSvg('text', { x: (100 + 104 * Math.cos(a)).toFixed(2), y: (100 + 104 * Math.sin(a) + 3.5).toFixed(2) });
        label.textContent = String((i / 15) * 25);
        ticks.append(label);
      }
    }
    const ring = { cx: '100', cy: '100', r: '68', pathLength: '400', transform: 'rotate(135 100 100)' };
    const track = panelSvg('circle', { ...ring, class: 'track', 'stroke-dasharray': '300 400' });
    const needle = needleLayer([-12, 224], { centre: 100, tip: 40, width: 14, hub: 7, path: 'M97.5 100 L100 40 L102.5 100 Z' }, 'needle');
    svg.append(ticks, track);
    const arc = loadArc(svg, { cx: 100, cy: 100, r: 68, start: 135, deg: 2.7 }, 'arc');
    const readout = panelEl('div', 'dialReadout');
    const value = panelEl('span', 'value', '···');
    const unit = panelEl('span', 'unit', '');
    readout.append(value, unit);
    const foot = panelEl('div', 'dialFoot', '');
    root.append(svg, needle, readout, foot);
    return {
      root,
      foot,
      set: dialSetter({ arc, pointer: needle, value, unit }, { from: -135, deg: 2.7 }),
    };
  }

  // capacityRow: label, percent, a bar of 20 blocks, "used из total" and the free space.
  function capacityRow(label) {
    const root = panelEl('div', 'capRow');
    const head = panelEl('div', 'capHead');
    const name = panelEl('span', 'capLabel', label);
    const pct = panelEl('span', 'capPct', '···');
    head.append(name, pct);
    const bar = panelEl('div', 'capBar');
    const blocks = [];
    for (let i = 0; i < 20; i++) {
      const b = panelEl('i');
      bar.append(b);
      blocks.push(b);
    }
    const foot = panelEl('div', 'capFoot');
    const amount = panelEl('span', 'capAmount', 'Нет показаний');
    const free = panelEl('span', 'capFree', '');
    foot.append(amount, free);
    root.append(head, bar, foot);
    let lit = -1;
    return {
      root,
      name,
      set(used, total) {
        const t = capacityText(used, total);
        putText(pct, t ? t.percent : '···');
        putText(amount, t ? t.amount : 'Нет показаний');
        putText(free, t ? t.free : '');
        panelClass(root, 'critical', Boolean(t && t.critical));
        const n = t ? Math.round(t.share / 5) : 0;
        if (n !== lit) {
          lit = n;
          blocks.forEach((b, i) => panelClass(b, 'on', i < n));
        }
      },
    };
  }

  function buildBoard() {
    const board = $('board');
    if (!board || built) return;
    built = true;
    const status = panelEl('div', 'boardStatus');
    status.id = 'panelTime';
    status.textContent = 'Ждём свежий замер';
    const grid = panelEl('div', 'tiles');
    const tip = panelEl('div', 'boardTip', 'Показания в реальном времени');
    tip.id = 'panelTip';

    for (const [key, title, code] of [['cpu', 'Процессор', 'CPU'], ['gpu', 'Видеокарта', 'GPU']]) {
      const t = tile(key, title, code);
      t.dial = classicDial();
      t.side = labelRows('sideLines', 'sideLine');
      t.spark = sparkline();
      t.caption = panelEl('div', 'dialCaption', '');
      const aside = panelEl('div', 'dialSide');
      aside.append(t.side.root, t.spark.root);
      const main = panelEl('div', 'dialMain');
      const dialBox = panelEl('div', 'dialBox');
      dialBox.append(t.dial.root);
      main.append(dialBox, aside);
      t.body.append(t.caption, main);
      tiles[key] = t;
      grid.append(t.root);
    }
    const ram = tile('ram', 'Память', 'RAM');
    ram.system = capacityRow('Оперативная');
    ram.video = capacityRow('Видеопамять');
    ram.spark = sparkline();
    ram.body.append(ram.system.root, ram.video.root, ram.spark.root);
    tiles.ram = ram;

    const disk = tile('disk', 'Диски', 'DISK');
    disk.list = panelEl('div', 'driveTiles');
    disk.empty = panelEl('div', 'tileEmpty', 'Нет замера');
    disk.body.append(disk.list, disk.empty);
    disk.pager = pager(disk.list, 2, () => paintDisks(last));
    disk.rows = [];
    disk.key = '';
    tiles.disk = disk;

    const net = tile('net', 'Сеть', 'RX / TX');
    net.flows = {};
    for (const [key, label, code, arrow] of [['rx', 'Приём', 'RX', 'M12 5v14M6 13l6 6 6-6'], ['tx', 'Передача', 'TX', 'M12 19V5M6 11l6-6 6 6']]) {
      const row = panelEl('div', `netRow ${key}`);
      const head = panelEl('div', 'netHead');
      const icon = panelSvg('svg', { class: 'netArrow', viewBox: '0 0 24 24', 'aria-hidden': 'true' });
      icon.append(panelSvg('path', { d: arrow }));
      const { root: reading, value, unit } = numberBox('netReading');
      head.append(icon, panelEl('span', 'netLabel', label), panelEl('span', 'netCode', code), reading);
      const spark = sparkline();
      row.append(head, spark.root);
      net.body.append(row);
      net.flows[key] = { value, unit, spark };
    }
    tiles.net = net;
    grid.append(ram.root, disk.root, net.root);
    board.append(status, grid, tip);
  }

  // ---- Classic board painting ----

  function dialLines(key, d, stats) {
    const lines = [];
    if (key === 'cpu') {
      if (panelNumber(d.MHz)) lines.push(['Частота', `${panelComma(d.MHz / 1000, 2)} ГГц`]);
      if (panelNumber(d.Watts)) lines.push(['Мощность', `${Math.round(d.Watts)} Вт`]);
      if (panelNumber(d.RPM)) lines.push(['Вентилятор', `${Math.round(d.RPM)} об/мин`]);
      if (d.Threads > 0) lines.push(['Потоки', String(d.Threads)]);
      if (stats.mean !== null) lines.push(['В среднем', `${Math.round(stats.mean)}%`]);
      return lines.slice(0, 3);
    }
    const g = d.GPU || {};
    if (panelNumber(g.MHz)) lines.push(['Частота', `${panelComma(g.MHz / 1000, 2)} ГГц`]);
    if (panelNumber(g.Watts)) lines.push(['Мощность', `${Math.round(g.Watts)} Вт`]);
    if (panelNumber(g.Fan)) lines.push(['Вентилятор', `${Math.round(g.Fan)}%`]);
    if (!lines.length) {
      if (stats.mean !== null) lines.push(['В среднем', `${Math.round(stats.mean)}%`]);
      if (stats.min !== null) lines.push(['Минимум', `${Math.round(stats.min)}%`]);
    }
    return lines;
  }

  function paintDial(key, d) {
    const t = tiles[key];
    const g = d && d.GPU;
    const value = !d ? null : key === 'cpu' ? d.CPU : g && g.Load;
    t.dial.set(panelNumber(value) ? value : null, key);
    const { times, values } = panelSeries(key);
    const stats = seriesStats(values);
    const temp = !d ? null : key === 'cpu' ? d.Temp : g && g.Temp;
    if (panelNumber(temp)) putText(t.dial.foot, `${Math.round(temp)} °C`);
    else putText(t.dial.foot, stats.peak === null ? 'Пик ···' : `Пик ${Math.round(stats.peak)}%`);
    panelClass(t.dial.foot, 'hot', panelNumber(temp) && temp >= 90);
    t.side.set(d ? dialLines(key, d, stats) : []);
    t.spark.draw(times, values, traceSpan(times), 100);
    const caption = !d ? '' : key === 'cpu' ? processorLabel(d.Processor) : (g && g.Name) || '';
    putText(t.caption, caption);
  }

  function paintMemory(d) {
    const ram = tiles.ram;
    ram.system.set(d && d.Used, d && d.Total);
    const g = d && d.GPU;
    const video = Boolean(g && panelNumber(g.Memory));
    putHidden(ram.video.root, !video);
    putHidden(ram.spark.root, video);
    if (video) ram.video.set(g.Memory, g.Total);
    else {
      const { times, values } = panelSeries('ram');
      ram.spark.draw(times, values, traceSpan(times), d && panelNumber(d.Total) && d.Total > 0 ? d.Total : 1);
    }
  }

  function driveRow(v) {
    const row = capacityRow(v.Drive);
    row.root.classList.add('driveTile');
    row.root.dataset.kind = 'disk';
    drivePanel.attach(row.root, v.Drive);
    const rates = drivePanel.rates(v.Drive, false);
    row.root.append(rates);
    return row;
  }

  function paintDisks(d) {
    const disk = tiles.disk;
    const shown = volumePage(disk, d, 'Нет замера', driveRow);
    putText(disk.code, disk.pager.pages > 1 ? `${disk.pager.page + 1} / ${disk.pager.pages}` : 'DISK');
    shown.forEach((v, i) => {
      const row = disk.rows[i];
      putText(row.name, panelNumber(v.Temp) ? `${v.Drive} · ${v.Temp} °C` : v.Drive);
      panelClass(row.name, 'alert', drivePanel.alert(v));
      const hint = drivePanel.info(v);
      if (row.root.dataset.hint !== hint) row.root.dataset.hint = hint;
      row.set(panelNumber(v.Total) && panelNumber(v.Free) ? v.Total - v.Free : null, v.Total);
    });
    drivePanel.paint(disk.list);
  }

  function paintNet(d) {
    for (const key of ['rx', 'tx']) {
      const f = tiles.net.flows[key];
      motion.rate(f.value, f.unit, d ? d[key.toUpperCase()] : null, key, true);
      const { times, values } = panelSeries(key);
      const peak = seriesStats(values).peak;
      f.spark.draw(times, values, traceSpan(times), Math.max(0.01, peak || 0));
    }
  }

  const timeFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

  function paintBoard(d) {
    buildBoard();
    if (!built) return;
    let status = 'Ждём свежий замер';
    if (d) {
      status = `Замер в ${timeFormat.format(new Date(d.Time))}`;
      const up = uptimeText(d.Uptime);
      if (up) status += `   ·   В работе ${up}`;
    }
    putText(textBox($('panelTime')), status);
    const gpu = Boolean(d && d.GPU && panelNumber(d.GPU.Load));
    putHidden(tiles.gpu.root, !gpu);
    panelClass(tiles.cpu.root, 'alone', !gpu);
    paintDial('cpu', d);
    if (gpu) paintDial('gpu', d);
    paintMemory(d);
    paintDisks(d);
    paintNet(d);
    putText(textBox($('panelTip')), panelTip(d));
  }

  // ---- Style ----

  function applyStyle() {
    putHidden($('board'), !classic);
    putHidden($('cluster'), classic);
    if ($('newDial')) $('newDial').setAttribute('aria-pressed', classic ? 'false' : 'true');
    if ($('originalDial')) $('originalDial').setAttribute('aria-pressed', classic ? 'true' : 'false');
  }

  function choose(wantClassic) {
    if (wantClassic === classic) return;
    classic = wantClassic;
    if (desktopHost) desktopHost.postMessage(classic ? 'classic' : 'cluster');
    motion.reset();
    applyStyle();
    render();
  }

  function render() {
    if (document.body.dataset.mode !== 'instruments') return;
    if (classic) paintBoard(last);
    else cluster.render(last);
  }

  // The board and the cluster are built when first shown, so that a start in another view does
  // not pay for them.
  function setup() {
    cluster.setup();
    applyStyle();
    if ($('newDial')) $('newDial').addEventListener('click', () => choose(false));
    if ($('originalDial')) $('originalDial').addEventListener('click', () => choose(true));
  }

  return {
    setup,
    render,
    receive(d) {
      last = d;
      render();
    },
    stale() {
      last = null;
      render();
    },
    newDial() {
      choose(false);
    },
    get cockpit() {
      return !classic;
    },
    get last() {
      return last;
    },
  };
})();
