// Pure page rules, run on the page scripts themselves inside a vm with a small window stand-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './support.mjs';

const page = loadScripts(['guide.js', 'options.js', 'scenes.js', 'hints.js', 'wizard.js', 'packets.js', 'aliases.js',
  'network.js', 'flows.js', 'director.js', 'disks.js', 'cluster.js', 'instruments.js', 'telemetry.js', 'motion.js',
  'menu.js', 'room.js']);
const run = page.run;

test('readout format of the five cards', () => {
  const cases = [
    ['rx', 0.0004, '400', 'бит/с'],
    ['rx', 1500, '1.50', 'Гбит/с'],
    ['tx', 0, '0.0', 'Мбит/с'],
    ['tx', 999.96, '1000.0', 'Мбит/с'],
    ['rx', 1000, '1.00', 'Гбит/с'],
    ['rx', 1, '1.0', 'Мбит/с'],
    ['rx', 0.9994, '999', 'кбит/с'],
    ['rx', 0.001, '1', 'кбит/с'],
    ['rx', 0.000999, '999', 'бит/с'],
    ['cpu', 12.345, '12.3', '%'],
    ['gpu', 100, '100.0', '%'],
    ['ram', 7.96, '8.0', 'ГиБ'],
    ['cpu', null, '···', ''],
    ['rx', NaN, '···', ''],
    ['ram', undefined, '···', ''],
  ];
  for (const [card, value, text, unit] of cases) {
    assert.deepEqual([...run(`display(${JSON.stringify(card)}, ${String(value)})`)], [text, unit], `${card} ${value}`);
  }
  assert.deepEqual([...run("display('rx', 1500, true)")], ['1,50', 'Гбит/с']);
});

test('drive rate format', () => {
  const cases = [
    [null, '···', ''],
    [0, '0', 'Б/с'],
    [-5, '0', 'Б/с'],
    [999, '999', 'Б/с'],
    [999.6, '1,0', 'кБ/с'],
    [1500, '1,5', 'кБ/с'],
    [99940, '99,9', 'кБ/с'],
    [123456, '123', 'кБ/с'],
    [52_300_000, '52,3', 'МБ/с'],
    [7e12, '7,0', 'ТБ/с'],
    [7e16, '70000', 'ТБ/с'],
  ];
  for (const [n, text, unit] of cases) assert.deepEqual([...run(`drivePanel.speed(${n})`)], [text, unit], String(n));
});

test('poll scheduling lands just after the next sample', () => {
  const cases = [
    [true, 10, 2000],
    [true, 5000, 2000],
    [false, 851, 250],
    [false, 850, 45],
    [false, 0, 250],
    [false, 100, 180],
    [false, 235, 45],
    [false, -40, 250],
  ];
  for (const [hidden, age, want] of cases) assert.equal(run(`pollDelay(${hidden}, ${age})`), want, `${hidden} ${age}`);
});

test('local AI labels, primary server and activity', () => {
  const labels = { online: 'Сервер доступен', loaded: 'В памяти', loading: 'Загрузка', reading: 'Читает запрос',
    idle: 'Ожидание', asleep: 'Сон', generating: 'Генерация' };
  for (const [state, label] of Object.entries(labels)) assert.equal(run(`telemetry.stateLabel('${state}')`), label);
  const server = (over) => ({ Service: 'Ollama', Model: 'llama3', State: 'idle', Port: 11434, Rate: null, VRAM: null,
    Models: 0, Locked: false, ...over });
  const describe = (s, compact) => run(`telemetry.describe(${JSON.stringify(s)}, ${compact})`);
  assert.equal(describe(server({ State: 'generating', Rate: 41.25, VRAM: 5.5, Models: 3 }), false),
    'Ollama · llama3 +2 · Генерация · 41,3 ток/с · 5,5 ГиБ VRAM');
  assert.equal(describe(server({ State: 'generating', Rate: 41.25 }), true), 'Ollama · Генерация · 41,3 ток/с');
  assert.equal(describe(server({ State: 'loaded', Locked: true }), true), 'Ollama · llama3 · В памяти · Метрики закрыты');
  assert.equal(describe(server({ State: 'online', Model: '' }), false), 'Ollama · Сервер доступен');

  const pick = (list) => run(`JSON.stringify(telemetry.primary(${JSON.stringify(list)}))`);
  const a = server({ Service: 'Brenik', State: 'idle' });
  const b = server({ Service: 'Solvar', State: 'loaded' });
  const c = server({ Service: 'Ollama', State: 'reading' });
  assert.equal(JSON.parse(pick([a, b, c])).Service, 'Ollama');
  assert.equal(JSON.parse(pick([a, b])).Service, 'Solvar');
  assert.equal(JSON.parse(pick([a])).Service, 'Brenik');
  assert.equal(pick([]), 'null');

  const act = (s) => run(`telemetry.activity(${JSON.stringify(s)})`);
  assert.equal(act(server({ State: 'reading' })), 0.32);
  assert.equal(act(server({ State: 'generating', Rate: 100 })), 0.75);
  assert.equal(act(server({ State: 'generating', Rate: 900 })), 1);
  assert.equal(act(server({ State: 'generating', Rate: null })), 0.5);
  assert.equal(act(server({ State: 'loaded' })), 0);
});

