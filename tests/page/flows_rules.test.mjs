// Pure rules of the flow map, run on the page scripts themselves inside a vm.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './support.mjs';

const page = loadScripts(['options.js', 'packets.js', 'aliases.js', 'network.js', 'flows.js', 'motion.js']);
const run = page.run;
const call = (fn, ...args) => JSON.parse(run(`JSON.stringify(${fn}(${args.map((a) => JSON.stringify(a)).join(', ')}))`));

test('router notices in their order and texts', () => {
  const cases = [
    [{ Platform: 'OpenWrt', Note: 'Нет conntrack.', Unavailable: true, Connections: 0 }, 'Нет conntrack.'],
    [{ Platform: 'OpenWrt', Unavailable: true, Connections: 0 }, 'OpenWrt не передаёт раздельные счётчики байтов. Проверь учёт conntrack.'],
    [{ Platform: 'OpenWrt', Connections: 0 }, 'OpenWrt · Таблица IPv4 пуста. Проверь счётчики во время загрузки.'],
    [{ Platform: 'OpenWrt', Connections: 12 }, 'OpenWrt · Пока нет трафика по отслеживаемым IPv4-соединениям устройств.'],
    [{ Platform: 'OpenWrt' }, 'OpenWrt · Пока нет трафика по отслеживаемым IPv4-соединениям устройств.'],
    [{ Address: '192.168.88.1', Unavailable: true, Connections: 0 },
      'MikroTik 192.168.88.1 не вернул счётчики байтов. Скорости устройств недоступны.'],
    [{ Unavailable: true }, 'MikroTik не вернул счётчики байтов. Скорости устройств недоступны.'],
    [{ Address: '10.0.0.1', Connections: 0, ActiveIPv4: false, Tracking: 'auto' },
      'MikroTik 10.0.0.1 · Учёт IPv4 неактивен (режим «Авто») Если это точка доступа, подключи основной роутер.'],
    [{ Connections: 0, ActiveIPv4: true, Tracking: 'auto', Gateway: '192.168.1.1' },
      'MikroTik · Учёт IPv4 активен, таблица пуста Шлюз Windows · 192.168.1.1. Проверь, какой роутер раздаёт интернет.'],
    [{ Connections: 0, Tracking: 'off' }, 'MikroTik · Учёт соединений IPv4 выключен Если это точка доступа, подключи основной роутер.'],
    [{ Connections: 0, Tracking: 'auto' },
      'MikroTik · Таблица соединений IPv4 пуста (режим «Авто») Если это точка доступа, подключи основной роутер.'],
    [{ Connections: 0, Tracking: 'on' }, 'MikroTik · Таблица соединений IPv4 пуста Если это точка доступа, подключи основной роутер.'],
    [{ Connections: 40 }, 'Соединения IPv4 есть. Пока нет новых данных о трафике устройств.'],
    [{}, 'Соединения IPv4 есть. Пока нет новых данных о трафике устройств.'],
  ];
  for (const [router, text] of cases) assert.equal(call('routerNotice', router), text, JSON.stringify(router));
});

