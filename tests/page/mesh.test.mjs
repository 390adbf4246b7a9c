// The brain model: the page's own decoder on the file the program serves, and on broken files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, startMonitor } from './support.mjs';

const page = loadScripts(['room.js']);
const decode = (bytes) => {
  page.context.bytes = bytes;
  return page.run('decodeMesh(bytes)');
};

let server;
before(async () => {
  server = await startMonitor();
});
after(async () => {
  await server?.stop();
});

test('the served brain.bin is a model the page accepts', async () => {
  const answer = await fetch(`${server.url}brain.bin`);
  assert.equal(answer.status, 200);
  assert.equal(answer.headers.get('content-type'), 'application/octet-stream');
  const bytes = await answer.arrayBuffer();
  const mesh = decode(bytes);
  assert.ok(mesh, `rejected ${bytes.byteLength} bytes`);
  assert.equal(mesh.count, new DataView(bytes).getUint32(0, true));
  assert.ok(mesh.count >= 1000 && mesh.count <= 65535, String(mesh.count));
  assert.equal(4 + 10 * mesh.count + 2 * mesh.indices.length, bytes.byteLength, 'whole triangles only');
  assert.ok(mesh.indices.length >= 3 * mesh.count, 'closed surfaces: about two triangles a vertex');
  const regions = new Set(mesh.regions);
  assert.deepEqual([...regions].sort(), [0, 1, 4, 5, 6]);
  // The glowing points are picked among vertices brighter than 0.48; there are 470 of them.
  assert.ok(mesh.light.filter((l) => l > 0.48).length > 470);
  assert.ok(mesh.light.some((l) => l < 0.3), 'the folds are shaded');
  let farthest = 0;
  for (let i = 0; i < mesh.count; i++) {
    const [x, y, z] = mesh.positions.slice(3 * i, 3 * i + 3);
    farthest = Math.max(farthest, Math.hypot(x, y, z));
  }
  assert.ok(farthest <= 1 && farthest > 0.9, `fits the unit sphere: ${farthest}`);
});

// A file of `count` vertices (the header says `header`, default count) followed by `tail` u16s.
function meshFile(count, tail, header = count) {
  const bytes = new ArrayBuffer(4 + 10 * count + 2 * tail.length);
  const view = new DataView(bytes);
  view.setUint32(0, header, true);
  tail.forEach((v, k) => view.setUint16(4 + 10 * count + 2 * k, v, true));
  return { bytes, view };
}

test('broken files are refused, partial triangles left out', () => {
  const cases = [
    ['fewest vertices', meshFile(1000, [0, 1, 2]).bytes, 3],
    ['most vertices', meshFile(65535, [65534, 0, 1]).bytes, 3],
    ['a partial triangle after the last whole one', meshFile(1000, [0, 1, 2, 3, 4]).bytes, 3],
    ['no triangle', meshFile(1000, []).bytes, 0],
    ['999 vertices', meshFile(999, [0, 1, 2]).bytes, null],
    ['65536 vertices', meshFile(65536, [0, 1, 2]).bytes, null],
    ['shorter than its vertex block', meshFile(1000, []).bytes.slice(0, 4 + 9999), null],
    ['an index past the last vertex', meshFile(1000, [0, 1, 1000]).bytes, null],
    ['only part of the header', new ArrayBuffer(3), null],
    ['nothing fetched', null, null],
  ];
  for (const [name, bytes, indices] of cases) {
    const mesh = decode(bytes);
    assert.equal(mesh ? mesh.indices.length : null, indices, name);
  }
});

test('vertex records decode little-endian with the region of their place', () => {
  const { bytes, view } = meshFile(1000, [2, 0, 1]);
  const vertex = (i, [x, y, z], [nx, ny, nz], light) => {
    const at = 4 + 10 * i;
    [x, y, z].forEach((v, k) => view.setInt16(at + 2 * k, v, true));
    [nx, ny, nz].forEach((v, k) => view.setInt8(at + 6 + k, v));
    view.setUint8(at + 9, light);
  };
  // Far enough from the borders that the waves do not move them.
  const places = [
    [[-15000, 15000, 0], 0], // upper left: processor
    [[15000, 15000, 0], 4], // upper right: GPU
    [[-15000, -3000, 0], 1], // lower left: memory
    [[15000, -3000, 0], 5], // lower right: video memory
    [[0, -24000, 0], 6], // the stem
    // The waves move the borders: right of the middle but counted left, below the middle but
    // counted above; and the base line rises towards the sides.
    [[300, 15000, 0], 0],
    [[0, -1500, 0], 0],
    [[-9000, -8100, 0], 1],
  ];
  places.forEach(([p], i) => vertex(i, p, [0, 127, -127], 51 * i));
  const mesh = decode(bytes);
  assert.deepEqual([...mesh.positions.slice(0, 3)], [-0.5, 0.5, 0]);
  assert.deepEqual([...mesh.normals.slice(0, 3)], [0, 1, -1]);
  assert.deepEqual([...mesh.light.slice(0, 3)].map((l) => Math.round(l * 255)), [0, 51, 102]);
  assert.deepEqual([...mesh.regions.slice(0, places.length)], places.map(([, r]) => r));
  assert.deepEqual([...mesh.indices], [2, 0, 1]);
});
