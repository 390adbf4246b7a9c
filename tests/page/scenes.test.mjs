// The scenes as a user sees them: the scene bar, the status line, keys, every scene drawn in a
// real Chromium (its WebGL 2 is a software renderer), the lost and restored context, the page
// without WebGL 2.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { liveSession, routeSamples, sample, artefactDir } from './support.mjs';

const live = liveSession();

async function open({ noGL = false, hardware = false, softwareHost = false, fields = {}, viewport = { width: 1600, height: 900 } } = {}) {
  const page = await live.browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (hardware) {
    // The headless renderer names itself a software one, where the brain keeps to its point cloud;
    // a graphics card's name lets the page draw the mesh.
    await page.addInitScript(() => {
      const get = WebGL2RenderingContext.prototype.getParameter;
      WebGL2RenderingContext.prototype.getParameter = function (p) {
        return p === 0x9246 ? 'Test GPU' : get.call(this, p);
      };
    });
  }
  // The window's web view names every renderer alike; its host says when GL runs on the processor.
  if (softwareHost) await page.addInitScript(() => (window.monitorSoftwareGL = true));
  if (noGL) {
    await page.addInitScript(() => {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' || kind === 'webgl' ? null : get.call(this, kind, ...rest);
      };
    });
  }
  const feed = { fields, next: () => sample(Date.now(), feed.fields) };
  await routeSamples(page, feed);
  await page.goto(live.server.url);
  await page.waitForFunction(() => director.online && room.state.mesh);
  return { page, errors, feed };
}

const status = (page) => page.evaluate(() => [document.getElementById('sceneName').textContent, document.getElementById('sceneHint').textContent]);
const bar = (page) => page.evaluate(() => [...document.querySelectorAll('#sceneBar button')]
  .map((b) => [b.textContent, !b.hidden, !b.disabled, b.getAttribute('aria-pressed')]));

// frameStats: brightness spread and the share of lit pixels in the middle of the stage, away from
// the side panels, the status line and the dock; the whole middle is kept as a screenshot.
// With `right`, only the right half of that middle (a hint card can cover the left).
async function frameStats(page, name, right = false) {
  await page.screenshot({ clip: await page.locator('main').boundingBox(), path: join(artefactDir(), `scene-${name}.png`) });
  const box = await page.locator('#stage').boundingBox();
  const from = right ? 0.5 : 0.15;
  const clip = { x: box.x + box.width * from, y: box.y + box.height * 0.15, width: box.width * (0.85 - from), height: box.height * 0.65 };
  const shot = await page.screenshot({ clip });
  // Decoded in a blank page: the dashboard's own policy allows no data addresses.
  const blank = await live.browser.newPage();
  const stats = await blank.evaluate(async (b64) => {
    const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, img.width, img.height).data;
    let lit = 0;
    let sum = 0;
    let sq = 0;
    const n = px.length / 4;
    for (let i = 0; i < px.length; i += 4) {
      const y = 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
      sum += y;
      sq += y * y;
      if (y > 40) lit++;
    }
    const mean = sum / n;
    return { lit: lit / n, spread: Math.sqrt(sq / n - mean * mean), mean };
  }, shot.toString('base64'));
  await blank.close();
  return stats;
}