test('row lanes keep places across rank changes and free the slots of vanished rows', () => {
  run('var lane = createPeerLane();');
  const place = (names, filter) => call('((n, f) => lane.place(n.map((name) => ({ name })), f).placed.map((p) => [p.item.name, p.slot]))', names, filter);
  assert.deepEqual(place(['a', 'b', 'c']), [['a', 0], ['b', 1], ['c', 2]]);
  assert.deepEqual(place(['c', 'a', 'b']), [['c', 2], ['a', 0], ['b', 1]], 'a new rank order moves nothing');
  assert.deepEqual(place(['d', 'c', 'e']), [['d', 0], ['c', 2], ['e', 1]], 'new rows take the freed slots from the top');
  assert.equal(run('lane.initial'), 3, 'the first list sets the initial count');
  assert.deepEqual(place(['e', 'c'], 'card:x'), [['e', 0], ['c', 1]], 'a filter starts a view of its own');
  assert.deepEqual(place(['c', 'e'], 'card:x'), [['c', 1], ['e', 0]]);
  assert.deepEqual(place(['c', 'e'], 'card:y'), [['c', 0], ['e', 1]], 'a new filter name starts afresh');
  assert.deepEqual(place(['e', 'c', 'd']), [['e', 1], ['c', 2], ['d', 0]], 'the full view is kept beside the filtered one');
  run('lane.reset()');
  assert.deepEqual(place(['e', 'c', 'd']), [['e', 0], ['c', 1], ['d', 2]], 'a reset repacks in rank order');
  const ids = run('(() => { const l = createPeerLane(); l.place([{ id: 7, name: "x" }, { Name: "dev" }]); return JSON.stringify(l.place([{ Name: "dev" }, { id: 7, name: "renamed" }]).placed.map((p) => p.slot)); })()');
  assert.deepEqual(JSON.parse(ids), [1, 0], 'rows are known by id, else name, else Name');
});

test('rows of the first sample spread over the column, later ones fill the gaps in order', () => {
  const rows = (capacity, initial, slots) => slots.map((slot) => call('laneRow', slot, capacity, initial));
  assert.deepEqual(rows(10, 4, [0, 1, 2, 3]).map((r) => r.row), [1, 3, 6, 8]);
  assert.deepEqual(rows(10, 4, [4, 5, 6, 9]).map((r) => r.row), [0, 2, 4, 9]);
  assert.deepEqual(rows(4, 10, [0, 3, 4, 9]), [{ page: 0, row: 0 }, { page: 0, row: 3 }, { page: 1, row: 0 }, { page: 2, row: 1 }]);
  assert.deepEqual(rows(6, 0, [2]), [{ page: 0, row: 2 }]);
  const spread = call('((c, n) => Array.from({ length: c }, (_, s) => laneRow(s, c, n).row))', 24, 7);
  assert.equal(new Set(spread).size, 24, 'every slot of a page has its own row');
  const paged = call('(() => peerRows(createPeerLane(), Array.from({ length: 30 }, (_, i) => ({ name: "r" + i })), 12))');
  assert.equal(paged.pages, 3);
});

test('column capacity: normal, dense and narrow windows', () => {
  const cases = [
    [1920, 800, 14, { normal: 17, dense: 35 }],
    [1920, 2000, 14, { normal: 24, dense: 40 }],
    [850, 800, 14, { normal: 17, dense: 17 }],
    [700, 800, 14, { normal: 14, dense: 14 }],
    [1920, 40, 14, { normal: 2, dense: 2 }],
  ];
  for (const [w, h, f, want] of cases) assert.deepEqual(call('laneLimits', w, h, f), want, `${w}×${h}`);
  assert.deepEqual(call('laneCapacity', { normal: 17, dense: 35 }, 17), { capacity: 17, dense: false });
  assert.deepEqual(call('laneCapacity', { normal: 17, dense: 35 }, 18), { capacity: 35, dense: true });
  assert.deepEqual(call('laneCapacity', { normal: 17, dense: 17 }, 40), { capacity: 17, dense: false });
});

