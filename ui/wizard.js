'use strict';
// Connection wizard of the flow map (dialog `flowDialog`): picks a MikroTik router, an OpenWrt
// gateway (optionally with a MikroTik access point), a statistics service or only this PC. It probes
// without credentials first and asks for a login only for a target that passed the probe.

const wizardText = {
  noAnswer: 'Нет ответа от MONITOR. Повтори попытку.',
  searching: 'Ищу шлюз в настройках Windows…',
  noGateway: 'Шлюз не найден. Адрес можно ввести вручную.',
  manyGateways: 'Windows видит несколько шлюзов. Выбери нужный на следующем шаге.',
  thisPC: 'IPv4 этого ПК с маской /32',
  badService: 'Нужен локальный IPv4, например 192.168.1.20',
  gatewayService: 'Это шлюз Windows. Здесь проверяется только сервис статистики.',
  memoButton: 'Скопировать памятку',
};

// wizardOctets: the four numbers of a dotted IPv4 address written without leading zeros, or null.
function wizardOctets(text) {
  const parts = String(text).split('.');
  if (parts.length !== 4 || !parts.every((p) => /^(0|[1-9]\d{0,2})$/.test(p))) return null;
  const n = parts.map(Number);
  return n.every((x) => x <= 255) ? n : null;
}

// privateIPv4: a dotted address in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
function privateIPv4(text) {
  const n = wizardOctets(text);
  if (!n) return false;
  return n[0] === 10 || (n[0] === 172 && n[1] >= 16 && n[1] <= 31) || (n[0] === 192 && n[1] === 168);
}

// servicePort: a port from 1 to 65535 in decimal digits without a leading zero.
function servicePort(text) {
  return /^[1-9]\d{0,4}$/.test(text) && Number(text) <= 65535;
}

