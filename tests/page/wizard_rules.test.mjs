// The wizard's pure rules, run on wizard.js itself inside a vm.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './support.mjs';

const { run } = loadScripts(['wizard.js']);
const call = (fn, ...args) => JSON.parse(JSON.stringify(run(fn)(...args)));

test('service addresses: the typed forms that name a private IPv4 address with optional port', () => {
  const cases = [
    ['192.168.1.20', '192.168.1.20'],
    ['  192.168.1.20:8080 ', '192.168.1.20:8080'],
    ['http://192.168.1.20:8080/lan.php?json=1', '192.168.1.20:8080'],
    ['HTTP://192.168.1.20:8080/LAN.PHP?JSON=1', '192.168.1.20:8080'],
    ['http://192.168.1.20/lan.php', '192.168.1.20'],
    ['192.168.1.20/', '192.168.1.20'],
    ['10.0.0.1:65535', '10.0.0.1:65535'],
    ['172.16.0.1', '172.16.0.1'],
    ['172.31.255.255', '172.31.255.255'],
    ['10.0.0.0', '10.0.0.0'],
    // refused
    ['192.168.01.20', ''],
    ['010.0.0.1', ''],
    ['8.8.8.8', ''],
    ['172.32.0.1', ''],
    ['172.15.0.1', ''],
    ['192.169.1.1', ''],
    ['127.0.0.1', ''],
    ['192.168.1.256', ''],
    ['192.168.1', ''],
    ['192.168.1.1.1', ''],
    ['192.168.1.20:0', ''],
    ['192.168.1.20:65536', ''],
    ['192.168.1.20:080', ''],
    ['192.168.1.20:', ''],
    ['192.168.1.20:80:81', ''],
    ['192.168.1.20:+80', ''],
    ['https://192.168.1.20', ''],
    ['http://192.168.1.20/other.php', ''],
    ['192.168.1.20/lan.php?json=2', ''],
    ['http://192.168.1.20//', ''],
    ['router.lan', ''],
    ['', ''],
    [' 192.168.1.20 :80', ''],
    ['１９２.168.1.1', ''],
  ];
  for (const [typed, want] of cases) assert.equal(run('serviceAddress')(typed), want, JSON.stringify(typed));
});

test('protocol table: plain API and API-SSL', () => {
  const plain = call('protocolView', true);
  const ssl = call('protocolView', false);
  assert.deepEqual([plain.portLabel, plain.port, ssl.portLabel, ssl.port], ['Порт API', '8728', 'Порт API-SSL', '8729']);
  assert.equal(plain.hint, 'Проверим порт без пароля. При входе API передаёт пароль без шифрования. Используй только доверенную сеть.');
  assert.equal(ssl.hint, 'Проверим сертификат роутера без логина и пароля.');
  assert.deepEqual([plain.warn, plain.pin, plain.saveLocal, plain.remember, plain.consent], [true, false, true, false, true]);
  assert.deepEqual([ssl.warn, ssl.pin, ssl.saveLocal, ssl.remember, ssl.consent], [false, true, false, true, false]);
  assert.equal(plain.guideService, 'Выбери службу api и сверь порт с указанным выше.');
  assert.equal(ssl.guideService, 'Выбери api-ssl. Проверь порт и назначенный сертификат.');
});

test('steps and the back button', () => {
  const cases = [
    ['wizardStart', 1, 'wizardStart'],
    ['wizardOther', 2, 'wizardStart'],
    ['owLogin', 3, 'wizardOther'],
    ['wizardTarget', 2, 'wizardStart'],
    ['routerForm', 3, 'wizardTarget'],
    ['flowForm', 2, 'wizardStart'],
  ];
  for (const [page, step, back] of cases) {
    assert.equal(run('wizardStep')(page), step, page);
    assert.equal(run('wizardBackTarget')(page), back, page);
  }
});