test('packets: seeds, densities, phases and the view clock', () => {
  assert.equal(call('packetSeed', ''), 0);
  assert.equal(call('packetSeed', 'a'), 97 / 997);
  assert.equal(call('packetSeed', 'ab'), ((97 * 31 + 98) % 997) / 997);
  const long = 'x'.repeat(500);
  const seed = call('packetSeed', long);
  assert.ok(seed >= 0 && seed < 1);
  assert.deepEqual(call('packetLoad', 0, 2), { count: 0, size: 0, power: 0 }, 'no rate, no packets');
  assert.deepEqual(call('packetLoad', -5, 2).count, 0);
  const low = call('packetLoad', 100, 2);
  assert.equal(low.count, 1);
  const full = call('packetLoad', 1e12, 2);
  assert.deepEqual([full.count, full.size, full.power], [8, 2 * 1.3, 1]);
  const mid = call('packetLoad', 2500 * (Math.exp(5.25) - 1), 4);
  assert.ok(Math.abs(mid.power - 0.5) < 1e-9);
  assert.equal(mid.count, Math.round(4.5));
  assert.ok(Math.abs(call('packetPhase', 1, 0.1, 0, false) - 0.34) < 1e-9);
  assert.ok(Math.abs(call('packetPhase', 1, 0.1, 1, true) - ((1.24 + 0.1 + 0.61803398875 + 0.32) % 1)) < 1e-9);
  // The speed is the same whatever the rate: the phase only depends on the clock.
  run('var c = createViewClock();');
  const tick = (ms, changed, night, moving) => run(`c.tick(${ms}, ${changed}, ${night}, ${moving})`);
  assert.equal(tick(1000, false, false, true), true, 'the first frame draws');
  assert.equal(tick(1010, false, false, true), false, 'closer than 15.5 ms is skipped');
  assert.equal(tick(1016, false, false, true), true);
  assert.ok(Math.abs(run('c.seconds') - 0.016) < 1e-9);
  assert.equal(tick(1017, true, false, true), true, 'a change draws at once');
  assert.equal(tick(1050, false, true, true), false, 'night frames are 48 ms apart');
  assert.equal(tick(1066, false, true, true), true);
  assert.equal(tick(3066, false, false, true), true);
  assert.ok(Math.abs(run('c.seconds') - (0.016 + 0.001 + 0.049 + 0.08)) < 1e-9, 'a long pause adds at most 80 ms');
  const before = run('c.seconds');
  assert.equal(tick(3200, false, false, false), true);
  assert.equal(run('c.seconds'), before, 'the clock stands still while motion is off');
});

test('labels: source keys, merging, limits and marks', () => {
  assert.equal(call('aliasSource', { Source: 'router', Router: { Address: '192.168.88.1' } }), 'router:192.168.88.1');
  assert.equal(call('aliasSource', { Source: 'router', Router: {} }), 'router:local');
  assert.equal(call('aliasSource', { Source: '192.168.1.20:8080' }), 'service:192.168.1.20:8080');
  assert.equal(call('aliasSource', { Source: '' }), '');
  const other = { Source: 'service:10.0.0.2', Key: 'wan', Label: 'Дача' };
  const mine = { Source: 'router:local', Key: 'ether1', Label: 'Старое' };
  const merged = call('aliasMerge', [other, mine], 'router:local', [
    { Key: 'ether1', Label: '  Провайдер  ' },
    { Key: 'ether2', Label: '   ' },
    { Key: 'wg0', Label: '', Hidden: true },
    { Key: '', Label: 'Обычные', Mark: true },
    { Key: 'vpn', Label: '', Mark: true, Hidden: true },
  ]);
  assert.deepEqual(merged, [other, { Source: 'router:local', Key: 'ether1', Label: 'Провайдер' },
    { Source: 'router:local', Key: 'wg0', Label: '', Hidden: true }, { Source: 'router:local', Key: '', Label: 'Обычные', Mark: true }]);
  const many = Array.from({ length: 255 }, (_, i) => ({ Source: 'service:10.0.0.9', Key: `k${i}`, Label: 'x' }));
  assert.equal(call('aliasMerge', many, 'router:local', [{ Key: 'a', Label: 'A' }]).length, 256, '256 entries are kept');
  assert.equal(call('aliasMerge', many, 'router:local', [{ Key: 'a', Label: 'A' }, { Key: 'b', Label: 'B' }]), null,
    'a 257th entry is refused');
  const marks = call('aliasMarks', [{ Via: 'vpn' }, { Via: '' }, { Via: 'vpn' }, { Via: 'guest' }],
    [{ Source: 'router:local', Key: 'old', Label: 'Старая', Mark: true }, { Source: 'x', Key: 'no', Label: 'n', Mark: true }],
    'router:local');
  assert.deepEqual(marks, ['', 'vpn', 'guest', 'old']);
  const lots = Array.from({ length: 400 }, (_, i) => ({ Via: `m${i}` }));
  assert.equal(call('aliasMarks', lots, [], 's').length, 257, 'the empty mark and at most 256 marks of links');
});

