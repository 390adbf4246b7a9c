'use strict';
// Instrument cluster of the instruments mode: two round dials, memory banks, the processor thread
// map, the traffic strip, the drive bay and the central clock. It keeps no state of its own but the
// colour theme; the last 60 s of values come from the shell's sample history.

const clusterThemes = [['#4eeaff', '#ff9d51'], ['#7cffc0', '#cba2ff'], ['#ffc454', '#ff5f89']];
const clusterSpanMs = 60000;

// clusterSize: a memory size in GiB with one decimal, or in TiB with two from 1024 GiB on.
function clusterSize(gib) {
  if (typeof gib !== 'number' || !Number.isFinite(gib)) return '···';
  return gib >= 1024 ? `${(gib / 1024).toFixed(2).replace('.', ',')} ТиБ` : `${gib.toFixed(1).replace('.', ',')} ГиБ`;
}

// threadSteps: each processor's load in steps of 1/48 (null without a reading), the busiest one
// (index from 0) and whether a bar is intense (85 % and more).
function threadSteps(logical) {
  const steps = [];
  let top = null;
  (Array.isArray(logical) ? logical : []).forEach((v, i) => {
    if (typeof v !== 'number' || !Number.isFinite(v)) {
      steps.push(null);
      return;
    }
    const load = Math.min(100, Math.max(0, v));
    steps.push({ step: Math.round((load / 100) * 48), intense: load >= 85, load });
    if (!top || load > top.load) top = { index: i, load };
  });
  return { steps, top };
}

// clusterCells: the first three data cells under a dial, as [label, text].
function clusterCells(kind, d, stats) {
  const num = (x) => typeof x === 'number' && Number.isFinite(x);
  const ghz = (mhz) => `${(mhz / 1000).toFixed(2).replace('.', ',')} ГГц`;
  const pct = (x) => `${Math.round(x)}%`;
  const cells = [];
  if (kind === 'ram') {
    const used = num(d.Used) ? d.Used : null;
    const total = num(d.Total) ? d.Total : null;
    return [['Занято', clusterSize(used)], ['Свободно', clusterSize(used !== null && total !== null ? Math.max(0, total - used) : null)],
      ['Всего', clusterSize(total)]];
  }
  const src = kind === 'cpu' ? d : d.GPU || {};
  if (num(src.MHz)) cells.push(['Частота', ghz(src.MHz)]);
  if (num(src.Watts)) cells.push(['Мощность', `${Math.round(src.Watts)} Вт`]);
  if (kind === 'cpu' && num(d.RPM)) cells.push(['Вентилятор', `${Math.round(d.RPM)} об/мин`]);
  if (kind === 'gpu' && num(src.Fan)) cells.push(['Вентилятор', `${Math.round(src.Fan)}%`]);
  if (kind === 'cpu' && !Array.isArray(d.Logical) && d.Threads > 0) cells.push(['Потоки', String(d.Threads)]);
  if (num(src.Temp) && stats.peak !== null) cells.push(['Пик', pct(stats.peak)]);
  if (stats.mean !== null) cells.push(['Среднее', pct(stats.mean)]);
  if (stats.min !== null) cells.push(['Минимум', pct(stats.min)]);
  return cells.slice(0, 3);
}

// mirrorPath: receive drawn up and send drawn down from the middle of a 400 × 100 box, each scaled
// to its own maximum; runs break at missing values and are closed to the middle line.
function mirrorPath(columns, newest, span, sign) {
  let max = 0;
  for (const [, v] of columns) if (v !== null && v > max) max = v;
  max = Math.max(max, 1e-9);
  let path = '';
  let run = [];
  const close = () => {
    if (run.length) path += `M${run[0][0]} 50L${run.map((p) => p.join(' ')).join('L')}L${run[run.length - 1][0]} 50Z`;
    run = [];
  };
  for (const [t, v] of columns) {
    if (v === null) {
      close();
      continue;
    }
    run.push([(400 - ((newest - t) / span) * 400).toFixed(1), (50 + sign * (1 + (47 * v) / max)).toFixed(1)]);
  }
  close();
  return path;
}

