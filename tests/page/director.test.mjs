// The scene director's rules: which scene the samples ask for, and when that choice takes over.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, sample } from './support.mjs';

// A page with the director and stand-ins for the modules it talks to. Reduced motion makes every
// switch land at once, so the tests need no timers.
function directorPage({ gl = true, software = false, mode = 'desk', reduced = true } = {}) {
  const page = loadScripts(['director.js'], { matchMedia: () => ({ matches: reduced, addEventListener() {} }) });
  page.run(`
    document.body.classList = { toggle() {}, add() {}, remove() {}, contains: () => false };
    var shownWorlds = [];
    var chosen = [];
    var worlds = { gl: ${gl}, available() { return this.gl; }, software: () => ${software}, show(w) { shownWorlds.push(w); return true; }, update() {} };
    var preferences = { v: { Paused: false, Scene: -1 }, choose(i) { chosen.push(i); this.v.Scene = i; }, scene() {} };
    var room = { mode: '${mode}', setMode(m) { this.mode = m; director.view(); } };
    director.setup();
  `);
  page.context.feed = (t, fields) => page.run(`director.receive(${JSON.stringify(sample(t, fields))}); director.active`);
  return page;
}

const classify = (page, fields, active, cinema = false) => {
  const d = JSON.stringify(sample(1, fields));
  return page.run(`JSON.stringify(classifyScene(${d}, ${active}, ${cinema}))`);
};

test('classify: scene and reason by the entry and stay thresholds', () => {
  const page = loadScripts(['director.js']);
  const ai = (State) => ({ AI: { Servers: [{ Service: 'Ollama', State }] } });
  const gpu = (Load, Memory = null, Total = null) => ({ GPU: { Load, Memory, Total } });
  const cases = [
    // [what, fields, scene now wanted, cinema, scene, reason]
    ['AI generating beats a game', { ...ai('generating'), Game: true, CPU: 95 }, 0, false, 0, 'Локальный ИИ'],
    ['AI reading', ai('reading'), 3, false, 0, 'Локальный ИИ'],
    ['AI loaded is not activity', { ...ai('loaded'), CPU: 50 }, 0, false, 0, 'Обычная работа'],
    ['game window', { Game: true, CPU: 99 }, 0, false, 4, 'Игровое окно'],
    ['75 % processor enters', { CPU: 75 }, 0, false, 1, 'Нагрузка CPU'],
    ['72 % processor enters', { CPU: 72 }, 0, false, 1, 'Нагрузка CPU'],
    ['65 % processor does not enter', { CPU: 65 }, 0, false, 0, 'Обычная работа'],
    ['65 % processor stays', { CPU: 65 }, 1, false, 1, 'Нагрузка CPU'],
    ['59 % processor leaves', { CPU: 59 }, 1, false, 0, 'Обычная работа'],
    ['GPU load above the processor', { CPU: 75, ...gpu(90) }, 0, false, 1, 'Нагрузка GPU'],
    ['GPU 80 % enters', { CPU: 30, ...gpu(80) }, 0, false, 1, 'Нагрузка GPU'],
    ['GPU 70 % stays', { CPU: 30, ...gpu(70) }, 1, false, 1, 'Нагрузка GPU'],
    ['GPU 70 % does not enter', { CPU: 30, ...gpu(70) }, 0, false, 0, 'Обычная работа'],
    ['video memory 92 %', { CPU: 30, ...gpu(10, 23, 25) }, 0, false, 1, 'Видеопамять занята'],
    ['video memory 88 % stays', { CPU: 30, ...gpu(10, 22, 25) }, 1, false, 1, 'Видеопамять занята'],
    ['video memory without total', { CPU: 30, ...gpu(10, 9.9, null) }, 0, false, 0, 'Обычная работа'],
    ['memory 85 %', { CPU: 30, Used: 13.6, Total: 16 }, 0, false, 1, 'Память занята'],
    ['memory 80 % stays', { CPU: 30, Used: 12.8, Total: 16 }, 1, false, 1, 'Память занята'],
    ['memory 80 % does not enter', { CPU: 30, Used: 12.8, Total: 16 }, 0, false, 0, 'Обычная работа'],
    ['memory without total', { CPU: 30, Used: 15, Total: 0 }, 0, false, 0, 'Обычная работа'],
    ['15 Mbit/s network', { CPU: 30, RX: 10, TX: 5 }, 0, false, 3, 'Активная сеть'],
    ['10 Mbit/s stays in the orbit', { CPU: 30, RX: 10, TX: 0 }, 3, false, 3, 'Активная сеть'],
    ['10 Mbit/s does not enter', { CPU: 30, RX: 10, TX: 0 }, 0, false, 0, 'Обычная работа'],
    ['calm page', { CPU: 5, RX: 0.5, TX: 0.5 }, 0, false, 0, 'Низкая нагрузка'],
    ['calm cinema flies', { CPU: 5, RX: 0.5, TX: 0.5 }, 0, true, 5, 'Низкая нагрузка'],
    ['18 % keeps the flight', { CPU: 18, RX: 3, TX: 0, ...gpu(30) }, 5, true, 5, 'Низкая нагрузка'],
    ['18 % does not start it', { CPU: 18, RX: 0, TX: 0 }, 0, true, 0, 'Обычная работа'],
    ['missing processor load is not calm', { CPU: null, RX: 0, TX: 0 }, 0, false, 0, 'Обычная работа'],
    ['missing GPU counts as idle', { CPU: 5, RX: 0, TX: 0, GPU: null }, 0, true, 5, 'Низкая нагрузка'],
  ];
  for (const [what, fields, active, cinema, scene, reason] of cases) {
    assert.deepEqual(JSON.parse(classify(page, { RX: 0, TX: 0, ...fields }, active, cinema)), { scene, reason }, what);
  }
});