test('columns: grouping, ranking, devices without links and a highlighted name', () => {
  const links = [
    { From: 'b', To: 'x', Via: 'vpn', N: 2, Down: 100, Up: 10 },
    { From: 'a', To: 'x', Via: '', N: 5, Down: 50, Up: 0 },
    { From: 'b', To: 'y', Via: 'lan', N: 1, Down: 0, Up: 40 },
    { From: 'c', To: 'y', Via: '', N: 5, Down: 0, Up: 0 },
  ];
  const home = call('((l) => flowRows(l, "From", true, (v) => v.toUpperCase()).map((r) => [r.name, r.n, r.down, r.up, r.score, r.paths]))', links);
  assert.deepEqual(home, [['b', 3, 100, 50, 150, ['VPN', 'LAN']], ['a', 5, 50, 0, 50, []], ['c', 5, 0, 0, 0, []]]);
  const pc = call('((l) => flowRows(l, "From", false).map((r) => [r.name, r.score]))', links);
  assert.deepEqual(pc, [['a', 5], ['c', 5], ['b', 3]], 'PC rows rank by connections, then by name');
  const devices = [{ Name: 'tv', Down: 0, Up: 0 }, { Name: 'phone', Down: 9, Up: 1 }, { Name: 'b', Down: 1, Up: 1 }];
  const list = (showIdle, missing) => call('((d, i, m) => withDevices(flowRows([{ From: "b", To: "x", N: 1, Down: 5, Up: 5 }], "From", true), d, i, m).map((r) => [r.name, r.status]))', devices, showIdle, missing);
  assert.deepEqual(list(false, false), [['b', ''], ['phone', 'Нет трафика']]);
  assert.deepEqual(list(true, false), [['b', ''], ['phone', 'Нет трафика'], ['tv', 'Нет трафика']]);
  assert.deepEqual(list(false, true), [['b', ''], ['phone', 'Нет данных'], ['tv', 'Нет данных']]);
  for (const [router, missing] of [[{ Warming: true }, true], [{ Unavailable: true }, true], [{ ActiveIPv4: false }, true],
    [{ Tracking: 'off' }, true], [{ Note: 'x' }, true], [{ ActiveIPv4: true, Tracking: 'on' }, false], [null, false]]) {
    assert.equal(call('countersMissing', router), missing, JSON.stringify(router));
  }
  const keep = (home) => call('((h) => withSelected([], { key: "To", name: "gone" }, "To", h).map((r) => r.status))', home);
  assert.deepEqual(keep(true), ['Нет данных']);
  assert.deepEqual(keep(false), ['Нет соединений']);
  assert.equal(call('flowCount', true, links, 99, null), 4);
  assert.equal(call('flowCount', false, links, 99, null), 99);
  assert.equal(call('flowCount', false, links, 99, { key: 'To', name: 'y' }), 6);
});

test('path names for routers and private sources', () => {
  const router = (via, marks, label) => run(`flowPathName(${JSON.stringify(via)}, { router: true, marks: ${marks}, markLabel: (v) => v === 'vpn' ? ${JSON.stringify(label)} : '' })`);
  assert.equal(router('vpn', true, 'Работа'), 'Работа');
  assert.equal(router('vpn', true, ''), 'vpn');
  assert.equal(router('', true, ''), 'Без метки');
  assert.equal(router('', false, ''), '');
  const service = (via) => run(`flowPathName(${JSON.stringify(via)}, { router: false, channels: [{ Key: 'wan2', Name: 'Резерв' }, { Key: 'irbis', Name: '' }], channelLabel: (k) => k === 'irbis' ? 'Основной' : '' })`);
  assert.equal(service('wan2'), 'Резерв');
  assert.equal(service('irbis'), 'Основной');
  for (const [via, name] of [['nl', 'NL'], ['beeline', 'Билайн'], ['lan', 'LAN'], ['other', 'other']]) assert.equal(service(via), name);
  assert.equal(run("flowPathName('irbis', { router: false, channels: [] })"), 'Ирбис');
});