test('gateway hints: summary, highlighted tile and the recent address', () => {
  const cases = [
    [null, '', { summary: 'Шлюз не найден. Адрес можно ввести вручную.', highlight: false, recent: '' }],
    [{ Gateways: null, MikroTik: null, Source: '', Recent: '192.168.1.20' }, '',
      { summary: 'Шлюз не найден. Адрес можно ввести вручную.', highlight: false, recent: '192.168.1.20' }],
    [{ Gateways: ['192.168.88.1'], MikroTik: ['192.168.88.1'], Source: '', Recent: '' }, '',
      { summary: 'Похоже на MikroTik · 192.168.88.1', highlight: true, recent: '' }],
    [{ Gateways: ['192.168.88.1'], MikroTik: ['192.168.88.1'], Source: '192.168.88.5', Recent: '192.168.1.7' }, '',
      { summary: 'Похоже на MikroTik · 192.168.88.1', highlight: false, recent: '192.168.88.5' }],
    [{ Gateways: ['192.168.88.1'], MikroTik: ['192.168.88.1'], Source: '', Recent: '' }, '192.168.88.5',
      { summary: 'Похоже на MikroTik · 192.168.88.1', highlight: false, recent: '' }],
    [{ Gateways: ['192.168.1.1'], MikroTik: null, Source: '', Recent: '' }, '',
      { summary: 'Шлюз Windows · 192.168.1.1', highlight: false, recent: '' }],
    // A hint for an address that is no gateway of this PC is no match.
    [{ Gateways: ['192.168.1.1'], MikroTik: ['192.168.9.9'], Source: '', Recent: '' }, '',
      { summary: 'Шлюз Windows · 192.168.1.1', highlight: false, recent: '' }],
    [{ Gateways: ['192.168.1.1', '10.0.0.1'], MikroTik: ['10.0.0.1'], Source: '', Recent: '' }, '',
      { summary: 'Windows видит несколько шлюзов. Выбери нужный на следующем шаге.', highlight: false, recent: '' }],
    [{ Gateways: 'x', MikroTik: 5 }, '', { summary: 'Шлюз не найден. Адрес можно ввести вручную.', highlight: false, recent: '' }],
  ];
  for (const [reply, source, want] of cases) {
    const h = call('gatewayHints', reply, source);
    assert.deepEqual({ summary: h.summary, highlight: h.highlight, recent: h.recent }, want, JSON.stringify(reply));
    assert.equal(h.tile, want.highlight ? 'Прямое подключение · RouterOS 7' : 'Напрямую с роутера · RouterOS 7');
  }
});

test('gateway choices under the router address', () => {
  const one = ['192.168.88.1'];
  const cases = [
    [[], [], '', true, 'Выбери шлюз'],
    [one, [], '', true, 'Шлюз Windows'],
    [one, [], '192.168.88.1', true, 'Шлюз Windows'],
    [one, [], '192.168.88.2', false, 'Шлюз Windows'],
    [['192.168.88.1', '10.0.0.1'], ['10.0.0.1'], '', false, 'Выбери шлюз'],
    [['192.168.88.1', '10.0.0.1'], ['10.0.0.1'], '10.0.0.1', false, 'Выбери шлюз'],
  ];
  for (const [addresses, matches, field, hidden, label] of cases) {
    const v = call('gatewayChoices', addresses, matches, field);
    assert.deepEqual([v.hidden, v.label], [hidden, label], `${addresses} ${field}`);
  }
  assert.deepEqual(call('gatewayChoices', ['192.168.88.1', '10.0.0.1'], ['10.0.0.1'], '').buttons.map((b) => b.label),
    ['192.168.88.1', '10.0.0.1 · MikroTik?']);
});