test('derived disk, video memory and intensity values', () => {
  const d = {
    GPU: { Load: 10, Memory: 6, Total: 4 },
    DiskRates: { 'C:': { Read: 1e5, Write: null }, 'D:': { Read: 2e5, Write: 3e5 }, 'E:': { Read: 9e9, Write: 9e9 } },
    AI: null,
  };
  const vols = [{ Drive: 'C:', Total: 100, Free: 25 }, { Drive: 'D:', Total: 300, Free: null }];
  const out = JSON.parse(run(`JSON.stringify(telemetry.derive(${JSON.stringify(d)}, ${JSON.stringify(vols)}))`));
  assert.equal(out.total, 400);
  assert.equal(out.free, 25);
  assert.equal(out.used, 375 / 400);
  assert.equal(out.read, 3e5, 'only selected drives count');
  assert.equal(out.write, 3e5);
  assert.equal(out.vram, 1, 'share clamped');
  assert.ok(Math.abs(out.readLevel - Math.log(4) / 10) < 1e-12);
  const none = JSON.parse(run(`JSON.stringify(telemetry.derive({ GPU: { Memory: 2, Total: null } }, []))`));
  assert.equal(none.vram, null);
  assert.equal(none.read, null);
  assert.equal(none.used, null);
  assert.equal(run('telemetry.intensity(1e30)'), 1);
});

test('panel positions are kept in ten-thousandths of the viewport', () => {
  assert.deepEqual([...run('panelPosition(0, 0, 1920, 1080)')], [1, 1]);
  assert.deepEqual([...run('panelPosition(960, 540, 1920, 1080)')], [5001, 5001]);
  assert.deepEqual([...run('panelPosition(123.4, 77.7, 1280, 720)')], [965, 1080]);
  assert.equal(run('panelCorner([0, 0], 1920, 1080)'), null);
  const back = [...run('panelCorner(panelPosition(480, 270, 1920, 1080), 1280, 720)')];
  assert.deepEqual(back, [320, 180], 'same relative place after a resize');
});

test('hint card placement', () => {
  const place = (...a) => [...run(`hintPlace(${a.map((x) => JSON.stringify(x)).join(',')})`)];
  assert.deepEqual(place(100, 100, 300, 200, 1920, 1080, null), [119, 119]);
  assert.deepEqual(place(1800, 1000, 300, 200, 1920, 1080, null), [1481, 781], 'flipped left and up');
  assert.deepEqual(place(5, 5, 300, 200, 320, 240, null), [9, 24], 'kept 9 px inside');
  const narrow = { left: 600, right: 800, top: 100, bottom: 200, width: 200 };
  assert.deepEqual(place(700, 150, 300, 200, 1920, 1080, narrow), [281, 169], 'beside a narrow element, left');
  const leftEdge = { left: 20, right: 220, top: 100, bottom: 200, width: 200 };
  assert.deepEqual(place(100, 150, 300, 200, 1920, 1080, leftEdge), [239, 169], 'right when left does not fit');
});

test('guide texts cover every control once', () => {
  const keys = JSON.parse(run('JSON.stringify(Object.keys(guideTexts))'));
  assert.equal(keys.length, 63);
  for (const k of ['desk', 'full', 'panelFull', 'profileFolder', 'Авто', 'Полёт']) assert.ok(keys.includes(k), k);
  assert.equal(run('guideTexts.full'), 'Переключить полноэкранный режим · F');
  assert.equal(JSON.parse(run('JSON.stringify(panelOrder)')).length, 11);
});

