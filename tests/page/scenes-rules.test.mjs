// Rules of the shader worlds and the brain scene that need no browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './support.mjs';

const page = loadScripts(['scenes.js', 'room.js']);
const run = (code) => page.run(code);
const json = (code) => JSON.parse(run(`JSON.stringify(${code})`));

test('seed texture: top bytes of the generator from 15684, modulo 2^32', () => {
  const bytes = run('worldSeed()');
  assert.equal(bytes.length, 65536);
  let state = 15684n;
  const want = [];
  for (let i = 0; i < 65536; i++) {
    state = (state * 1664525n + 1013904223n) % 4294967296n;
    if (i < 8 || i >= 65528) want.push(Number(state >> 24n));
  }
  assert.deepEqual([...bytes.slice(0, 8), ...bytes.slice(65528)], want);
  const mean = bytes.reduce((a, b) => a + b, 0) / bytes.length;
  assert.ok(mean > 120 && mean < 135, `spread over the bytes: ${mean}`);
});

test('world inputs: rates on a log scale, temperature, missing values', () => {
  const inputs = (d, derived = {}) => json(`worldInputs(${JSON.stringify(d)}, ${JSON.stringify(derived)})`);
  const full = inputs({ CPU: 40, Used: 4, Total: 16, RX: 1000, TX: 0, GPU: { Load: 55, Temp: 80 } },
    { read: 1e6, readLevel: 0.5, write: null, writeLevel: 0, ai: 0.75, vram: 0.25, used: 0.6 });
  assert.deepEqual(full, { cpu: 40, mem: 25, gpu: 55, rx: 100, tx: 0, read: 50, write: null, ai: 75, vram: 25, fill: 60, temp: 90 });
  const half = inputs({ CPU: 0, Used: 0, Total: 0, RX: Math.sqrt(1001) - 1, TX: 5000, GPU: { Load: null, Temp: 20 } });
  assert.ok(Math.abs(half.rx - 50) < 1e-9, String(half.rx));
  assert.equal(half.tx, 100, 'clamped');
  assert.equal(half.mem, 0, 'no total, no share');
  assert.equal(half.gpu, null);
  assert.equal(half.temp, 0, 'below 30 °C clamps to 0');
  const none = inputs({ CPU: null, GPU: null }, null);
  assert.deepEqual([none.cpu, none.gpu, none.temp, none.vram, none.read, none.write, none.fill], [0, null, null, null, null, null, null]);
});

test('stress rises from 90 % to 100 % of the highest visible load', () => {
  const stress = (values, hidden = 0) => run(`worldStress(${JSON.stringify({ cpu: 0, mem: 0, gpu: null, vram: null, ...values })}, ${hidden})`);
  assert.equal(stress({ cpu: 89 }), 0);
  assert.ok(Math.abs(stress({ cpu: 95, mem: 20 }) - 0.5) < 1e-12);
  assert.equal(stress({ gpu: 100 }), 1);
  assert.equal(stress({ cpu: 99, vram: 100 }, (1 << 0) | (1 << 5)), 0, 'hidden layers do not count');
  assert.ok(Math.abs(stress({ cpu: 99, vram: 100 }, 1 << 5) - 0.9) < 1e-12);
});

test('cockpit speed, gear, memory bar and lights', () => {
  const cases = [
    // [processor %, memory %, GPU %, speed km/h, gear, bar, lights]
    [0, 0, 0, 50, 1, 0, 0],
    [50, 50, 50, 193, 5, 32, 8],
    [100, 100, 100, 335, 8, 64, 15],
    [10, 25, null, 79, 2, 16, 0],
  ];
  for (const [cpu, mem, gpu, speed, gear, bar, lit] of cases) {
    const r = json(`cockpitReadout(14 + 0.79 * ${cpu}, ${mem}, ${gpu})`);
    assert.deepEqual(r, { speed, gear, bar, lit }, `${cpu} % processor`);
  }
  assert.equal(json('cockpitReadout(5, 0, 0)').gear, 1, 'gear never below 1');
  assert.ok(Math.abs(run('roadCurve(0)') - (3 * Math.sin(0.95)) / 4) < 1e-12);
  let widest = 0;
  for (let d = 0; d < 5000; d += 7) widest = Math.max(widest, Math.abs(run(`roadCurve(${d})`)));
  assert.ok(widest <= 1 && widest > 0.9, String(widest));
});

test('warp of each voyage cycle', () => {
  const warp = (c) => run(`worldWarp(${c})`);
  assert.equal(warp(0), 0);
  assert.ok(warp(0.11) > 0.2 && warp(0.11) < 0.8);
  assert.equal(warp(0.22), 1);
  assert.equal(warp(0.48), 1);
  assert.ok(warp(0.6) < 1 && warp(0.6) > 0);
  assert.equal(warp(0.9), 0);
});

test('world resolution shrinks after slow frames and stops at 550,000 pixels', () => {
  run('var budget = worldBudget()');
  assert.equal(run('budget.limit'), 2300000);
  for (let i = 0; i < 23; i++) assert.equal(run('budget.frame(80)'), false);
  assert.equal(run('budget.frame(80)'), true, 'the 24th slow frame');
  assert.equal(run('budget.limit'), 1610000);
  // A fast frame takes half a count back: 23 slow and 2 fast are 22 counts.
  for (let i = 0; i < 23; i++) run('budget.frame(80)');
  run('budget.frame(10); budget.frame(10)');
  assert.equal(run('budget.frame(80)'), false);
  assert.equal(run('budget.frame(80)'), true);
  assert.equal(run('budget.limit'), 1127000);
  for (let i = 0; i < 24 * 10; i++) run('budget.frame(68.5)');
  assert.equal(run('budget.limit'), 550000);
  for (let i = 0; i < 100; i++) run('budget.frame(68)');
  assert.equal(run('budget.limit'), 550000, 'exactly 68 ms is not slow');
});

test('brain: glowing points, edges and frame caps', () => {
  // A small model: 1200 vertices, light rising with the index, a strip of triangles.
  run(`var model = { count: 1200, light: Float32Array.from({ length: 1200 }, (_, i) => i / 1200) }`);
  const points = json('brainGlowPoints(model)');
  assert.equal(points.length, 470);
  assert.equal(new Set(points).size, 470, 'no vertex twice');
  assert.ok(points.every((i) => i / 1200 > 0.48), 'only well lit vertices');
  assert.deepEqual(json('brainGlowPoints(model)'), points, 'the same points on every start');
  run('model.light = Float32Array.from({ length: 1200 }, (_, i) => (i < 100 ? 0.9 : 0.1))');
  assert.equal(json('brainGlowPoints(model)').length, 100, 'fewer when fewer vertices are lit');

  const edges = [...run('brainEdges(new Uint16Array([0, 1, 2, 2, 1, 3, 3, 1, 0]))')];
  const pairs = new Set();
  for (let k = 0; k < edges.length; k += 2) pairs.add([edges[k], edges[k + 1]].sort().join('-'));
  assert.deepEqual([...pairs].sort(), ['0-1', '0-2', '0-3', '1-2', '1-3', '2-3']);
  assert.equal(edges.length, 12, 'a shared edge once');

  const renderers = [
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)', true],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)', false],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    [null, false],
  ];
  for (const [name, soft] of renderers) assert.equal(run(`softwareRenderer(${JSON.stringify(name)})`), soft, String(name));

  assert.deepEqual([[true, false], [true, true], [false, true], [false, false]].map(([n, p]) => Math.round(run(`brainFrameGap(${n}, ${p})`))),
    [100, 100, 56, 33]);
});
