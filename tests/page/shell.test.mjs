// The page as served by a real `monitor no-open`, in Debian's headless chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { liveSession, startMonitor, routeSamples, sample } from './support.mjs';

const live = liveSession();

async function open(viewport = { width: 1280, height: 720 }) {
  const page = await live.browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return { page, errors };
}

const text = (page, sel) => page.locator(sel).textContent();

test('live values from the real server within a second', async () => {
  const { page, errors } = await open();
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const answer = await fetch(`${live.server.url}sample`).then((a) => a.json());
  // In the page's own time, which stands still until the test moves it: the first reading is asked
  // for at start, before any timer runs, and shows within one second of it however slow the machine.
  // Installed a minute early: the clock runs until it is paused, and a slow machine must not
  // have passed the pause time already.
  const t0 = Date.now();
  await page.clock.install({ time: t0 - 60000 });
  await page.clock.pauseAt(t0);
  const first = page.waitForResponse((r) => r.url().endsWith('/sample'), { timeout: 20000 });
  await page.goto(live.server.url);
  await first;
  await page.clock.runFor(1000);
  assert.notEqual(await text(page, '#cpuCard .value'), '···', 'a value within a second of page time');
  await page.clock.resume();
  assert.equal(await text(page, '#state'), answer.ComputerName.trim() || 'Этот ПК');
  assert.match(await text(page, '#details'), /^Замер в \d\d:\d\d:\d\d · 250 мс$/);
  assert.match(await text(page, '#ramCard .detail'), /^из \d+\.\d ГиБ · \d+ %$/);
  assert.equal(await page.locator('#gpuCard').isVisible(), answer.GPU !== null);
  assert.equal(await page.evaluate(() => document.fonts.check('16px "Russo One"')), true);
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  assert.equal(await page.evaluate(() => [...document.fonts].some((f) => f.family.includes('Russo') && f.status === 'loaded')), true,
    'the embedded font loads');
  await page.click('#settings');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'nothing blocked by the page policy');
  assert.deepEqual(errors, []);
  await page.close();
});