const cluster = (() => {
  const $ = (id) => document.getElementById(id);
  let theme = 0;
  let built = false;
  const parts = {};
  let last = null;
  const timeFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
  const dateFormat = new Intl.DateTimeFormat('ru-RU', { weekday: 'long', day: 'numeric', month: 'long' });

  // roundDial: 0 … 100 over 280°, a tick per unit, longer every 5, numbered every 10, red from 90.
  function roundDial(side) {
    const root = panelEl('div', `cDial ${side}`);
    const model = panelEl('div', 'cModel', '');
    const face = panelEl('div', 'cFace');
    const svg = panelSvg('svg', { viewBox: '0 0 300 300', 'aria-hidden': 'true' });
    const ticks = panelSvg('g', { class: 'cTicks' });
    for (let i = 0; i <= 100; i++) {
      const a = ((-140 + 2.8 * i - 90) * Math.PI) / 180;
      const major = i % 10 === 0;
      const mid = i % 5 === 0;
      const r1 = major ? 122 : mid ? 126 : 130;
      const cls = [major ? 'major' : mid ? 'mid' : '', i >= 90 ? 'red' : ''].filter(Boolean).join(' ');
      ticks.append(panelSvg('line', { class: cls, x1: (150 + r1 * Math.cos(a)).toFixed(2), y1: (150 + r1 * Math.sin(a)).toFixed(2),
        x2: (150 + 137 * Math.cos(a)).toFixed(2), y2: (150 + 137 * Math.sin(a)).toFixed(2) }));
      if (major) {
        const n = panelSvg('text', { class: i >= 90 ? 'red' : '', x: (150 + 97 * Math.cos(a)).toFixed(2), y: (150 + 97 * Math.sin(a) + 4.5).toFixed(2) });
        n.textContent = String(i);
        ticks.append(n);
      }
    }
    const ring = { cx: '150', cy: '150', r: '116', pathLength: '360', transform: 'rotate(130 150 150)' };
    const track = panelSvg('circle', { ...ring, class: 'cTrack', 'stroke-dasharray': '280 360' });
    const low = { cx: '150', cy: '150', r: '116', pathLength: '360', transform: 'rotate(50 150 150)' };
    const lowTrack = panelSvg('circle', { ...low, class: 'cLowTrack', 'stroke-dasharray': '80 360' });
    const lowArc = panelSvg('circle', { ...low, class: 'cLowArc', 'stroke-dasharray': '0 360' });
    const pointer = needleLayer([0, 300], { centre: 150, tip: 44, width: 20, hub: 10, path: 'M148 162 L150 44 L152 162 Z' }, 'cPointer');
    svg.append(ticks, track);
    const arc = loadArc(svg, { cx: 150, cy: 150, r: 116, start: 130, deg: 2.8 }, 'cArc');
    svg.append(lowTrack, lowArc);
    const inner = panelEl('div', 'cInner');
    const title = panelEl('div', 'cTitle', '');
    const reading = panelEl('div', 'cReading');
    const value = panelEl('span', 'value', '···');
    const unit = panelEl('span', 'unit', '');
    reading.append(value, unit);
    const caption = panelEl('div', 'cCaption', 'ЗАГРУЗКА');
    const spark = sparkline('cSpark');
    const lowText = panelEl('div', 'cLow', '');
    inner.append(title, reading, caption, spark.root);
    face.append(svg, pointer, inner, lowText);
    const faceBox = panelEl('div', 'cFaceBox');
    faceBox.append(face);
    const cells = labelRows('cCells', 'cCell');
    root.append(model, faceBox, cells.root);
    return {
      root,
      set: dialSetter({ arc, pointer, value, unit }, { from: -140, deg: 2.8 }),
      // low: the lower arc, a temperature or else the 60-second peak.
      low(temp, peak) {
        const ok = typeof temp === 'number' && Number.isFinite(temp);
        const shown = ok ? temp : peak;
        const part = typeof shown === 'number' ? Math.min(100, Math.max(0, shown)) : 0;
        panelAttr(lowArc, 'stroke-dasharray', `${(0.8 * part).toFixed(1)} 360`);
        putText(lowText, ok ? `${Math.round(temp)} °C` : peak === null ? 'ПИК ···' : `ПИК ${Math.round(peak)}%`);
        panelClass(root, 'heated', ok && temp >= 90);
      },
      texts(modelText, titleText) {
        putText(model, modelText);
        putText(title, titleText);
      },
      cells: cells.set,
      spark,
    };
  }

  function bank(side, label) {
    const root = panelEl('div', `cBank ${side}`);
    const head = panelEl('div', 'cBankHead');
    const amount = panelEl('span', 'cBankAmount', '···');
    const pct = panelEl('span', 'cBankPct', '···');
    head.append(panelEl('span', 'cBankLabel', label), amount, pct);
    const bar = panelEl('div', 'cBankBar');
    const fill = panelEl('i');
    bar.append(fill);
    root.append(head, bar);
    return {
      root,
      set(used, total) {
        const share = total > 0 ? Math.min(100, Math.max(0, (100 * used) / total)) : 0;
        putText(amount, `${clusterSize(used)} / ${clusterSize(total)}`);
        putText(pct, `${Math.round(share)}%`);
        const w = `${share.toFixed(1)}%`;
        if (fill.style.width !== w) fill.style.width = w;
        panelClass(root, 'intense', share >= 95);
      },
    };
  }

  function build() {
    const root = $('cluster');
    if (!root || built) return;
    built = true;
    const grid = panelEl('div', 'cGrid');
    parts.port = roundDial('port');
    parts.starboard = roundDial('starboard');
    parts.ram = bank('port', 'RAM');
    parts.vram = bank('starboard', 'VRAM');
    const left = panelEl('div', 'cSide port');
    left.append(parts.port.root, parts.ram.root);
    const right = panelEl('div', 'cSide starboard');
    right.append(parts.starboard.root, parts.vram.root);

    const center = panelEl('div', 'cCenter');
    const stack = panelEl('div', 'cClock');
    stack.dataset.hint = 'Время и дата на панели приборов';
    const time = panelEl('div', 'cTime');
    const main = panelEl('span', 'hm', '··:··');
    const seconds = panelEl('span', 'sec', '');
    time.append(main, seconds);
    const date = panelEl('div', 'cDate', '');
    stack.append(time, date);
    parts.clock = { stack, main, seconds, date };

    const threads = panelEl('div', 'cThreads');
    const threadHead = panelEl('div', 'cPartHead');
    const threadTitle = panelEl('span', 'cPartTitle', 'Нагрузка CPU');
    const threadTop = panelEl('span', 'cPartValue', '');
    threadHead.append(threadTitle, threadTop);
    const bars = panelEl('div', 'cBars');
    const loadSpark = sparkline('cLoad');
    threads.append(threadHead, bars, loadSpark.root);
    parts.threads = { root: threads, title: threadTitle, top: threadTop, bars, spark: loadSpark, shown: [] };

    const traffic = panelEl('div', 'cTraffic');
    const trafficHead = panelEl('div', 'cPartHead');
    const rx = panelEl('span', 'cRate rx');
    const { root: rxNumber, value: rxValue, unit: rxUnit } = numberBox('cRateNumber');
    rx.append(panelEl('span', 'cRateLabel', '↓ Приём'), rxNumber);
    const tx = panelEl('span', 'cRate tx');
    const { root: txNumber, value: txValue, unit: txUnit } = numberBox('cRateNumber');
    tx.append(txNumber, panelEl('span', 'cRateLabel', 'Передача ↑'));
    trafficHead.append(rx, tx);
    const { frame: stripFrame, slide: stripSlide } = slideFrame('cStrip', 'cStripSlide');
    const strip = panelSvg('svg', { viewBox: '0 0 400 100', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
    const rxPath = panelSvg('path', { class: 'rx', d: '' });
    const txPath = panelSvg('path', { class: 'tx', d: '' });
    strip.append(panelSvg('line', { class: 'mid', x1: '-20', x2: '420', y1: '50', y2: '50' }), rxPath, txPath);
    stripSlide.append(strip);
    traffic.append(trafficHead, stripFrame);
    parts.traffic = { rxValue, rxUnit, txValue, txUnit, rxPath, txPath, slide: stripSlide };

    const bay = panelEl('div', 'cBay');
    const bayList = panelEl('div', 'cBayList');
    const bayEmpty = panelEl('div', 'cBayEmpty', 'Ждём замер');
    bay.append(bayList, bayEmpty);
    parts.bay = { root: bay, list: bayList, empty: bayEmpty, key: '', rows: [] };
    parts.bay.pager = pager(bay, 2, () => paintBay(last));

    center.append(stack, threads, traffic, bay);
    grid.append(left, center, right);
    root.append(grid);
  }

  // ---- Painting ----

  function seriesFor(key, d) {
    const { times, values } = panelSeries(key, clusterSpanMs);
    if (key !== 'ram') return { times, values };
    const total = d && typeof d.Total === 'number' && d.Total > 0 ? d.Total : null;
    return { times, values: values.map((v) => (total !== null && typeof v === 'number' ? (100 * v) / total : null)) };
  }

  function paintDial(dial, kind, d) {
    const g = d && d.GPU;
    let value = null;
    let model = '';
    if (kind === 'cpu') {
      value = d ? d.CPU : null;
      model = processorLabel(d && d.Processor) || 'Процессор';
    } else if (kind === 'gpu') {
      value = g ? g.Load : null;
      model = (g && g.Name) || 'Видеокарта';
    } else {
      value = d && d.Total > 0 && typeof d.Used === 'number' ? (100 * d.Used) / d.Total : null;
      model = 'Оперативная память';
    }
    dial.texts(model, kind.toUpperCase());
    dial.set(typeof value === 'number' && Number.isFinite(value) ? value : null, kind);
    const { times, values } = seriesFor(kind, d);
    const stats = seriesStats(values);
    const temp = !d || kind === 'ram' ? null : kind === 'cpu' ? d.Temp : g && g.Temp;
    dial.low(temp, stats.peak);
    dial.cells(d ? clusterCells(kind, d, stats) : []);
    dial.spark.draw(times, values, clusterSpanMs, 100);
  }

  function paintThreads(d) {
    const t = parts.threads;
    const { steps, top } = threadSteps(d && d.Logical);
    const perThread = steps.length > 0;
    putHidden(t.bars, !perThread);
    putHidden(t.spark.root, perThread);
    putText(t.title, perThread ? `Потоки CPU · ${steps.length}` : 'Нагрузка CPU');
    putText(textBox(t.top), perThread && top ? `Макс. №${top.index + 1} · ${Math.round(top.load)}%` : '');
    if (!perThread) {
      const { times, values } = panelSeries('cpu', clusterSpanMs);
      t.spark.draw(times, values, clusterSpanMs, 100);
      return;
    }
    if (t.bars.children.length !== steps.length) {
      t.bars.textContent = '';
      t.shown = [];
      for (let i = 0; i < steps.length; i++) {
        const bar = panelEl('span', 'cBar');
        bar.append(panelEl('i'));
        t.bars.append(bar);
        t.shown.push({ key: '', hint: '' });
      }
    }
    steps.forEach((s, i) => {
      const bar = t.bars.children[i];
      const shown = t.shown[i];
      const key = s ? `${s.step}${s.intense ? '!' : ''}` : 'none';
      if (key !== shown.key) {
        shown.key = key;
        bar.firstChild.style.transform = `scaleY(${s ? (s.step / 48).toFixed(4) : 0})`;
        panelClass(bar, 'intense', Boolean(s && s.intense));
        panelClass(bar, 'empty', !s);
      }
      const hint = s ? `Поток ${i + 1} · ${Math.round(s.load)}%` : 'Нет замера';
      if (hint !== shown.hint) {
        shown.hint = hint;
        bar.dataset.hint = hint;
      }
    });
  }

  function paintTraffic(d) {
    const p = parts.traffic;
    motion.rate(p.rxValue, p.rxUnit, d ? d.RX : null, 'rx', true);
    motion.rate(p.txValue, p.txUnit, d ? d.TX : null, 'tx', true);
    const rx = panelSeries('rx', clusterSpanMs);
    const tx = panelSeries('tx', clusterSpanMs);
    const newest = rx.times.length ? rx.times[rx.times.length - 1] : 0;
    panelAttr(p.rxPath, 'd', mirrorPath(sparkColumns(rx.times, rx.values, clusterSpanMs, 120), newest, clusterSpanMs, -1));
    panelAttr(p.txPath, 'd', mirrorPath(sparkColumns(tx.times, tx.values, clusterSpanMs, 120), newest, clusterSpanMs, 1));
    const step = ((250 / clusterSpanMs) * 100).toFixed(3);
    if (p.slide.dataset.step !== step) p.slide.dataset.step = step;
  }

  function bayRow(v) {
    const row = panelEl('div', 'cBayRow');
    row.dataset.kind = 'disk';
    drivePanel.attach(row, v.Drive);
    const letter = panelEl('span', 'cLetter', v.Drive);
    const bar = panelEl('span', 'cBayBar');
    const fill = panelEl('i');
    bar.append(fill);
    const pct = panelEl('span', 'cBayPct', '···');
    const free = panelEl('span', 'cBayFree', '');
    row.append(letter, bar, pct, free);
    return { root: row, letter, bar, fill, pct, free };
  }

  function paintBay(d) {
    const bay = parts.bay;
    const shown = volumePage(bay, d, 'Ждём замер', bayRow);
    shown.forEach((v, i) => {
      const r = bay.rows[i];
      const used = driveUsed(v);
      const w = `${used === null ? 0 : Math.min(100, Math.max(0, used))}%`;
      if (r.fill.style.width !== w) r.fill.style.width = w;
      panelClass(r.bar, 'intense', used !== null && used >= 95);
      panelClass(r.letter, 'alert', drivePanel.alert(v));
      putText(r.pct, used === null ? '···' : `${used}%`);
      const free = `${driveSize(v.Free)} своб.`;
      putText(r.free, typeof v.Temp === 'number' ? `${v.Temp} °C · ${free}` : free);
      const hint = drivePanel.info(v);
      if (r.root.dataset.hint !== hint) r.root.dataset.hint = hint;
    });
  }

  function shown() {
    const root = $('cluster');
    return Boolean(root && !root.hidden && document.body.dataset.mode === 'instruments');
  }

  function clock() {
    if (!built || !shown()) return;
    const c = parts.clock;
    const fps = last && typeof last.FPS === 'number' && Number.isFinite(last.FPS) ? last.FPS : null;
    const now = new Date();
    panelClass(c.stack, 'fps', fps !== null);
    if (fps !== null) {
      putText(c.main, `${Math.round(fps)} FPS`);
      putText(c.seconds, '');
    } else {
      const [hms] = [timeFormat.format(now)];
      putText(c.main, hms.slice(0, 5));
      putText(c.seconds, hms.slice(5));
    }
    putText(c.date, dateFormat.format(now));
  }

  function render(d) {
    build();
    if (!built) return;
    last = d || null;
    const gpu = Boolean(d && d.GPU && typeof d.GPU.Load === 'number' && Number.isFinite(d.GPU.Load));
    paintDial(parts.port, 'cpu', d);
    paintDial(parts.starboard, gpu ? 'gpu' : 'ram', d);
    putHidden(parts.ram.root, !gpu);
    if (gpu) parts.ram.set(d.Used, d.Total);
    const g = gpu ? d.GPU : null;
    const vram = Boolean(g && typeof g.Memory === 'number' && typeof g.Total === 'number' && g.Total > 0);
    putHidden(parts.vram.root, !vram);
    if (vram) parts.vram.set(g.Memory, g.Total);
    paintThreads(d);
    paintTraffic(d);
    paintBay(d);
    clock();
  }

  function applyTheme() {
    const root = $('cluster');
    if (!root) return;
    const [cold, warm] = clusterThemes[theme];
    root.style.setProperty('--cold', cold);
    root.style.setProperty('--warm', warm);
    root.dataset.theme = String(theme);
  }

  function setup() {
    const start = Number(window.clusterColor);
    theme = Number.isInteger(start) ? ((start % 3) + 3) % 3 : 0;
    applyTheme();
    const button = $('dialColor');
    if (button) {
      button.addEventListener('click', () => {
        theme = (theme + 1) % 3;
        applyTheme();
        if (desktopHost) desktopHost.postMessage(`color${theme}`);
      });
    }
  }

  return {
    setup,
    render,
    clock,
    get theme() {
      return theme;
    },
  };
})();
