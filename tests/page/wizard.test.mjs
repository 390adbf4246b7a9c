// The connection wizard in a real Chromium against the real `monitor no-open`. That mode serves no
// router routes, so `router-check` and `router` are answered by the test, and so is `flow-check`
// on the host's own network. The last tests run the file again inside a network namespace it
// creates, where the server's own `gateways` and `flow-check` meet a gateway and statistics
// services that exist only there.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { liveSession, routeSamples, sample, hostStub, artefactDir } from './support.mjs';

const namespaceVar = 'MONITOR_WIZARD_NETNS';
const inNamespace = process.env[namespaceVar] === '1';
// Tests on the host's network, and tests that need the namespace.
const outside = inNamespace ? test.skip : test;
const inside = inNamespace ? test : test.skip;

const live = liveSession();
let shots;
before(() => {
  shots = artefactDir();
});

const noGateways = { Gateways: null, MikroTik: null, Remembered: false, Source: '', Recent: '' };
const oneMikroTik = { ...noGateways, Gateways: ['192.168.88.1'], MikroTik: ['192.168.88.1'] };
const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const later = () => {
  let open;
  const gate = new Promise((resolve) => {
    open = resolve;
  });
  return { gate, open };
};

// wizardPage: the page inside a stand-in host with the wizard opened on it. `answers` maps a route
// to its reply: an object, a function of the call (may wait), or { status } for a failed reply.
async function wizardPage({ host = true, gateways = noGateways, answers = {}, prefer = '', source = '', routed = /\/(router-check|router|flow-check)$/ } = {}) {
  const page = await live.browser.newPage({ viewport: { width: 1280, height: 720 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const aborted = [];
  page.on('requestfailed', (r) => aborted.push(new URL(r.url()).pathname.split('/').pop()));
  if (host) await page.addInitScript(hostStub());
  await routeSamples(page, { next: () => sample(Date.now()) });
  let gatewayFetches = 0;
  if (gateways !== 'live') {
    await page.route(/\/gateways$/, (route) => {
      gatewayFetches++;
      return gateways === 'fail' ? route.abort('connectionrefused') : route.fulfill(json(gateways));
    });
  }
  const calls = [];
  await page.route(routed, async (route) => {
    const req = route.request();
    const call = { name: new URL(req.url()).pathname.split('/').pop(), method: req.method(), headers: req.headers(),
      body: req.postData() ? JSON.parse(req.postData()) : null };
    calls.push(call);
    const answer = answers[call.name];
    const reply = typeof answer === 'function' ? await answer(call) : answer;
    try {
      if (reply === undefined) return;
      if (reply.status) await route.fulfill({ status: reply.status, contentType: 'text/plain', body: 'no' });
      else await route.fulfill(json(reply));
    } catch {
      // The page gave the request up before the answer came.
    }
  });
  await page.goto(live.server.url);
  await page.waitForFunction(() => document.querySelector('#state').classList.contains('ok'));
  await page.evaluate(() => {
    window.__opened = [];
    window.__wizard = createNetworkWizard((value, ticket) => window.__opened.push([value, ticket]));
    window.__wizard.setup();
  });
  const w = {
    page, errors, calls, aborted, answers,
    get gatewayFetches() {
      return gatewayFetches;
    },
    open: (p = prefer, s = source) => page.evaluate(([a, b]) => window.__wizard.open(a, b), [p, s]),
    opened: () => page.evaluate(() => window.__opened.slice()),
    text: (id) => page.locator(`#${id}`).textContent(),
    visible: (id) => page.locator(`#${id}`).isVisible(),
    value: (id) => page.locator(`#${id}`).inputValue(),
    panel: () => page.evaluate(() => [...document.querySelectorAll('#flowDialog .wizardPanel')].filter((p) => !p.hidden).map((p) => p.id)),
    shot: (name) => page.screenshot({ path: join(shots, `wizard-${name}.png`) }),
    unfold: (id) => page.locator(`#${id}`).evaluate((d) => {
      d.open = true;
    }),
    settled: (id) => page.waitForFunction((s) => document.getElementById(s).dataset.kind !== 'busy', id),
  };
  await w.open();
  if (host) await page.waitForFunction(() => document.getElementById('gatewaySummary').textContent !== 'Ищу шлюз в настройках Windows…');
  return w;
}

outside('opens only inside the host, once, and keeps its state when opened again', async () => {
  const outside = await wizardPage({ host: false });
  assert.equal(await outside.page.locator('#flowDialog').isVisible(), false, 'no host, no wizard');
  assert.equal(outside.gatewayFetches, 0);
  await outside.page.close();

  // The server's own gateways reply: whatever this machine has, the summary follows it.
  const w = await wizardPage({ gateways: 'live' });
  assert.equal(await w.page.locator('#wizardSteps').evaluate((e) => getComputedStyle(e).display), 'flex');
  const reply = await w.page.evaluate(() => fetch('gateways').then((r) => r.json()));
  const hints = await w.page.evaluate((r) => gatewayHints(r).summary, reply);
  assert.equal(await w.text('gatewaySummary'), hints);
  assert.deepEqual(await w.panel(), ['wizardStart']);
  assert.equal(await w.text('wizardMode'), 'МАСТЕР · 0.30.0');
  assert.equal(await w.text('wizardTitle'), 'Домашняя сеть');
  assert.equal(await w.visible('wizardBack'), false);
  assert.equal(await w.page.evaluate(() => document.activeElement.textContent), 'Что подключаем?');
  assert.equal(await w.page.locator('#wizardSteps li.current').textContent(), 'Источник');
  await w.shot('start');

  await w.page.click('#chooseRouter');
  await w.page.fill('#routerHost', '192.168.88.7');
  await w.open('service', '192.168.1.99');
  assert.deepEqual(await w.panel(), ['wizardTarget'], 'a second opening changes nothing');
  assert.equal(await w.value('routerHost'), '192.168.88.7');
  assert.deepEqual(await w.page.locator('#wizardSteps li').evaluateAll((l) => l.map((li) => li.className)), ['done', 'current', '']);
  assert.equal(await w.visible('wizardBack'), true);

  // Closed by its button: the target's pin goes, and the next opening starts afresh.
  await w.unfold('routerTrust');
  await w.page.check('#selectSecure');
  await w.page.fill('#routerPin', 'aa:bb');
  await w.page.click('#wizardClose');
  assert.equal(await w.page.locator('#flowDialog').isVisible(), false);
  await w.page.waitForFunction(() => document.getElementById('routerPin').value === '');
  assert.deepEqual(await w.opened(), [], 'closing opens no map');
  await w.open('', '');
  assert.deepEqual(await w.panel(), ['wizardStart']);
  await w.page.click('#chooseRouter');
  assert.deepEqual([await w.value('routerHost'), await w.value('routerPort'), await w.page.locator('#selectSecure').isChecked()],
    ['', '8728', false], 'plain API again at every opening');
  assert.equal(w.gatewayFetches, 0, 'the live reply was used');
  assert.deepEqual(w.errors, []);
  await w.page.close();
});

outside('gateway hints: one MikroTik gateway, a configured source, several gateways, none', async () => {
  const w = await wizardPage({ gateways: oneMikroTik });
  assert.equal(await w.text('gatewaySummary'), 'Похоже на MikroTik · 192.168.88.1');
  assert.match(await w.page.locator('#chooseRouter').getAttribute('class'), /\bsuggested\b/);
  assert.equal(await w.text('routerTile'), 'Прямое подключение · RouterOS 7');
  assert.equal(await w.visible('savedService'), false, 'no recent address, no last-map tile');
  await w.shot('start-mikrotik');
  await w.page.click('#chooseRouter');
  assert.equal(await w.value('routerHost'), '192.168.88.1', 'the one gateway is preselected');
  assert.equal(await w.visible('routerGateway'), false);
  await w.page.fill('#routerHost', '192.168.88.2');
  assert.equal(await w.visible('routerGateway'), true, 'another address offers the gateway back');
  await w.page.click('#routerGateway button');
  assert.equal(await w.value('routerHost'), '192.168.88.1');
  await w.page.click('#wizardBack');
  await w.page.click('#chooseOther');
  assert.equal(await w.value('owHost'), '192.168.88.1');
  assert.equal(await w.visible('owGateways'), false);
  await w.page.close();

  const configured = await wizardPage({ gateways: { ...oneMikroTik, Source: '192.168.88.5', Recent: '192.168.1.7' } });
  assert.equal(await configured.text('gatewaySummary'), 'Похоже на MikroTik · 192.168.88.1');
  assert.doesNotMatch(await configured.page.locator('#chooseRouter').getAttribute('class'), /\bsuggested\b/);
  assert.equal(await configured.text('routerTile'), 'Напрямую с роутера · RouterOS 7');
  assert.equal(await configured.visible('savedService'), true);
  assert.equal(await configured.text('savedAddress'), '192.168.88.5', 'the current source before the recent one');
  await configured.page.click('#chooseService');
  assert.equal(await configured.value('flowHost'), '192.168.88.5', 'an empty service field takes the source');
  await configured.page.close();

  const several = await wizardPage({ gateways: { ...noGateways, Gateways: ['192.168.88.1', '10.0.0.1'], MikroTik: ['10.0.0.1'], Recent: '192.168.1.7' } });
  assert.equal(await several.text('gatewaySummary'), 'Windows видит несколько шлюзов. Выбери нужный на следующем шаге.');
  assert.equal(await several.text('savedAddress'), '192.168.1.7');
  await several.page.click('#chooseOther');
  assert.equal(await several.value('owHost'), '', 'several gateways fill nothing');
  assert.deepEqual(await several.page.locator('#owGateways button').allTextContents(), ['192.168.88.1', '10.0.0.1']);
  await several.page.click('#owGateways button >> nth=1');
  assert.equal(await several.value('owHost'), '10.0.0.1');
  await several.page.click('#wizardBack');
  await several.page.click('#chooseRouter');
  assert.equal(await several.value('routerHost'), '');
  assert.equal(await several.page.locator('#routerGateway > span').textContent(), 'Выбери шлюз');
  assert.deepEqual(await several.page.locator('#routerGateway button').allTextContents(), ['192.168.88.1', '10.0.0.1 · MikroTik?']);
  await several.shot('target-gateways');
  await several.page.click('#routerGateway button >> nth=1');
  assert.equal(await several.value('routerHost'), '10.0.0.1');
  await several.page.close();

  const failed = await wizardPage({ gateways: 'fail' });
  assert.equal(await failed.text('gatewaySummary'), 'Шлюз не найден. Адрес можно ввести вручную.');
  await failed.page.click('#chooseRouter');
  assert.equal(await failed.visible('routerGateway'), false);
  assert.deepEqual([...failed.errors], []);
  await failed.page.close();
});

outside('protocol switch: plain API by default, API-SSL on the box; switching and edits clear what belongs to the old target', async () => {
  const w = await wizardPage({ prefer: 'router', answers: { 'router-check': { State: 'offline', Error: 'Роутер не ответил.', LocalIP: '192.168.88.20' } } });
  const p = w.page;
  assert.deepEqual(await w.panel(), ['wizardTarget'], 'prefer "router" opens on the target');
  const look = async () => ({
    hint: await w.text('protocolHint'),
    warn: await p.locator('#protocolHint').evaluate((e) => e.classList.contains('warn')),
    label: await w.text('portLabel'),
    port: await w.value('routerPort'),
    pin: [await p.locator('#routerPin').isDisabled(), await p.locator('#pinField').evaluate((e) => e.hidden)],
    saveLocal: await p.locator('#saveLocalField').evaluate((e) => e.hidden),
    remember: [await p.locator('#routerRemember').isDisabled(), await p.locator('#rememberField').evaluate((e) => e.hidden)],
    consent: [await p.locator('#plainConsent').evaluate((e) => e.hidden), await p.locator('#allowPlain').evaluate((e) => e.required)],
    guide: await w.text('guideService'),
  });
  assert.deepEqual(await look(), {
    hint: 'Проверим порт без пароля. При входе API передаёт пароль без шифрования. Используй только доверенную сеть.', warn: true,
    label: 'Порт API', port: '8728', pin: [true, true], saveLocal: false, remember: [true, true], consent: [false, true],
    guide: 'Выбери службу api и сверь порт с указанным выше.',
  });
  await w.shot('target-plain');
  await p.fill('#routerHost', '192.168.88.1');
  await p.click('#testRouter');
  await w.settled('targetStatus');
  assert.equal(await w.text('allowedPC'), '192.168.88.20/32');
  await p.click('#routerTrust summary');
  await p.check('#selectSecure');
  assert.deepEqual(await look(), {
    hint: 'Проверим сертификат роутера без логина и пароля.', warn: false,
    label: 'Порт API-SSL', port: '8729', pin: [false, false], saveLocal: true, remember: [false, false], consent: [true, false],
    guide: 'Выбери api-ssl. Проверь порт и назначенный сертификат.',
  });
  assert.equal(await w.text('allowedPC'), 'IPv4 этого ПК с маской /32', 'switching forgets the allowed address');
  await p.fill('#routerPin', 'AB:CD');
  await p.fill('#routerHost', '192.168.88.3');
  assert.equal(await w.value('routerPin'), '', 'editing the address clears the pin');
  await p.fill('#routerPin', 'AB:CD');
  await p.fill('#routerPort', '8730');
  assert.equal(await w.value('routerPin'), '', 'editing the port clears the pin');
  await p.fill('#routerPin', 'AB:CD');
  await p.uncheck('#selectSecure');
  assert.equal(await w.value('routerPin'), '');
  assert.equal(await w.value('routerPort'), '8728');
  await p.close();
});

outside('MikroTik: probe states, login with consent, errors and the ticket', async () => {
  const answers = { 'router-check': { State: 'offline', Error: 'Роутер не ответил на выбранном порту. Проверь адрес и разреши доступ с этого ПК в WinBox.', LocalIP: '' } };
  const w = await wizardPage({ gateways: oneMikroTik, answers, prefer: 'router' });
  const p = w.page;
  await p.click('#testRouter');
  await w.settled('targetStatus');
  assert.deepEqual(w.calls.at(-1).body, { IP: '192.168.88.1', Port: '8728', Protocol: 'api' });
  assert.equal(w.calls.at(-1).headers['content-type'], 'application/json');
  assert.equal(await w.text('targetStatus'), answers['router-check'].Error);
  assert.equal(await p.locator('#routerGuide').evaluate((d) => d.open), true, 'offline opens the router steps');
  assert.equal(await p.locator('#routerTrust').evaluate((d) => d.open), false);
  assert.equal(await w.text('allowedPC'), 'IPv4 этого ПК с маской /32');
  await w.shot('target-offline');

  // API-SSL with a refused certificate opens "Дополнительно" for the pin; a state without text
  // gets the fallback.
  await p.click('#routerGuide summary');
  await p.click('#routerTrust summary');
  await p.check('#selectSecure');
  await p.click('#routerTrust summary');
  await p.fill('#routerHost', ' 192.168.88.1 ');
  answers['router-check'] = { State: 'certificate', Error: '', LocalIP: '192.168.88.20' };
  await p.click('#testRouter');
  await w.settled('targetStatus');
  assert.deepEqual(w.calls.at(-1).body, { IP: '192.168.88.1', Port: '8729', Pin: '' }, 'trimmed, no Protocol for API-SSL');
  assert.equal(await w.text('targetStatus'), 'Не удалось проверить доступ.');
  assert.equal(await p.locator('#routerTrust').evaluate((d) => d.open), true);
  assert.equal(await p.locator('#routerGuide').evaluate((d) => d.open), false, 'a certificate problem is no access problem');

  answers['router-check'] = { State: 'ready', Error: '', LocalIP: '192.168.88.20' };
  await p.fill('#routerPin', 'aa:bb');
  await p.click('#testRouter');
  await p.waitForSelector('#routerForm:not([hidden])');
  assert.deepEqual(w.calls.at(-1).body, { IP: '192.168.88.1', Port: '8729', Pin: 'aa:bb' });
  assert.equal(await w.text('tlsResult'), 'Соединение защищено · 192.168.88.1:8729');
  assert.equal(await w.visible('allowPlain'), false);
  assert.equal(await w.visible('saveLocal'), false);
  assert.equal(await w.text('rememberNote'), 'Без сохранения пароля сеанс действует до отключения или выхода из MONITOR.');
  await p.check('#routerRemember');
  assert.equal(await w.text('rememberNote'), 'Windows защитит пароль для твоего профиля. При первом открытии карты MONITOR проверит тот же сертификат. Для удаления выбери «Забыть подключение» в настройках.');
  await w.shot('login-ssl');
  answers.router = { Ticket: '', Error: 'Вход не выполнен. Проверь логин, пароль и право api.' };
  await p.fill('#routerUser', ' monitor ');
  await p.fill('#routerPass', ' secret ');
  await p.click('#routerConnect');
  await w.settled('routerStatus');
  assert.deepEqual(w.calls.at(-1).body, { IP: '192.168.88.1', Port: '8729', Pin: 'aa:bb', User: 'monitor', Password: ' secret ', Remember: true });
  assert.equal(await w.value('routerPass'), '', 'the password field is cleared at once');
  assert.equal(await w.text('routerStatus'), 'Вход не выполнен. Проверь логин, пароль и право api.');
  assert.equal(await p.evaluate(() => document.activeElement.id), 'routerPass');

  // Back to the target and to the plain API: the login panel needs a fresh probe.
  await p.click('#wizardBack');
  assert.deepEqual(await w.panel(), ['wizardTarget']);
  await w.unfold('routerTrust');
  await p.uncheck('#selectSecure');
  const probes = w.calls.filter((c) => c.name === 'router-check').length;
  await p.click('#testRouter');
  await p.waitForSelector('#routerForm:not([hidden])');
  assert.equal(w.calls.filter((c) => c.name === 'router-check').length, probes + 1);
  assert.equal(await w.text('tlsResult'), 'API · 192.168.88.1:8728 · Порт доступен. Личность роутера не проверена. Используй отдельный пароль для мониторинга. ');
  assert.match(await p.locator('#tlsResult').getAttribute('class'), /\bwarn\b/);
  assert.equal(await w.value('routerUser'), '', 'switching the protocol cleared the user');
  await p.fill('#routerUser', 'monitor');
  await p.fill('#routerPass', 'pw');
  const logins = w.calls.filter((c) => c.name === 'router').length;
  await p.click('#routerConnect');
  assert.equal(w.calls.filter((c) => c.name === 'router').length, logins, 'no consent, no post');
  assert.equal(await p.locator('#allowPlain').evaluate((e) => e.validity.valueMissing), true);
  await p.check('#allowPlain');
  await p.check('#saveLocal');
  await w.shot('login-plain');
  answers.router = { Ticket: '0123456789abcdef0123456789abcdef', Error: '' };
  await p.click('#routerConnect');
  await p.waitForFunction(() => !document.getElementById('flowDialog').open);
  assert.deepEqual(w.calls.at(-1).body, { IP: '192.168.88.1', Port: '8728', Protocol: 'api', User: 'monitor', Password: 'pw',
    AllowUnencrypted: true, SaveLocal: true });
  assert.deepEqual(await w.opened(), [['router', '0123456789abcdef0123456789abcdef']]);
  assert.equal(await w.value('routerUser'), '', 'closing clears the user');
  assert.deepEqual(w.errors, []);
  await p.close();
});

outside('one request in flight: edits, panel changes and closing drop late answers; 13.5 s abort; failed replies', async () => {
  let pending = later();
  const answers = { 'router-check': async () => {
    await pending.gate;
    return { State: 'ready', Error: '', LocalIP: '192.168.88.20' };
  } };
  const w = await wizardPage({ answers, prefer: 'router' });
  const p = w.page;
  await p.fill('#routerHost', '192.168.88.1');
  await p.click('#testRouter');
  assert.equal(await w.text('targetStatus'), 'Проверяю доступ без пароля…');
  assert.equal(await p.locator('#targetStatus').getAttribute('data-kind'), 'busy');
  assert.equal(await p.locator('#testRouter').isDisabled(), true);
  await w.shot('target-busy');
  await p.fill('#routerHost', '192.168.88.2');
  assert.equal(await w.text('targetStatus'), '', 'an edit cancels');
  assert.equal(await p.locator('#testRouter').isDisabled(), false);
  pending.open();
  await p.waitForTimeout(300);
  assert.deepEqual(await w.panel(), ['wizardTarget'], 'the late "ready" is ignored');
  assert.ok(w.aborted.includes('router-check'), 'the request was aborted');

  // A panel change and closing drop the answer as well.
  pending = later();
  await p.click('#testRouter');
  await p.click('#wizardBack');
  pending.open();
  await p.waitForTimeout(300);
  assert.deepEqual(await w.panel(), ['wizardStart']);
  pending = later();
  await p.click('#chooseRouter');
  await p.fill('#routerHost', '192.168.88.1');
  await p.click('#testRouter');
  await p.keyboard.press('Escape');
  pending.open();
  await p.waitForTimeout(300);
  assert.equal(await p.locator('#flowDialog').isVisible(), false);
  assert.deepEqual(await w.opened(), []);

  // An answer that never comes is given up after 13.5 s.
  await w.open('router');
  answers['router-check'] = () => new Promise(() => {});
  await p.clock.install();
  await p.fill('#routerHost', '192.168.88.1');
  await p.click('#testRouter');
  await p.clock.fastForward(13000);
  assert.equal(await w.text('targetStatus'), 'Проверяю доступ без пароля…');
  await p.clock.fastForward(600);
  await w.settled('targetStatus');
  assert.equal(await w.text('targetStatus'), 'Нет ответа от MONITOR. Повтори попытку.');
  assert.equal(await p.locator('#targetStatus').getAttribute('data-kind'), 'error');
  assert.equal(await p.locator('#testRouter').isDisabled(), false);

  for (const reply of [{ status: 500 }, { status: 403 }]) {
    answers['router-check'] = reply;
    await p.click('#testRouter');
    await w.settled('targetStatus');
    assert.equal(await w.text('targetStatus'), 'Нет ответа от MONITOR. Повтори попытку.', String(reply.status));
  }
  assert.deepEqual(w.errors, []);
  await p.close();
});

outside('OpenWrt: SSH key probe, fingerprint confirmation, the access point and the ticket', async () => {
  const pin = 'SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU';
  const answers = { 'router-check': { Pin: '', Error: 'OpenWrt не отвечает. Проверь адрес и порт SSH.' } };
  const w = await wizardPage({ answers });
  const p = w.page;
  await p.click('#chooseOther');
  assert.equal(await w.value('owPort'), '22');
  await w.shot('openwrt-target');
  await p.fill('#owHost', ' 192.168.1.1 ');
  await p.click('#owTest');
  await w.settled('owStatus');
  assert.deepEqual(w.calls.at(-1).body, { Protocol: 'openwrt', IP: '192.168.1.1', Port: '22' });
  assert.equal(await w.text('owStatus'), 'OpenWrt не отвечает. Проверь адрес и порт SSH.');
  answers['router-check'] = { Pin: '', Error: '' };
  await p.click('#owTest');
  await w.settled('owStatus');
  assert.equal(await w.text('owStatus'), 'Ключ SSH не получен.');
  answers['router-check'] = { Pin: pin, Error: 'Проверка SSH отменена.' };
  await p.click('#owTest');
  await w.settled('owStatus');
  assert.equal(await w.text('owStatus'), 'Проверка SSH отменена.', 'an error wins over a pin');
  assert.deepEqual(await w.panel(), ['wizardOther']);

  answers['router-check'] = { Pin: pin, Error: '' };
  await p.fill('#owPort', '2222');
  await p.click('#owTest');
  await p.waitForSelector('#owLogin:not([hidden])');
  assert.equal(await w.text('owEndpoint'), '192.168.1.1:2222 · SSH');
  assert.equal(await w.text('owFingerprint'), pin);
  assert.equal(await w.text('owSaveNote'), 'При сохранении Windows защитит пароль на диске, а MONITOR проверит тот же ключ SSH перед следующим входом.');
  assert.equal(await p.locator('#apHost').isDisabled(), true, 'the access point part starts off');
  await p.fill('#owUser', 'root');
  await p.fill('#owPassword', 'pw');
  const posts = () => w.calls.filter((c) => c.name === 'router').length;
  await p.click('#owConnect');
  assert.equal(posts(), 0, 'no fingerprint confirmation, no post');
  await p.check('#owTrust');
  await p.check('#owAddAP');
  assert.equal(await w.text('owSaveNote'), 'Windows защитит оба пароля на диске. При следующем запуске подтверди доверие к сети для API.');
  assert.equal(await w.value('apPort'), '8728');
  await p.fill('#apHost', '192.168.1.2');
  await p.fill('#apUser', 'ap');
  await p.fill('#apPassword', 'appw');
  await p.click('#owConnect');
  assert.equal(posts(), 0, 'no access point consent, no post');
  await p.check('#apTrust');
  await p.check('#owRemember');
  await w.shot('openwrt-login');
  answers.router = { Ticket: '', Error: 'Для точки доступа укажи другой локальный IP, порт API и отдельные данные входа.' };
  await p.click('#owConnect');
  await w.settled('owLoginStatus');
  assert.deepEqual(w.calls.at(-1).body, { Protocol: 'openwrt', IP: '192.168.1.1', Port: '2222', Pin: pin, User: 'root', Password: 'pw',
    Remember: true, AllowUnencrypted: true, WiFi: { IP: '192.168.1.2', Port: '8728', User: 'ap', Password: 'appw' } });
  assert.deepEqual([await w.value('owPassword'), await w.value('apPassword')], ['', ''], 'both passwords cleared at once');
  assert.equal(await w.text('owLoginStatus'), 'Для точки доступа укажи другой локальный IP, порт API и отдельные данные входа.');
  answers.router = {};
  await p.fill('#owPassword', 'pw');
  await p.fill('#apPassword', 'appw');
  await p.click('#owConnect');
  await w.settled('owLoginStatus');
  assert.equal(await w.text('owLoginStatus'), 'Не удалось подключиться.');

  // Leaving the login forgets the probe and both confirmations.
  await p.click('#wizardBack');
  assert.deepEqual(await w.panel(), ['wizardOther']);
  await p.click('#owTest');
  await p.waitForSelector('#owLogin:not([hidden])');
  assert.deepEqual([await p.locator('#owTrust').isChecked(), await p.locator('#apTrust').isChecked()], [false, false]);
  await p.uncheck('#owAddAP');
  await p.check('#owTrust');
  await p.fill('#owPassword', 'pw');
  answers.router = { Ticket: 'feedfacefeedfacefeedfacefeedface', Error: '' };
  await p.click('#owConnect');
  await p.waitForFunction(() => !document.getElementById('flowDialog').open);
  assert.deepEqual(w.calls.at(-1).body, { Protocol: 'openwrt', IP: '192.168.1.1', Port: '2222', Pin: pin, User: 'root', Password: 'pw', Remember: true });
  assert.deepEqual(await w.opened(), [['router', 'feedfacefeedfacefeedfacefeedface']]);
  // Reopened, both OpenWrt forms start afresh.
  await w.open('', '');
  await p.click('#chooseOther');
  assert.deepEqual([await w.value('owHost'), await w.value('owPort')], ['', '22']);
  assert.deepEqual(w.errors, []);
  await p.close();
});

outside('service address: parsing, refusals, gateway notice, errors, last map and this PC', async () => {
  const answers = { 'flow-check': { Error: 'Данные устарели. Проверь время на источнике и обновление статистики' } };
  const w = await wizardPage({ answers, gateways: { ...noGateways, Gateways: ['192.168.1.1'], Recent: '192.168.1.30' }, prefer: 'service' });
  const p = w.page;
  assert.deepEqual(await w.panel(), ['flowForm']);
  assert.equal(await w.visible('flowRecent'), true);
  assert.equal(await w.text('flowRecentAddress'), '192.168.1.30');
  for (const typed of ['192.168.01.20', '8.8.8.8', '192.168.1.20:0']) {
    await p.fill('#flowHost', typed);
    await p.click('#flowConnect');
    assert.equal(await p.locator('#flowHost').evaluate((e) => e.validationMessage), 'Нужен локальный IPv4, например 192.168.1.20', typed);
  }
  assert.equal(w.calls.length, 0, 'refused by the page itself');
  await p.fill('#flowHost', 'http://192.168.1.20:8080/lan.php?json=1');
  assert.equal(await p.locator('#flowHost').evaluate((e) => e.validationMessage), '', 'an edit clears the report');
  await p.click('#flowConnect');
  await w.settled('flowStatus');
  assert.equal(w.calls.at(-1).method, 'GET');
  assert.equal(w.calls.at(-1).headers['x-monitor-source'], '192.168.1.20:8080');
  assert.equal(await w.text('flowStatus'), 'Данные устарели. Проверь время на источнике и обновление статистики. Адрес не сохранён.');
  await w.shot('service-error');

  await p.fill('#flowHost', '192.168.1.1');
  assert.equal(await w.visible('flowGateways'), true);
  assert.equal(await p.locator('#flowGateways span').textContent(), 'Это шлюз Windows. Здесь проверяется только сервис статистики.');
  answers['flow-check'] = { Error: 'Источник данных не отвечает. Проверь адрес и подключение к сети' };
  await p.click('#flowConnect');
  await w.settled('flowStatus');
  assert.equal(await w.text('flowStatus'), 'По адресу шлюза 192.168.1.1 нет актуальной статистики. Если это MikroTik, подключись напрямую.');
  await w.shot('service-gateway');
  await p.click('#gatewayRouter');
  assert.deepEqual(await w.panel(), ['wizardTarget']);
  assert.equal(await w.value('routerHost'), '192.168.1.1');
  await p.click('#wizardBack');

  // The last-map tile checks the recent address and opens it.
  answers['flow-check'] = { Error: '' };
  await p.click('#savedService');
  await p.waitForFunction(() => !document.getElementById('flowDialog').open);
  assert.equal(w.calls.at(-1).headers['x-monitor-source'], '192.168.1.30');
  assert.deepEqual(await w.opened(), [['192.168.1.30', '']]);

  // An answer without an error text is no success.
  await w.open('service', '192.168.1.40');
  assert.equal(await w.value('flowHost'), '192.168.1.40');
  answers['flow-check'] = {};
  await p.click('#flowConnect');
  await w.settled('flowStatus');
  assert.equal(await w.text('flowStatus'), 'Не удалось проверить источник. Адрес не сохранён.');
  await p.click('#flowPC');
  assert.equal(await p.locator('#flowDialog').isVisible(), false);
  assert.deepEqual((await w.opened()).at(-1), ['', '']);
  assert.deepEqual(w.errors, []);
  await p.close();
});

outside('administrator memo: clipboard, and the selected text when the clipboard refuses', async () => {
  const w = await wizardPage({ prefer: 'router', answers: { 'router-check': { State: 'offline', Error: 'x', LocalIP: '192.168.88.20' } } });
  const p = w.page;
  await p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await p.fill('#routerHost', '192.168.88.1');
  await p.click('#testRouter');
  await w.settled('targetStatus');
  assert.equal(await w.text('copyGuide'), 'Скопировать памятку');
  await p.click('#copyGuide');
  await p.waitForFunction(() => document.getElementById('copyGuide').textContent !== 'Скопировать памятку');
  assert.equal(await w.text('copyGuide'), 'Памятка скопирована');
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()),
    'Для MONITOR нужен доступ к api без шифрования в доверенной сети на RouterOS 7. Порт 8728. Разрешите в Available From только 192.168.88.20/32 и уже используемые доверенные адреса. Проверьте блокировку порта со стороны WAN для IPv4 и IPv6 до включения службы. Нужен отдельный пользователь только с правами read и api. Пароль передайте отдельно.');
  await w.shot('target-guide');

  await p.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
  });
  await w.unfold('routerTrust');
  await p.check('#selectSecure');
  assert.equal(await w.text('copyGuide'), 'Скопировать памятку', 'a new target starts a new memo');
  await p.click('#copyGuide');
  await p.waitForFunction(() => document.getElementById('copyGuide').textContent === 'Нажми Ctrl+C');
  const shown = await p.locator('#guideText').evaluate((t) => ({ hidden: t.hidden, value: t.value,
    selected: t.value.slice(t.selectionStart, t.selectionEnd), focused: document.activeElement === t }));
  assert.equal(shown.hidden, false);
  assert.match(shown.value, /^Для MONITOR нужен доступ к api-ssl с действующим сертификатом на RouterOS 7\. Порт 8729\. Разрешите в Available From только IPv4 этого ПК с маской \/32 /);
  assert.equal(shown.selected, shown.value);
  assert.equal(shown.focused, true);
  await w.shot('target-memo-fallback');
  assert.deepEqual(w.errors, []);
  await p.close();
});

