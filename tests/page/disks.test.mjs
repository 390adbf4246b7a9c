// The drive module: its formats and rate history rules on the script itself in a vm, and the drive
// dialog and volume card in Debian's chromium against a real `monitor no-open`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, liveSession, routeSamples, sample, hostStub } from './support.mjs';

const { run } = loadScripts(['disks.js']);
const call = (code) => JSON.parse(run(`JSON.stringify(${code})`));

test('rates, sizes, alert and the info line', () => {
  for (const [n, want] of [[999499, ['999', 'кБ/с']], [1000000, ['1,0', 'МБ/с']], [0, ['0', 'Б/с']], [null, ['···', '']],
    [999999, ['1,0', 'МБ/с']], [123456789, ['123', 'МБ/с']]]) {
    assert.deepEqual(call(`drivePanel.speed(${n})`), want, String(n));
  }
  for (const [gib, digits, want] of [[931.5, 0, '932 ГиБ'], [1023.4, 0, '1023 ГиБ'], [1024, 0, '1,00 ТиБ'], [1863, 0, '1,82 ТиБ'],
    [212.25, 1, '212,3 ГиБ'], [null, 0, '···']]) {
    assert.equal(run(`driveSize(${gib}, ${digits})`), want, `${gib}`);
  }
  const healthy = { Source: 'NVMe SMART', Temp: 41, Wear: 3, Hours: 12034, MediaErrors: 0, Pending: null, Reallocated: null,
    OfflineErrors: null, Warning: false };
  const cases = [
    [{}, false, 'NVMe SMART · 41 °C · Износ 3% · 12034 ч'],
    [{ Wear: 100 }, true, 'NVMe SMART · 41 °C · Износ 100% · 12034 ч · Проверить'],
    [{ Wear: 99 }, false, 'NVMe SMART · 41 °C · Износ 99% · 12034 ч'],
    [{ Source: 'ATA SMART', Wear: null, Pending: 1 }, true, 'ATA SMART · 41 °C · 12034 ч · Проверить'],
    [{ MediaErrors: 2 }, true, null],
    [{ Reallocated: 1 }, true, null],
    [{ OfflineErrors: 1 }, true, null],
    [{ Warning: true }, true, null],
    [{ Source: '', Temp: null, Wear: null, Hours: null }, false, 'SMART недоступен'],
  ];
  for (const [change, alert, info] of cases) {
    const v = JSON.stringify({ ...healthy, ...change });
    assert.equal(run(`drivePanel.alert(${v})`), alert, v);
    if (info) assert.equal(run(`drivePanel.info(${v})`), info, v);
  }
});

test('offered letters, the sorted form sent to the program and the line of a volume without data', () => {
  assert.equal(run(`driveKeys({ Drives: 'DC', Disks: [{ Drive: 'E:' }, null] }, 'GA')`), 'ACDEG');
  assert.equal(run(`driveKeys(null, '')`), '');
  assert.equal(run(`driveLetters('eCcA1:')`), 'ACE');
  const d = JSON.stringify({ Drives: 'CD' });
  const cases = [
    ['C', false, null, d, 'Опрос отключён'],
    ['C', true, "'CD'", d, 'Обновляем показания'],
    ['C', true, null, 'null', 'Нет свежих данных'],
    ['D', true, null, d, 'Данные недоступны'],
    ['F', true, null, d, 'Том отключён'],
  ];
  for (const [letter, checked, request, sampleText, want] of cases) {
    assert.equal(run(`driveMissing('${letter}', ${checked}, ${request}, ${sampleText})`), want, `${letter} ${checked} ${request}`);
  }
});

test('rate history: 30 s and 140 points, restarts on a new volume, a gap over 2.5 s or time going back', () => {
  run(`var h = null; var t = 1e6;
    for (let i = 0; i < 200; i++) { h = rateStep(h, 'A', t, i, i % 2 ? null : 1); t += 100; }`);
  assert.equal(run('h.points.length'), 140, 'at most 140 points');
  assert.equal(run('h.readPeak'), 199);
  run(`h = null; t = 1e6; for (let i = 0; i < 130; i++) { h = rateStep(h, 'A', t, 5, 5); t += 250; }`);
  assert.ok(run('h.points.length') <= 121 && run('h.points[h.points.length - 1].t - h.points[0].t') <= 30000, 'at most 30 s');
  const steps = [
    ['same time is not added again', 'rateStep(h, "A", h.last, 9, 9)', (n) => n === run('h.points.length')],
    ['another identity restarts', 'rateStep(h, "B", h.last + 250, 1, 1)', (n) => n === 1],
  ];
  for (const [name, code, ok] of steps) {
    run(`var n2 = ${code}.points.length`);
    assert.ok(ok(run('n2')), name);
  }
  for (const [name, dt, points] of [['2.5 s continues', 2500, 3], ['3 s restarts', 3000, 1], ['back in time restarts', -250, 1]]) {
    run(`h = rateStep(rateStep(null, 'A', 5000, 1, 1), 'A', 5250, 2, 2); h = rateStep(h, 'A', 5250 + ${dt}, 3, 3)`);
    assert.equal(run('h.points.length'), points, name);
  }
  run(`h = rateStep(rateStep(rateStep(null, 'A', 0, 10, null), 'A', 250, null, null), 'A', 500, 30, 0)`);
  assert.deepEqual(call('[h.readPeak, h.writePeak]'), [30, 0], 'a gap is no zero and no peak');
});