test('card orders and directions', () => {
  const rows = [{ name: 'b', n: 1, score: 30, down: 5, up: 25, slot: 2 }, { name: 'a', n: 3, score: 30, down: 30, up: 0, slot: 0 },
    { name: 'c', n: 2, score: 10, down: 10, up: 0, slot: 1 }];
  const order = (o, d) => call('((r, o, d) => peerSort(r, o, d).map((x) => x.name))', rows, o, d);
  assert.deepEqual(order('stable', 1), ['a', 'c', 'b']);
  assert.deepEqual(order('name', -1), ['c', 'b', 'a']);
  assert.deepEqual(order('n', -1), ['a', 'c', 'b']);
  assert.deepEqual(order('score', -1), ['a', 'b', 'c'], 'equal sums fall back to the name');
  assert.deepEqual(order('down', 1), ['b', 'c', 'a']);
  assert.deepEqual(order('up', -1), ['b', 'a', 'c']);
});

test('polls: fallback records and waiting for a switched source', () => {
  assert.deepEqual(call('flowFallback', true, true, '10.0.0.2'), { Source: 'router', Error: 'Нет связи с MONITOR', Links: null, Total: 0, ConfirmIP: '', ConfirmPort: '' });
  assert.equal(call('flowFallback', false, true, '10.0.0.2').Source, '10.0.0.2');
  assert.equal(call('flowFallback', false, false, '10.0.0.2').Source, '');
  const hold = (waiting, since, now, source) => call('flowHold', waiting, since, now, { Source: source });
  assert.equal(hold(null, 0, 100, 'router'), false, 'nothing pending');
  assert.equal(hold('router', 0, 4499, ''), true, 'another source within 4.5 s waits');
  assert.equal(hold('router', 0, 4500, ''), false, 'after 4.5 s any record is taken');
  assert.equal(hold('router', 0, 100, 'router'), false, 'the requested source ends the wait');
  assert.equal(hold('', 0, 100, '192.168.1.20'), true);
  assert.equal(call('flowHold', '', 0, 100, {}), false, 'a record without Source is this PC');
  assert.equal(call('confirmText', '192.168.88.1', '8728'),
    '192.168.88.1:8728 · API передаст пароль без шифрования. Подключайся только в доверенной сети.');
});

test('globe: shell, rim points, radius and pixel ratio', () => {
  const shell = JSON.parse(run('(() => { const g = globeShell(); return JSON.stringify({ p: Array.from(g.points), e: Array.from(g.edges) }); })()'));
  assert.equal(shell.p.length, 720 * 3);
  const v = (i) => shell.p.slice(3 * i, 3 * i + 3);
  for (let i = 0; i < 720; i += 37) assert.ok(Math.abs(Math.hypot(...v(i)) - 1) < 1e-5, 'unit vectors');
  assert.ok(shell.e.length / 2 > 720, `a connected shell: ${shell.e.length / 2} edges`);
  for (let k = 0; k < shell.e.length; k += 2) {
    const [i, j] = [shell.e[k], shell.e[k + 1]];
    const dot = v(i).reduce((s, x, n) => s + x * v(j)[n], 0);
    assert.ok(j > i && j - i <= 69 && dot > 0.983, `edge ${i}-${j}`);
  }
  const [x, y] = call('rimPoint', 500, 1000, 500, 500, 100, -1);
  assert.deepEqual([x, y], [400, 500], 'a row at mid height meets the rim at the equator');
  const [tx, ty] = call('rimPoint', 0, 1000, 500, 500, 100, 1);
  assert.ok(Math.abs(tx - (500 + 100 * Math.sqrt(1 - 0.75 * 0.75))) < 1e-9 && ty === 425, 'the rim point stays below ±0.75');
  assert.equal(call('globeRadius', 1000, 1000), 115);
  assert.equal(call('globeRadius', 1000, 300), 82.5);
  assert.equal(call('globePixelRatio', 2, 1000, 1000), 1.65);
  assert.equal(call('globePixelRatio', 1, 800, 600), 1);
  assert.ok(Math.abs(call('globePixelRatio', 3, 2560, 1440) - Math.sqrt(3300000 / (2560 * 1440))) < 1e-12);
  assert.equal(call('nameTone', 'ab'), (97 + 98) % 6);
});