test('a busy processor enters the horizon after three samples, 3.95 s and 14 s since the last switch', () => {
  const page = directorPage();
  const t0 = 1_700_000_000_000;
  assert.equal(page.context.feed(t0, { CPU: 30 }), 0, 'first sample: brain at once');
  assert.equal(page.run('director.reason'), 'Обычная работа');
  // The load rises 6 s after the first switch; three samples span 2 s, four span 4 s, and the
  // switch still waits until 14 s after the first one.
  const seen = [];
  for (let s = 6; s <= 15; s++) seen.push([s, page.context.feed(t0 + 1000 * s, { CPU: 75 })]);
  assert.deepEqual(seen.filter(([, scene]) => scene === 1).map(([s]) => s)[0], 14);

  // Far from the last switch, the 3.95 s span rules: 1 s steps switch on the fifth sample.
  const late = directorPage();
  late.context.feed(t0, { CPU: 30 });
  const steps = [];
  for (let s = 30; s <= 35; s++) steps.push(late.context.feed(t0 + 1000 * s, { CPU: 75 }));
  assert.deepEqual(steps, [0, 0, 0, 0, 1, 1]);
  assert.equal(late.run('director.reason'), 'Нагрузка CPU');

  // Samples 3 s apart: three of them span 6 s, so the third switches.
  const slow = directorPage();
  slow.context.feed(t0, { CPU: 30 });
  assert.deepEqual([30, 33, 36].map((s) => slow.context.feed(t0 + 1000 * s, { CPU: 75 })), [0, 0, 1]);

  // Once in the horizon 65 % keeps it; the same load never enters it from the brain.
  for (let s = 37; s <= 80; s++) slow.context.feed(t0 + 1000 * s, { CPU: 65 });
  assert.equal(slow.run('director.active'), 1);
  const calm = directorPage();
  calm.context.feed(t0, { CPU: 30 });
  for (let s = 30; s <= 80; s++) calm.context.feed(t0 + 1000 * s, { CPU: 65 });
  assert.equal(calm.run('director.active'), 0);
});

test('where the worlds are drawn by the processor, the automatic choice keeps to the brain', () => {
  const page = directorPage({ software: true });
  const t0 = 1_700_000_000_000;
  page.context.feed(t0, { CPU: 30 });
  const scenes = [];
  for (let s = 30; s <= 50; s++) scenes.push(page.context.feed(t0 + 1000 * s, { CPU: s < 40 ? 95 : 3, RX: s < 40 ? 0 : 40 }));
  assert.deepEqual([...new Set(scenes)], [0]);
  assert.equal(page.run('director.reason'), 'Активная сеть');
  assert.equal(page.run('JSON.stringify(shownWorlds.filter((w) => w >= 0))'), '[]');
  // The user can still pick a world.
  page.run('director.choose(1)');
  assert.equal(page.run('director.active'), 1);
  page.run('director.choose(-1)');
  assert.equal(page.run('director.active'), 0);
});

test('a broken run of samples starts the candidate again', () => {
  const t0 = 1_700_000_000_000;
  const cases = [
    // [what, seconds of the busy samples, scene at the end]
    ['a gap over 8 s', [30, 32, 41, 43], 0],
    ['gaps of exactly 8 s still count', [30, 38, 46], 1],
    ['a sample not newer than the last', [30, 31, 31, 32, 33, 34], 0],
  ];
  for (const [what, seconds, want] of cases) {
    const page = directorPage();
    page.context.feed(t0, { CPU: 30 });
    for (const s of seconds) page.context.feed(t0 + 1000 * s, { CPU: 75 });
    assert.equal(page.run('director.active'), want, what);
  }
  // An interruption by a network choice restarts the count: 30, 31 busy, 32 network, 33…35 busy.
  const page = directorPage();
  page.context.feed(t0, { CPU: 30 });
  const scenes = [[30, 75, 0], [31, 75, 0], [32, 20, 30], [33, 75, 0], [34, 75, 0], [35, 75, 0], [37, 75, 0]]
    .map(([s, CPU, RX]) => page.context.feed(t0 + 1000 * s, { CPU, RX }));
  assert.deepEqual(scenes, [0, 0, 0, 0, 0, 0, 1]);
  // A clock that went back does not hold the next switch for the time it went back.
  const back = directorPage();
  back.context.feed(t0, { CPU: 30 });
  const after = [-100, -99, -98, -97, -96, -90, -86].map((s) => back.context.feed(t0 + 1000 * s, { CPU: 75 }));
  assert.deepEqual(after, [0, 0, 0, 0, 0, 0, 1]);
});