test('rate graph: read up and write down on one scale, runs broken at gaps', () => {
  run(`var g = rateStep(null, 'A', 30000, 100, 50);
    g = rateStep(g, 'A', 30250, null, 25); g = rateStep(g, 'A', 30500, 200, 0);`);
  const paths = call('rateGraph(g)');
  // Scale max = 200 (the larger peak). x of the newest point is 360; of t = 30000 it is 360 × (1 − 500/30000).
  assert.equal(paths.readLine, 'M354.0 25.9M360.0 3.4', 'two runs, the gap breaks the read line');
  assert.equal(paths.writeLine, 'M354.0 62.9L357.0 57.2L360.0 51.6');
  assert.equal(paths.readArea, 'M354.0 50L354.0 25.9L354.0 50ZM360.0 50L360.0 3.4L360.0 50Z');
  assert.equal(call('rateGraph(null)').readLine, '');
  assert.equal(run(`rateHint('C:', g)`), 'C: · Чтение 200 Б/с · Запись 0 Б/с · за 30 с, общая шкала');
  assert.equal(run(`rateHint('C:', rateStep(null, 'A', 1, null, 5))`), 'C: · Чтение недоступно · Запись 5 Б/с · за 30 с, общая шкала');
});

// ---- In the browser ----

const live = liveSession();

function volume(drive, fields = {}) {
  return { Model: `Disk ${drive}`, Bus: 'NVMe', Source: 'NVMe SMART', Temp: 40, Wear: 2, Spare: 100, Hours: 1234,
    MediaErrors: 0, Pending: null, Reallocated: null, OfflineErrors: null, Warning: false, Checked: 0,
    Number: drive.charCodeAt(0) - 67, Drive: drive, Free: 100, Total: 400, ...fields };
}

