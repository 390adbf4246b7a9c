// The flow map in a real Chromium against the real `monitor no-open`; the `flows` route is
// answered by the test and the program's message port is a stand-in that records what is posted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { liveSession, routeSamples, sample, hostStub, artefactDir } from './support.mjs';
import { pcRecord, routerRecord, serviceRecord, flowsRoute } from './flows_fixtures.mjs';

const live = liveSession();

const scene2 = `window.startOptions = ${JSON.stringify({ Configured: true, Scene: 2, Mode: 'desk', Paused: false, Points: false,
  Days: 7, Record: false, DNS: false, Masks: [0, 0, 0, 0, 0, 0], Palettes: [0, 0, 0, 0, 0, 0] })};`;
const homeStart = (source = 'router') =>
  `window.homeSource = ${JSON.stringify(source)}; window.startHome = true; window.startDirect = ${source === 'router'}; window.startFlowSphere = true;`;

async function open({ start = '', record = pcRecord(), host = true, viewport = { width: 1280, height: 720 }, flows = {}, hasTouch = false } = {}) {
  const page = await live.browser.newPage({ viewport, hasTouch });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(host ? hostStub(scene2 + start) : scene2 + start);
  await routeSamples(page, { next: () => sample(Date.now()) });
  Object.assign(flows, { record });
  await flowsRoute(page, flows);
  await page.goto(live.server.url);
  await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'));
  return { page, errors, flows };
}

const text = (page, sel) => page.locator(sel).textContent();
const posted = (page) => page.evaluate(() => (window.__posted || []).slice());
const waitText = (page, sel, want, timeout = 5000) =>
  page.waitForFunction(([s, w]) => document.querySelector(s) && document.querySelector(s).textContent === w, [sel, want], { timeout });
const shownMessage = (page) => page.evaluate(() => {
  const m = document.querySelector('#flowMessage');
  return m.hidden ? '' : m.textContent;
});
const rowTops = (page, side) => page.evaluate((id) => Object.fromEntries([...document.querySelectorAll(`#${id} .flowRow`)]
  .map((b) => [b.dataset.name, b.style.top])), side === 'From' ? 'flowLeft' : 'flowRight');
const menuLabels = (page) => page.evaluate(() => [...document.querySelectorAll('#contextMenu .menuItem')].map((b) => b.lastChild.textContent));

