// The page's frames as a user's processor sees them: a centre that cannot change asks the display
// for no frames (motion off, reduced motion, no model, a still world or flow map), and the first
// thing that changes it (a sample, the wheel, motion back on) draws again at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { liveSession, routeSamples, sample, hostStub } from './support.mjs';
import { pcRecord, flowsRoute } from './flows_fixtures.mjs';

const live = liveSession();

// Counts every animation frame callback the page gets, every step of a repeating timer (the
// readouts' motion driver) and every drawing on each canvas: a clear or an image put on a 2D
// canvas, a draw call of a WebGL one.
const counters = () => {
  window.__frames = 0;
  window.__ticks = 0;
  window.__draws = {};
  const ask = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => ask((t) => {
    window.__frames++;
    fn(t);
  });
  const repeat = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => repeat((...a) => {
    window.__ticks++;
    fn(...a);
  }, ms, ...rest);
  const count = (proto, name) => {
    const original = proto[name];
    proto[name] = function (...args) {
      const id = this.canvas && this.canvas.id;
      if (id) window.__draws[id] = (window.__draws[id] || 0) + 1;
      return original.apply(this, args);
    };
  };
  for (const name of ['clearRect', 'drawImage', 'putImageData']) count(CanvasRenderingContext2D.prototype, name);
  count(WebGL2RenderingContext.prototype, 'drawArrays');
  count(WebGL2RenderingContext.prototype, 'drawElements');
};

const options = (fields) => ({ Configured: true, Scene: 0, Mode: 'desk', Paused: false, Points: false, Days: 7, Record: false,
  DNS: false, Masks: [0, 0, 0, 0, 0, 0], Palettes: [0, 0, 0, 0, 0, 0], ...fields });