async function open(feed, host = false, start = '') {
  const page = await live.browser.newPage({ viewport: { width: 1280, height: 720 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(host ? hostStub(start) : start);
  await routeSamples(page, feed);
  await page.goto(live.server.url);
  await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'));
  return { page, errors };
}

const rowText = (page, letter) => page.locator(`.driveRow[data-drive="${letter}:"] .volumeContent`).innerText();

test('a letter only in the mask is switched off, one of the fixed drives without data is unavailable', async () => {
  let t = Date.now();
  const feed = { next: () => sample((t += 250), { Drives: 'CD', Selection: 'CDF', Disks: [volume('C:')],
    DiskRates: { 'C:': { Read: 2e6, Write: 0 } } }) };
  const { page, errors } = await open(feed);
  await page.keyboard.press('s');
  assert.equal(await page.locator('#driveDialog').isVisible(), true);
  assert.deepEqual(await page.locator('.driveRow').evaluateAll((rows) => rows.map((r) => r.dataset.drive)), ['C:', 'D:', 'F:']);
  assert.match(await rowText(page, 'D'), /Данные недоступны$/);
  assert.match(await rowText(page, 'F'), /Том отключён$/);
  const c = await rowText(page, 'C');
  for (const part of ['Disk C:', 'NVMe', 'Свободно 100 ГиБ из 400 ГиБ', 'Занято 75%', 'Температура', 'Наработка', '1 234 ч',
    'NVMe SMART · Нет предупреждений']) {
    assert.ok(c.replace(/\u00a0|\u202f/g, ' ').includes(part), `${part} in ${c}`);
  }
  assert.equal(await page.locator('#watchAll').isChecked(), false);
  assert.equal(await page.locator('#driveHint').textContent(), 'Выбрано томов · 3');
  await page.waitForFunction(() => document.querySelector('.driveRow[data-drive="C:"] .rateCell.read .unit').textContent === 'МБ/с');
  assert.equal(await page.locator('.driveRow[data-drive="C:"] .peak.read').textContent(), 'Пик 2,0 МБ/с');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the dialog refuses to watch nothing, sends sorted letters and keeps the focus across new data', async () => {
  let t = Date.now();
  let free = 100;
  const state = { selection: '' };
  const feed = { next: () => sample((t += 250), { Drives: 'CDE', Selection: state.selection,
    Disks: ['C:', 'D:', 'E:'].filter((d) => !state.selection || state.selection.includes(d[0])).map((d) => volume(d, { Free: free })) }) };
  const { page, errors } = await open(feed, true);
  await page.click('nav [data-view=instruments]');
  await page.click('#driveButton');
  assert.equal(await page.locator('#watchAll').isChecked(), true);
  assert.equal(await page.locator('#driveHint').textContent(), 'Все локальные диски, включая новые');

  await page.locator('.driveRow[data-drive="D:"] input').uncheck();
  assert.deepEqual(await page.evaluate(() => window.__posted.filter((m) => m.startsWith('drives:'))), ['drives:CE']);
  assert.match(await rowText(page, 'D'), /Опрос отключён$/);
  assert.equal(await page.evaluate(() => drivePanel.request), 'CE');
  state.selection = 'CE';
  await page.waitForFunction(() => drivePanel.request === null);

  await page.locator('.driveRow[data-drive="E:"] input').uncheck();
  await page.locator('.driveRow[data-drive="C:"] input').click(); // the last one checked
  assert.equal(await page.locator('#driveRefuse').isVisible(), true);
  assert.equal(await page.locator('#driveRefuse').textContent(), 'Оставь хотя бы один том');
  assert.equal(await page.locator('.driveRow[data-drive="C:"] input').isChecked(), true, 'the box is put back');
  assert.deepEqual(await page.evaluate(() => window.__posted.filter((m) => m.startsWith('drives:'))), ['drives:CE', 'drives:C']);
  state.selection = 'C';
  await page.waitForFunction(() => drivePanel.request === null);

  // New volume data re-renders the rows; the focused letter keeps the focus.
  await page.locator('.driveRow[data-drive="C:"] input').focus();
  const before = await page.locator('.driveRow[data-drive="C:"]').elementHandle();
  free = 50;
  await page.waitForFunction(() => document.querySelector('.driveRow[data-drive="C:"]').innerText.includes('Свободно 50 ГиБ'));
  assert.equal(await before.evaluate((n) => n.isConnected), false, 'the rows were made again');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.letter), 'C');

  await page.locator('#watchAll').check();
  assert.equal((await page.evaluate(() => window.__posted.filter((m) => m.startsWith('drives:')))).at(-1), 'drives:');
  await page.locator('#watchAll').uncheck();
  assert.equal((await page.evaluate(() => window.__posted.filter((m) => m.startsWith('drives:')))).at(-1), 'drives:CDE');
  await page.click('#driveBack');
  assert.equal(await page.locator('#preferences').isVisible(), true, 'back leads to the preferences');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a 3 s pause between samples restarts the rate graphs', async () => {
  let t = Date.now();
  const feed = { next: () => sample((t += 250), { Disks: [volume('C:')], DiskRates: { 'C:': { Read: 1000, Write: 500 } } }) };
  const { page, errors } = await open(feed);
  await page.waitForFunction(() => (drivePanel.history('C:') || { points: [] }).points.length >= 6);
  t += 2750; // the next sample comes 3 s after the previous one
  await page.waitForFunction(() => drivePanel.history('C:').points.length <= 2);
  const first = await page.evaluate(() => drivePanel.history('C:').points[0].t);
  assert.ok(first >= t - 250, 'the new graph starts after the pause');
  feed.next = () => sample((t += 250), { Disks: [volume('C:', { Total: 800 })], DiskRates: { 'C:': { Read: 1000, Write: 500 } } });
  await page.waitForFunction(() => drivePanel.history('C:').identity.includes('800'));
  assert.ok(await page.evaluate(() => drivePanel.history('C:').points.length) <= 2, 'another size starts a new graph');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the volume card opens from a drive, follows the samples and Escape returns the focus', async () => {
  let t = Date.now();
  const state = { disks: [volume('C:', { Wear: 100 })] };
  const feed = { next: () => sample((t += 250), { Disks: state.disks }) };
  const { page, errors } = await open(feed, false, 'window.startInstruments = true; window.startClassic = true;');
  const tile = page.locator('#meter-disk .driveTile').first();
  await tile.waitFor();
  assert.equal(await tile.getAttribute('aria-label'), 'Открыть карточку тома C:');
  assert.match(await tile.locator('.capLabel').getAttribute('class'), /\balert\b/, 'worn out is highlighted');
  assert.match(await tile.getAttribute('data-hint'), /· Проверить$/);
  await tile.focus();
  await page.keyboard.press('Enter');
  const card = page.locator('#diskCard');
  assert.equal(await card.isVisible(), true);
  assert.equal(await card.locator('.caption').textContent(), 'Том C: · Показатели');
  assert.match(await card.locator('.volumeNote').textContent(), /^NVMe SMART · Проверь показатели/);
  assert.equal(await card.locator('.volumeValues .high dt').textContent(), 'Износ');
  await page.keyboard.press('Escape');
  assert.equal(await card.isVisible(), false);
  assert.equal(await page.evaluate(() => document.body.dataset.mode), 'instruments', 'Escape closed only the card');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Открыть карточку тома C:');
  await tile.click();
  state.disks = [];
  await page.waitForFunction(() => document.querySelector('#diskCard .body').textContent === 'Том недоступен или его опрос отключён.');
  await card.locator('.close').click();
  assert.equal(await card.isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
});