test('opening shows the reading note, polls every 2 s while shown and stops when hidden', async () => {
  // The first answer takes 2.5 s, so a slow machine still sees the reading note.
  const { page, errors, flows } = await open({ flows: { delay: 2500 } });
  await page.waitForFunction(() => !document.querySelector('#flowView').hidden);
  assert.equal(await shownMessage(page), 'Читаю соединения…');
  await waitText(page, '#flowCount', String(pcRecord().Total), 8000);
  assert.equal(await shownMessage(page), '');
  assert.equal(await text(page, '#flowCountLabel'), 'TCP');
  assert.equal(await text(page, '#flowSite'), 'Windows');
  flows.delay = 0;
  await page.waitForTimeout(2200);
  const before = flows.requests;
  await page.waitForTimeout(4300);
  const during = flows.requests - before;
  assert.ok(during >= 2 && during <= 3, `about one poll per 2 s: ${during} in 4.3 s`);
  await page.keyboard.press('p');
  assert.equal(await page.locator('#flowView').isHidden(), true, 'the instruments view closes the map');
  const closed = flows.requests;
  await page.waitForTimeout(2600);
  assert.ok(flows.requests - closed <= 1, 'no polls while closed (one may have been in flight)');
  flows.delay = 2500;
  await page.keyboard.press('p');
  await page.waitForFunction(() => !document.querySelector('#flowView').hidden);
  assert.equal(await shownMessage(page), 'Читаю соединения…', 'opening again starts over');
  await waitText(page, '#flowCount', String(pcRecord().Total), 8000);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a failed poll reads "Нет связи с MONITOR"; a request that hangs is given up after 13.5 s', async () => {
  const { page, errors, flows } = await open({ flows: { fail: true } });
  await waitText(page, '#flowMessage', 'Нет связи с MONITOR');
  assert.equal(await page.locator('#flowLeft').isHidden(), true, 'the error replaces the picture');
  flows.fail = false;
  await waitText(page, '#flowCount', String(pcRecord().Total), 4000);
  flows.hang = true;
  const since = Date.now();
  await page.waitForFunction(() => document.querySelector('#flowMessage').textContent === 'Нет связи с MONITOR', null, { timeout: 20000 });
  const waited = Date.now() - since;
  assert.ok(waited >= 13000 && waited < 17500, `given up after ${waited} ms`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('switching the source tells the host and waits up to 4.5 s for a record of the new source', async () => {
  const { page, errors, flows } = await open({ start: homeStart('router'), record: routerRecord() });
  await waitText(page, '#flowCountLabel', 'СВЯЗИ');
  assert.equal(await text(page, '#flowSite'), 'MikroTik');
  await page.click('#house');
  assert.deepEqual(await posted(page), [], '"Дом" while home is shown does nothing');
  // The host has not switched yet: the router keeps answering.
  await page.click('#thisPC');
  const since = Date.now();
  assert.deepEqual(await posted(page), ['flow:']);
  assert.equal(await shownMessage(page), 'Читаю соединения…');
  await page.waitForTimeout(2500);
  assert.equal(await shownMessage(page), 'Читаю соединения…', 'records of the old source are not taken');
  await page.waitForFunction(() => document.querySelector('#flowMessage').hidden, null, { timeout: 4000 });
  const waited = Date.now() - since;
  assert.ok(waited >= 4400 && waited < 6500, `the old source is taken after 4.5 s: ${waited} ms`);
  assert.equal(await text(page, '#flowCountLabel'), 'СВЯЗИ');
  // Now the host switches at once.
  flows.record = pcRecord();
  await page.click('#thisPC');
  const quick = Date.now();
  await waitText(page, '#flowCountLabel', 'TCP', 3000);
  assert.ok(Date.now() - quick < 2000, 'a record of the new source ends the wait');
  assert.equal(await shownMessage(page), '');
  // Home again: the home source is known.
  flows.record = routerRecord();
  await page.click('#house');
  await waitText(page, '#flowCountLabel', 'СВЯЗИ', 3000);
  await page.click('#forgetHome');
  assert.deepEqual(await posted(page), ['flow:', 'flow:', 'source:home', 'source:forget']);
  assert.equal(await shownMessage(page), 'Читаю соединения…');
  assert.deepEqual(errors, []);
  await page.close();

  const plain = await open({ host: false, start: homeStart('router'), record: routerRecord() });
  await waitText(plain.page, '#flowCountLabel', 'СВЯЗИ');
  await plain.page.click('#thisPC');
  assert.equal(await shownMessage(plain.page), '', 'without the program nothing switches');
  assert.equal(await plain.page.locator('#forgetHome').isHidden(), true);
  await plain.page.close();
});

test('home links without traffic are never drawn; PC links always are', async () => {
  const { page, errors, flows } = await open({ start: homeStart('router'), record: routerRecord() });
  await waitText(page, '#flowCount', '5');
  const right = Object.keys(await rowTops(page, 'To'));
  assert.equal(right.includes('8.8.8.8'), false, 'the zero-rate link has no row');
  assert.ok(right.includes('cdn.example.net') || (await page.locator('#flowRight .flowRow .name', { hasText: 'cdn.example.net' }).count()) === 1);
  const left = Object.keys(await rowTops(page, 'From'));
  assert.equal(left.includes('Принтер'), false, 'an idle device is listed only with "Все устройства"');
  await page.click('#flowIdle');
  await page.waitForFunction(() => [...document.querySelectorAll('#flowLeft .flowRow')].some((b) => b.dataset.name === 'Принтер'));
  assert.equal(await page.locator('#flowLeft .flowRow[data-name="Принтер"] .sub').textContent(), 'Нет трафика');
  assert.equal(await text(page, '#flowIdle'), 'Все устройства');
  const idle = (await posted(page)).filter((m) => m.startsWith('view:')).map((m) => JSON.parse(m.slice(5)).ShowIdle);
  assert.deepEqual(idle, [true]);
  flows.record = pcRecord(3, 2);
  await page.click('#thisPC');
  await waitText(page, '#flowCountLabel', 'TCP');
  // The label can change a frame before the rows are laid out.
  await page.waitForFunction(() => document.querySelectorAll('#flowRight .flowRow').length === 6, null, { timeout: 5000 })
    .catch(() => {});
  assert.equal(Object.keys(await rowTops(page, 'To')).length, 6, 'every PC link has its row');
  assert.deepEqual(errors, []);
  await page.close();
});

test('rows keep their places when ranks change; the sort button repacks them', async () => {
  const links = (ns) => Object.entries(ns).map(([From, N], i) => ({ From, To: `10.0.0.${i + 1}:443`, Via: '', N, Down: 0, Up: 0 }));
  const record = (ns) => ({ ...pcRecord(), Links: links(ns), Total: Object.values(ns).reduce((a, b) => a + b, 0) });
  const { page, errors, flows } = await open({ record: record({ alpha: 9, beta: 5, gamma: 2 }) });
  await waitText(page, '#flowCount', '16');
  const first = await rowTops(page, 'From');
  assert.equal(new Set(Object.values(first)).size, 3);
  assert.ok(parseFloat(first.alpha) < parseFloat(first.beta) && parseFloat(first.beta) < parseFloat(first.gamma));
  flows.record = record({ gamma: 20, alpha: 9, beta: 1, delta: 4 });
  await waitText(page, '#flowCount', '34', 4000);
  const second = await rowTops(page, 'From');
  for (const k of ['alpha', 'beta', 'gamma']) assert.equal(second[k], first[k], `${k} stays in place`);
  assert.ok(!Object.values(first).includes(second.delta), 'a new row takes a free place');
  await page.click('#flowSort');
  const sorted = await rowTops(page, 'From');
  const order = Object.keys(sorted).sort((a, b) => parseFloat(sorted[a]) - parseFloat(sorted[b]));
  assert.deepEqual(order, ['gamma', 'alpha', 'delta', 'beta'], 'the sort repacks by rank');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the details card: pinned by a double click, last data kept, 64 rows at most, closed by Escape', async () => {
  const many = Array.from({ length: 70 }, (_, i) => ({ From: 'firefox', To: `10.1.${i >> 4}.${i}:443`, Via: '', N: 1, Down: 0, Up: 0 }));
  const record = { ...pcRecord(), Links: [...many, { From: 'ssh', To: '10.9.9.9:22', Via: '', N: 2, Down: 0, Up: 0 }], Total: 72 };
  const { page, errors, flows } = await open({ record });
  await waitText(page, '#flowCount', '72');
  await page.locator('#flowLeft .flowRow[data-name="ssh"]').dblclick();
  await page.waitForFunction(() => !document.querySelector('#flowDetails').hidden);
  assert.match(await text(page, '#flowDetails .status'), /^ПК · Закреплено · \d\d:\d\d:\d\d$/);
  assert.equal(await text(page, '#flowDetails .head .title'), 'ssh');
  assert.equal(await page.locator('#flowDetails .peer').count(), 1);
  await page.locator('#flowLeft .flowRow[data-name="firefox"]').dblclick();
  await waitText(page, '#flowDetails .head .title', 'firefox');
  assert.equal(await page.locator('#flowDetails .peer').count(), 64);
  assert.equal(await text(page, '#flowDetails .more'), 'Показаны первые 64 строки из 70');
  assert.equal(await text(page, '#flowCount'), '70', 'the counter sums the highlighted links');
  flows.record = { ...record, Links: record.Links.slice(70), Total: 2 };
  await page.waitForFunction(() => /Последние данные/.test(document.querySelector('#flowDetails .status').textContent), null, { timeout: 4000 });
  assert.match(await text(page, '#flowDetails .status'), /^ПК · Последние данные · \d\d:\d\d:\d\d$/);
  assert.equal(await page.locator('#flowDetails .peer').count(), 64, 'the last active data stay');
  assert.equal(await page.locator('#flowLeft .flowRow[data-name="firefox"] .sub').textContent(), 'Нет соединений',
    'the highlighted program stays listed');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#flowDetails').isHidden(), true);
  assert.equal(await page.evaluate(() => document.body.dataset.mode), 'desk');
  assert.deepEqual((await posted(page)).filter((m) => m === 'escape'), [], 'Escape closed the card only');
  assert.deepEqual(errors, []);
  await page.close();
});

test('router notices, warming and errors in place of the picture', async () => {
  const empty = (router, network = {}) => routerRecord({ Links: null, Total: 0, Network: { ...routerRecord().Network, ...network } }, router);
  const cases = [
    [empty({ Address: '192.168.88.1' }, { Connections: 0 }), 'MikroTik 192.168.88.1 · Таблица соединений IPv4 пуста Если это точка доступа, подключи основной роутер.'],
    [empty({ Address: '', ActiveIPv4: false, Tracking: 'auto', Gateway: '192.168.1.1' }, { Connections: 0 }),
      'MikroTik · Учёт IPv4 неактивен (режим «Авто») Шлюз Windows · 192.168.1.1. Проверь, какой роутер раздаёт интернет.'],
    [empty({ Unavailable: true }), 'MikroTik 192.168.88.1 не вернул счётчики байтов. Скорости устройств недоступны.'],
    [empty({ Platform: 'OpenWrt', Note: 'Счётчики conntrack выключены.' }), 'Счётчики conntrack выключены.'],
    [empty({ Warming: true }), 'Снимаю второй замер…'],
    [{ ConfirmIP: '', ConfirmPort: '', Source: 'router', Error: 'Подключение прервано. Открой мастер подключения.', Links: null, Total: 0 },
      'Подключение прервано. Открой мастер подключения.'],
  ];
  const { page, errors, flows } = await open({ start: homeStart('router'), record: cases[0][0] });
  for (const [record, want] of cases) {
    flows.record = record;
    await page.waitForFunction((w) => document.querySelector('#flowMessage').textContent === w, want, { timeout: 4000 });
  }
  flows.record = routerRecord({ Links: null, Total: 0, Router: null, Network: null, Source: '192.168.1.20' });
  await waitText(page, '#flowMessage', 'Сейчас нет активных потоков', 4000);
  assert.equal(await text(page, '#flowSite'), 'Домашняя сеть');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a stored plain-API login is confirmed through the router route', async () => {
  const confirm = { ConfirmIP: '192.168.88.1', ConfirmPort: '8728', Source: 'router', Error: 'Подтверди вход по API', Links: null, Total: 0 };
  const { page, errors, flows } = await open({ start: homeStart('router'), record: confirm });
  await page.waitForFunction(() => !document.querySelector('#flowConfirm').hidden);
  assert.equal(await text(page, '#flowConfirm b'), 'Сохранённое подключение');
  assert.equal(await text(page, '#flowConfirmText'), '192.168.88.1:8728 · API передаст пароль без шифрования. Подключайся только в доверенной сети.');
  await page.click('#house');
  assert.deepEqual(await posted(page), [], '"Дом" does nothing while a confirmation is shown');
  const replies = [{ status: 200, body: { Ticket: '', Error: 'Неверный пароль.' } }, { status: 404, body: 'x' },
    { status: 200, body: { Ticket: '0123456789abcdef0123456789abcdef', Error: '' } }];
  const seen = [];
  await page.route(/\/router$/, (route) => {
    const r = route.request();
    seen.push({ method: r.method(), type: r.headers()['content-type'], body: JSON.parse(r.postData()) });
    const reply = replies.shift();
    return route.fulfill({ status: reply.status, contentType: 'application/json', body: JSON.stringify(reply.body) });
  });
  await page.click('#flowTrust');
  await waitText(page, '#flowConfirmNote', 'Неверный пароль. Проверь профиль. API передаёт пароль без шифрования.');
  await page.click('#flowTrust');
  await waitText(page, '#flowConfirmNote', 'Профиль недоступен. Проверь подключение. API передаёт пароль без шифрования.');
  flows.record = routerRecord();
  await page.click('#flowTrust');
  await waitText(page, '#flowCount', '5', 4000);
  assert.deepEqual(seen.map((s) => [s.method, s.type]), Array(3).fill(['POST', 'application/json']));
  assert.deepEqual(seen[0].body, { IP: '192.168.88.1', Port: '8728', ResumeLocal: true, AllowUnencrypted: true });
  assert.deepEqual(await posted(page), ['router:0123456789abcdef0123456789abcdef']);
  assert.equal(await page.locator('#flowConfirm').isHidden(), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('labels: 32 characters at most, saved to the host, hidden channels, 256 entries at most', async () => {
  const { page, errors } = await open({ start: homeStart('router'), record: routerRecord() });
  await waitText(page, '#flowCount', '5');
  await page.locator('#flowPicture').click({ button: 'right', position: { x: 640, y: 60 } });
  assert.ok((await menuLabels(page)).includes('Каналы и метки'));
  await page.locator('#contextMenu .menuItem', { hasText: 'Каналы и метки' }).click();
  await page.waitForFunction(() => document.querySelector('#aliasDialog').open);
  const keys = await page.locator('#aliasList input[type=text]').evaluateAll((l) => l.map((i) => [i.dataset.key, i.dataset.mark]));
  assert.deepEqual(keys, [['ether1', ''], ['wg0', ''], ['', '1'], ['vpn-out', '1']]);
  const first = page.locator('#aliasList input[type=text]').first();
  await first.fill('');
  await first.type('П'.repeat(33));
  assert.equal((await first.inputValue()).length, 32, 'the 33rd character cannot be typed');
  await page.locator('#aliasList input[type=text]').nth(3).fill('  Работа  ');
  await page.locator('#aliasList .aliasShow').nth(1).uncheck();
  await page.click('#aliasDone');
  const labels = (await posted(page)).filter((m) => m.startsWith('labels:')).map((m) => JSON.parse(m.slice(7)));
  assert.deepEqual(labels, [[
    { Source: 'router:192.168.88.1', Key: 'ether1', Label: 'П'.repeat(32) },
    { Source: 'router:192.168.88.1', Key: 'wg0', Label: '', Hidden: true },
    { Source: 'router:192.168.88.1', Key: 'vpn-out', Label: 'Работа', Mark: true },
  ]]);
  await page.waitForFunction(() => [...document.querySelectorAll('#flowRouter .cell small')].some((s) => s.textContent === 'П'.repeat(32)));
  assert.equal(await page.locator('#flowRouter [data-channel="wg0"]').count(), 0, 'a hidden channel leaves the bar');
  assert.match(await page.locator('#flowLeft .flowRow[data-name="Телефон"] .sub').textContent(), /Работа/, 'the mark label names the path');
  // "Скрыть канал" stores a hidden entry directly.
  await page.locator('#flowRouter [data-channel="ether1"]').click({ button: 'right' });
  await page.locator('#contextMenu .menuItem', { hasText: 'Скрыть канал' }).click();
  const hidden = (await posted(page)).filter((m) => m.startsWith('labels:')).map((m) => JSON.parse(m.slice(7))).at(-1);
  assert.deepEqual(hidden.find((e) => e.Key === 'ether1'), { Source: 'router:192.168.88.1', Key: 'ether1', Label: 'П'.repeat(32), Hidden: true });
  assert.deepEqual(errors, []);
  await page.close();

  const full = Array.from({ length: 256 }, (_, i) => ({ Source: 'service:192.168.1.20', Key: `k${i}`, Label: 'x' }));
  const crowded = await open({ start: `${homeStart('router')} window.startInterfaceLabels = ${JSON.stringify(full)};`, record: routerRecord() });
  await waitText(crowded.page, '#flowCount', '5');
  await crowded.page.evaluate(() => flowAliases.open());
  await crowded.page.locator('#aliasList input[type=text]').first().fill('Провайдер');
  await crowded.page.click('#aliasDone');
  assert.equal(await text(crowded.page, '#aliasError'), 'Сохранено слишком много названий. Очисти ненужные поля.');
  assert.equal(await crowded.page.evaluate(() => document.querySelector('#aliasDialog').open), true);
  assert.deepEqual((await posted(crowded.page)).filter((m) => m.startsWith('labels:')), [], 'a 257th entry is refused');
  await crowded.page.close();
});

test('context menu entries in their order; layout messages', async () => {
  const { page, errors } = await open({ start: homeStart('router'), record: routerRecord() });
  await waitText(page, '#flowCount', '5');
  const row = page.locator('#flowLeft .flowRow[data-name="NAS"]');
  await row.click({ button: 'right' });
  const shell = ['Приборы', 'Полный экран', 'Настройки', 'Справка'];
  assert.deepEqual(await menuLabels(page), ['Свойства', 'Выделить связи', 'Только с трафиком', 'Каналы и метки', 'Классика',
    'Сортировать по трафику', 'Сменить палитру', 'Этот ПК', ...shell]);
  await page.keyboard.press('Escape');
  await row.dblclick();
  await page.locator('#flowDetails .body').click({ button: 'right' });
  assert.deepEqual(await menuLabels(page), ['Как на карте', 'По имени', 'По числу соединений', 'По сумме', 'По приёму', 'По передаче',
    'По убыванию', 'Снять выделение', 'Закрыть карточку', 'Только с трафиком', 'Каналы и метки', 'Классика', 'Сортировать по трафику',
    'Сменить палитру', 'Этот ПК', ...shell]);
  await page.locator('#contextMenu .menuItem', { hasText: 'Классика' }).click();
  await page.waitForFunction(() => !document.querySelector('#flowNet').hidden);
  await page.click('#mapSphere');
  assert.deepEqual((await posted(page)).filter((m) => m.startsWith('map:')), ['map:network', 'map:sphere']);
  assert.deepEqual(errors, []);
  await page.close();
});

const cardLines = (page) => page.locator('#flowDetails .line').evaluateAll((els) => els.map((e) => [e.firstChild.textContent, e.lastChild.textContent]));

test('cards of channels, marks and nodes in the network diagram', async () => {
  const { page, errors, flows } = await open({ start: `window.homeSource = '192.168.1.20:8080'; window.startHome = true;`, record: serviceRecord() });
  await page.waitForFunction(() => document.querySelectorAll('.netChannel').length === 3);
  await page.locator('.netChannel[data-channel="irbis"]').dblclick();
  await waitText(page, '#flowDetails .tag', 'КАНАЛ');
  assert.deepEqual(await cardLines(page), [['Интерфейс', 'eth0'], ['Состояние', 'Активен'], ['Приём', '22,0 Мбит/с'],
    ['Передача', '3,0 Мбит/с'], ['Пакетов в секунду', '2400'], ['Устройства', '3'], ['Назначения', '3'], ['Соединения', '6']]);
  assert.match(await text(page, '#flowDetails .status'), /^Дом · Закреплено · /);
  await page.keyboard.press('Escape');
  const device = page.locator('.netNode.device[data-name="Телевизор"]');
  await device.focus();
  await page.keyboard.press('Enter');
  await waitText(page, '#flowDetails .head .title', 'Телевизор');
  assert.equal(await text(page, '#flowDetails .tag'), 'УСТРОЙСТВО');
  assert.equal(await page.evaluate(() => document.querySelector('#motion').getAttribute('aria-pressed')), 'true');
  await page.keyboard.press('Escape');

  flows.record = routerRecord();
  await page.click('#house').catch(() => {});
  await page.evaluate(() => streams.openMap('router', 'feedfeedfeedfeedfeedfeedfeedfeed'));
  await page.waitForFunction(() => [...document.querySelectorAll('.netNode.group')].some((b) => b.textContent === 'Метка · vpn-out'));
  await page.locator('.netNode.group', { hasText: 'Метка · vpn-out' }).dblclick();
  await waitText(page, '#flowDetails .tag', 'МЕТКА');
  assert.deepEqual(await cardLines(page), [['Метка соединения', 'vpn-out'], ['Приём', '18,4 Мбит/с'], ['Передача', '790 кбит/с'],
    ['Устройства', '2'], ['Назначения', '2'], ['Соединения', '10']]);
  assert.equal(await text(page, '#flowDetails .note'), 'Метка объединяет соединения. Фактический маршрут может отличаться.');
  assert.ok((await posted(page)).includes('router:feedfeedfeedfeedfeedfeedfeedfeed'), 'the wizard\'s ticket goes to the host');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the real flows route of this PC is drawn as it comes', async () => {
  const page = await live.browser.newPage({ viewport: { width: 1280, height: 720 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(hostStub(scene2));
  await page.goto(live.server.url);
  await page.waitForFunction(() => streams.state.record !== null, null, { timeout: 10000 });
  const answer = await page.evaluate(() => streams.state.record);
  assert.equal(answer.Source, '');
  assert.equal(answer.Error, '');
  assert.equal(await text(page, '#flowCountLabel'), 'TCP');
  assert.match(await text(page, '#flowCount'), /^\d+$/);
  const links = Array.isArray(answer.Links) ? answer.Links.length : 0;
  assert.equal(await shownMessage(page), links ? '' : 'Нет открытых TCP-соединений');
  assert.deepEqual(errors, []);
  await page.close();
});

test('strands answer clicks; pages, palette and sort labels', async () => {
  const { page, errors } = await open({ record: pcRecord(14, 5) });
  await waitText(page, '#flowCount', String(pcRecord(14, 5).Total));
  const box = await page.locator('#flowLeft .flowRow[data-name="ssh"]').boundingBox();
  await page.mouse.click(box.x + box.width + 3, box.y + box.height / 2);
  await page.waitForFunction(() => document.querySelector('#flowLeft .flowRow[data-name="ssh"]').classList.contains('on'));
  assert.equal(await text(page, '#flowCount'), '15', 'the counter sums the highlighted program');
  assert.equal(await page.locator('#flowFocus').getAttribute('aria-pressed'), 'false');
  await page.mouse.click(box.x + box.width + 3, box.y + box.height / 2, { button: 'right' });
  assert.deepEqual((await menuLabels(page)).slice(0, 3), ['Свойства', 'Выделить связи', 'Снять выделение']);
  await page.keyboard.press('Escape');
  await page.mouse.dblclick(box.x + box.width + 3, box.y + box.height / 2);
  await waitText(page, '#flowDetails .head .title', 'ssh');
  await page.click('#flowFocus');
  assert.equal(await text(page, '#flowCount'), String(pcRecord(14, 5).Total));
  // 70 destinations do not fit one grid: further pages, each with rows of its own.
  const pager = page.locator('#flowRight .flowPage');
  const pages = Number(/^1\/(\d+) ›$/.exec(await pager.textContent())[1]);
  assert.ok(pages >= 2);
  const seen = new Set();
  for (let p = 1; p <= pages; p++) {
    assert.equal(await pager.textContent(), `${p}/${pages} ›`);
    for (const name of Object.keys(await rowTops(page, 'To'))) {
      assert.equal(seen.has(name), false, `${name} on one page only`);
      seen.add(name);
    }
    await pager.click();
  }
  assert.equal(seen.size, 70);
  assert.equal(await pager.textContent(), `1/${pages} ›`, 'the last page leads back to the first');
  assert.equal(await text(page, '#flowSort'), 'По числу TCP');
  await page.click('#flowPalette');
  assert.equal(await text(page, '#flowPalette .value'), 'AURORA');
  await page.keyboard.press('c');
  assert.equal(await text(page, '#flowPalette .value'), 'EMBER', 'C changes the map palette while the map is shown');
  const palettes = (await posted(page)).filter((m) => m.startsWith('view:')).map((m) => JSON.parse(m.slice(5)).Palettes[2]);
  assert.deepEqual(palettes, [1, 2]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a direct router at start stands behind a failed first poll', async () => {
  const { page, errors, flows } = await open({ start: homeStart('router'), flows: { fail: true } });
  await waitText(page, '#flowMessage', 'Нет связи с MONITOR');
  assert.equal(await page.evaluate(() => streams.state.shown), 'router');
  assert.equal(await text(page, '#flowSite'), 'MikroTik');
  flows.fail = false;
  flows.record = routerRecord();
  await waitText(page, '#flowCount', '5', 4000);
  assert.deepEqual(errors, []);
  await page.close();
});

test('no flows requests while the document is hidden; polling goes on when it shows again', async () => {
  const hide = `window.__hidden = false; Object.defineProperty(Document.prototype, 'hidden', { get: () => window.__hidden });`;
  const { page, errors, flows } = await open({ start: hide });
  await waitText(page, '#flowCount', String(pcRecord().Total));
  await page.evaluate(() => {
    window.__hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.waitForTimeout(2300);
  const hidden = flows.requests;
  await page.waitForTimeout(4500);
  assert.equal(flows.requests, hidden, 'nothing is asked while hidden');
  await page.evaluate(() => {
    window.__hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.waitForTimeout(2600);
  assert.ok(flows.requests > hidden, 'the planned poll asks again once shown');
  assert.deepEqual(errors, []);
  await page.close();
});

// hintCard: what the hover card shows, or null while it is hidden.
const hintCard = (page) => page.evaluate(() => {
  const card = document.querySelector('#hintCard');
  if (card.hidden) return null;
  const body = card.querySelector('.body');
  const part = (sel) => body.querySelector(sel)?.textContent ?? '';
  return { tag: part('.tag'), title: part('.title'), subtitle: part('.subtitle'), note: part('.note'), tint: body.style.getPropertyValue('--tint'),
    lines: [...body.querySelectorAll('.line')].map((l) => [l.firstChild.textContent, l.lastChild.textContent]) };
});
const cardShown = async (page, title, timeout = 3000) => {
  try {
    await page.waitForFunction((t) => !document.querySelector('#hintCard').hidden && document.querySelector('#hintCard .title').textContent === t, title, { timeout });
  } catch {
    assert.fail(`no card "${title}": ${JSON.stringify(await hintCard(page))}`);
  }
};
const hoverAt = async (page, selector) => {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 3 });
  return box;
};

test('hint cards of program rows and strands: after 650 ms, refreshed with the data, hidden by a press', async () => {
  const { page, errors, flows } = await open({ record: pcRecord(14, 5) });
  await waitText(page, '#flowCount', String(pcRecord(14, 5).Total));
  const row = '#flowLeft .flowRow[data-name="ssh"]';
  const box = await hoverAt(page, row);
  const since = Date.now();
  await page.waitForTimeout(350);
  assert.equal(await hintCard(page), null, 'not before 650 ms');
  await cardShown(page, 'ssh');
  assert.ok(Date.now() - since >= 600, 'shown after the hover delay');
  const tone = await page.locator(row).evaluate((b) => b.style.getPropertyValue('--tone'));
  assert.deepEqual(await hintCard(page), { tag: 'ПРОГРАММА', title: 'ssh', subtitle: '', note: '', tint: tone, lines: [['Соединений', '15']] });
  // Beside the row, inside the window.
  const placed = await page.locator('#hintCard').boundingBox();
  assert.ok(placed.x >= box.x + box.width, 'a narrow row gets the card beside it');
  assert.ok(placed.y >= 9 && placed.y + placed.height <= 720 - 9);
  await page.screenshot({ path: join(artefactDir(), 'flows-hint-row-1280x720.png') });
  // The next poll brings fewer connections; the shown card follows within its refresh.
  flows.record = pcRecord(14, 3);
  await page.waitForFunction(() => [...document.querySelectorAll('#hintCard .line b')].some((b) => b.textContent === '8'), null, { timeout: 4000 });
  await page.mouse.down();
  assert.equal(await hintCard(page), null, 'a press hides it');
  await page.mouse.up();

  // The strand of a row has the same card, shown from the picture.
  await page.mouse.move(box.x + box.width + 3, box.y + box.height / 2, { steps: 2 });
  await cardShown(page, 'ssh');
  assert.equal((await hintCard(page)).tag, 'ПРОГРАММА');
  await page.mouse.move(640, 700, { steps: 2 });
  await page.waitForFunction(() => document.querySelector('#hintCard').hidden);
  assert.deepEqual(errors, []);
  await page.close();

  // A touch on a strand shows its card at once; the tap's click is swallowed, nothing is highlighted.
  const touch = await open({ record: pcRecord(14, 5), hasTouch: true });
  await waitText(touch.page, '#flowCount', String(pcRecord(14, 5).Total));
  const at = await touch.page.locator(row).boundingBox();
  await touch.page.touchscreen.tap(at.x + at.width + 3, at.y + at.height / 2);
  await cardShown(touch.page, 'ssh', 500);
  assert.equal(await touch.page.locator(row).evaluate((b) => b.classList.contains('on')), false);
  assert.deepEqual(touch.errors, []);
  await touch.page.close();
});

test('hint cards of a router\'s devices and destinations, also for keyboard focus', async () => {
  const { page, errors } = await open({ start: homeStart('router'), record: routerRecord() });
  await waitText(page, '#flowCount', '5');
  await page.keyboard.press('Shift');
  await page.locator('#flowLeft .flowRow[data-name="Ноутбук · 192.168.88.10"]').focus();
  await cardShown(page, 'Ноутбук · 192.168.88.10', 500);
  assert.deepEqual((await hintCard(page)).lines, [['Соединений', '9'], ['Приём', '24,0 Мбит/с'], ['Передача', '1,1 Мбит/с'],
    ['Каналы', 'vpn-out, Без метки']]);
  assert.equal((await hintCard(page)).tag, 'УСТРОЙСТВО');
  await page.keyboard.press('Escape');
  await hoverAt(page, '#flowRight .flowRow[data-name="151.101.1.69"]');
  await cardShown(page, 'cdn.example.net');
  const dest = await hintCard(page);
  assert.deepEqual([dest.tag, dest.subtitle, dest.lines], ['НАЗНАЧЕНИЕ', '151.101.1.69',
    [['Соединений', '6'], ['Приём', '18,0 Мбит/с'], ['Передача', '700 кбит/с'], ['Каналы', 'vpn-out']]]);
  // A channel of the router bar.
  await hoverAt(page, '#flowRouter .cell[data-channel="wg0"]');
  await cardShown(page, 'VPN · wg0');
  assert.deepEqual(await hintCard(page).then((c) => [c.tag, c.lines]), ['КАНАЛ', [['Интерфейс', 'wg0'], ['Тип', 'VPN'],
    ['Состояние', 'Активен'], ['Приём', '18,5 Мбит/с'], ['Передача', '790 кбит/с'], ['Пакетов в секунду', '900']]]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('hint cards of channels, groups and nodes in the network diagram', async () => {
  const { page, errors, flows } = await open({ start: `window.homeSource = '192.168.1.20:8080'; window.startHome = true;`, record: serviceRecord() });
  await page.waitForFunction(() => document.querySelectorAll('.netChannel').length === 3);
  await hoverAt(page, '.netChannel[data-channel="irbis"]');
  await cardShown(page, 'Ирбис');
  assert.deepEqual(await hintCard(page).then((c) => [c.tag, c.lines]), ['КАНАЛ', [['Интерфейс', 'eth0'], ['Состояние', 'Активен'],
    ['Приём', '22,0 Мбит/с'], ['Передача', '3,0 Мбит/с'], ['Пакетов в секунду', '2400'], ['Устройства', '3'], ['Назначения', '3'], ['Соединения', '6']]]);
  await hoverAt(page, '.netNode.group[data-via="nl"]');
  await cardShown(page, 'NL');
  assert.deepEqual(await hintCard(page).then((c) => [c.tag, c.note, c.lines]), ['ГРУППА СВЯЗЕЙ', '', [['Метка соединения', 'nl'],
    ['Приём', '18,4 Мбит/с'], ['Передача', '790 кбит/с'], ['Пакетов в секунду', '300'], ['Устройства', '2'], ['Назначения', '2'], ['Соединения', '10']]]);
  await hoverAt(page, '.netNode.device[data-name="Телевизор"]');
  await cardShown(page, 'Телевизор');
  assert.deepEqual(await hintCard(page).then((c) => [c.tag, c.lines]), ['УСТРОЙСТВО', [['Соединений', '2'], ['Приём', '8,2 Мбит/с'],
    ['Передача', '210 кбит/с'], ['Каналы', 'Ирбис']]]);
  await page.screenshot({ path: join(artefactDir(), 'flows-hint-node-1280x720.png') });

  // A router's connection mark in the diagram.
  flows.record = routerRecord();
  await page.evaluate(() => streams.openMap('router', 'feedfeedfeedfeedfeedfeedfeedfeed'));
  await page.waitForFunction(() => [...document.querySelectorAll('.netNode.group')].some((b) => b.textContent === 'Метка · vpn-out'));
  await hoverAt(page, '.netNode.group[data-mark="vpn-out"]');
  await cardShown(page, 'vpn-out');
  assert.deepEqual(await hintCard(page).then((c) => [c.tag, c.note]), ['МЕТКА', 'Метка объединяет соединения. Фактический маршрут может отличаться.']);
  assert.deepEqual(errors, []);
  await page.close();
});