test('history plot pieces split at gaps and at pauses over 90 s', () => {
  const t0 = Date.UTC(2026, 0, 5, 10, 0, 0);
  const row = (ms, cpu, gpu = '', own = '1.000') => [new Date(ms).toISOString().replace('.000', ''), cpu, '', gpu, '', '', '',
    '', '', own, ''];
  const rows = [row(t0, '10.000'), row(t0 + 60000, '20.000'), row(t0 + 151000, '30.000'), row(t0 + 211000, ''),
    row(t0 + 271000, '50.000')];
  const series = JSON.parse(run(`JSON.stringify(historyPieces(${JSON.stringify(rows)}))`));
  assert.deepEqual(series.map((s) => s.name), ['CPU', 'MONITOR · CPU'], 'GPU without numbers is skipped');
  const cpu = series[0];
  assert.equal(cpu.pieces.length, 3);
  assert.deepEqual(cpu.pieces.map((p) => p.length), [2, 1, 1]);
  assert.deepEqual(cpu.pieces[0][0], [5, 150 - 14.2]);
  assert.deepEqual(cpu.pieces[2][0], [895, 150 - 71]);
  assert.equal(cpu.max, 50);
  assert.equal(series[1].pieces.length, 2, 'own CPU continues over the CPU gap but not over 91 s');
});

test('trace span, and columns of whole periods that fit the pixels of the drawing', () => {
  assert.equal(run('traceSpan([1000, 2000])'), 30000);
  assert.equal(run('traceSpan([0, 400000])'), 360000);
  assert.equal(run('traceSpan([0, 60000])'), 60000);
  const cases = [
    // span, device pixels, ms per column
    [30000, 300, 250], [74750, 300, 250], [74751, 300, 500], [360000, 300, 1250], [360000, 600, 750],
    [360000, 1441, 250], [360000, 1, 360000],
  ];
  for (const [span, points, ms] of cases) assert.equal(run(`traceColumnMs(${span}, ${points})`), ms, `${span} ms on ${points} px`);
});

test('trace ring: one column per sample step matches gathering all again, never more columns than pixels', () => {
  // Six minutes and a bit of samples with a little jitter, a gap of nulls and one short peak.
  run(`
    var feed = { times: [], values: [], ring: traceRing(301), width: traceColumnMs(360000, 300), over: 0 };
    feed.ring.fill([], [], feed.width);
    for (let i = 0; i < 1700; i++) {
      const t = 1e12 + i * 250 + (i % 3) * 7;
      const v = i >= 600 && i < 640 ? null : i === 1500 ? 97 : 1 + ((i * 37) % 23);
      feed.times.push(t); feed.values.push(v);
      let drop = 0;
      while (feed.times.length - drop > 1 && t - feed.times[drop] > 360000) drop++;
      feed.times.splice(0, drop); feed.values.splice(0, drop);
      feed.ring.add(t, v);
      if (drop) feed.ring.trim(feed.times, feed.values);
      if (feed.ring.size > 300) feed.over++;
    }
    var again = traceRing(301);
    again.fill(feed.times, feed.values, feed.width);
  `);
  assert.equal(run('feed.over'), 0, 'never more than one point per pixel');
  const ring = JSON.parse(run('JSON.stringify(feed.ring.columns())'));
  assert.deepEqual(ring, JSON.parse(run('JSON.stringify(again.columns())')));
  assert.ok(ring.length > 280 && ring.length <= 300, String(ring.length));
  assert.equal(ring.at(-1)[0], run('feed.times.at(-1)'), 'the newest column ends at the newest sample');
  assert.equal(Math.max(...ring.map(([, v]) => v ?? 0)), 97, 'a one-sample peak keeps its column');
  const early = JSON.parse(run(`(() => { const r = traceRing(10); r.fill([0, 250, 500, 750], [1, null, null, 4], 500); return JSON.stringify(r.columns()); })()`));
  assert.deepEqual(early, [[250, 1], [750, 4]], 'a column takes its newest time and largest value');
  const gap = JSON.parse(run(`(() => { const r = traceRing(10); r.fill([0, 250, 500], [1, null, 3], 250); return JSON.stringify(r.columns()); })()`));
  assert.deepEqual(gap, [[0, 1], [250, null], [500, 3]], 'a column without values breaks the line');
});