test('readouts format rates and ignore a repeated time', async () => {
  const { page, errors } = await open();
  const t = Date.now();
  const feed = { next: sample(t, { RX: 0.0004, TX: 1500 }) };
  await routeSamples(page, feed);
  await page.goto(live.server.url);
  const reading = (card) => page.evaluate((c) => {
    const el = document.querySelector(`#${c}Card`);
    return [el.querySelector('.value').textContent, el.querySelector('.unit').textContent];
  }, card);
  await page.waitForFunction(() => document.querySelector('#rxCard .unit').textContent === 'бит/с');
  assert.deepEqual(await reading('rx'), ['400', 'бит/с']);
  assert.deepEqual(await reading('tx'), ['1.50', 'Гбит/с']);
  assert.deepEqual(await reading('cpu'), ['25.0', '%']);
  assert.equal(await text(page, '#state'), 'testbox');
  assert.equal(await page.locator('#graphics').isVisible(), false, 'no GPU, no graphics group');
  assert.equal(await text(page, '#gpuSource'), 'Нет данных о видеокарте');

  // The same Time over many polls adds no point.
  await page.waitForTimeout(800);
  assert.equal(await page.evaluate(() => room.state.sampleTimes.length), 1);
  const path = await page.locator('#cpuCard .line').getAttribute('d');

  feed.next = sample(t + 250, { RX: 0, TX: 0, CPU: 50, GPU: { Load: 40, Name: 'Test GPU', Source: 'NVIDIA NVML', MHz: null,
    Fan: null, Memory: 2, Total: 8, Temp: 61.4, Watts: 120.6 } });
  await page.waitForFunction(() => document.querySelector('#rxCard .unit').textContent === 'Мбит/с' &&
    document.querySelector('#rxCard .value').textContent === '0.0');
  assert.equal(await page.evaluate(() => room.state.sampleTimes.length), 2);
  assert.notEqual(await page.locator('#cpuCard .line').getAttribute('d'), path);
  assert.equal(await page.locator('#gpuCard').isVisible(), true);
  assert.equal(await text(page, '#gpuSource'), 'Источник GPU · NVIDIA NVML · Test GPU');
  assert.equal(await text(page, '#gpuCard .detail'), '61 °C · 121 Вт');
  assert.equal(await text(page, '#memory .value'), 'VRAM 2.0 / 8.0 ГиБ · 25 %');
  await page.waitForFunction(() => document.querySelector('#cpuCard .value').textContent === '50.0');
  assert.equal(await text(page, '#cpuCard .detail'), 'Пик 50.0 %');

  // A jump of more than 8 s starts the traces again.
  feed.next = sample(t + 20000);
  await page.waitForFunction(() => room.state.sampleTimes.length === 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('stale after 8.5 s without the server, recovery from a new one', async () => {
  const first = await startMonitor();
  let second = null;
  const { page, errors } = await open();
  await page.route(/\/sample$/, async (route) => {
    if (!second) return route.continue();
    try {
      const answer = await route.fetch({ url: `${second.url}sample` });
      return route.fulfill({ response: answer });
    } catch (e) {
      return route.abort('connectionrefused');
    }
  });
  await page.goto(first.url);
  await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'));
  await page.evaluate(() => {
    window.__staleAt = 0;
    new MutationObserver(() => {
      if (document.querySelector('#state').textContent === 'Нет связи' && !window.__staleAt) window.__staleAt = performance.now();
    }).observe(document.querySelector('#state'), { childList: true, characterData: true, subtree: true });
  });
  await first.stop();
  await page.waitForFunction(() => window.__staleAt > 0, null, { timeout: 14000, polling: 100 });
  const after = await page.evaluate(() => window.__staleAt - room.state.lastSeen);
  assert.ok(after >= 8500 && after < 9800, `stale ${after} ms after the last sample`);
  assert.equal(await text(page, '#details'), 'Проверь запуск MONITOR');
  assert.equal(await text(page, '#cpuCard .value'), '···');
  assert.equal(await text(page, '#cpuCard .unit'), '');
  assert.equal(await text(page, '#rxCard .detail'), 'Нет свежих данных');
  assert.equal(await page.locator('#state').getAttribute('class'), '');

  second = await startMonitor();
  try {
    await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'), null, { timeout: 3000 });
    assert.notEqual(await text(page, '#cpuCard .value'), '···');
    assert.match(await text(page, '#details'), /^Замер в /);
  } finally {
    await second.stop();
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('keys switch views, palette, points, layers and motion', async () => {
  const { page, errors } = await open();
  await routeSamples(page, { next: () => sample(Date.now()) });
  await page.goto(live.server.url);
  await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'));
  const mode = () => page.evaluate(() => document.body.dataset.mode);
  await page.keyboard.press('p');
  assert.equal(await mode(), 'instruments');
  assert.equal(await page.locator('#instruments').isVisible(), true);
  await page.keyboard.press('p');
  assert.equal(await mode(), 'desk');
  await page.click('nav [data-view=cinema]');
  assert.equal(await page.locator('nav [data-view=cinema]').getAttribute('aria-pressed'), 'true');
  await page.locator('nav [data-view=cinema]').blur();
  await page.keyboard.press('Escape');
  assert.equal(await mode(), 'desk');

  assert.equal(await text(page, '#palette .value'), 'ION');
  await page.keyboard.press('c');
  assert.equal(await text(page, '#palette .value'), 'AURORA');
  const points = () => page.locator('#dots').getAttribute('aria-pressed');
  assert.equal(await points(), 'false');
  await page.keyboard.press('d');
  assert.equal(await points(), 'true');

  await page.click('#cpuCard');
  assert.match(await page.locator('#cpuCard').getAttribute('class'), /\boff\b/);
  assert.equal(await page.locator('#restoreLayers').isVisible(), true);
  await page.locator('#cpuCard').blur();
  await page.keyboard.press('r');
  assert.doesNotMatch(await page.locator('#cpuCard').getAttribute('class'), /\boff\b/);
  assert.equal(await page.locator('#restoreLayers').isVisible(), false);

  const moving = () => page.locator('#motion').getAttribute('aria-pressed');
  const before = await moving();
  await page.keyboard.press('Space');
  assert.notEqual(await moving(), before);
  await page.focus('#settings');
  await page.keyboard.press('Space'); // a focused button takes Space itself: the settings open
  assert.equal(await page.locator('#preferences').isVisible(), true);
  await page.keyboard.press('p');
  assert.equal(await mode(), 'desk', 'keys are ignored while a dialog is open');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#preferences').isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('context menu opens at the pointer, moves focus with arrows and closes with Escape', async () => {
  const { page, errors } = await open();
  await routeSamples(page, { next: () => sample(Date.now()) });
  await page.goto(live.server.url);
  await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'));
  await page.focus('#settings');
  await page.mouse.click(640, 120, { button: "right" });
  const menu = page.locator('#contextMenu');
  assert.equal(await menu.isVisible(), true);
  assert.equal(await text(page, '#contextMenu .menuHead'), 'Этот ПК');
  const labels = await page.locator('#contextMenu .menuItem').allTextContents();
  assert.deepEqual(labels.slice(-4), ['Приборы', 'Полный экран', 'Настройки', 'Справка']);
  assert.ok(labels.includes('✓Процессор'), labels.join('|'));
  const box = await menu.boundingBox();
  assert.deepEqual([box.x, box.y], [640, 120]);
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  assert.equal(await focused(), labels[0]);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), labels[1]);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), labels[labels.length - 1], 'wraps around');
  await page.keyboard.press('Home');
  assert.equal(await focused(), labels[0]);
  await page.keyboard.press('End');
  assert.equal(await focused(), 'Справка');
  await page.keyboard.press('Escape');
  assert.equal(await menu.isVisible(), false);

  // Opened from the keyboard: below the focused control, and Tab gives the focus back to it.
  await page.focus('#settings');
  await page.keyboard.press('Shift+F10');
  assert.equal(await menu.isVisible(), true);
  const below = await page.locator('#settings').boundingBox();
  const placed = await menu.boundingBox();
  assert.ok(Math.abs(placed.y - (below.y + below.height)) <= 1, `${placed.y} below ${below.y + below.height}`);
  assert.ok(placed.x + placed.width <= 1274);
  await page.keyboard.press('Tab');
  assert.equal(await menu.isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'settings', 'focus returns');

  // On a card only that layer is offered; near the corner the menu stays 6 px inside.
  const card = await page.locator('#rxCard').boundingBox();
  await page.mouse.click(card.x + 20, card.y + 20, { button: 'right' });
  const onCard = await page.locator('#contextMenu .menuItem').allTextContents();
  assert.equal(onCard.filter((l) => ['Процессор', 'Память', 'Приём', 'Передача'].some((n) => l.endsWith(n))).length, 1);
  await page.locator('#contextMenu .menuItem', { hasText: 'Приём' }).click();
  assert.equal(await menu.isVisible(), false);
  assert.match(await page.locator('#rxCard').getAttribute('class'), /\boff\b/);
  await page.mouse.click(1275, 715, { button: 'right' });
  const corner = await menu.boundingBox();
  assert.ok(corner.x + corner.width <= 1274 && corner.y + corner.height <= 714, JSON.stringify(corner));
  await page.mouse.click(200, 600);
  assert.equal(await menu.isVisible(), false, 'a click outside closes it');
  assert.deepEqual(errors, []);
  await page.close();
});

test('in a plain browser the host-only parts are hidden or disabled', async () => {
  const { page, errors } = await open();
  await page.addInitScript(() => {
    Element.prototype.requestFullscreen = () => Promise.reject(new Error('denied'));
  });
  await page.goto(live.server.url);
  assert.equal(await page.locator('#prefsWindow').isVisible(), false);
  await page.click('#full');
  await page.waitForFunction(() => document.querySelector('#full').dataset.hint === 'Используй F11 в браузере');
  await page.click('#settings');
  assert.equal(await page.locator('#profileFolder').isVisible(), false);
  await page.click('#statsOpen');
  assert.equal(await page.locator('#preferences').isVisible(), false);
  assert.equal(await page.locator('#dataDialog').isVisible(), true);
  for (const id of ['#record', '#days', '#dns']) assert.equal(await page.locator(id).isDisabled(), true, id);
  // Every disabled field shows dimmed, its own box and the text of its label alike.
  const dimmed = await page.evaluate(() => {
    const shown = (el) => {
      let o = 1;
      for (let n = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
      return o;
    };
    return [...document.querySelectorAll('#dataDialog :disabled')].map((el) => {
      const label = el.closest('label');
      const text = label ? [...label.querySelectorAll('span')].find((s) => s.textContent.trim()) : null;
      return [el.id, shown(el), text ? text.textContent : '', text ? shown(text) : 0];
    });
  });
  assert.deepEqual(dimmed.map(([id]) => id), ['record', 'days', 'dns']);
  for (const [id, field, name, label] of dimmed) {
    assert.ok(field <= 0.6, `${id} field opacity ${field}`);
    assert.ok(label <= 0.6, `label "${name}" opacity ${label}`);
  }
  assert.equal(await page.locator('#statsFolder').isVisible(), false);
  assert.equal(await text(page, '#historyLine'), 'Запись и DNS доступны в приложении Windows.');
  await page.click('#dataBack');
  assert.equal(await page.locator('#preferences').isVisible(), true);
  await page.keyboard.press('Escape');
  await page.keyboard.press('i');
  assert.equal(await page.locator('#aiDialog').isVisible(), true);
  assert.equal(await page.locator('#aiForm').isVisible(), false, 'the AI form needs the program');
  assert.equal(await text(page, '#aiStatus'), 'Идёт проверка…');
  assert.deepEqual(errors, []);
  await page.close();
});
