// The instruments mode: the board's rules on the scripts themselves in a vm, and the classic board
// and the style switch in Debian's chromium against a real `monitor no-open`, with screenshots.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { loadScripts, liveSession, routeSamples, sample, hostStub, artefactDir, litArc } from './support.mjs';

const { run } = loadScripts(['disks.js', 'cluster.js', 'instruments.js', 'motion.js']);
const call = (code) => JSON.parse(run(`JSON.stringify(${code})`));

test('processor names lose trademark marks and the core-count phrase', () => {
  const cases = [
    ['AMD Ryzen 7 5800X 8-Core Processor', 'AMD Ryzen 7 5800X'],
    ['AMD Ryzen(TM) 9 7950X 16-core processor   ', 'AMD Ryzen 9 7950X'],
    ['Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz', 'Intel Core i7-9700K CPU @ 3.60GHz'],
    ['Intel(r) Xeon(tm) Gold', 'Intel Xeon Gold'],
    ['AMD EPYC 7763 64-Core Processor', 'AMD EPYC 7763'],
    ['Octa-Core Processor', 'Octa-Core Processor'],
    ['', ''],
  ];
  for (const [name, want] of cases) assert.equal(run(`processorLabel(${JSON.stringify(name)})`), want, name);
});

test('status, tip and capacity texts of the board', () => {
  for (const [s, want] of [[3723, '1 ч 2 мин'], [59, '0 ч 0 мин'], [2 * 86400 + 7 * 3600 + 33 * 60 + 5, '2 д 7 ч 33 мин'], [0, '']]) {
    assert.equal(run(`uptimeText(${s})`), want, String(s));
  }
  const tip = (d) => run(`panelTip(${JSON.stringify(d)})`);
  assert.equal(tip(null), 'Показания в реальном времени');
  assert.equal(tip({ FPS: 143.6, GPU: null, Temp: null }), '144 FPS');
  assert.equal(tip({ FPS: null, GPU: null, Temp: 50 }), 'GPU недоступен');
  assert.equal(tip({ FPS: null, GPU: { Load: 1 }, Temp: null }), 'Температура CPU недоступна');
  assert.equal(tip({ FPS: null, GPU: { Load: 1 }, Temp: 50 }), 'Показания в реальном времени');

  assert.deepEqual(call('capacityText(12.44, 31.9)'),
    { share: (100 * 12.44) / 31.9, percent: '39%', amount: '12,4 ГиБ из 31,9 ГиБ', free: 'Свободно 19,5 ГиБ', critical: false });
  assert.equal(call('capacityText(15.2, 16)').critical, true, '95 % is critical');
  assert.equal(call('capacityText(15.1, 16)').critical, false);
  assert.equal(call('capacityText(1500, 2048)').amount, '1,46 ТиБ из 2,00 ТиБ');
  assert.equal(call('capacityText(null, 16)'), null);
  assert.equal(call('capacityText(4, 0)'), null);
  assert.deepEqual(call('seriesStats([null, 4, 10, NaN, 1])'), { peak: 10, min: 1, mean: 5 });
  assert.deepEqual(call('seriesStats([null])'), { peak: null, min: null, mean: null });
});

test('sparkline columns keep fixed times, their largest value, and gaps', () => {
  // 60 s in columns of 15 s counted from time 0: a sample older than the span is left out, and the
  // oldest and newest columns may be partly filled.
  const times = [0, 10000, 20000, 29000, 31000, 45000, 60000, 70000];
  const values = [99, 5, 7, null, 3, null, 8, 2];
  assert.deepEqual(call(`sparkColumns(${JSON.stringify(times)}, ${JSON.stringify(values)}, 60000, 4)`),
    [[10000, 5], [29000, 7], [31000, 3], [45000, null], [70000, 8]]);
  assert.deepEqual(call('sparkColumns([], [], 60000, 4)'), []);
});

// ---- In the browser ----