// open: the dashboard on steady samples (only their time changes), with the start options of a
// host when given, reduced motion when asked, and without the brain's model when refused.
async function open({ start = null, reduced = false, noMesh = false, flows = null } = {}) {
  const page = await live.browser.newPage({ viewport: { width: 1600, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.addInitScript(counters);
  if (start) await page.addInitScript(hostStub(`window.startOptions = ${JSON.stringify(options(start))};`));
  if (noMesh) {
    await page.addInitScript(() => {
      const fetchAll = window.fetch.bind(window);
      window.fetch = (url, o) => (String(url).includes('brain.bin') ? Promise.reject(new Error('refused')) : fetchAll(url, o));
    });
  }
  const feed = { fields: {}, next: () => sample(Date.now(), feed.fields) };
  await routeSamples(page, feed);
  if (flows) await flowsRoute(page, flows);
  await page.goto(live.server.url);
  await page.waitForFunction(() => director.online);
  return { page, errors, feed };
}

// over: the frame callbacks, timer steps and drawings per canvas during `ms`.
async function over(page, ms) {
  const read = () => page.evaluate(() => ({ frames: window.__frames, ticks: window.__ticks, draws: { ...window.__draws } }));
  const a = await read();
  await page.waitForTimeout(ms);
  const b = await read();
  const draws = {};
  for (const [id, n] of Object.entries(b.draws)) if (n - (a.draws[id] || 0)) draws[id] = n - (a.draws[id] || 0);
  return { frames: b.frames - a.frames, ticks: b.ticks - a.ticks, draws };
}

test('a centre that cannot change asks for no frames', async (t) => {
  const cases = [
    { name: 'the placeholder, when the model cannot be loaded', noMesh: true, ready: () => document.querySelector('#waiting.failed') },
    { name: 'the brain with motion off', start: { Paused: true }, ready: () => room.state.mesh },
    // Nothing of the page moves then: the readouts' driver sleeps too.
    { name: 'the brain under reduced motion', reduced: true, ready: () => room.state.mesh && !room.rotating, ticks: 0 },
    { name: 'a world with motion off', start: { Paused: true, Scene: 1 }, ready: () => worlds.world === 0 },
    { name: 'the flow map with motion off', start: { Paused: true, Scene: 2 }, flows: { record: pcRecord() },
      ready: () => streams.state.links.length > 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, errors } = await open(c);
      await page.waitForFunction(c.ready, null, { timeout: 10000 });
      // Energies and inputs settle on the steady samples first.
      await page.waitForTimeout(2500);
      // The flow map's 2 s poll may redraw it once within the second.
      const { frames, ticks, draws } = await over(page, 1000);
      assert.ok(frames <= 3, `${frames} frames in a second (${JSON.stringify(draws)})`);
      if (c.ticks !== undefined) assert.equal(ticks, c.ticks, 'timer steps in a second');
      const drawn = Object.entries(draws).filter(([id]) => !id.startsWith('flow')).map(([id, n]) => `${id} ${n}`);
      assert.deepEqual(drawn, []);
      assert.ok(!draws.flowGlobe || draws.flowGlobe <= 2, JSON.stringify(draws));
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// digest: a digest of the pixels of a 2D canvas.
const digest = (page, id) => page.evaluate((canvas) => {
  const c = document.getElementById(canvas);
  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0;
  for (let i = 0; i < px.length; i += 5) h = (h * 31 + px[i]) >>> 0;
  return h;
}, id);
// The brain's overlay shows its levels, points and comets; the map's globe canvas its turning shell.
const overlay = (page) => digest(page, 'signals');
const globe = (page) => digest(page, 'flowGlobe');

test('a still brain draws a new value, a turn of the wheel and motion switched back on', async () => {
  const { page, errors, feed } = await open({ start: { Paused: true } });
  await page.waitForFunction(() => room.state.mesh);
  await page.waitForTimeout(2500);
  const still = { yaw: await page.evaluate(() => brain.view.yaw), picture: await overlay(page) };
  assert.ok((await over(page, 1000)).frames <= 3);
  assert.equal(await page.evaluate(() => brain.view.yaw), still.yaw, 'a model with motion off does not turn');
  assert.equal(await overlay(page), still.picture, 'nor do its points and comets move');

  // A new value while paused: the readout shows it, the processor's arc grows to it, then all rests.
  feed.fields = { CPU: 92 };
  await page.waitForFunction(() => document.querySelector('#cpuCard .value').textContent.startsWith('92'), null, { timeout: 3000 });
  await page.waitForTimeout(2500);
  const grown = await overlay(page);
  assert.notEqual(grown, still.picture, 'the picture follows the new value');
  assert.ok((await over(page, 1000)).frames <= 3, 'and rests again once it has');
  assert.equal(await page.evaluate(() => brain.view.yaw), still.yaw);

  const box = await page.locator('#stage').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -400);
  await page.waitForFunction(() => brain.view.zoom > 1, null, { timeout: 2000 });
  await page.waitForTimeout(300);
  assert.notEqual(await overlay(page), grown, 'the wheel zooms the still picture');

  await page.locator('#motion').click();
  const moving = await over(page, 1000);
  assert.ok(moving.frames >= 10 && moving.draws.signals >= 10, `motion on draws again: ${JSON.stringify(moving)}`);
  assert.ok(await page.evaluate((yaw) => brain.view.yaw > yaw, still.yaw), 'and turns the model');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a still world draws a new value and the wheel, and moves again with motion on', async () => {
  const { page, errors, feed } = await open({ start: { Paused: true, Scene: 1 } });
  await page.waitForFunction(() => worlds.world === 0);
  await page.waitForTimeout(2500);
  assert.equal((await over(page, 1000)).draws.world, undefined, 'a still world is not drawn');

  feed.fields = { CPU: 95 };
  await page.waitForFunction(() => document.querySelector('#cpuCard .value').textContent.startsWith('95'), null, { timeout: 3000 });
  const easing = await over(page, 600);
  assert.ok(easing.draws.world >= 3, `the new value eases in: ${JSON.stringify(easing)}`);
  // The inputs arrive within a few seconds; then the world rests again.
  await page.waitForTimeout(4000);
  assert.equal((await over(page, 1000)).draws.world, undefined, 'and rests once it has arrived');

  const box = await page.locator('#stage').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const wheel = over(page, 500);
  await page.mouse.wheel(0, 300);
  assert.ok((await wheel).draws.world >= 1, 'the wheel zooms the still world');

  await page.locator('#motion').click();
  const moving = await over(page, 1000);
  // A software renderer under load draws a world at a dozen frames a second or fewer.
  assert.ok(moving.draws.world >= 5, `motion on: ${JSON.stringify(moving)}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the flow map stands still with motion off, takes new records and turns again with motion on', async () => {
  const flows = { record: pcRecord(4, 3) };
  const { page, errors, feed } = await open({ start: { Paused: true, Scene: 2 }, flows });
  // Values that change with every sample: the readouts the map covers must not animate for nobody.
  let n = 0;
  feed.next = () => sample(Date.now(), { CPU: 20 + (n++ % 7) * 10, RX: 5 + (n % 5) });
  await page.waitForFunction(() => streams.state.links.length === 12, null, { timeout: 10000 });
  await page.waitForTimeout(1000);
  const still = await globe(page);
  // At most a redraw for the 2 s poll.
  const rest = await over(page, 1000);
  assert.ok(rest.frames <= 3, `${rest.frames} frames in a second with motion off`);
  assert.equal(rest.ticks, 0, 'no readout behind the map is animated');
  assert.equal(await globe(page), still, 'the globe does not turn with motion off');

  flows.record = pcRecord(6, 3);
  await page.waitForFunction(() => streams.state.links.length === 18, null, { timeout: 5000 });
  assert.equal(await page.locator('#flowLeft .flowRow').count(), 6, 'a record that comes while paused is shown');

  // The dock is not shown over the map: the Space key switches motion there.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('Space');
  const moving = await over(page, 1000);
  assert.ok(moving.frames >= 30 && moving.draws.flowGlobe >= 30, `motion on: ${JSON.stringify(moving)}`);
  assert.notEqual(await globe(page), still, 'the globe turns again');
  assert.deepEqual(errors, []);
  await page.close();
});
