// The instrument cluster: its rules on the scripts themselves in a vm, and the cluster in Debian's
// chromium against a real `monitor no-open`: dials, banks, thread map, themes, the drive bay's pages
// under a fake clock, and the panel check's counters with a stand-in host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, liveSession, routeSamples, sample, hostStub, litArc } from './support.mjs';

const { run } = loadScripts(['disks.js', 'cluster.js', 'instruments.js', 'motion.js']);
const call = (code) => JSON.parse(run(`JSON.stringify(${code})`));

test('memory sizes, thread steps of 1/48 and the busiest thread', () => {
  for (const [gib, want] of [[12.44, '12,4 ГиБ'], [1023.96, '1024,0 ГиБ'], [1024, '1,00 ТиБ'], [3072, '3,00 ТиБ'], [null, '···']]) {
    assert.equal(run(`clusterSize(${gib})`), want, String(gib));
  }
  const { steps, top } = call('threadSteps([0, 1, 50, 84.9, 85, 100, 120, null])');
  assert.deepEqual(steps.map((s) => s && s.step), [0, 0, 24, 41, 41, 48, 48, null], '1 % rounds to no step, 84.9 % to 41 of 48');
  assert.deepEqual(steps.map((s) => s && s.intense), [false, false, false, false, true, true, true, null]);
  assert.deepEqual(top, { index: 5, load: 100 }, 'the first of the busiest');
  assert.deepEqual(call('threadSteps(null)'), { steps: [], top: null });
});

test('data cells: the first three that exist', () => {
  const stats = JSON.stringify({ peak: 80.4, mean: 40.6, min: 10 });
  const cells = (kind, d) => call(`clusterCells('${kind}', ${JSON.stringify(d)}, ${stats})`);
  assert.deepEqual(cells('cpu', { MHz: 4520, Watts: 88.4, RPM: 1210, Logical: [1], Threads: 16, Temp: 60 }),
    [['Частота', '4,52 ГГц'], ['Мощность', '88 Вт'], ['Вентилятор', '1210 об/мин']]);
  assert.deepEqual(cells('cpu', { MHz: null, Watts: null, RPM: null, Logical: null, Threads: 16, Temp: 60 }),
    [['Потоки', '16'], ['Пик', '80%'], ['Среднее', '41%']]);
  assert.deepEqual(cells('cpu', { MHz: null, Watts: null, RPM: null, Logical: [1], Threads: 16, Temp: null }),
    [['Среднее', '41%'], ['Минимум', '10%']], 'no peak cell without a temperature');
  assert.deepEqual(cells('gpu', { GPU: { MHz: null, Watts: 187, Fan: 42, Temp: 63 } }),
    [['Мощность', '187 Вт'], ['Вентилятор', '42%'], ['Пик', '80%']]);
  assert.deepEqual(cells('ram', { Used: 12.44, Total: 31.9 }), [['Занято', '12,4 ГиБ'], ['Свободно', '19,5 ГиБ'], ['Всего', '31,9 ГиБ']]);
});

test('traffic strip: receive up and send down from the middle, each to its own maximum', () => {
  const cols = JSON.stringify([[30000, 10], [45000, null], [60000, 5]]);
  assert.equal(run(`mirrorPath(${cols}, 60000, 60000, -1)`), 'M200.0 50L200.0 2.0L200.0 50ZM400.0 50L400.0 25.5L400.0 50Z');
  assert.equal(run(`mirrorPath(${JSON.stringify([[60000, 0]])}, 60000, 60000, 1)`), 'M400.0 50L400.0 51.0L400.0 50Z');
});

test('arc pieces light exactly 0 … v between them; dials take the load in tenths that keep its whole percent', () => {
  // Pieces of 5 % reaching 0.4 % into the next, as the dials build them.
  const pieces = Array.from({ length: 20 }, (_, k) => [5 * k, Math.min(5.4, 100 - 5 * k)]);
  for (const v of [0, 0.1, 4.9, 5, 5.3, 37.25, 99.9, 100]) {
    const lit = pieces.map(([from, size]) => [from, from + run(`arcShown(${v}, ${from}, ${size})`)]).filter(([a, b]) => b > a);
    let end = 0;
    for (const [a, b] of lit) {
      assert.ok(a <= end + 1e-9, `no gap before ${a} at ${v}`);
      end = Math.max(end, b);
    }
    assert.ok(Math.abs(end - v) < 1e-9, `lit up to ${end} for ${v}`);
  }
  for (const [v, want] of [[25.04, 25], [25.06, 25.1], [69.46, 69.4], [69.45, 69.4], [69.5, 69.5], [69.96, 70], [-3, 0], [140, 100], [null, null], [NaN, null]]) {
    assert.equal(run(`dialValue(${v})`), want, String(v));
  }
});