const live = liveSession();
let dir;
before(() => {
  dir = artefactDir();
});

async function open(feed, start = '', viewport = { width: 1280, height: 720 }) {
  const page = await live.browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(hostStub(start));
  await routeSamples(page, feed);
  await page.goto(live.server.url);
  await page.waitForFunction(() => room.state.previous > 0);
  return { page, errors };
}

const text = (page, sel) => page.locator(sel).first().textContent();
const settle = (page) => page.waitForFunction(() => room.state.sampleTimes.length >= 3);

test('classic board without GPU: a wide processor tile, peaks instead of temperatures, the tip names the GPU', async () => {
  let t = Date.now();
  const state = { fields: {} };
  const feed = { next: () => sample((t += 250), state.fields) };
  const { page, errors } = await open(feed, 'window.startInstruments = true; window.startClassic = true;');
  await settle(page);
  assert.equal(await page.locator('#board').isVisible(), true);
  assert.equal(await page.locator('#cluster').isVisible(), false);
  assert.equal(await page.locator('#originalDial').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#meter-gpu').isVisible(), false);
  assert.match(await page.locator('#meter-cpu').getAttribute('class'), /\balone\b/);
  assert.match(await text(page, '#panelTime'), /^Замер в \d\d:\d\d:\d\d {3}· {3}В работе 1 ч 2 мин$/);
  assert.equal(await text(page, '#panelTip'), 'GPU недоступен');
  assert.equal(await text(page, '#meter-cpu .dialReadout'), '25%');
  assert.equal(await text(page, '#meter-cpu .dialFoot'), 'Пик 25%');
  assert.equal(await text(page, '#meter-cpu .dialCaption'), 'Test CPU');
  const lines = await page.locator('#meter-cpu .sideLine:visible').allInnerTexts();
  assert.deepEqual(lines.map((l) => l.replace(/\s+/g, ' ')), ['Частота 3,00 ГГц', 'Потоки 4', 'В среднем 25%']);
  assert.equal(await text(page, '#meter-ram .capPct'), '50%');
  assert.equal(await text(page, '#meter-ram .capAmount'), '8,0 ГиБ из 16,0 ГиБ');
  assert.equal(await page.locator('#meter-ram .capRow').nth(1).isVisible(), false, 'no video memory row');
  assert.equal(await page.locator('#meter-ram .spark').isVisible(), true);
  assert.equal(await text(page, '#meter-disk .tileEmpty'), 'Нет локальных дисков');
  assert.deepEqual(await page.locator('#meter-net .netReading').allTextContents(), ['12,5Мбит/с', '1,3Мбит/с']);
  // The needle follows the load: 25 % of 270° from −135°.
  assert.equal(await page.locator('#meter-cpu .needle').evaluate((n) => n.style.transform), 'rotate(-67.5deg)');
  const arc = await litArc(page, '#meter-cpu .arc', [100, 100]);
  assert.ok(Math.abs(arc.from + 135) < 0.01 && Math.abs(arc.to + 67.5) < 0.01 && arc.gap <= 0, `the arc ends under the needle: ${JSON.stringify(arc)}`);
  assert.equal(await page.locator('#meter-cpu .ticks line').count(), 61);

  state.fields = { Temp: 91.4, FPS: 143.6, CPU: null, Used: 15.3, Watts: 65, RPM: 1200, MHz: null,
    GPU: { Load: 50, Name: 'Test GPU', Source: 'NVIDIA NVML', MHz: null, Fan: null, Memory: 3, Total: null, Temp: null, Watts: null } };
  await page.waitForFunction(() => document.querySelector('#panelTip').textContent === '144 FPS');
  assert.equal(await text(page, '#meter-cpu .dialFoot'), '91 °C');
  assert.match(await page.locator('#meter-cpu .dialFoot').getAttribute('class'), /\bhot\b/);
  assert.equal(await text(page, '#meter-cpu .dialReadout'), '···');
  assert.match(await page.locator('#meter-cpu .needle').getAttribute('class'), /\bnone\b/);
  assert.equal(await page.locator('#meter-gpu').isVisible(), true);
  assert.equal(await text(page, '#meter-gpu .dialCaption'), 'Test GPU');
  const gpuLines = await page.locator('#meter-gpu .sideLine:visible').allInnerTexts();
  assert.deepEqual(gpuLines.map((l) => l.replace(/\s+/g, ' ')), ['В среднем 50%', 'Минимум 50%']);
  const cpuLines = await page.locator('#meter-cpu .sideLine:visible').allInnerTexts();
  assert.deepEqual(cpuLines.map((l) => l.replace(/\s+/g, ' ')), ['Мощность 65 Вт', 'Вентилятор 1200 об/мин', 'Потоки 4']);
  assert.match(await page.locator('#meter-ram .capRow').first().getAttribute('class'), /\bcritical\b/, '15.3 of 16 GiB');
  const video = page.locator('#meter-ram .capRow').nth(1);
  assert.equal(await video.isVisible(), true, 'the GPU reports memory');
  assert.deepEqual([await text(page, '#meter-ram .capRow:nth-child(2) .capPct'), await text(page, '#meter-ram .capRow:nth-child(2) .capAmount')],
    ['···', 'Нет показаний'], 'without a total');
  assert.equal(await page.locator('#meter-ram .spark').isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('style switch: buttons, K and the messages to the program', async () => {
  let t = Date.now();
  const { page, errors } = await open({ next: () => sample((t += 250)) });
  const posted = () => page.evaluate(() => window.__posted.filter((m) => m === 'classic' || m === 'cluster'));
  await page.keyboard.press('k');
  assert.equal(await page.evaluate(() => document.body.dataset.mode), 'instruments');
  assert.equal(await page.locator('#cluster').isVisible(), true);
  assert.equal(await page.locator('#newDial').getAttribute('aria-pressed'), 'true');
  assert.deepEqual(await posted(), [], 'the cockpit was already the style');
  await page.click('#originalDial');
  assert.equal(await page.locator('#board').isVisible(), true);
  assert.equal(await page.locator('#cluster').isVisible(), false);
  await page.click('#originalDial');
  await page.click('#newDial');
  assert.deepEqual(await posted(), ['classic', 'cluster']);
  assert.equal(await page.evaluate(() => instruments.cockpit), true);
  await page.click('#originalDial');
  await page.locator('#originalDial').blur();
  await page.keyboard.press('k');
  assert.deepEqual(await posted(), ['classic', 'cluster', 'classic', 'cluster'], 'K shows the cockpit');
  assert.deepEqual(errors, []);
  await page.close();
});

function busy(time, i) {
  const wave = (k, a, b) => a + (b - a) * (0.5 + 0.5 * Math.sin(i / k));
  const volume = (drive, fields) => ({ Model: '', Bus: '', Source: '', Temp: null, Wear: null, Spare: null, Hours: null,
    MediaErrors: null, Pending: null, Reallocated: null, OfflineErrors: null, Warning: null, Checked: 0, Number: 0, Drive: drive,
    Free: 100, Total: 500, ...fields });
  return sample(time, {
    ComputerName: 'WORKSTATION', CPU: wave(9, 18, 74), Used: wave(30, 11, 13), Total: 31.9, RX: wave(5, 20, 480), TX: wave(7, 0.4, 36),
    Temp: 64, Watts: 88, RPM: 1210, Uptime: 200000, Logical: Array.from({ length: 16 }, (_, k) => wave(3 + k, 5, 95)), Threads: 16,
    Processor: 'AMD Ryzen(TM) 9 7950X 16-Core Processor', Drives: 'CDE',
    GPU: { Load: wave(6, 30, 95), Name: 'Test RTX 4070', Source: 'NVIDIA NVML', MHz: 2610, Fan: 42, Memory: 7.4, Total: 12, Temp: 63, Watts: 187 },
    Disks: [volume('C:', { Model: 'Samsung SSD 980 PRO 1TB', Bus: 'NVMe', Source: 'NVMe SMART', Temp: 41, Wear: 3, Hours: 12034, Total: 931.5, Free: 212.2 }),
      volume('D:', { Model: 'WDC WD20EZRZ', Bus: 'SATA', Source: 'ATA SMART', Temp: 35, Pending: 1, Total: 1863, Free: 1510, Number: 1 }),
      volume('E:', { Total: 476.9, Free: 20.5, Number: 2 })],
    DiskRates: { 'C:': { Read: wave(4, 1e5, 4e7), Write: wave(5, 2e5, 9e6) }, 'D:': { Read: 0, Write: 0 }, 'E:': { Read: null, Write: null } },
  });
}

// inside: every shown part lies within the window and no tile overlaps another.
async function inside(page, selector, viewport) {
  const boxes = await page.locator(selector).evaluateAll((els) =>
    els.filter((e) => e.getClientRects().length).map((e) => e.getBoundingClientRect().toJSON()));
  assert.ok(boxes.length > 0, `${selector} shown`);
  for (const b of boxes) {
    assert.ok(b.left >= 0 && b.top >= 0 && b.right <= viewport.width + 0.5 && b.bottom <= viewport.height + 0.5,
      `${selector} inside ${viewport.width}×${viewport.height}: ${JSON.stringify(b)}`);
  }
  for (let a = 0; a < boxes.length; a++) {
    for (let b = a + 1; b < boxes.length; b++) {
      const p = boxes[a];
      const q = boxes[b];
      assert.ok(!(p.left < q.right - 1 && q.left < p.right - 1 && p.top < q.bottom - 1 && q.top < p.bottom - 1),
        `${selector}: ${JSON.stringify(p)} overlaps ${JSON.stringify(q)}`);
    }
  }
}

for (const viewport of [{ width: 1920, height: 1080 }, { width: 1280, height: 720 }]) {
  const size = `${viewport.width}x${viewport.height}`;
  test(`screenshots of the board, the drive dialog, the volume card and the cluster in three themes at ${size}`, async () => {
    let i = 0;
    const { page, errors } = await open({ next: () => busy(Date.now(), i++) }, 'window.startInstruments = true; window.startClassic = true;', viewport);
    await page.waitForFunction(() => room.state.sampleTimes.length > 12, null, { timeout: 30000 });
    const shot = (name) => page.screenshot({ path: join(dir, `${name}-${size}.png`) });
    await inside(page, '.tile', viewport);
    await inside(page, '.dial, .dialSide', viewport);
    await inside(page, '#panelTip', viewport);
    await shot('instruments-board');
    await page.click('#meter-disk .driveTile');
    await inside(page, '#diskCard', viewport);
    await shot('instruments-card');
    await page.keyboard.press('Escape');
    await page.keyboard.press('s');
    await shot('instruments-drives');
    await page.keyboard.press('Escape');
    await page.click('#newDial');
    for (const theme of [0, 1, 2]) {
      if (theme) await page.click('#dialColor');
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => cluster.theme), theme);
      await inside(page, '.cSide, .cCenter', viewport);
      await inside(page, '.cFace, .cCells, .cBank, .cClock, .cThreads, .cTraffic, .cBay', viewport);
      const strays = await page.evaluate(() => [...document.querySelectorAll('.cInner .cSpark')].map((s) => {
        const r = s.getBoundingClientRect();
        const f = s.closest('.cInner').getBoundingClientRect();
        return r.height > 0 && r.left >= f.left && r.right <= f.right && r.top >= f.top && r.bottom <= f.bottom;
      }));
      assert.deepEqual(strays, [true, true], 'each dial draws its sparkline inside its face');
      await shot(`instruments-cluster-${theme}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });
}