test('network summary: signals, bands, devices, events and kinds', () => {
  for (const [dbm, colour] of [[-40, '#4be38a'], [-60, '#4be38a'], [-61, '#a6e86b'], [-70, '#a6e86b'], [-71, '#ffb151'],
    [-78, '#ffb151'], [-79, '#ff6f86'], [null, '']]) assert.equal(call('signalColour', dbm), colour, String(dbm));
  for (const [band, name] of [['5GHz', '5 ГГц'], ['5g-ax', '5 ГГц'], ['2.4GHz', '2,4 ГГц'], ['2ghz-n', '2,4 ГГц'], ['6GHz', '6GHz'], ['', 'Wi-Fi']]) {
    assert.equal(call('bandName', band), name, band);
  }
  for (const [kind, word] of [['on', 'в сети'], ['new', 'новое'], ['off', 'ушло'], ['heavy', 'качает'], ['crit', 'авария'],
    ['warn', 'внимание'], ['boot', 'сеть']]) assert.equal(call('eventKind', kind), word);
  assert.equal(call('shortDevice', 'Ноутбук · 192.168.88.10', '192.168.88.10'), 'Ноутбук');
  assert.equal(call('shortDevice', 'Ноутбук · 192.168.88.10', '192.168.88.11'), 'Ноутбук · 192.168.88.10');
  assert.equal(call('radioSignal', '-52 дБм'), -52);
  assert.equal(call('radioSignal', 'нет'), null);
  const devices = call('summaryDevices', { Devices: [{ Name: 'tv', IP: '1', Down: 1, Up: 2 }] },
    [{ From: 'tv', Down: 5 }, { From: 'phone', Down: 3, Up: 1 }, { From: 'phone', Down: 2, Up: 0 }], { phone: '-66 дБм' });
  assert.deepEqual(devices, [{ Name: 'tv', IP: '1', Down: 1, Up: 2 },
    { Name: 'phone', IP: '', Band: '', Wifi: true, Signal: -66, Down: 5, Up: 1 }], 'a device seen only in links is added with its signal');
  const rate = '((b) => String(b))';
  const events = (before, after) => JSON.parse(run(`JSON.stringify(deviceEvents(${JSON.stringify(before)}, ${JSON.stringify(after)}, ${rate}))`));
  assert.deepEqual(events(null, []), [{ K: 'info', X: 'Начался сбор статистики' }]);
  assert.deepEqual(events([{ Name: 'a', Down: 6e7 }, { Name: 'b', Down: 1 }], [{ Name: 'a', Down: 7e7 }, { Name: 'c', Down: 5e7 }]),
    [{ K: 'new', X: 'c' }, { K: 'heavy', X: 'c · 50000000' }, { K: 'off', X: 'b' }], 'a heavy download is noted once, when it crosses');
});