// The namespace: loopback with the services' address, and a wired adapter whose default gateway
// 192.168.50.1 has a MikroTik hardware address in the neighbour table. Nothing in it reaches out.
// IPv6 is off: link-local addresses settling after the browser started made it fail every request
// with ERR_NETWORK_CHANGED for the rest of some runs.
const namespaceSetup = [
  'set -e', 'mount -t sysfs none /sys', 'echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6',
  'echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6', 'ip link set lo up', 'ip addr add 192.168.77.1/24 dev lo',
  'ip link add v0 type veth peer name v1', 'ip link set v1 up', 'ip link set v0 up', 'ip addr add 192.168.50.2/24 dev v0',
  'ip route add default via 192.168.50.1 dev v0', 'ip neigh add 192.168.50.1 lladdr 00:0c:42:11:22:33 dev v0 nud permanent',
  'exec "$0" --test --test-reporter=tap "$1"',
].join('; ');

outside('in its own network namespace: the server\'s gateways and service checks', (t) => {
  if (process.getuid?.() !== 0 || spawnSync('unshare', ['-n', 'true']).status !== 0) {
    t.skip('needs root and unshare to create a network namespace');
    return;
  }
  // The inner run is a test run of its own, not a child of this one.
  const env = { ...process.env, [namespaceVar]: '1' };
  delete env.NODE_TEST_CONTEXT;
  const run = spawnSync('unshare', ['-n', '-m', 'sh', '-c', namespaceSetup, process.execPath, fileURLToPath(import.meta.url)],
    { env, encoding: 'utf8', timeout: 180000 });
  const report = failures(run.stdout) + run.stderr;
  assert.equal(run.status, 0, report);
  assert.match(run.stdout, /^# pass [1-9]/m, report);
  assert.match(run.stdout, /^# fail 0$/m, report);
});

// failures: the inner run's failed tests with their errors, and its summary, without the tests
// that only run outside (a long report is cut where it is shown).
function failures(tap) {
  const lines = tap.split('\n');
  const kept = [];
  let failing = false;
  for (const line of lines) {
    if (/^# Subtest/.test(line)) failing = false;
    if (/^not ok/.test(line)) failing = true;
    if (failing || /^# (tests|pass|fail|cancelled)\b/.test(line)) kept.push(line);
  }
  return `${kept.join('\n')}\n`;
}

// A statistics service answering "/lan.php?json=1" with a document of the given age.
function pulseService(port, age) {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    if (req.url !== '/lan.php?json=1') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ T: Math.floor(Date.now() / 1000) - age, Devices: [], Links: [] }));
  });
  return new Promise((resolve) => server.listen(port, '192.168.77.1', () => resolve({ server, seen })));
}