test('game with an AI server generating shows the brain, and manual choice holds', () => {
  const t0 = 1_700_000_000_000;
  const page = directorPage();
  const busy = { Game: true, AI: { Servers: [{ Service: 'Ollama', State: 'generating' }] } };
  for (let s = 0; s < 40; s += 2) page.context.feed(t0 + 1000 * s, busy);
  assert.equal(page.run('director.active'), 0);
  assert.equal(page.run('director.reason'), 'Локальный ИИ');

  page.run('director.choose(3)');
  assert.equal(page.run('director.auto'), false);
  for (let s = 40; s < 80; s += 2) page.context.feed(t0 + 1000 * s, { Game: true });
  assert.equal(page.run('director.active'), 3, 'manual choice ignores the samples');
  page.run('director.choose(-1)');
  assert.equal(page.run('director.active'), 4, 'automatic choice applies the last sample at once');
  assert.equal(page.run('director.reason'), 'Игровое окно');
  assert.deepEqual([...page.run('chosen')], [3, -1], 'each choice is stored');
  assert.deepEqual([...page.run('shownWorlds')].slice(-2), [2, 3], 'orbit then cockpit worlds');
});

test('the flight needs the cinema view; leaving it returns to automatic choice', () => {
  const page = directorPage();
  page.run('director.choose(5)');
  assert.equal(page.run('director.active'), 0, 'nothing outside cinema');
  assert.deepEqual([...page.run('chosen')], []);
  page.run("room.mode = 'cinema'; director.choose(5)");
  assert.equal(page.run('director.active'), 5);
  assert.equal(page.run('director.auto'), false);
  page.run("room.setMode('desk')");
  assert.equal(page.run('director.auto'), true);
  assert.notEqual(page.run('director.active'), 5);
  assert.equal(page.run('preferences.v.Scene'), -1);
  // The flow map leaves the cinema view for the desk.
  page.run("room.mode = 'cinema'; director.choose(2)");
  assert.equal(page.run('room.mode'), 'desk');
  assert.equal(page.run('director.active'), 2);
});

test('without WebGL 2 only the brain and the flow map remain', () => {
  const t0 = 1_700_000_000_000;
  const page = directorPage({ gl: false, mode: 'cinema' });
  assert.equal(page.run('director.auto'), false);
  for (const scene of [-1, 1, 3, 4, 5]) page.run(`director.choose(${scene})`);
  assert.equal(page.run('director.active'), 0);
  assert.equal(page.run('director.auto'), false);
  for (let s = 0; s < 40; s++) page.context.feed(t0 + 1000 * s, { CPU: 95 });
  assert.equal(page.run('director.active'), 0, 'no automatic choice');
  page.run('director.choose(2)');
  assert.equal(page.run('director.active'), 2);
});

test('a lost context shows the brain and a restored one brings the automatic choice back', () => {
  const t0 = 1_700_000_000_000;
  const page = directorPage();
  for (let s = 0; s <= 20; s++) page.context.feed(t0 + 1000 * s, { CPU: 95 });
  assert.equal(page.run('director.active'), 1);
  const fire = (type) => page.run(`for (const fn of listeners['${type}'] || []) fn({ type: '${type}' })`);
  page.context.listeners = page.listeners;
  page.run('worlds.gl = false');
  fire('scene-unavailable');
  assert.equal(page.run('director.active'), 0);
  assert.equal(page.run('director.auto'), false);
  page.run('worlds.gl = true');
  fire('scene-restored');
  assert.equal(page.run('director.auto'), true);
  assert.equal(page.run('director.active'), 1, 'the last sample applies again');
});

test('a switch fades for 320 ms and then shows the scene while samples keep coming', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const page = directorPage({ reduced: false });
    const t0 = 1_700_000_000_000;
    page.context.feed(t0, { CPU: 95 });
    assert.equal(page.run('director.active'), 1);
    assert.equal(page.run('document.body.dataset.scene'), '0', 'the old scene fades out first');
    // Samples every 250 ms confirm the scene; they must not hold the new one back.
    for (let ms = 250; ms <= 1000; ms += 250) {
      mock.timers.tick(250);
      page.context.feed(t0 + ms, { CPU: 95 });
    }
    assert.equal(page.run('document.body.dataset.scene'), '1');
    assert.deepEqual([...page.run('shownWorlds')], [0]);
  } finally {
    mock.timers.reset();
  }
});