// ---- In the browser ----

const live = liveSession();

async function open(feed, start = '', viewport = { width: 1920, height: 1080 }) {
  const page = await live.browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(hostStub(`window.startInstruments = true; ${start}`));
  if (feed) await routeSamples(page, feed);
  await page.goto(live.server.url);
  return { page, errors };
}

const text = (page, sel) => page.locator(sel).first().textContent();
const gpu = (fields) => ({ Load: 40, Name: 'Test GPU', Source: 'NVIDIA NVML', MHz: 1800, Fan: null, Memory: null, Total: null, Temp: null,
  Watts: null, ...fields });

test('without a GPU the right dial shows memory and the banks collapse; a GPU without a memory total shows only RAM', async () => {
  let t = Date.now();
  const state = { fields: { Processor: 'AMD Ryzen(TM) 9 7950X 16-Core Processor', Logical: [10, 20, 90, null] } };
  const { page, errors } = await open({ next: () => sample((t += 250), state.fields) });
  await page.waitForFunction(() => room.state.sampleTimes.length >= 3);
  assert.equal(await page.locator('#cluster').isVisible(), true);
  assert.equal(await text(page, '.cDial.port .cModel'), 'AMD Ryzen 9 7950X');
  assert.equal(await text(page, '.cDial.port .cTitle'), 'CPU');
  assert.equal(await text(page, '.cDial.starboard .cTitle'), 'RAM');
  assert.equal(await text(page, '.cDial.starboard .cModel'), 'Оперативная память');
  assert.equal(await text(page, '.cDial.starboard .cReading'), '50%');
  assert.equal(await page.locator('.cBank:visible').count(), 0, 'no banks');
  assert.equal(await text(page, '.cDial.port .cLow'), 'ПИК 25%');
  assert.equal(await page.locator('.cDial.port .cTicks line').count(), 101);
  assert.equal(await page.locator('.cDial.port .cTicks line.red').count(), 11, 'ticks 90 … 100 are red');
  assert.equal(await page.locator('.cDial.port .cPointer').evaluate((n) => n.style.transform), 'rotate(-70deg)');
  assert.equal(await text(page, '.cThreads .cPartTitle'), 'Потоки CPU · 4');
  assert.equal(await text(page, '.cThreads .cPartValue'), 'Макс. №3 · 90%');
  const bars = page.locator('.cBar');
  assert.equal(await bars.nth(2).getAttribute('data-hint'), 'Поток 3 · 90%');
  assert.match(await bars.nth(2).getAttribute('class'), /\bintense\b/);
  assert.equal(await bars.nth(3).getAttribute('data-hint'), 'Нет замера');
  assert.equal(await text(page, '.cBayEmpty'), 'Нет локальных дисков');
  assert.match(await text(page, '.cClock .hm'), /^\d\d:\d\d$/);

  state.fields = { GPU: gpu({ Memory: 3 }), Logical: null, Temp: 93, FPS: 143.6, CPU: null };
  await page.waitForFunction(() => document.querySelector('.cDial.starboard .cTitle').textContent === 'GPU');
  assert.equal(await text(page, '.cDial.starboard .cModel'), 'Test GPU');
  assert.equal(await page.locator('.cBank.port').isVisible(), true, 'RAM bank');
  assert.equal(await page.locator('.cBank.starboard').isVisible(), false, 'no VRAM bank without a total');
  assert.equal(await text(page, '.cBank.port .cBankAmount'), '8,0 ГиБ / 16,0 ГиБ');
  assert.equal(await text(page, '.cDial.port .cLow'), '93 °C');
  assert.match(await page.locator('.cDial.port').getAttribute('class'), /\bheated\b/);
  assert.equal(await text(page, '.cDial.port .cReading'), '···');
  assert.match(await page.locator('.cDial.port .cPointer').getAttribute('class'), /\bnone\b/, 'no pointer without a value');
  assert.equal(await text(page, '.cThreads .cPartTitle'), 'Нагрузка CPU');
  assert.equal(await page.locator('.cThreads .cLoad').isVisible(), true);
  assert.equal(await text(page, '.cClock .hm'), '144 FPS');

  state.fields = { GPU: gpu({ Memory: 11.6, Total: 12 }), Used: 15.5 };
  await page.waitForFunction(() => !document.querySelector('.cBank.starboard').hidden);
  assert.equal(await text(page, '.cBank.starboard .cBankPct'), '97%');
  assert.match(await page.locator('.cBank.starboard').getAttribute('class'), /\bintense\b/);
  assert.match(await page.locator('.cBank.port').getAttribute('class'), /\bintense\b/, '15.5 of 16 GiB');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a dial at rest writes nothing; a small change rewrites only the arc pieces it crosses', async () => {
  let t = Date.now();
  const state = { cpu: 42 };
  const { page, errors } = await open({ next: () => sample((t += 250), { CPU: state.cpu }) });
  await page.waitForFunction(() => document.querySelector('.cDial.port .cReading .value').textContent === '42');
  const arc = await litArc(page, '.cDial.port .cArc', [150, 150]);
  assert.ok(Math.abs(arc.from + 140) < 0.01 && Math.abs(arc.to - (-140 + 2.8 * 42)) < 0.01 && arc.gap <= 0, JSON.stringify(arc));
  await page.evaluate(() => {
    window.__writes = [];
    const watch = new MutationObserver((list) => {
      for (const m of list) {
        const n = m.target;
        window.__writes.push(n.nodeType === 1 ? `${n.getAttribute('class')}#${[...n.parentNode.children].indexOf(n)}` : 'text');
      }
    });
    // The scale with its arc, the needle and the reading; the sparkline moves with every sample.
    for (const sel of ['.cFace > svg', '.cPointer', '.cReading']) {
      watch.observe(document.querySelector(`.cDial.port ${sel}`), { attributes: true, characterData: true, childList: true, subtree: true });
    }
  });
  const seen = () => page.evaluate(() => room.state.previous);
  const wait = async (n) => {
    const from = await seen();
    await page.waitForFunction(([f, k]) => room.state.previous >= f + 250 * k, [from, n]);
  };
  // Readings that wander by less than a twentieth of a percent, as an idle processor's do.
  for (const cpu of [42.01, 41.98, 42.04, 41.96]) {
    state.cpu = cpu;
    await wait(2);
  }
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.__writes), [], 'nothing written while the load stands');
  state.cpu = 47;
  await page.waitForFunction(() => document.querySelector('.cDial.port .cReading .value').textContent === '47');
  await page.waitForTimeout(300);
  const pieces = await page.evaluate(() => new Set(window.__writes.filter((c) => c.startsWith('cArc#'))).size);
  assert.ok(pieces >= 1 && pieces <= 2, `42 → 47 % rewrote ${pieces} arc pieces`);
  const after = await litArc(page, '.cDial.port .cArc', [150, 150]);
  assert.ok(Math.abs(after.to - (-140 + 2.8 * 47)) < 0.01 && after.gap <= 0, JSON.stringify(after));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the theme button cycles three themes and tells the program; the start theme comes from the host', async () => {
  let t = Date.now();
  const { page, errors } = await open({ next: () => sample((t += 250)) }, 'window.clusterColor = 2;');
  await page.waitForFunction(() => room.state.previous > 0);
  const theme = () => page.evaluate(() => {
    const c = document.querySelector('#cluster');
    return [c.dataset.theme, c.style.getPropertyValue('--cold'), c.style.getPropertyValue('--warm')];
  });
  assert.deepEqual(await theme(), ['2', '#ffc454', '#ff5f89']);
  await page.click('#dialColor');
  assert.deepEqual(await theme(), ['0', '#4eeaff', '#ff9d51']);
  await page.locator('#dialColor').blur();
  await page.keyboard.press('c');
  assert.deepEqual(await theme(), ['1', '#7cffc0', '#cba2ff']);
  assert.deepEqual(await page.evaluate(() => window.__posted.filter((m) => m.startsWith('color'))), ['color0', 'color1']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('five volumes: the bay and the board show pairs 1-2, 3-4 and 5 for 10 s each, held while pointed at', async () => {
  let t = 1_800_000_000_000;
  const volumes = ['C:', 'D:', 'E:', 'F:', 'G:'].map((drive, i) => ({ Model: '', Bus: '', Source: '', Temp: i === 0 ? 41 : null,
    Wear: null, Spare: null, Hours: null, MediaErrors: null, Pending: i === 4 ? 1 : null, Reallocated: null, OfflineErrors: null,
    Warning: null, Checked: 0, Number: i, Drive: drive, Free: i === 4 ? 4 : 50 - 10 * i, Total: 100 }));
  const page = await live.browser.newPage({ viewport: { width: 1920, height: 1080 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(hostStub('window.startInstruments = true;'));
  await routeSamples(page, { next: () => sample((t += 250), { Drives: 'CDEFG', Disks: volumes }) });
  // The clock stands still; each step lets one poll through, so the page never goes stale.
  // Installed a minute early, so that a slow machine has not passed the pause time already.
  await page.clock.install({ time: new Date(t - 60000) });
  await page.clock.pauseAt(new Date(t + 100));
  await page.goto(live.server.url);
  await page.waitForFunction(() => room.state.previous > 0);
  const step = async (seconds) => {
    for (let s = 0; s < seconds; s++) {
      const before = await page.evaluate(() => room.state.previous);
      await page.clock.runFor(1000);
      await page.waitForFunction((b) => room.state.previous !== b, before);
    }
  };
  const bay = () => page.locator('.cBayRow .cLetter').allTextContents();
  assert.deepEqual(await bay(), ['C:', 'D:']);
  assert.equal(await text(page, '.cBayRow .cBayFree'), '41 °C · 50 ГиБ своб.');
  await step(9);
  assert.deepEqual(await bay(), ['C:', 'D:']);
  await step(1);
  assert.deepEqual(await bay(), ['E:', 'F:']);
  await step(10);
  assert.deepEqual(await bay(), ['G:']);
  assert.match(await page.locator('.cBayRow .cLetter').getAttribute('class'), /\balert\b/, 'a pending sector marks the letter');
  assert.match(await page.locator('.cBayRow .cBayBar').getAttribute('class'), /\bintense\b/, '4 of 100 GiB free');
  await page.hover('.cBay');
  await step(10);
  assert.deepEqual(await bay(), ['G:'], 'held under the pointer');
  await page.mouse.move(5, 1000);
  await step(10);
  assert.deepEqual(await bay(), ['C:', 'D:']);

  await page.click('#originalDial');
  await page.mouse.move(5, 1000);
  const board = () => page.locator('#meter-disk .driveTile').evaluateAll((rows) => rows.map((r) => r.dataset.drive));
  assert.equal(await text(page, '#meter-disk .tileCode'), '1 / 3');
  assert.deepEqual(await board(), ['C:', 'D:']);
  await step(10);
  assert.equal(await text(page, '#meter-disk .tileCode'), '2 / 3');
  assert.deepEqual(await board(), ['E:', 'F:']);
  await page.locator('#meter-disk .driveTile').first().focus();
  await step(10);
  assert.equal(await text(page, '#meter-disk .tileCode'), '2 / 3', 'held while the focus is inside');
  assert.deepEqual(errors, []);
  await page.close();
});

test('panel check: counters reached within 40 s on live samples, then verified once', async () => {
  const { page, errors } = await open(null, 'window.monitorPanelCheck = true;', { width: 1929, height: 1176 });
  await page.waitForFunction(() => window.__posted.includes('verified'), null, { timeout: 50000, polling: 250 });
  const at = await page.evaluate(() => ({ since: performance.now() - room.state.started, frames: motion.frames,
    cpu: room.state.series.cpu.filter((x) => x !== null).length, flag: window.monitorPanelCheck }));
  assert.ok(at.since >= 40000 && at.since < 41500, `verified ${at.since} ms after start`);
  assert.ok(at.frames >= 600 && at.cpu >= 120, JSON.stringify(at));
  assert.equal(at.flag, false);
  await page.waitForTimeout(1000);
  assert.deepEqual(await page.evaluate(() => window.__posted.filter((m) => m === 'verified')), ['verified']);
  assert.deepEqual(errors, []);
  await page.close();
});
