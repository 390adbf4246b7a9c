// Host behaviour with a stand-in for the program's message port, injected before the page loads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { liveSession, routeSamples, sample, hostStub } from './support.mjs';

const live = liveSession();

async function open(start = '', viewport = { width: 1280, height: 720 }, fields = {}) {
  const page = await live.browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(hostStub(start));
  await routeSamples(page, { next: () => sample(Date.now(), fields) });
  await page.goto(live.server.url);
  await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'));
  return { page, errors };
}

const posted = (page) => page.evaluate(() => window.__posted.slice());
const views = async (page) => (await posted(page)).filter((m) => m.startsWith('view:')).map((m) => JSON.parse(m.slice(5)));

const startOptions = { Configured: true, Scene: 0, Mode: 'cinema', Paused: false, Points: false, Days: 7, Record: false,
  DNS: false, Masks: [2, 0, 0, 0, 0, 0], Palettes: [1, 0, 0, 0, 0, 0] };

test('view options are sent only after restore and never in a check', async () => {
  const { page, errors } = await open(`window.startOptions = ${JSON.stringify(startOptions)};`);
  assert.equal(await page.evaluate(() => document.body.dataset.mode), 'cinema', 'restore switched to the stored view');
  assert.deepEqual(await views(page), [], 'start and restore send nothing');
  assert.match(await page.locator('#ramCard').getAttribute('class'), /\boff\b/, 'stored layers apply');
  assert.equal(await page.locator('#palette .value').textContent(), 'AURORA');
  await page.click('nav [data-view=night]');
  const sent = await views(page);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].Mode, 'night');
  assert.deepEqual(sent[0].Masks, [2, 0, 0, 0, 0, 0]);
  await page.click('#cpuCard');
  assert.deepEqual((await views(page)).at(-1).Masks, [3, 0, 0, 0, 0, 0]);
  await page.locator('#cpuCard').blur();
  await page.keyboard.press('p');
  await page.keyboard.press('p');
  const messages = await posted(page);
  assert.deepEqual(messages.filter((m) => !m.startsWith('view:')), ['instruments', 'scenes']);
  assert.equal((await views(page)).at(-1).Mode, 'desk');
  assert.deepEqual(errors, []);
  await page.close();

  for (const check of ['window.monitorWindowCheck = true; window.startHiddenLayers = 520;',
    'window.monitorPanelCheck = true; window.startInstruments = true;']) {
    const { page: p } = await open(check);
    await p.click('nav [data-view=night]');
    await p.click('nav [data-view=desk]');
    await p.click('#cpuCard');
    await p.keyboard.press('c');
    const all = await posted(p);
    assert.equal(all.filter((m) => m.startsWith('view:')).length, 0, `${check}: ${all.join(' | ')}`);
    if (check.includes('Window')) assert.equal(all.includes('scenes') || all.includes('instruments'), false);
    await p.close();
  }
});