test('probe texts, memo and service failures', () => {
  assert.equal(run('allowedAddress')('192.168.88.20'), '192.168.88.20/32');
  assert.equal(run('allowedAddress')(''), 'IPv4 этого ПК с маской /32');
  assert.equal(run('allowedAddress')(undefined), 'IPv4 этого ПК с маской /32');
  assert.deepEqual(call('probeResult', true, '192.168.88.1', '8728'), {
    text: 'API · 192.168.88.1:8728 · Порт доступен. Личность роутера не проверена. Используй отдельный пароль для мониторинга. ', warn: true });
  assert.deepEqual(call('probeResult', false, '192.168.88.1', '8729'), { text: 'Соединение защищено · 192.168.88.1:8729', warn: false });
  assert.equal(run('adminMemo')(true, '8728', '192.168.88.20/32'),
    'Для MONITOR нужен доступ к api без шифрования в доверенной сети на RouterOS 7. Порт 8728. Разрешите в Available From только 192.168.88.20/32 и уже используемые доверенные адреса. Проверьте блокировку порта со стороны WAN для IPv4 и IPv6 до включения службы. Нужен отдельный пользователь только с правами read и api. Пароль передайте отдельно.');
  assert.match(run('adminMemo')(false, '8729', 'IPv4 этого ПК с маской /32'),
    /^Для MONITOR нужен доступ к api-ssl с действующим сертификатом на RouterOS 7\. Порт 8729\. Разрешите в Available From только IPv4 этого ПК с маской \/32 и /);
  const gw = ['192.168.1.1'];
  const cases = [
    ['Данные устарели. Проверь время на источнике и обновление статистики', '192.168.1.20', gw,
      'Данные устарели. Проверь время на источнике и обновление статистики. Адрес не сохранён.'],
    ['Источник данных вернул ошибку HTTP 404', '192.168.1.20:8080', gw, 'Источник данных вернул ошибку HTTP 404. Адрес не сохранён.'],
    ['Сломано.', '192.168.1.20', gw, 'Сломано. Адрес не сохранён.'],
    ['', '192.168.1.20', gw, 'Не удалось проверить источник. Адрес не сохранён.'],
    ['Источник данных не отвечает. Проверь адрес и подключение к сети', '192.168.1.1', gw,
      'По адресу шлюза 192.168.1.1 нет актуальной статистики. Если это MikroTik, подключись напрямую.'],
    ['x', '192.168.1.1:8080', gw, 'По адресу шлюза 192.168.1.1:8080 нет актуальной статистики. Если это MikroTik, подключись напрямую.'],
  ];
  for (const [error, address, gateways, want] of cases) assert.equal(run('serviceFailure')(error, address, gateways), want);
});

test('login bodies carry only the flags that apply', () => {
  const plain = { IP: '192.168.88.1', Port: '8728', Protocol: 'api' };
  const ssl = { IP: '192.168.88.1', Port: '8729', Pin: '' };
  assert.deepEqual(call('routerLoginBody', plain, ' admin ', ' pass ', { allowPlain: true, saveLocal: false, remember: true }),
    { IP: '192.168.88.1', Port: '8728', Protocol: 'api', User: 'admin', Password: ' pass ', AllowUnencrypted: true });
  assert.deepEqual(call('routerLoginBody', plain, 'a', 'p', { allowPlain: true, saveLocal: true }),
    { IP: '192.168.88.1', Port: '8728', Protocol: 'api', User: 'a', Password: 'p', AllowUnencrypted: true, SaveLocal: true });
  assert.deepEqual(call('routerLoginBody', ssl, 'a', 'p', { allowPlain: true, saveLocal: true, remember: true }),
    { IP: '192.168.88.1', Port: '8729', Pin: '', User: 'a', Password: 'p', Remember: true });
  const target = { IP: '192.168.1.1', Port: '22', Pin: 'SHA256:abc' };
  assert.deepEqual(call('openWrtLoginBody', target, { user: ' root ', password: 'pw ', remember: false }, null),
    { Protocol: 'openwrt', IP: '192.168.1.1', Port: '22', Pin: 'SHA256:abc', User: 'root', Password: 'pw ', Remember: false });
  assert.deepEqual(call('openWrtLoginBody', target, { user: 'root', password: 'pw', remember: true },
    { host: ' 192.168.1.2 ', port: '8728', user: ' ap ', password: ' s', trust: true }),
  { Protocol: 'openwrt', IP: '192.168.1.1', Port: '22', Pin: 'SHA256:abc', User: 'root', Password: 'pw', Remember: true,
    AllowUnencrypted: true, WiFi: { IP: '192.168.1.2', Port: '8728', User: 'ap', Password: ' s' } });
});