test('trace path: scaled into the box, broken at empty columns, area closed to the bottom', () => {
  const path = (columns, newest, span, max) => JSON.parse(run(`JSON.stringify(tracePath(${JSON.stringify(columns)}, ${newest}, ${span}, ${max}))`));
  const one = path([[0, 0], [15000, 1]], 60000, 60000, 1);
  assert.equal(one.line, 'M0.0 97.0L100.0 5.0');
  assert.equal(one.area, 'M0.0 100L0.0 97.0L100.0 5.0L100.0 100Z');
  const two = path([[0, 0], [15000, 2], [30000, null], [45000, 50], [60000, -5]], 60000, 60000, 100);
  assert.equal(two.line, 'M0.0 97.0L100.0 95.2M300.0 51.0L400.0 97.0', 'values over the maximum and below zero are clamped');
  assert.equal((two.area.match(/Z/g) || []).length, 2);
  assert.deepEqual(path([], 0, 30000, 1), { line: '', area: '' });
});

test('trace grid: the drawing keeps its place until a new column begins or a column rises', () => {
  const grid = (columns, width) => JSON.parse(run(`JSON.stringify(traceGrid(${JSON.stringify(columns)}, ${width}))`));
  assert.deepEqual(grid([[1003, 1], [1990, null], [2251, 4]], 1000), [[2000, 1], [2000, null], [3000, 4]]);
  assert.deepEqual(grid([[5, 1]], 0), [[5, 1]], 'no width, no grid');
  // Samples 250 ms apart with a few ms of wander, gathered into 1000 ms columns as at six minutes.
  const draw = (count, values) => run(`(() => {
    const times = []; const vals = [];
    for (let i = 0; i < ${count}; i++) { times.push(1e12 + i * 250 + (i % 3) * 7); vals.push(${JSON.stringify(values)}[i % 4]); }
    const ring = traceRing(400); ring.fill(times, vals, 1000);
    const cols = traceGrid(ring.columns(), 1000);
    return tracePath(cols, cols.at(-1)[0], 360000, 100).line;
  })()`);
  // 1e12 is a whole number of seconds: samples 0-3 share a column, sample 4 begins the next one.
  assert.equal(draw(2, [5, 1, 1, 1]), draw(3, [5, 1, 1, 1]), 'a sample inside the newest column that raises nothing');
  assert.notEqual(draw(2, [5, 9, 1, 1]), draw(1, [5, 9, 1, 1]), 'a sample that raises the newest column');
  assert.notEqual(draw(4, [5, 1, 1, 1]), draw(5, [5, 1, 1, 1]), 'a sample that begins a column');
});

test('motion steps line up with the sample that started them and stop when nothing moves', () => {
  // Hand-driven clock and interval timer; a step runs when the test says so.
  const clock = { now: 0, timers: new Map(), next: 1 };
  const fake = {
    performance: { now: () => clock.now },
    setInterval: (fn, ms) => {
      clock.timers.set(clock.next, { fn, ms, start: clock.now });
      return clock.next++;
    },
    clearInterval: (id) => clock.timers.delete(id),
  };
  const m = loadScripts(['motion.js'], {}, fake);
  m.run('var shown = []; var node = {}; var draw = (v) => shown.push(Math.round(v * 100) / 100);');
  const track = (v) => m.run(`motion.track(node, ${v}, draw, 'cpu')`);
  const tick = (times) => {
    for (let i = 0; i < times; i++) {
      const [, t] = [...clock.timers][0];
      clock.now = t.start + t.ms * (Math.round((clock.now - t.start) / t.ms) + 1);
      t.fn();
    }
  };
  track(0);
  assert.equal(clock.timers.size, 0, 'a first reading is drawn at once, without a timer');
  track(60);
  assert.equal(clock.timers.size, 1);
  assert.equal([...clock.timers.values()][0].ms, 1000 / 24, 'at most 24 steps a second');
  tick(4);
  assert.deepEqual(JSON.parse(m.run('JSON.stringify(shown.slice(1))')), [10, 20, 30, 40]);
  // The next sample comes 30 ms after the fourth step: the steps start again from it.
  clock.now += 30;
  const arrived = clock.now;
  track(0);
  m.run(`motion.track({}, 5, () => {}, 'ram')`);
  m.run('motion.scroll()');
  assert.equal(clock.timers.size, 1, 'one timer');
  assert.equal([...clock.timers.values()][0].start, arrived, 'lined up with the newest sample, once per sample');
  m.run('shown.length = 0');
  tick(6);
  assert.ok(Math.abs(clock.now - arrived - 250) < 1e-9, 'the sixth step ends the slide when the next sample is due');
  assert.deepEqual(JSON.parse(m.run('JSON.stringify(shown)')), [33.33, 26.67, 20, 13.33, 6.67, 0], 'from what was shown (40), linearly over 250 ms');
  assert.equal(clock.timers.size, 0, 'no timer while nothing moves');
});