test('network channels: order, estimates, history and figures', () => {
  const order = call('((l) => channelOrder(l).map((c) => c.Key))', [{ Key: 'b', Name: 'B' }, { Key: 'nl', Name: 'NL' },
    { Key: 'wg', Name: 'A', VPN: true }, { Key: 'a', Name: 'Z', Active: true }, { Key: 'c', Name: 'A' }]);
  assert.deepEqual(order, ['a', 'wg', 'nl', 'c', 'b']);
  const est = call('((l) => estimatedChannels(l, (v) => v.toUpperCase()))', [
    ...['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((v, i) => ({ Via: v, Down: i, Up: 0 })), { Via: '', Down: 99 }, { Via: 'g', Down: 10 }]);
  assert.deepEqual(est.map((c) => [c.Key, c.Name, c.Down]), [['g', 'G', 16], ['f', 'F', 5], ['e', 'E', 4], ['d', 'D', 3], ['c', 'C', 2], ['b', 'B', 1]],
    'six named path groups at most, unnamed links left out');
  const h = call('((h) => { historyAdd(h, 1, 2, 0); historyAdd(h, 3, 4, 2); return h; })', { down: [], up: [] });
  assert.deepEqual(h, { down: [1, null, null, 3], up: [2, null, null, 4] }, 'missed polls leave empty points');
  const full = call('((h) => { for (let i = 0; i < 310; i++) historyAdd(h, i, i, 0); historyAdd(h, 1, 1, 1000); return [h.down.length, h.down.at(-1), h.down[0]]; })', { down: [], up: [] });
  assert.deepEqual(full, [300, 1, null], 'at most 300 points');
  assert.equal(call('hubLine', { CPU: 7, Temp: 44, Connections: 183 }), 'CPU 7% · 44 °C · 183 соед.');
  assert.equal(call('hubLine', { Tracked: 1200, Connections: 183 }), '1200 IPv4');
  assert.equal(call('modelName', 'hAP ax^2'), 'hAP ax²');
  const wan = (channels, hiddenKey) => call(`((c, l) => wanSums(c, l, (k) => k === ${JSON.stringify(hiddenKey)}))`, channels,
    [{ Down: 1, Up: 2 }, { Down: 3, Up: 4 }]);
  const list = [{ Key: 'e1', Down: 10, Up: 1 }, { Key: 'e2', Down: 20, Up: 2 }, { Key: 'wg', VPN: true, Down: 5, Up: 5 }];
  assert.deepEqual(wan(list, ''), { down: 30, up: 3 }, 'tunnels are not counted twice');
  assert.deepEqual(wan(list, 'e2'), { down: 10, up: 1 }, 'a hidden channel leaves the sums');
  assert.deepEqual(wan([{ Key: 'x', estimated: true, Down: 9, Up: 9 }], ''), { down: 4, up: 6 }, 'without reported channels the links count');
});

test('network diagram: group names, spacing and limits', () => {
  const router = (via, only, label = '') => run(`groupName(${JSON.stringify(via)}, { router: true, markLabel: (v) => v === 'vpn' ? ${JSON.stringify(label)} : '' }, ${only})`);
  assert.equal(router('vpn', false, 'Работа'), 'Работа');
  assert.equal(router('vpn', false), 'Метка · vpn');
  assert.equal(router('', true), 'Все связи');
  assert.equal(router('', false), 'Без метки');
  const service = (via) => run(`groupName(${JSON.stringify(via)}, { router: false, channels: [{ Key: 'wan', Name: 'Оптика' }] }, false)`);
  assert.deepEqual(['lan', '', 'wan', 'nl'].map(service), ['LAN', 'Без метки', 'Оптика', 'NL']);
  assert.equal(call('destinationSpacing', 10, 400, 14), 2.35 * 14);
  assert.equal(call('destinationSpacing', 40, 700, 14), 1.35 * 14, 'crowded rows close up');
  assert.equal(call('destinationSpacing', 40, 400, 10), 14, 'but stay 14 px apart at least');
  for (const [h, n] of [[50, 1], [200, 2], [420, 5], [2000, 5]]) assert.equal(call('groupLimit', h, 14), n, String(h));
});