// serviceAddress: the address with optional port that a typed service address names, or "" when it
// names none. "http://" in front and "/lan.php", "/lan.php?json=1" or "/" behind are allowed, in any
// letter case.
function serviceAddress(typed) {
  let text = String(typed).trim();
  if (/^http:\/\//i.test(text)) text = text.slice(7);
  text = text.replace(/\/lan\.php(\?json=1)?$/i, '').replace(/\/$/, '');
  const parts = text.split(':');
  if (parts.length > 2 || !privateIPv4(parts[0])) return '';
  if (parts.length === 2 && !servicePort(parts[1])) return '';
  return text;
}

// addressHost: the address without its port.
function addressHost(address) {
  return String(address).split(':')[0];
}

// protocolView: what the MikroTik target and login forms show for the plain API or API-SSL.
function protocolView(plain) {
  return plain
    ? {
        hint: 'Проверим порт без пароля. При входе API передаёт пароль без шифрования. Используй только доверенную сеть.',
        warn: true,
        portLabel: 'Порт API',
        port: '8728',
        pin: false,
        saveLocal: true,
        remember: false,
        consent: true,
        guideService: 'Выбери службу api и сверь порт с указанным выше.',
      }
    : {
        hint: 'Проверим сертификат роутера без логина и пароля.',
        warn: false,
        portLabel: 'Порт API-SSL',
        port: '8729',
        pin: true,
        saveLocal: false,
        remember: true,
        consent: false,
        guideService: 'Выбери api-ssl. Проверь порт и назначенный сертификат.',
      };
}

const wizardSteps = {
  wizardStart: 1, wizardOther: 2, owLogin: 3, wizardTarget: 2, routerForm: 3, flowForm: 2,
};

// wizardStep: the step of the strip that a panel belongs to.
function wizardStep(page) {
  return wizardSteps[page] || 1;
}

// wizardBackTarget: the panel that "‹ Назад" leads to.
function wizardBackTarget(page) {
  if (page === 'routerForm') return 'wizardTarget';
  if (page === 'owLogin') return 'wizardOther';
  return 'wizardStart';
}

// gatewayHints: the wizard's reading of a `gateways` reply (null when the fetch failed). `source`
// is the private source address known at opening.
function gatewayHints(reply, source = '') {
  const texts = (list) => (Array.isArray(list) ? list.filter((x) => typeof x === 'string' && x) : []);
  const r = reply && typeof reply === 'object' ? reply : {};
  const addresses = texts(r.Gateways);
  const marked = texts(r.MikroTik);
  const matches = addresses.filter((a) => marked.includes(a));
  let summary = wizardText.noGateway;
  if (addresses.length === 1) summary = `${matches.length === 1 ? 'Похоже на MikroTik' : 'Шлюз Windows'} · ${addresses[0]}`;
  else if (addresses.length > 1) summary = wizardText.manyGateways;
  const configured = (typeof r.Source === 'string' && r.Source) || source;
  const highlight = addresses.length === 1 && matches.length === 1 && !configured;
  return {
    addresses,
    matches,
    summary,
    highlight,
    tile: highlight ? 'Прямое подключение · RouterOS 7' : 'Напрямую с роутера · RouterOS 7',
    source: typeof r.Source === 'string' ? r.Source : '',
    recent: (typeof r.Source === 'string' && r.Source) || (typeof r.Recent === 'string' && r.Recent) || '',
  };
}

// gatewayChoices: how `routerGateway` looks for the gateways and the router field's text: hidden or
// not, its label, and the buttons (address and label).
function gatewayChoices(addresses, matches, field) {
  const one = addresses.length === 1;
  const hidden = addresses.length === 0 || (one && (field === '' || addresses.includes(field)));
  return {
    hidden,
    label: one ? 'Шлюз Windows' : 'Выбери шлюз',
    buttons: addresses.map((a) => ({ address: a, label: matches.includes(a) ? `${a} · MikroTik?` : a })),
  };
}

// allowedAddress: the address the router should allow, from the probe's `LocalIP`.
function allowedAddress(localIP) {
  return typeof localIP === 'string' && localIP ? `${localIP}/32` : wizardText.thisPC;
}

// probeResult: the line above the MikroTik login after a successful probe, and whether it warns.
function probeResult(plain, ip, port) {
  return plain
    ? { text: `API · ${ip}:${port} · Порт доступен. Личность роутера не проверена. Используй отдельный пароль для мониторинга. `, warn: true }
    : { text: `Соединение защищено · ${ip}:${port}`, warn: false };
}

// adminMemo: the note for a router administrator.
function adminMemo(plain, port, allowed) {
  const service = plain ? 'api без шифрования в доверенной сети' : 'api-ssl с действующим сертификатом';
  return `Для MONITOR нужен доступ к ${service} на RouterOS 7. Порт ${port}. Разрешите в Available From только ${allowed} и уже используемые доверенные адреса. Проверьте блокировку порта со стороны WAN для IPv4 и IPv6 до включения службы. Нужен отдельный пользователь только с правами read и api. Пароль передайте отдельно.`;
}

// serviceFailure: the status text for a service address whose check answered an error.
function serviceFailure(error, address, gateways) {
  if (gateways.includes(addressHost(address))) {
    return `По адресу шлюза ${address} нет актуальной статистики. Если это MikroTik, подключись напрямую.`;
  }
  return `${(error || 'Не удалось проверить источник').replace(/\.$/, '')}. Адрес не сохранён.`;
}

// routerLoginBody: the `router` body for a probed MikroTik target.
function routerLoginBody(verified, user, password, flags) {
  const body = { ...verified, User: user.trim(), Password: password };
  if (verified.Protocol === 'api') {
    if (flags.allowPlain) body.AllowUnencrypted = true;
    if (flags.saveLocal) body.SaveLocal = true;
  } else {
    body.Remember = Boolean(flags.remember);
  }
  return body;
}

// openWrtLoginBody: the `router` body for a probed OpenWrt target, with the access point when added.
function openWrtLoginBody(target, login, ap) {
  const body = { Protocol: 'openwrt', IP: target.IP, Port: target.Port, Pin: target.Pin, User: login.user.trim(),
    Password: login.password, Remember: Boolean(login.remember) };
  if (ap) {
    body.AllowUnencrypted = Boolean(ap.trust);
    body.WiFi = { IP: ap.host.trim(), Port: ap.port.trim(), User: ap.user.trim(), Password: ap.password };
  }
  return body;
}

// The dialog has one owner: the instance set up last wires its events, an earlier one lets go.
let wizardWiring = null;

function createNetworkWizard(openMap) {
  const statusIds = ['routerStatus', 'targetStatus', 'flowStatus', 'owLoginStatus', 'owStatus'];
  const buttonIds = ['testRouter', 'routerConnect', 'flowConnect', 'owTest', 'owConnect'];
  const panelIds = ['wizardStart', 'wizardOther', 'owLogin', 'wizardTarget', 'routerForm', 'flowForm'];
  const state = {
    page: 'wizardStart',
    epoch: 0,
    controller: null,
    hintsController: null,
    addresses: [],
    matches: [],
    recent: '',
    verified: null,
    owVerified: null,
    plain: true,
    allowed: wizardText.thisPC,
  };
  const $ = (id) => document.getElementById(id);
  let dialog = null;

  function setStatus(el, text, kind = '') {
    el.textContent = text;
    if (kind) el.dataset.kind = kind;
    else delete el.dataset.kind;
  }

  function cancel() {
    if (state.controller) state.controller.abort();
    state.controller = null;
    for (const id of statusIds) setStatus($(id), '');
    for (const id of buttonIds) $(id).disabled = false;
  }

  // request: the one request in flight; resolves with the parsed answer, or null when there is
  // none or the answer no longer matters (replaced, edited away, dialog closed).
  async function request(url, options, status, button, progress) {
    cancel();
    const controller = new AbortController();
    state.controller = controller;
    const epoch = state.epoch;
    button.disabled = true;
    setStatus(status, progress, 'busy');
    const timer = setTimeout(() => controller.abort(), 13500);
    let answer = null;
    try {
      const reply = await fetch(url, { ...options, cache: 'no-store', redirect: 'error', signal: controller.signal });
      if (reply.ok) answer = await reply.json();
    } catch (e) {
      answer = null;
    } finally {
      clearTimeout(timer);
    }
    if (state.controller !== controller || state.epoch !== epoch || !dialog.open) return null;
    state.controller = null;
    button.disabled = false;
    if (!answer || typeof answer !== 'object') {
      setStatus(status, wizardText.noAnswer, 'error');
      return null;
    }
    setStatus(status, '');
    return answer;
  }

  const post = (url, body, status, button, progress) => request(url, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  }, status, button, progress);

  function clearPasswords() {
    for (const id of ['routerPass', 'owPassword', 'apPassword']) $(id).value = '';
  }

  function show(id) {
    cancel();
    clearPasswords();
    if (state.page === 'owLogin' && id !== 'owLogin') {
      state.owVerified = null;
      $('owTrust').checked = false;
      $('apTrust').checked = false;
    }
    if (state.page === 'routerForm' && id !== 'routerForm') state.verified = null;
    state.page = id;
    for (const p of panelIds) $(p).hidden = p !== id;
    const step = wizardStep(id);
    for (const li of $('wizardSteps').children) {
      const n = Number(li.dataset.step);
      li.classList.toggle('done', n < step);
      li.classList.toggle('current', n === step);
      if (n === step) li.setAttribute('aria-current', 'step');
      else li.removeAttribute('aria-current');
    }
    $('wizardBack').hidden = id === 'wizardStart';
    dialog.scrollTop = 0;
    $(id).scrollTop = 0;
    $(id).querySelector('h3').focus();
  }

  function setMemo(text) {
    $('copyGuide').textContent = text;
  }

  function setAllowed(text) {
    state.allowed = text;
    $('allowedPC').textContent = text;
    setMemo(wizardText.memoButton);
    $('guideText').hidden = true;
  }

  function rememberNote() {
    $('rememberNote').textContent = $('routerRemember').checked
      ? 'Windows защитит пароль для твоего профиля. При первом открытии карты MONITOR проверит тот же сертификат. Для удаления выбери «Забыть подключение» в настройках.'
      : 'Без сохранения пароля сеанс действует до отключения или выхода из MONITOR.';
  }

  function selectProtocol(plain) {
    const v = protocolView(plain);
    state.plain = plain;
    $('selectSecure').checked = !plain;
    $('protocolHint').textContent = v.hint;
    $('protocolHint').classList.toggle('warn', v.warn);
    $('portLabel').textContent = v.portLabel;
    $('routerPort').value = v.port;
    $('pinField').hidden = !v.pin;
    $('routerPin').disabled = !v.pin;
    $('saveLocalField').hidden = !v.saveLocal;
    $('saveLocal').disabled = !v.saveLocal;
    $('saveLocal').checked = false;
    $('rememberField').hidden = !v.remember;
    $('routerRemember').disabled = !v.remember;
    $('routerRemember').checked = false;
    $('rememberNote').hidden = !v.remember;
    $('plainConsent').hidden = !v.consent;
    $('allowPlain').disabled = !v.consent;
    $('allowPlain').required = v.consent;
    $('allowPlain').checked = false;
    $('guideService').textContent = v.guideService;
    $('routerPin').value = '';
    $('routerPass').value = '';
    $('routerUser').value = '';
    state.verified = null;
    $('tlsResult').textContent = '';
    setAllowed(wizardText.thisPC);
    rememberNote();
  }

  function owSaveNote() {
    $('owSaveNote').textContent = $('owAddAP').checked
      ? 'Windows защитит оба пароля на диске. При следующем запуске подтверди доверие к сети для API.'
      : 'При сохранении Windows защитит пароль на диске, а MONITOR проверит тот же ключ SSH перед следующим входом.';
  }

  function resetOpenWrtLogin() {
    state.owVerified = null;
    for (const id of ['owTrust', 'owAddAP', 'apTrust', 'owRemember']) $(id).checked = false;
    for (const id of ['owUser', 'owPassword', 'apHost', 'apUser', 'apPassword']) $(id).value = '';
    $('apPort').value = '8728';
    $('owAP').disabled = true;
    $('owEndpoint').textContent = '';
    $('owFingerprint').textContent = '';
    owSaveNote();
  }

  function resetOpenWrt() {
    $('owHost').value = '';
    $('owPort').value = '22';
    resetOpenWrtLogin();
  }

  function gatewayButton(label, onPick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.addEventListener('click', onPick);
    return b;
  }

  function routerChoices() {
    const view = gatewayChoices(state.addresses, state.matches, $('routerHost').value.trim());
    const box = $('routerGateway');
    box.hidden = view.hidden;
    const label = document.createElement('span');
    label.textContent = view.label;
    box.replaceChildren(label, ...view.buttons.map((b) => gatewayButton(b.label, () => {
      $('routerHost').value = b.address;
      targetEdited(true);
    })));
  }

  function flowNotice() {
    const address = serviceAddress($('flowHost').value);
    $('flowGateways').hidden = !(address && state.addresses.includes(addressHost(address)));
    const typed = address || $('flowHost').value.trim();
    $('flowRecent').hidden = !state.recent || state.recent === typed;
    $('flowRecentAddress').textContent = state.recent;
  }

  function recentTile() {
    $('savedService').hidden = !state.recent;
    $('savedAddress').textContent = state.recent;
  }

  function applyHints(reply, source) {
    const h = gatewayHints(reply, source);
    state.addresses = h.addresses;
    state.matches = h.matches;
    if (h.addresses.length === 1 && !$('owHost').value && !state.controller) $('owHost').value = h.addresses[0];
    const ow = $('owGateways');
    ow.hidden = h.addresses.length < 2;
    ow.replaceChildren(...(h.addresses.length < 2 ? [] : h.addresses.map((a) => gatewayButton(a, () => {
      $('owHost').value = a;
      cancel();
    }))));
    if (h.addresses.length === 1 && !$('routerHost').value) $('routerHost').value = h.addresses[0];
    routerChoices();
    $('gatewaySummary').textContent = h.summary;
    $('chooseRouter').classList.toggle('suggested', h.highlight);
    $('routerTile').textContent = h.tile;
    if (h.recent) state.recent = h.recent;
    if (!$('flowHost').value && h.source) $('flowHost').value = h.source;
    recentTile();
    flowNotice();
  }

  async function fetchHints(source) {
    const epoch = state.epoch;
    const controller = new AbortController();
    state.hintsController = controller;
    const timer = setTimeout(() => controller.abort(), 3000);
    let reply = null;
    try {
      const r = await fetch('gateways', { cache: 'no-store', redirect: 'error', signal: controller.signal });
      if (r.ok) reply = await r.json();
    } catch (e) {
      reply = null;
    } finally {
      clearTimeout(timer);
    }
    if (!dialog.open || state.epoch !== epoch) return;
    state.hintsController = null;
    applyHints(reply, source);
  }

  function open(prefer, host) {
    if (!dialog || dialog.open || !desktopHost) return;
    state.epoch++;
    const source = typeof host === 'string' ? host : '';
    $('flowHost').value = source;
    $('flowHost').setCustomValidity('');
    state.recent = source;
    resetOpenWrt();
    $('routerHost').value = '';
    selectProtocol(true);
    $('routerTrust').open = false;
    $('routerGuide').open = false;
    $('loginHelp').hidden = true;
    $('gatewaySummary').textContent = wizardText.searching;
    state.addresses = [];
    state.matches = [];
    $('owGateways').hidden = true;
    $('routerGateway').hidden = true;
    $('chooseRouter').classList.remove('suggested');
    recentTile();
    flowNotice();
    dialog.showModal();
    show(prefer === 'router' ? 'wizardTarget' : prefer === 'service' ? 'flowForm' : 'wizardStart');
    fetchHints(source);
  }

  function closed() {
    state.verified = null;
    resetOpenWrtLogin();
    state.epoch++;
    if (state.hintsController) state.hintsController.abort();
    state.hintsController = null;
    cancel();
    clearPasswords();
    $('routerUser').value = '';
    $('routerPin').value = '';
  }

  function finish(value, ticket) {
    dialog.close();
    openMap(value, ticket);
  }

  // targetEdited: an edit of the router address or port: the pin belongs to the old target.
  function targetEdited(address) {
    cancel();
    $('routerPin').value = '';
    if (address) routerChoices();
  }

  async function probeRouter() {
    const ip = $('routerHost').value.trim();
    const port = $('routerPort').value.trim();
    const plain = state.plain;
    const target = plain ? { IP: ip, Port: port, Protocol: 'api' } : { IP: ip, Port: port, Pin: $('routerPin').value.trim() };
    const a = await post('router-check', target, $('targetStatus'), $('testRouter'), 'Проверяю доступ без пароля…');
    if (!a) return;
    setAllowed(allowedAddress(a.LocalIP));
    if (a.State !== 'ready') {
      setStatus($('targetStatus'), (typeof a.Error === 'string' && a.Error) || 'Не удалось проверить доступ.', 'error');
      if (!plain && ['input', 'certificate', 'tls'].includes(a.State)) $('routerTrust').open = true;
      if (['offline', 'tls'].includes(a.State)) $('routerGuide').open = true;
      return;
    }
    state.verified = target;
    show('routerForm');
    const result = probeResult(plain, ip, port);
    $('tlsResult').textContent = result.text;
    $('tlsResult').classList.toggle('warn', result.warn);
  }

  // login: posts a login; its ticket closes the wizard onto the router map. True when the login
  // was refused (the status line then says why).
  async function login(body, statusId, buttonId, progress, fallback) {
    const a = await post('router', body, $(statusId), $(buttonId), progress);
    if (!a) return false;
    if (typeof a.Ticket === 'string' && a.Ticket) {
      finish('router', a.Ticket);
      return false;
    }
    setStatus($(statusId), (typeof a.Error === 'string' && a.Error) || fallback, 'error');
    return true;
  }

  async function loginRouter() {
    const target = state.verified;
    if (!target) return;
    const body = routerLoginBody(target, $('routerUser').value, $('routerPass').value, {
      allowPlain: $('allowPlain').checked, saveLocal: $('saveLocal').checked, remember: $('routerRemember').checked,
    });
    $('routerPass').value = '';
    if (await login(body, 'routerStatus', 'routerConnect', 'Проверяю вход и доступ к счётчикам…', 'Не удалось войти.')) {
      $('routerPass').focus();
    }
  }

  async function probeOpenWrt() {
    const ip = $('owHost').value.trim();
    const port = $('owPort').value.trim();
    const a = await post('router-check', { Protocol: 'openwrt', IP: ip, Port: port }, $('owStatus'), $('owTest'), 'Проверяю ключ SSH…');
    if (!a) return;
    const error = typeof a.Error === 'string' ? a.Error : '';
    if (typeof a.Pin !== 'string' || !a.Pin || error) {
      setStatus($('owStatus'), error || 'Ключ SSH не получен.', 'error');
      return;
    }
    state.owVerified = { IP: ip, Port: port, Pin: a.Pin };
    $('owEndpoint').textContent = `${ip}:${port} · SSH`;
    $('owFingerprint').textContent = a.Pin;
    show('owLogin');
  }

  async function loginOpenWrt() {
    const target = state.owVerified;
    if (!target) return;
    const ap = $('owAddAP').checked
      ? { host: $('apHost').value, port: $('apPort').value, user: $('apUser').value, password: $('apPassword').value, trust: $('apTrust').checked }
      : null;
    const body = openWrtLoginBody(target, { user: $('owUser').value, password: $('owPassword').value, remember: $('owRemember').checked }, ap);
    $('owPassword').value = '';
    $('apPassword').value = '';
    await login(body, 'owLoginStatus', 'owConnect', 'Читаю счётчики OpenWrt…', 'Не удалось подключиться.');
  }

  async function checkService() {
    const field = $('flowHost');
    const address = serviceAddress(field.value);
    if (!address) {
      field.setCustomValidity(wizardText.badService);
      field.reportValidity();
      return;
    }
    const a = await request('flow-check', { headers: { 'X-Monitor-Source': address } }, $('flowStatus'), $('flowConnect'),
      'Проверяю свежесть данных…');
    if (!a) return;
    const error = typeof a.Error === 'string' ? a.Error : 'Не удалось проверить источник';
    if (error) {
      setStatus($('flowStatus'), serviceFailure(error, address, state.addresses), 'error');
      return;
    }
    finish(address, '');
  }

  async function copyMemo() {
    const text = adminMemo(state.plain, $('routerPort').value.trim(), state.allowed);
    try {
      await navigator.clipboard.writeText(text);
      $('guideText').hidden = true;
      setMemo('Памятка скопирована');
    } catch (e) {
      const area = $('guideText');
      area.value = text;
      area.hidden = false;
      area.focus();
      area.select();
      setMemo('Нажми Ctrl+C');
    }
  }

  function setup() {
    dialog = $('flowDialog');
    if (!dialog) return;
    if (wizardWiring) wizardWiring.abort();
    wizardWiring = new AbortController();
    const opts = { signal: wizardWiring.signal };
    const on = (id, type, fn) => $(id).addEventListener(type, fn, opts);
    const submit = (id, fn) => on(id, 'submit', (e) => {
      e.preventDefault();
      fn();
    });
    // Any edit cancels what is in flight: its answer would be for the old text.
    for (const id of ['owTarget', 'owLogin', 'wizardTarget', 'routerForm', 'flowForm']) on(id, 'input', cancel);
    on('flowDialog', 'close', closed);
    on('wizardClose', 'click', () => dialog.close());
    on('wizardBack', 'click', () => show(wizardBackTarget(state.page)));
    on('flowPC', 'click', () => finish('', ''));
    on('chooseRouter', 'click', () => show('wizardTarget'));
    on('chooseOther', 'click', () => show('wizardOther'));
    on('chooseService', 'click', () => show('flowForm'));
    on('otherService', 'click', () => show('flowForm'));
    on('targetService', 'click', () => show('flowForm'));
    on('serviceOther', 'click', () => show('wizardOther'));
    on('savedService', 'click', () => {
      $('flowHost').value = state.recent;
      $('flowHost').setCustomValidity('');
      show('flowForm');
      flowNotice();
      $('flowForm').requestSubmit();
    });
    on('selectSecure', 'change', () => selectProtocol(!$('selectSecure').checked));
    on('routerHost', 'input', () => targetEdited(true));
    on('routerPort', 'input', () => targetEdited(false));
    on('routerRemember', 'change', rememberNote);
    on('owAddAP', 'change', () => {
      $('owAP').disabled = !$('owAddAP').checked;
      if (!$('owAddAP').checked) $('apTrust').checked = false;
      owSaveNote();
    });
    on('flowHost', 'input', () => {
      $('flowHost').setCustomValidity('');
      flowNotice();
    });
    on('flowRestore', 'click', () => {
      $('flowHost').value = state.recent;
      $('flowHost').setCustomValidity('');
      cancel();
      flowNotice();
    });
    on('gatewayRouter', 'click', () => {
      const host = addressHost(serviceAddress($('flowHost').value));
      show('wizardTarget');
      $('routerHost').value = host;
      targetEdited(true);
    });
    on('loginGuide', 'click', () => {
      $('loginHelp').hidden = !$('loginHelp').hidden;
    });
    on('copyGuide', 'click', copyMemo);
    submit('wizardTarget', probeRouter);
    submit('routerForm', loginRouter);
    submit('owTarget', probeOpenWrt);
    submit('owLogin', loginOpenWrt);
    submit('flowForm', checkService);
  }

  return { setup, open };
}
