'use strict';
// The page shell: the five readout cards, the sample poll that keeps the page alive when the
// server stops answering, the views, full screen and the keyboard. Loaded last; starts everything.

// pollDelay: when to ask for the next sample so the request lands just after the server's next one.
function pollDelay(hidden, age) {
  if (hidden) return 2000;
  if (age > 850) return 250;
  return Math.min(250, Math.max(45, 250 - age + 30));
}

// decodeMesh: the brain model from the bytes of brain.bin (little-endian: the vertex count, then
// 10-byte vertex records, then 16-bit triangle indices), or null when the bytes are no model: a
// count outside 1000 … 65535, fewer bytes than the vertex records, or an index past the last
// vertex. Index bytes that make no whole triangle are left out.
function decodeMesh(buffer) {
  if (!buffer || typeof buffer.byteLength !== 'number' || buffer.byteLength < 4) return null;
  const view = new DataView(buffer);
  const count = view.getUint32(0, true);
  if (count < 1000 || count > 65535) return null;
  const indexStart = 4 + 10 * count;
  if (buffer.byteLength < indexStart) return null;
  const positions = new Float32Array(3 * count);
  const normals = new Float32Array(3 * count);
  const light = new Float32Array(count);
  const regions = new Uint8Array(count);
  for (let i = 0; i < count; i++) {
    const at = 4 + 10 * i;
    for (let k = 0; k < 3; k++) {
      positions[3 * i + k] = view.getInt16(at + 2 * k, true) / 30000;
      normals[3 * i + k] = view.getInt8(at + 6 + k) / 127;
    }
    light[i] = view.getUint8(at + 9) / 255;
    regions[i] = meshRegion(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
  }
  const indices = new Uint16Array(3 * Math.floor((buffer.byteLength - indexStart) / 6));
  for (let k = 0; k < indices.length; k++) {
    indices[k] = view.getUint16(indexStart + 2 * k, true);
    if (indices[k] >= count) return null;
  }
  return { count, positions, normals, light, regions, indices };
}

// meshRegion: the brain region a vertex belongs to, from its position bent by two waves so the
// borders are not straight: 6 the stem and base (disks), above the middle 0 left (processor) and
// 4 right (GPU), below it 1 left (memory) and 5 right (video memory).
function meshRegion(x, y, z) {
  const bx = x + 0.044 * Math.sin(9 * y + 5 * z);
  const by = y + 0.09 * Math.cos(6 * x - 2 * z);
  if (by + 0.11 * Math.abs(bx) < -0.29) return 6;
  if (by > 0.015) return bx < 0 ? 0 : 4;
  return bx < 0 ? 1 : 5;
}

const room = (() => {
  const $ = (id) => document.getElementById(id);
  const periodMs = 250;
  const historyMs = 360000;
  const cards = [
    { key: 'cpu', bit: 0, name: 'Процессор', short: 'CPU', place: 'left' },
    { key: 'ram', bit: 1, name: 'Память', short: 'RAM', place: 'left' },
    { key: 'rx', bit: 2, name: 'Приём', short: 'RX', place: 'right' },
    { key: 'tx', bit: 3, name: 'Передача', short: 'TX', place: 'right' },
    { key: 'gpu', bit: 4, name: 'Видеокарта', short: 'GPU', place: 'graphics' },
  ];
  const layerNames = ['Процессор', 'Память', 'Приём', 'Передача', 'Видеокарта', 'Видеопамять', 'Заполнение дисков', 'ИИ', 'Чтение', 'Запись'];
  const layerTints = ['', '', '', '', '#ff8dcd', '#8fb6ff', '#5debc2', '#ffc66b', '#57dbff', '#ffbf70'];
  const palettes = [
    { name: 'ION', colors: ['#53e9ff', '#ba93ff', '#54edb7', '#ffc879'], hue: 0 },
    { name: 'AURORA', colors: ['#51f7b3', '#57ccff', '#c6abff', '#e1ef8e'], hue: -47 },
    { name: 'EMBER', colors: ['#ffcb76', '#ff7381', '#ff9ac9', '#87d5ff'], hue: 168 },
  ];
  const clockFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

  const state = {
    mode: '',
    previous: 0,
    lastSeen: 0,
    lastSample: null,
    sampleTimes: [],
    series: { cpu: [], ram: [], rx: [], tx: [], gpu: [] },
    values: { cpu: null, ram: null, rx: null, tx: null, gpu: null },
    levels: { cpu: 0, ram: 0, rx: 0, tx: 0, gpu: 0 },
    periodMs,
    historyMs,
    stale: false,
    started: performance.now(),
    mesh: null,
    meshStarted: false,
  };
  const nodes = {};
  let mask = 0;
  let palette = 0;
  let frameHandle = 0;
  let quietTimer = 0;

  // ---- Cards ----

  function svg(tag, attrs) {
    const el = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    return el;
  }

  function buildCard(c) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `card ${c.key}`;
    b.id = `${c.key}Card`;
    b.dataset.kind = c.key;
    b.dataset.layer = String(c.bit);
    b.dataset.name = c.name;
    const head = document.createElement('span');
    head.className = 'cardHead';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = c.name;
    const short = document.createElement('span');
    short.className = 'short';
    short.textContent = c.short;
    head.append(name, short);
    // The readout changes up to 24 times a second; its box is sized on its own so those changes
    // lay out only the box, not the card and its trace.
    const reading = document.createElement('span');
    reading.className = 'reading';
    const box = document.createElement('span');
    box.className = 'readingBox';
    const value = document.createElement('span');
    value.className = 'value';
    value.textContent = '···';
    const unit = document.createElement('span');
    unit.className = 'unit';
    box.append(value, unit);
    reading.appendChild(box);
    const trace = svg('svg', { class: 'trace', viewBox: '0 0 400 100', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
    for (const y of [25, 50, 75, 99]) trace.appendChild(svg('line', { class: 'grid', x1: '-40', x2: '440', y1: String(y), y2: String(y) }));
    const area = svg('path', { class: 'area', d: '' });
    const line = svg('path', { class: 'line', d: '' });
    trace.append(area, line);
    // The slide between samples moves an HTML wrapper: a transform on the drawing itself would lay
    // the whole drawing out again on every step.
    const slide = document.createElement('span');
    slide.className = 'traceSlide';
    slide.appendChild(trace);
    const frame = document.createElement('span');
    frame.className = 'traceFrame';
    frame.appendChild(slide);
    const group = slide;
    const detailRow = document.createElement('span');
    detailRow.className = 'detail';
    const detail = textBox(detailRow);
    detail.textContent = 'Нет данных';
    b.append(head, reading, frame, detailRow);
    b.addEventListener('click', () => toggleLayer(c.bit));
    nodes[c.key] = { card: b, value, unit, group, area, line, detail, path: '', frame, points: 0, ring: null };
    if (traceSizes) {
      // Engines that cannot count device pixels refuse the option; CSS pixels times the ratio serve.
      try {
        traceSizes.observe(frame, { box: 'device-pixel-content-box' });
      } catch (e) {
        traceSizes.observe(frame);
      }
    }
    return b;
  }

  // A trace has as many columns as its drawing has device pixels across; a new width gathers the
  // columns again and redraws.
  const traceSizes = window.ResizeObserver ? new ResizeObserver((entries) => {
    for (const e of entries) {
      const key = Object.keys(nodes).find((k) => nodes[k].frame === e.target);
      if (!key) continue;
      const box = e.devicePixelContentBoxSize && e.devicePixelContentBoxSize[0];
      const points = Math.round(box ? box.inlineSize : e.contentRect.width * (window.devicePixelRatio || 1));
      if (!points || points === nodes[key].points) continue;
      nodes[key].points = points;
      nodes[key].ring = null;
      if (state.lastSample && state.mode !== 'instruments') drawTrace(key, maximum(key, state.lastSample));
    }
  }) : null;

  function buildCards() {
    const left = $('left');
    const graphics = $('graphics');
    const right = $('right');
    for (const c of cards) {
      const card = buildCard(c);
      if (c.place === 'left') left.insertBefore(card, graphics);
      else if (c.place === 'right') right.insertBefore(card, $('capacity'));
      else graphics.insertBefore(card, $('memory'));
    }
    const extra = { memory: 5, diskHead: 6, aiToggle: 7, readLayer: 8, writeLayer: 9 };
    for (const [id, bit] of Object.entries(extra)) {
      const el = $(id);
      el.dataset.layer = String(bit);
      el.dataset.name = layerNames[bit];
      el.addEventListener('click', () => toggleLayer(bit));
    }
  }

  const setText = (node, text) => putText(node, text);

  function peak(list) {
    let max = null;
    for (const x of list) if (typeof x === 'number' && Number.isFinite(x) && (max === null || x > max)) max = x;
    return max;
  }

  function detailLine(key, d) {
    const v = state.values[key];
    if (v === null) return 'Нет данных';
    const top = `Пик ${display(key, peak(state.series[key])).join(' ').trim()}`;
    const present = (x) => typeof x === 'number' && Number.isFinite(x);
    if (key === 'cpu') return !d.GPU && present(d.FPS) ? `${Math.round(d.FPS)} FPS · ${top}` : top;
    if (key === 'ram') {
      const total = present(d.Total) ? d.Total.toFixed(1) : '···';
      return `из ${total} ГиБ · ${Math.round(state.levels.ram * 100)} %`;
    }
    if (key === 'gpu') {
      const g = d.GPU;
      const parts = [];
      if (present(g.Temp)) parts.push(`${Math.round(g.Temp)} °C`);
      if (present(g.Watts)) parts.push(`${Math.round(g.Watts)} Вт`);
      if (present(g.Memory) && !present(g.Total)) parts.push(`${g.Memory} ГиБ`);
      if (present(d.FPS)) parts.push(`${Math.round(d.FPS)} FPS`);
      return parts.length ? parts.join(' · ') : top;
    }
    return top;
  }

  function maximum(key, d) {
    if (key === 'cpu' || key === 'gpu') return 100;
    if (key === 'ram') return typeof d.Total === 'number' && d.Total > 0 ? d.Total : 1;
    return Math.max(0.01, peak(state.series[key]) || 0);
  }

  // ringOf: the columns of a card's trace, gathered again from the kept samples whenever the time
  // one column stands for changes (the span grows, or the drawing got another width).
  function ringOf(key) {
    const n = nodes[key];
    if (!n.points) {
      const width = Math.round(n.frame.getBoundingClientRect().width * (window.devicePixelRatio || 1));
      n.points = width || 400;
    }
    const width = traceColumnMs(traceSpan(state.sampleTimes), n.points, periodMs);
    if (!n.ring || n.ring.width !== width) {
      n.ring = traceRing(n.points + 1);
      n.ring.fill(state.sampleTimes, state.series[key], width);
    }
    return n.ring;
  }

  function drawTrace(key, max) {
    const n = nodes[key];
    const times = state.sampleTimes;
    const span = traceSpan(times);
    const newest = times.length ? times[times.length - 1] : 0;
    const { line, area } = tracePath(ringOf(key).columns(), newest, span, max);
    if (line !== n.path) {
      n.path = line;
      n.line.setAttribute('d', line);
      n.area.setAttribute('d', area);
    }
    const step = ((periodMs / span) * 100).toFixed(3);
    if (n.group.dataset.step !== step) n.group.dataset.step = step;
  }

  function paintCard(key, d, max) {
    const n = nodes[key];
    motion.rate(n.value, n.unit, state.values[key], key);
    setText(n.detail, detailLine(key, d));
    drawTrace(key, max);
  }

  // ---- Samples ----

  function receive(d) {
    if (!d || typeof d !== 'object' || !d.Time || d.Time === state.previous) return;
    if (state.previous && (d.Time - state.previous > 8000 || d.Time < state.previous)) {
      motion.reset();
      state.sampleTimes = [];
      for (const k of Object.keys(state.series)) state.series[k] = [];
      for (const c of cards) nodes[c.key].ring = null;
    }
    const times = state.sampleTimes;
    times.push(d.Time);
    let drop = 0;
    while (drop < times.length && (d.Time - times[drop] > historyMs || times.length - drop > 1600)) drop++;
    if (drop) {
      times.splice(0, drop);
      for (const k of Object.keys(state.series)) state.series[k].splice(0, drop);
    }
    drivePanel.receive(d);
    telemetry.receive(d);
    hints.record(d);
    director.receive(d);
    state.previous = d.Time;
    state.lastSeen = performance.now();
    state.lastSample = d;
    const wasStale = state.stale;
    state.stale = false;

    const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
    const g = d.GPU && typeof d.GPU === 'object' ? d.GPU : null;
    state.values = { cpu: num(d.CPU), ram: num(d.Used), rx: num(d.RX), tx: num(d.TX), gpu: g ? num(g.Load) : null };
    putHidden($('graphics'), !g);
    putHidden(nodes.gpu.card, !g);
    const source = $('gpuSource');
    putHidden(source, false);
    setText(source, g ? `Источник GPU · ${[g.Source, g.Name].filter(Boolean).join(' · ')}` : 'Нет данных о видеокарте');
    const name = typeof d.ComputerName === 'string' ? d.ComputerName.trim() : '';
    setText($('state'), name || 'Этот ПК');
    if (!$('state').classList.contains('ok')) $('state').classList.add('ok');
    const flowShown = state.mode !== 'instruments' && director.active === 2;
    setText(textBox($('details')), flowShown ? 'Опрос карты · 2 с' : `Замер в ${clockFormat.format(new Date(d.Time))} · ${periodMs} мс`);

    const painting = state.mode !== 'instruments';
    for (const c of cards) {
      const key = c.key;
      state.series[key].push(state.values[key]);
      const ring = nodes[key].ring;
      if (ring) {
        ring.add(d.Time, state.values[key]);
        if (drop) ring.trim(times, state.series[key]);
      }
      const max = maximum(key, d);
      const v = state.values[key];
      state.levels[key] = v === null ? 0 : Math.min(1, Math.max(0, v / max));
      if (painting) paintCard(key, d, max);
    }
    if (wasStale) document.body.classList.remove('stale');
    instruments.receive(d);
    streams.pcSpeed(d);
    motion.scroll();
    tickClock();
    selfTests(d);
  }

  function stale() {
    if (state.stale) return;
    state.stale = true;
    motion.reset();
    state.lastSample = null;
    hints.clear();
    drivePanel.stale();
    telemetry.stale();
    director.stale();
    instruments.stale();
    $('gpuSource').hidden = true;
    setText($('state'), 'Нет связи');
    $('state').classList.remove('ok');
    setText(textBox($('details')), 'Проверь запуск MONITOR');
    document.body.classList.add('stale');
    for (const c of cards) {
      state.values[c.key] = null;
      state.levels[c.key] = 0;
      const n = nodes[c.key];
      setText(n.value, '···');
      setText(n.unit, '');
      setText(n.detail, 'Нет свежих данных');
    }
  }

  async function poll() {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), 4200);
    try {
      const answer = await fetch('sample', { cache: 'no-store', signal: abort.signal });
      if (answer.status === 200) receive(await answer.json());
    } catch (e) {
      // Failures stay silent; only the stale state tells the user.
    } finally {
      clearTimeout(timer);
    }
    if (performance.now() - state.lastSeen > 8500) stale();
    const hidden = document.hidden && !window.monitorPanelCheck;
    setTimeout(poll, pollDelay(hidden, Date.now() - state.previous));
  }

  // ---- Self-tests run by the program's window ----

  function selfTests(d) {
    if (!desktopHost) return;
    const since = performance.now() - state.started;
    if (window.monitorPanelCheck) {
      const clusterShown = $('cluster') && $('cluster').getClientRects().length > 0;
      if (since >= 40000 && state.mode === 'instruments' && state.series.cpu.filter((x) => x !== null).length >= 120 &&
        motion.frames >= 600 && clusterShown && !state.meshStarted) {
        window.monitorPanelCheck = false;
        desktopHost.postMessage('verified');
      }
    }
    if (window.monitorWindowCheck) {
      const self = d.Self;
      const gpuOk = !d.GPU || nodes.gpu.card.getClientRects().length > 0;
      // The start script hides layers 3 and 9 (mask 520): their controls must show them off and
      // layer 2 on, so the mask reached the page as well as the variable.
      if (since > 8500 && self && typeof self.CPU === 'number' && self.Views > 0 && mask === 520 &&
        layerShownOff(3) && layerShownOff(9) && !layerShownOff(2) && $('state').textContent === (d.ComputerName || '').trim() &&
        typeof d.CPU === 'number' && d.Total > 0 && state.mesh && !$('settings').hidden &&
        $('settings').getClientRects().length > 0 && gpuOk) {
        window.monitorWindowCheck = false;
        desktopHost.postMessage('verified');
      }
    }
  }

  // ---- Layers and palettes ----

  const layeredScene = () => [0, 1, 3].includes(director.active);

  function layerHidden(bit) {
    return (mask & (1 << bit)) !== 0;
  }

  // Whether the controls of a layer show it hidden.
  function layerShownOff(bit) {
    const controls = [...document.querySelectorAll(`[data-layer="${bit}"]`)];
    return controls.length > 0 && controls.every((el) => el.classList.contains('off'));
  }

  function applyMask(m) {
    mask = m;
    for (const el of document.querySelectorAll('[data-layer]')) {
      el.classList.toggle('off', layerHidden(Number(el.dataset.layer)));
      el.setAttribute('aria-pressed', layerHidden(Number(el.dataset.layer)) ? 'false' : 'true');
    }
    $('restoreLayers').hidden = mask === 0;
  }

  function toggleLayer(bit) {
    if (!layeredScene()) return;
    const scene = director.active;
    if (director.auto) {
      director.choose(scene);
      preferences.choose(scene);
    }
    const v = preferences.v;
    v.Masks[scene] = (v.Masks[scene] || 0) ^ (1 << bit);
    applyMask(v.Masks[scene]);
    preferences.save();
  }

  function restoreLayers() {
    const scene = director.active;
    preferences.v.Masks[scene] = 0;
    applyMask(0);
    preferences.save();
  }

  function colourLayers() {
    const p = palettes[palette] || palettes[0];
    for (const el of document.querySelectorAll('[data-layer]')) {
      const bit = Number(el.dataset.layer);
      el.style.setProperty('--tint', bit < 4 ? p.colors[bit] : layerTints[bit]);
    }
    setText($('palette').querySelector('.value'), p.name);
    for (const id of ['sky', 'mesh', 'signals', 'world', 'crossing']) {
      const c = $(id);
      if (c) c.style.filter = p.hue ? `hue-rotate(${p.hue}deg)` : '';
    }
  }

  function nextPalette() {
    if (director.active === 2 && state.mode !== 'instruments') {
      if ($('flowPalette')) $('flowPalette').click();
      return;
    }
    const scene = director.active;
    palette = (palette + 1) % palettes.length;
    preferences.v.Palettes[scene] = palette;
    colourLayers();
    preferences.save();
  }

  function toggleMotion() {
    const v = preferences.v;
    v.Paused = !v.Paused;
    $('motion').setAttribute('aria-pressed', v.Paused ? 'false' : 'true');
    preferences.save();
  }

  function togglePoints() {
    const v = preferences.v;
    v.Points = !v.Points;
    $('dots').setAttribute('aria-pressed', v.Points ? 'true' : 'false');
    preferences.save();
  }

  function resetView() {
    if (mask) restoreLayers();
    worlds.reset();
  }

  // ---- Views ----

  function loadMesh() {
    if (state.meshStarted) return;
    state.meshStarted = true;
    $('waiting').hidden = false;
    fetch('brain.bin', { cache: 'no-store' })
      .then((a) => (a.ok ? a.arrayBuffer() : null))
      .then((bytes) => {
        state.mesh = decodeMesh(bytes);
        if (!state.mesh) return meshFailed();
        $('waiting').hidden = true;
        if (state.mode !== 'instruments') startFrames();
      })
      .catch(meshFailed);
  }

  // The mesh is fetched once; only a reload tries again.
  function meshFailed() {
    const note = $('waiting');
    setText(note, 'Модель недоступна. Обновить страницу');
    note.classList.add('failed');
    note.hidden = false;
    note.addEventListener('click', () => location.reload(), { once: true });
  }

  function frame(ms) {
    frameHandle = requestAnimationFrame(frame);
    const cinema = state.mode === 'cinema';
    worlds.frame(ms, state.mode === 'night', cinema, !preferences.v.Paused);
    streams.frame(ms);
  }

  // Frames run only while something draws in the middle: the brain mesh, a world or the flow map.
  function startFrames() {
    const drawing = state.mesh !== null || worlds.available() || streams.shown;
    if (!frameHandle && drawing) frameHandle = requestAnimationFrame(frame);
  }

  function stopFrames() {
    if (frameHandle) cancelAnimationFrame(frameHandle);
    frameHandle = 0;
  }

  function resizeCanvases() {
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    for (const id of ['sky', 'mesh', 'signals', 'world', 'crossing']) {
      const c = $(id);
      if (!c) continue;
      const w = Math.max(1, Math.round(c.clientWidth * ratio));
      const h = Math.max(1, Math.round(c.clientHeight * ratio));
      if (c.width !== w) c.width = w;
      if (c.height !== h) c.height = h;
    }
    worlds.resize();
  }

  function quiet() {
    clearTimeout(quietTimer);
    document.body.classList.remove('quiet');
    if (state.mode === 'cinema') {
      quietTimer = setTimeout(() => {
        document.body.classList.add('quiet');
        hints.hide();
      }, 3200);
    }
  }

  function setMode(m) {
    if (!['desk', 'instruments', 'cinema', 'night'].includes(m)) return;
    const before = state.mode;
    motion.reset();
    state.mode = m;
    preferences.view(m);
    document.body.dataset.mode = m;
    for (const b of document.querySelectorAll('nav [data-view]')) b.setAttribute('aria-pressed', b.dataset.view === m ? 'true' : 'false');
    const panel = m === 'instruments';
    if (panel) {
      stopFrames();
      instruments.render();
      drivePanel.updateCard();
    } else {
      loadMesh();
    }
    const wasPanel = before === 'instruments';
    if (before && panel !== wasPanel) {
      if (desktopHost && !window.monitorWindowCheck) desktopHost.postMessage(panel ? 'instruments' : 'scenes');
      if (!panel) {
        if (state.lastSample) repaint(state.lastSample);
        director.resume();
        startFrames();
      }
    }
    director.view();
    streams.sync();
    resizeCanvases();
    quiet();
  }

  function repaint(d) {
    for (const c of cards) paintCard(c.key, d, maximum(c.key, d));
    telemetry.paint();
  }

  // ---- Full screen and keys ----

  function full() {
    if (desktopHost) {
      desktopHost.postMessage('full');
      return;
    }
    const fail = () => {
      $('full').dataset.hint = 'Используй F11 в браузере';
    };
    try {
      const request = document.fullscreenElement ? document.exitFullscreen() : document.documentElement.requestFullscreen();
      Promise.resolve(request).catch(fail);
    } catch (e) {
      fail();
    }
  }

  function keydown(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
    if (document.querySelector('dialog[open]')) return;
    const focus = document.activeElement;
    if (focus && focus.tagName === 'SELECT') return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const code = e.code;
    const is = (letter, c) => key === letter || code === c;
    if (is('k', 'KeyK')) {
      setMode('instruments');
      instruments.newDial();
    } else if (is('p', 'KeyP')) {
      setMode(state.mode === 'instruments' ? 'desk' : 'instruments');
    } else if (key === 'Escape') {
      if (desktopHost) desktopHost.postMessage('escape');
      setMode('desk');
    } else if (key === 'F11') {
      if (!desktopHost) return;
      full();
    } else if (state.mode === 'instruments') {
      if (is('c', 'KeyC')) {
        if ($('dialColor')) $('dialColor').click();
      } else if (is('f', 'KeyF')) full();
      else return;
    } else if (is('f', 'KeyF')) full();
    else if (is('c', 'KeyC')) nextPalette();
    else if (is('d', 'KeyD')) togglePoints();
    else if (is('r', 'KeyR')) resetView();
    else if (key === ' ') {
      if (focus && focus.tagName === 'BUTTON') return;
      toggleMotion();
    } else if (is('i', 'KeyI')) telemetry.openAI();
    else return;
    e.preventDefault();
  }

  // tickClock: the clock turns when its second changed. Each accepted sample calls it, so while
  // samples come the clock turns in the frame the sample draws anyway; a timer a little after
  // each full second turns it when none came.
  let clockShown = '';
  function tickClock() {
    const text = clockFormat.format(new Date());
    if (text === clockShown) return;
    clockShown = text;
    setText(textBox($('clock')), text);
    if (state.mode === 'instruments') cluster.clock();
  }

  function startClock() {
    const late = () => {
      tickClock();
      setTimeout(late, 1300 - (Date.now() % 1000));
    };
    tickClock();
    setTimeout(late, 1300 - (Date.now() % 1000));
  }

  function start() {
    setupContextMenu();
    buildCards();
    preferences.setup();
    hints.setup();
    streams.setup();
    telemetry.setup();
    instruments.setup();
    drivePanel.setup();
    director.setup();
    preferences.onScene((i, m, p) => {
      streams.sync();
      palette = p % palettes.length;
      applyMask(m);
      colourLayers();
    });
    palette = (preferences.v.Palettes[director.active] || 0) % palettes.length;
    applyMask(preferences.v.Masks[director.active] || 0);
    colourLayers();
    $('motion').setAttribute('aria-pressed', preferences.v.Paused ? 'false' : 'true');
    $('dots').setAttribute('aria-pressed', preferences.v.Points ? 'true' : 'false');
    for (const b of document.querySelectorAll('nav [data-view]')) b.addEventListener('click', () => setMode(b.dataset.view));
    $('restoreLayers').addEventListener('click', restoreLayers);
    $('full').addEventListener('click', full);
    $('panelFull') && $('panelFull').addEventListener('click', full);
    $('palette').addEventListener('click', nextPalette);
    $('motion').addEventListener('click', toggleMotion);
    $('dots').addEventListener('click', togglePoints);
    $('reset').addEventListener('click', resetView);
    $('dataPrefs') && $('dataPrefs').addEventListener('click', () => $('statsOpen').click());
    document.addEventListener('keydown', keydown);
    for (const ev of ['pointermove', 'pointerdown']) document.addEventListener(ev, quiet, { passive: true });
    window.addEventListener('resize', resizeCanvases);
    setMode(window.startInstruments ? 'instruments' : 'desk');
    preferences.restore();
    streams.sync();
    startClock();
    setupGuide();
    state.lastSeen = performance.now();
    poll();
    if (state.mode !== 'instruments') startFrames();
  }

  return {
    start,
    receive,
    stale,
    setMode,
    startFrames,
    toggleLayer,
    layerHidden,
    state,
    hiddenMask: () => mask,
    get mode() {
      return state.mode;
    },
    get points() {
      return Boolean(preferences.v.Points);
    },
    get rotating() {
      return !preferences.v.Paused;
    },
  };
})();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', room.start);
else room.start();