inside('the server\'s gateway hints and service checks drive the wizard', async () => {
  const fresh = await pulseService(8080, 0);
  const stale = await pulseService(8081, 60);
  try {
    const w = await wizardPage({ gateways: 'live', routed: /\/(router-check|router)$/, prefer: '' });
    const p = w.page;
    assert.equal(await w.text('gatewaySummary'), 'Похоже на MikroTik · 192.168.50.1');
    assert.match(await p.locator('#chooseRouter').getAttribute('class'), /\bsuggested\b/);
    assert.equal(await w.text('routerTile'), 'Прямое подключение · RouterOS 7');
    await w.shot('netns-start');
    await p.click('#chooseRouter');
    assert.equal(await w.value('routerHost'), '192.168.50.1');
    await p.click('#wizardBack');
    await p.click('#chooseService');

    const cases = [
      ['http://192.168.77.1:8081/lan.php?json=1', 'Данные устарели. Проверь время на источнике и обновление статистики. Адрес не сохранён.'],
      ['192.168.77.1:8089', 'Источник данных не отвечает. Проверь адрес и подключение к сети. Адрес не сохранён.'],
      ['192.168.50.1', 'По адресу шлюза 192.168.50.1 нет актуальной статистики. Если это MikroTik, подключись напрямую.'],
    ];
    for (const [typed, want] of cases) {
      await p.fill('#flowHost', typed);
      await p.click('#flowConnect');
      await w.settled('flowStatus');
      assert.equal(await w.text('flowStatus'), want, typed);
    }
    assert.deepEqual(stale.seen, ['/lan.php?json=1']);
    await p.fill('#flowHost', 'HTTP://192.168.77.1:8080/LAN.PHP?JSON=1');
    await p.click('#flowConnect');
    await p.waitForFunction(() => !document.getElementById('flowDialog').open);
    assert.deepEqual(fresh.seen, ['/lan.php?json=1']);
    assert.deepEqual(await w.opened(), [['192.168.77.1:8080', '']]);
    assert.deepEqual(w.errors, []);
    await p.close();
  } finally {
    fresh.server.close();
    stale.server.close();
  }
});