test('window check: verified once with layers 3 and 9 hidden and the mesh loaded, never otherwise', async () => {
  const self = { Time: 0, CPU: 0.5, GPU: null, Memory: 120, HostCPU: 0.2, HostMemory: 30, Views: 2, Partial: false, Shared: false };
  const check = (mask) => `window.monitorWindowCheck = true; window.startHiddenLayers = ${mask};`;
  // A brain.bin of 999 vertices is no model.
  const broken = Buffer.alloc(4 + 9990);
  broken.writeUInt32LE(999, 0);
  const [good, busy, otherMask, noMesh] = await Promise.all([
    open(check(520), undefined, { Self: self }),
    // A machine busy enough for the director to pick another scene: the check keeps its own.
    open(check(520), undefined, { Self: self, CPU: 97 }),
    open(check(8), undefined, { Self: self }),
    (async () => {
      const page = await live.browser.newPage({ viewport: { width: 1280, height: 720 } });
      await page.route(/\/brain\.bin$/, (route) => route.fulfill({ status: 200, contentType: 'application/octet-stream', body: broken }));
      await page.addInitScript(hostStub(check(520)));
      await routeSamples(page, { next: () => sample(Date.now(), { Self: self }) });
      await page.goto(live.server.url);
      return { page, errors: [] };
    })(),
  ]);
  const layers = (page) => page.evaluate(() => [2, 3, 9].map((bit) => document.querySelector(`[data-layer="${bit}"]`).classList.contains('off')));
  assert.deepEqual(await layers(good.page), [false, true, true], 'layer 2 shown, 3 and 9 hidden');
  assert.equal(await good.page.evaluate(() => room.hiddenMask()), 520);
  await good.page.waitForFunction(() => window.__posted.includes('verified'), null, { timeout: 15000 });
  // Page time of the message, however slowly the four pages opened.
  assert.ok(await good.page.evaluate(() => window.__postedAt[0]) >= 8500, 'not before 8500 ms');
  await good.page.waitForTimeout(600);
  assert.deepEqual(await posted(good.page), ['verified'], 'sent once, and nothing else');
  await busy.page.waitForFunction(() => window.__posted.includes('verified'), null, { timeout: 15000 });
  assert.deepEqual(await posted(otherMask.page), [], 'another start mask');
  assert.deepEqual(await posted(noMesh.page), [], 'no model');
  assert.equal(await noMesh.page.locator('#waiting').textContent(), 'Модель недоступна. Обновить страницу');
  assert.equal(await noMesh.page.locator('#waiting').isVisible(), true);
  assert.equal(await good.page.locator('#waiting').isVisible(), false);
  await Promise.all([noMesh.page.waitForEvent('load'), noMesh.page.click('#waiting')]);
  assert.deepEqual([...good.errors, ...busy.errors, ...otherMask.errors], []);
  for (const p of [good, busy, otherMask, noMesh]) await p.page.close();
});