test('scene bar, keys and status line', async () => {
  const { page, errors } = await open({ fields: { CPU: 30 } });
  const labels = (await bar(page)).map(([t, shown]) => [t, shown]);
  assert.deepEqual(labels, [['Авто', true], ['Мозг', true], ['Горизонт', true], ['Орбита', true], ['Болид', true], ['Потоки', true], ['Полёт', false]]);
  assert.deepEqual(await status(page), ['Мозг · Обычная работа', 'Сцена меняется в зависимости от нагрузки.']);
  await page.keyboard.press('2');
  await page.waitForFunction(() => document.body.dataset.scene === '1');
  assert.deepEqual(await status(page), ['Горизонт · вручную', 'Сцена выбрана вручную. Данные обновляются автоматически.']);
  assert.deepEqual((await bar(page))[2].slice(3), ['true']);
  await page.keyboard.press('6');
  assert.equal(await page.evaluate(() => director.active), 1, 'no flight outside cinema');
  await page.keyboard.press('h');
  await page.waitForFunction(() => document.body.dataset.mode === 'cinema');
  assert.equal((await bar(page))[6][1], true, 'the flight is offered in cinema');
  await page.keyboard.press('6');
  await page.waitForFunction(() => document.body.dataset.scene === '5');
  await page.keyboard.press('h');
  await page.waitForFunction(() => document.body.dataset.mode === 'desk' && director.auto);
  assert.notEqual(await page.evaluate(() => director.active), 5, 'leaving cinema returns to automatic choice');
  // A scene key in the instruments view returns to the desk first.
  await page.keyboard.press('p');
  await page.waitForFunction(() => document.body.dataset.mode === 'instruments');
  await page.keyboard.press('4');
  await page.waitForFunction(() => document.body.dataset.mode === 'desk' && document.body.dataset.scene === '4');
  await page.keyboard.press('a');
  await page.waitForFunction(() => director.auto && document.body.dataset.scene === '0');
  assert.deepEqual(await status(page), ['Мозг · Обычная работа', 'Сцена меняется в зависимости от нагрузки.']);
  // Keys are ignored while a dialog is open.
  await page.click('#settings');
  await page.keyboard.press('3');
  assert.equal(await page.evaluate(() => director.active), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('every scene draws a picture, busy and idle', async () => {
  const { page, errors, feed } = await open({ hardware: true });
  assert.equal(await page.evaluate(() => brain.shaded), true, 'the mesh on a graphics card');
  const loads = {
    busy: { CPU: 88, Used: 14, Total: 16, RX: 120, TX: 40, GPU: { Load: 76, Memory: 7, Total: 8, Temp: 71, Name: 'Test GPU', Source: 'test' },
      AI: { Servers: [{ Service: 'Ollama', State: 'generating', Rate: 60, Model: 'm' }] } },
    idle: { CPU: 3, Used: 4, Total: 16, RX: 0.01, TX: 0.01, GPU: null, AI: null },
  };
  const scenes = [['brain', '1', 0], ['horizon', '2', 1], ['orbit', '3', 3], ['race', '4', 4]];
  for (const [load, fields] of Object.entries(loads)) {
    feed.fields = fields;
    await page.waitForTimeout(700);
    for (const [name, key, scene] of scenes) {
      await page.keyboard.press(key);
      await page.waitForFunction((s) => document.body.dataset.scene === String(s) && !document.body.classList.contains('changing'), scene);
      await page.waitForTimeout(900);
      const stats = await frameStats(page, `${name}-${load}`);
      assert.ok(stats.spread > 8 && stats.lit > 0.005, `${name} ${load}: ${JSON.stringify(stats)}`);
    }
  }
  // The flight, in cinema.
  await page.keyboard.press('h');
  await page.keyboard.press('6');
  await page.waitForFunction(() => document.body.dataset.scene === '5' && !document.body.classList.contains('changing'));
  await page.waitForTimeout(1500);
  const flight = await frameStats(page, 'flight-idle');
  assert.ok(flight.spread > 4 && flight.lit > 0.002, `flight: ${JSON.stringify(flight)}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a lost WebGL 2 context falls back to the brain and recovers', async () => {
  const { page, errors } = await open({ hardware: true, fields: { CPU: 95 } });
  await page.waitForFunction(() => director.active === 1, null, { timeout: 20000 });
  await page.evaluate(() => {
    window.__lose = document.getElementById('world').getContext('webgl2').getExtension('WEBGL_lose_context');
    window.__lose.loseContext();
  });
  await page.waitForFunction(() => director.active === 0 && !director.auto);
  assert.equal(await page.evaluate(() => worlds.available()), false);
  assert.equal((await bar(page))[2][2], false, 'the horizon button is off while the context is lost');
  await page.evaluate(() => window.__lose.restoreContext());
  await page.waitForFunction(() => director.auto && director.active === 1, null, { timeout: 10000 });
  await page.waitForTimeout(600);
  const stats = await frameStats(page, 'horizon-restored');
  assert.ok(stats.spread > 8, JSON.stringify(stats));
  assert.deepEqual(errors, []);
  await page.close();
});

test('without WebGL 2 only the brain as points and the flow map remain', async () => {
  const { page, errors } = await open({ noGL: true, fields: { CPU: 95 } });
  assert.deepEqual(await status(page), ['Мозг · нужен WebGL 2', 'Сцена выбрана вручную. Данные обновляются автоматически.']);
  const enabled = (await bar(page)).map(([t, , on]) => [t, on]);
  assert.deepEqual(enabled, [['Авто', false], ['Мозг', true], ['Горизонт', false], ['Орбита', false], ['Болид', false], ['Потоки', true], ['Полёт', false]]);
  await page.keyboard.press('2');
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => director.active), 0);
  assert.equal(await page.evaluate(() => brain.shaded), false);
  await page.waitForTimeout(600);
  const stats = await frameStats(page, 'brain-points');
  assert.ok(stats.spread > 8 && stats.lit > 0.005, JSON.stringify(stats));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a host whose GL runs on the processor gets the point cloud, even under a graphics card\'s name', async () => {
  const { page, errors } = await open({ hardware: true, softwareHost: true, fields: { CPU: 60 } });
  assert.equal(await page.evaluate(() => brain.shaded), false);
  assert.equal(await page.evaluate(() => worlds.available()), true, 'the worlds keep their WebGL 2');
  await page.waitForTimeout(600);
  assert.equal(await page.locator('#mesh').evaluate((c) => getComputedStyle(c).visibility), 'hidden');
  const stats = await frameStats(page, 'brain-points-software-host');
  assert.ok(stats.spread > 8 && stats.lit > 0.005, JSON.stringify(stats));
  assert.deepEqual(errors, []);
  await page.close();
});

test('pointing at a layer\'s control or focusing it emphasises that layer in the world', async () => {
  const { page, errors } = await open({ fields: { CPU: 70, Used: 10, Total: 16, RX: 80, TX: 20 } });
  await page.keyboard.press('2');
  await page.waitForFunction(() => document.body.dataset.scene === '1' && !document.body.classList.contains('changing'));
  await page.evaluate(() => {
    window.__focus = [];
    const focus = worlds.focus;
    worlds.focus = (layer) => {
      window.__focus.push(layer);
      focus(layer);
    };
  });
  await page.mouse.move(800, 450);
  await page.waitForTimeout(700);
  const plain = await frameStats(page, 'horizon-no-focus', true);
  await page.hover('[data-layer="0"]');
  await page.waitForTimeout(700);
  const emphasised = await frameStats(page, 'horizon-focus-cpu', true);
  await page.mouse.move(800, 450);
  await page.focus('[data-layer="1"]');
  assert.deepEqual(await page.evaluate(() => window.__focus), [0, -1, 1]);
  // The other layers dim while one is emphasised.
  assert.ok(plain.mean - emphasised.mean > 1, JSON.stringify({ plain, emphasised }));
  assert.deepEqual(errors, []);
  await page.close();
});