test('window dialog follows the program replies in place', async () => {
  const { page, errors } = await open();
  assert.equal(await page.locator('#prefsWindow').isVisible(), true);
  await page.click('#prefsWindow');
  assert.deepEqual(await posted(page), ['window:status']);
  const info = { Screens: ['Экран 1 · 1920 × 1080 · основной', 'Экран 2 · 1280 × 1024 · верхний'], Active: 0, Full: false,
    Startup: true, Tray: true, Locked: false, Error: '' };
  await page.evaluate((i) => window.windowState(i), info);
  const dialog = page.locator('#windowDialog');
  assert.equal(await dialog.isVisible(), true);
  const screens = page.locator('#screenList button');
  assert.deepEqual(await screens.allTextContents(), info.Screens);
  assert.equal(await screens.nth(0).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#winStartup').isChecked(), true);
  assert.equal(await page.locator('#winNote').textContent(), 'Изменения применяются сразу. MONITOR запоминает экран и положение окна.');
  await screens.nth(0).click();
  await screens.nth(1).click();
  assert.deepEqual((await posted(page)).slice(1), ['window:screen:1'], 'only the inactive screen posts');
  const handle = await dialog.elementHandle();
  await page.evaluate((i) => window.windowState({ ...i, Active: 1, Full: true, Locked: true, Tray: false,
    Error: 'Автозапуск занят другой копией MONITOR или недоступен.' }), info);
  assert.equal(await page.evaluate((d) => d === document.getElementById('windowDialog') && d.open, handle), true);
  assert.equal(await screens.nth(1).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#winFull').isChecked(), true);
  assert.equal(await page.locator('#winStartup').isDisabled(), true);
  assert.equal(await page.locator('#winTray').isVisible(), false);
  assert.equal(await page.locator('#winNote').textContent(), 'Автозапуск занят другой копией MONITOR или недоступен.');
  await page.evaluate((i) => window.windowState(i), info);
  await page.click('#winFull');
  await page.click('#winStartup');
  await page.click('#winTray');
  assert.deepEqual((await posted(page)).slice(2), ['window:full', 'window:startup-off', 'window:tray']);
  assert.equal(await dialog.isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('save warning, folder errors, AI dialog and host keys', async () => {
  const { page, errors } = await open();
  const banner = page.locator('#saveWarning');
  assert.equal(await banner.isVisible(), false);
  await page.evaluate(() => window.saveStatus(false));
  assert.equal(await banner.textContent(), 'Не удалось сохранить window.json. Проверь доступ к папке MONITOR.');
  assert.equal(await banner.isVisible(), true);
  await page.evaluate(() => window.saveStatus(true));
  assert.equal(await banner.isVisible(), false);

  await page.click('#settings');
  await page.click('#profileFolder');
  await page.evaluate(() => window.folderError());
  assert.equal(await page.locator('#profileError').textContent(), 'Не удалось открыть %LOCALAPPDATA%\\KESTO\\Monitor');
  assert.equal(await page.locator('#profileError').isVisible(), true);
  await page.click('#profileFolder');
  assert.equal(await page.locator('#profileError').isVisible(), false);
  await page.click('#prefsDone');

  await page.keyboard.press('i');
  assert.equal(await page.locator('#aiForm').isVisible(), true);
  await page.fill('#portOllama', '11500');
  await page.click('#aiDone');
  assert.equal(await page.locator('#aiDialog').isVisible(), false);
  await page.keyboard.press('Escape');
  await page.click('#full');
  const sent = (await posted(page)).filter((m) => !m.startsWith('view:'));
  assert.deepEqual(sent, ['window:open-profile', 'window:open-profile',
    'ai:{"Off":false,"Brenik":0,"Solvar":0,"Ollama":11500}', 'escape', 'full']);
  assert.deepEqual(errors, []);
  await page.close();
});

function historyRows() {
  // Twenty rows a minute apart with a 91 s pause after the tenth; CPU 40 %, own CPU 2 %, no GPU.
  const rows = [];
  let t = Date.UTC(2026, 11, 29, 9, 30, 0);
  for (let i = 0; i < 20; i++) {
    rows.push([new Date(t).toISOString().replace('.000', ''), '40.000', '8.000', '', '', '1.000', '1.000', '', '', '2.000', '300.000']);
    t += i === 9 ? 91000 : 60000;
  }
  return rows;
}

test('data dialog draws a day with a 91 s pause as two pieces', async () => {
  const { page, errors } = await open('window.startOptions = ' + JSON.stringify({ ...startOptions, Mode: 'desk', Record: true, Days: 30 }) + ';');
  const asked = [];
  await page.route(/\/history\?/, (route) => {
    asked.push(new URL(route.request().url()).search);
    const day = new URL(route.request().url()).searchParams.get('day');
    const body = day === '2026-12-28' ? { Days: ['2026-12-29', '2026-12-28'], Rows: null, Error: '' }
      : { Days: ['2026-12-29', '2026-12-28'], Rows: historyRows(), Error: '' };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
  await page.click('#settings');
  await page.click('#statsOpen');
  await page.waitForFunction(() => document.querySelector('#historyLine').textContent.startsWith('Пики'));
  assert.equal(await page.locator('#historyLine').textContent(), 'Пики за выбранный день · замеров 20 · 09:30 - 09:49 UTC');
  assert.deepEqual(asked, ['?day=']);
  assert.equal(await page.locator('#record').isChecked(), true);
  assert.equal(await page.locator('#days').inputValue(), '30');
  assert.deepEqual(await page.locator('#historyDay option').allTextContents(), ['29.12.2026 UTC', '28.12.2026 UTC']);
  assert.deepEqual(await page.locator('#historyLegend .legend').allTextContents(), ['CPU 40.0%', 'MONITOR · CPU 2.0%']);

  const pixel = (x, y) => page.evaluate(([px, py]) => [...document.getElementById('historyPlot').getContext('2d')
    .getImageData(px, py, 1, 1).data], [x, y]);
  const x = (j) => 5 + (890 * j) / 19;
  const y = 150 - 1.42 * 40;
  const cyan = [0x5b, 0xe6, 0xff, 255];
  assert.deepEqual(await pixel(Math.round((x(3) + x(4)) / 2), Math.round(y)), cyan, 'a minute apart: one line');
  assert.equal((await pixel(Math.round((x(9) + x(10)) / 2), Math.round(y)))[3], 0, '91 s apart: a gap');
  // A 4 × 4 square marks the start of each piece: it reaches left of the first point, the line does not.
  assert.deepEqual(await pixel(3, Math.floor(y)), cyan);
  assert.deepEqual(await pixel(Math.floor(x(10)) - 1, Math.floor(y)), cyan);
  assert.equal((await pixel(Math.floor(x(10)) - 4, Math.floor(y)))[3], 0);

  await page.selectOption('#historyDay', '2026-12-28');
  await page.waitForFunction(() => document.querySelector('#historyLine').textContent.startsWith('Записей'));
  assert.equal(await page.locator('#historyLine').textContent(), 'Записей пока нет. Включи запись и нажми «ОК».');
  assert.equal(await page.locator('#historyPlot').isVisible(), false);

  await page.fill('#days', '91');
  await page.click('#dataOK');
  assert.equal(await page.locator('#dataDialog').isVisible(), true, 'an invalid days field keeps the dialog');
  assert.deepEqual(await views(page), []);
  await page.fill('#days', '14');
  await page.click('#dns');
  await page.click('#dataOK');
  assert.equal(await page.locator('#dataDialog').isVisible(), false);
  const sent = (await views(page)).at(-1);
  assert.deepEqual([sent.Record, sent.Days, sent.DNS], [true, 14, true]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a moved dialog keeps its relative place after reload and resize', async () => {
  const { page, errors } = await open();
  await page.click('#settings');
  const head = page.locator('#preferences h2');
  const start = await page.locator('#preferences').boundingBox();
  const h = await head.boundingBox();
  await page.mouse.move(h.x + 20, h.y + 5);
  await page.mouse.down();
  await page.mouse.move(h.x + 120, h.y + 65, { steps: 5 });
  await page.mouse.up();
  const moved = await page.locator('#preferences').boundingBox();
  assert.deepEqual([Math.round(moved.x - start.x), Math.round(moved.y - start.y)], [100, 60]);
  const v = (await views(page)).at(-1);
  const stored = v.PanelPositions[3];
  assert.equal(v.PanelPositions.length, 11);
  assert.deepEqual(stored, [1 + Math.round((moved.x * 10000) / 1280), 1 + Math.round((moved.y * 10000) / 720)]);
  await page.close();

  const { page: again } = await open(`window.startOptions = ${JSON.stringify(v)};`, { width: 1600, height: 900 });
  await again.click('#settings');
  await again.waitForTimeout(100);
  const placed = await again.locator('#preferences').boundingBox();
  assert.ok(Math.abs(placed.x - ((stored[0] - 1) * 1600) / 10000) <= 1, JSON.stringify(placed));
  assert.ok(Math.abs(placed.y - ((stored[1] - 1) * 900) / 10000) <= 1, JSON.stringify(placed));
  await again.setViewportSize({ width: 1280, height: 720 });
  await again.waitForTimeout(100);
  const resized = await again.locator('#preferences').boundingBox();
  assert.ok(Math.abs(resized.x - moved.x) <= 1 && Math.abs(resized.y - moved.y) <= 1, JSON.stringify(resized));
  await again.dblclick('#preferences h2');
  const home = await again.locator('#preferences').boundingBox();
  assert.ok(Math.abs(home.x - start.x) <= 1 && Math.abs(home.y - start.y) <= 1, 'double click: default place');
  assert.deepEqual((await views(again)).at(-1).PanelPositions[3], [0, 0]);
  assert.deepEqual(errors, []);
  await again.close();
});

test('hint card: delayed on hover, statistics over 30 s, own-usage card pinned until Escape', async () => {
  const self = { Time: 0, CPU: 1.25, GPU: null, Memory: 180, HostCPU: 0.5, HostMemory: 20, Views: 3, Partial: true, Shared: false };
  const { page, errors } = await open('', { width: 1280, height: 720 }, { Self: self });
  const card = page.locator('#hintCard');
  assert.equal(await page.locator('#selfCost .tag').textContent(), 'Оценка', 'a partial measurement is an estimate');
  assert.equal(await page.locator('#selfCPU').textContent(), 'CPU 1,3%');
  assert.equal(await page.locator('#selfRAM').textContent(), '180 МиБ');

  const box = await page.locator('#cpuCard').boundingBox();
  await page.mouse.move(box.x + 40, box.y + 40);
  await page.waitForTimeout(400);
  assert.equal(await card.isVisible(), false, 'not before 650 ms');
  await card.waitFor({ state: 'visible', timeout: 1000 });
  assert.deepEqual(await page.locator('#hintCard .grid .h').allTextContents(), ['30 с', 'Сейчас', 'Мин', 'Сред', 'Макс']);
  assert.deepEqual(await page.locator('#hintCard .grid .l').allTextContents(), ['Загрузка, %']);
  assert.deepEqual(await page.locator('#hintCard .grid .v').allTextContents(), ['25,0', '25,0', '25,0', '25,0']);
  const hint = await card.boundingBox();
  assert.ok(hint.x >= box.x + box.width, 'beside a narrow element, to its right when the left has no room');
  await page.keyboard.press('Shift');
  assert.equal(await card.isVisible(), false, 'any key hides it');

  await page.mouse.move(400, 400);
  await page.click('#selfCost');
  await card.waitFor({ state: 'visible' });
  assert.equal(await page.locator('#hintCard .title').textContent(), 'Расход приложения');
  assert.equal(await page.locator('#hintCard .head span').textContent(), 'Расход ресурсов');
  await page.mouse.move(600, 500);
  await page.keyboard.press('Shift');
  assert.equal(await card.isVisible(), true, 'a pinned card stays');
  await page.keyboard.press('Escape');
  assert.equal(await card.isVisible(), false);
  await page.click('#selfCost');
  await card.waitFor({ state: 'visible' });
  await page.click('#hintCard .close');
  assert.equal(await card.isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
});

// Whole numbers 0 … 10001, both zero or both non-zero: what the program takes in PanelPositions.
const acceptable = (list) => Array.isArray(list) && list.length === 11 && list.every((pair) => Array.isArray(pair) &&
  pair.length === 2 && pair.every((x) => Number.isInteger(x) && x >= 0 && x <= 10001) && (pair[0] === 0) === (pair[1] === 0));

test('a dialog dragged past any edge stays 4 px inside, also after a resize; every view: is acceptable', async () => {
  const { page, errors } = await open();
  await page.click('#settings');
  const dialog = page.locator('#preferences');
  const inside = async (label) => {
    const box = await dialog.boundingBox();
    const { width, height } = page.viewportSize();
    assert.ok(box.x >= 3.5 && box.y >= 3.5 && box.x + box.width <= width - 3.5 && box.y + box.height <= height - 3.5,
      `${label}: ${JSON.stringify(box)} in ${width}×${height}`);
  };
  // Each drag ends far outside: left, right, top, bottom and a corner, with many small steps so
  // that a clamp of only the last step would let the panel creep out.
  const targets = [['left', -600, 300], ['right', 1910, 300], ['top', 600, -500], ['bottom', 600, 1250], ['corner', -565, -528]];
  for (const [edge, x, y] of targets) {
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.dblclick('#preferences h2');
    const h = await page.locator('#preferences h2').boundingBox();
    await page.mouse.move(h.x + 20, h.y + 5);
    await page.mouse.down();
    await page.mouse.move(x, y, { steps: 25 });
    await inside(`${edge} while dragging`);
    await page.mouse.up();
    await inside(`${edge} after the drag`);
    await page.setViewportSize({ width: 900, height: 500 });
    await page.waitForTimeout(50);
    await inside(`${edge} after a smaller window`);
    await page.setViewportSize({ width: 1600, height: 900 });
    await page.waitForTimeout(50);
    await inside(`${edge} after a larger window`);
  }
  await page.keyboard.press('Escape');
  assert.equal(await dialog.isVisible(), false, 'the page still takes keys: Escape closes the dialog');
  const sent = await views(page);
  assert.ok(sent.length >= targets.length * 2, `${sent.length} view messages`);
  for (const v of sent) assert.ok(acceptable(v.PanelPositions), JSON.stringify(v.PanelPositions));
  assert.deepEqual(errors, []);
  await page.close();
});

test('stored panel places outside the window are pulled in on load and sent back acceptable', async () => {
  const stored = Array.from({ length: 11 }, () => [0, 0]);
  stored[3] = [14923, 10374];
  stored[5] = [0, 5000];
  stored[8] = [-20, 4000.6];
  stored[10] = 'x';
  const { page, errors } = await open(`window.startOptions = ${JSON.stringify({ ...startOptions, Mode: 'desk', PanelPositions: stored })};`);
  await page.click('#settings');
  await page.waitForTimeout(100);
  const box = await page.locator('#preferences').boundingBox();
  assert.ok(box.x + box.width <= 1280 - 3.5 && box.y + box.height <= 720 - 3.5 && box.x >= 3.5 && box.y >= 3.5, JSON.stringify(box));
  await page.keyboard.press('Escape');
  await page.click('#cpuCard');
  const v = (await views(page)).at(-1);
  assert.ok(v, 'a layer click saves');
  assert.deepEqual(v.PanelPositions.filter((_, i) => [3, 5, 8, 10].includes(i)), [[10001, 10001], [1, 5000], [1, 4001], [0, 0]]);
  assert.ok(acceptable(v.PanelPositions));
  assert.deepEqual(errors, []);
  await page.close();
});

test('usage badge placeholders carry no units; controls without a label are named by what they show', async () => {
  const { page, errors } = await open();
  const badge = () => page.evaluate(() => ['selfCPU', 'selfGPU', 'selfRAM'].map((id) => document.getElementById(id).textContent));
  assert.equal(await page.locator('#selfCost').isVisible(), true, 'inside the program the badge shows before any reading');
  assert.deepEqual(await badge(), ['CPU ···', 'GPU ···', '···']);
  const texts = (self) => page.evaluate((s) => JSON.stringify(badgeTexts(s)), self).then(JSON.parse);
  assert.deepEqual(await texts({ CPU: 0.25, GPU: null, Memory: 181.4, Partial: false }),
    { tag: 'Расход', cpu: 'CPU 0,3%', gpu: 'GPU ···', ram: '181 МиБ' });

  const names = await page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<button id="titled" data-hint="Подсказка" title="Проба"></button>' +
      '<button id="bare" data-hint="Только подсказка"><svg></svg></button>');
    const described = '[data-kind], [data-hint], [data-view], [data-scene], button[id], input[id], select[id], #state, #clock, #details';
    const out = {};
    for (const el of document.querySelectorAll(described)) {
      const m = hints.model(el);
      if (m) out[el.id || el.dataset.view || el.dataset.scene || el.className] = m.title;
    }
    return out;
  });
  const named = Object.entries(names).filter(([, title]) => title === 'MONITOR');
  assert.deepEqual(named, [], 'no control is titled with the program name');
  const cases = [['aiEnabled', 'Искать серверы на этом ПК'], ['settings', 'Настройки'], ['cinema', 'Кино'],
    ['profileFolder', 'Папка настроек · window.json'], ['palette', 'Палитра ION'], ['titled', 'Проба'], ['bare', 'Только подсказка']];
  for (const [id, title] of cases) assert.equal(names[id], title, id);
  assert.deepEqual(errors, []);
  await page.close();
});
