'use strict';
// Flow map view (`streams`): connections of this PC by program, or of the home network by device,
// around a turning globe or as a network diagram. Polls `flows` every 2 s while shown.

// ---- Rules ----

const flowTexts = {
  reading: 'Читаю соединения…',
  noLink: 'Нет связи с MONITOR',
  warming: 'Снимаю второй замер…',
  quietHome: 'Сейчас нет активных потоков',
  quietPC: 'Нет открытых TCP-соединений',
};

// flowFallback: the record that stands in for a failed poll.
function flowFallback(routerShown, home, host) {
  return { Source: routerShown ? 'router' : home ? host || '' : '', Error: flowTexts.noLink, Links: null, Total: 0,
    ConfirmIP: '', ConfirmPort: '' };
}

// flowHold: whether a record must wait: a switch is pending, the record is of another source and
// the switch is younger than 4.5 s.
function flowHold(waiting, since, now, record) {
  return waiting !== null && (record.Source || '') !== waiting && now - since < 4500;
}

// confirmText: the line of the box that asks to trust a stored plain-API login.
function confirmText(ip, port) {
  return `${ip}:${port} · API передаст пароль без шифрования. Подключайся только в доверенной сети.`;
}

// countersMissing: the router cannot tell device rates, so every known device is listed.
function countersMissing(router) {
  return Boolean(router && (router.Unavailable || router.Warming || router.ActiveIPv4 === false ||
    router.Tracking === 'off' || router.Note));
}

// routerNotice: what the picture says when a router is shown without links.
function routerNotice(r) {
  if (r.Platform === 'OpenWrt') {
    if (r.Note) return r.Note;
    if (r.Unavailable) return 'OpenWrt не передаёт раздельные счётчики байтов. Проверь учёт conntrack.';
    if (r.Connections === 0) return 'OpenWrt · Таблица IPv4 пуста. Проверь счётчики во время загрузки.';
    return 'OpenWrt · Пока нет трафика по отслеживаемым IPv4-соединениям устройств.';
  }
  const name = r.Address ? `MikroTik ${r.Address}` : 'MikroTik';
  if (r.Unavailable) return `${name} не вернул счётчики байтов. Скорости устройств недоступны.`;
  if (r.Connections === 0) {
    let state = 'Таблица соединений IPv4 пуста';
    let auto = true;
    if (r.ActiveIPv4 === false) state = 'Учёт IPv4 неактивен';
    else if (r.ActiveIPv4 === true) {
      state = 'Учёт IPv4 активен, таблица пуста';
      auto = false;
    } else if (r.Tracking === 'off') {
      state = 'Учёт соединений IPv4 выключен';
      auto = false;
    }
    if (auto && r.Tracking === 'auto') state += ' (режим «Авто»)';
    const tip = r.Gateway
      ? ` Шлюз Windows · ${r.Gateway}. Проверь, какой роутер раздаёт интернет.`
      : ' Если это точка доступа, подключи основной роутер.';
    return `${name} · ${state}${tip}`;
  }
  return 'Соединения IPv4 есть. Пока нет новых данных о трафике устройств.';
}

// flowRows: one column's rows: the distinct values of `From` or `To` with their sums, score (home:
// traffic; PC: connections) and path names, ranked by score, then by name.
function flowRows(links, side, home, pathOf) {
  const rows = new Map();
  for (const l of links) {
    const name = String(l[side] ?? '');
    let r = rows.get(name);
    if (!r) {
      r = { id: name, name, n: 0, up: 0, down: 0, score: 0, paths: [], links: [], status: '' };
      rows.set(name, r);
    }
    r.n += Number(l.N) || 0;
    r.up += Number(l.Up) || 0;
    r.down += Number(l.Down) || 0;
    r.links.push(l);
    const path = pathOf ? pathOf(l.Via || '') : '';
    if (path && !r.paths.includes(path)) r.paths.push(path);
  }
  for (const r of rows.values()) r.score = home ? r.down + r.up : r.n;
  return rankRows([...rows.values()]);
}

function rankRows(rows) {
  return rows.sort((a, b) => b.score - a.score || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// withDevices: the home left column also lists the summary's devices that have traffic (all of them
// when idle devices are wanted or the counters are missing); a listed device without links says so.
function withDevices(rows, devices, showIdle, missing) {
  const have = new Set(rows.map((r) => r.name));
  const extra = [];
  for (const d of Array.isArray(devices) ? devices : []) {
    if (!d || typeof d.Name !== 'string' || have.has(d.Name)) continue;
    const traffic = (Number(d.Down) || 0) + (Number(d.Up) || 0);
    if (!(traffic > 0 || showIdle || missing)) continue;
    have.add(d.Name);
    extra.push({ id: d.Name, name: d.Name, n: 0, up: Number(d.Up) || 0, down: Number(d.Down) || 0, score: traffic,
      paths: [], links: [], status: missing ? 'Нет данных' : 'Нет трафика' });
  }
  return rankRows(rows.concat(extra));
}

// withSelected: a highlighted name that left its column stays listed.
function withSelected(rows, selected, side, home) {
  if (!selected || selected.key !== side || rows.some((r) => r.name === selected.name)) return rows;
  return rows.concat([{ id: selected.name, name: selected.name, n: 0, up: 0, down: 0, score: 0, paths: [], links: [],
    status: home ? 'Нет данных' : 'Нет соединений' }]);
}

// flowPathName: the display name of a link's path group.
function flowPathName(via, ctx) {
  if (ctx.router) {
    const label = ctx.markLabel ? ctx.markLabel(via) : '';
    if (label) return label;
    if (via) return via;
    return ctx.marks ? 'Без метки' : '';
  }
  const channel = (ctx.channels || []).find((c) => c && c.Key === via);
  if (channel) return (ctx.channelLabel && ctx.channelLabel(channel.Key)) || channel.Name || channel.Key;
  const known = { irbis: 'Ирбис', nl: 'NL', beeline: 'Билайн', lan: 'LAN' };
  return known[via] || via;
}

// flowCount: the counter of the control row.
function flowCount(home, links, total, selected) {
  if (home) return links.length;
  if (selected && (selected.key === 'From' || selected.key === 'To')) {
    return links.filter((l) => l[selected.key] === selected.name).reduce((s, l) => s + (Number(l.N) || 0), 0);
  }
  return total;
}

// nameTone: one of six strand tones, by the sum of the name's code points.
function nameTone(name) {
  let s = 0;
  for (const ch of String(name)) s += ch.codePointAt(0);
  return s % 6;
}

// peerSort: the card's list in the chosen order; `stable` keeps the card's own lane order.
function peerSort(rows, order, direction) {
  const by = {
    name: (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
    n: (a, b) => a.n - b.n,
    score: (a, b) => a.score - b.score,
    down: (a, b) => a.down - b.down,
    up: (a, b) => a.up - b.up,
    stable: (a, b) => (a.slot ?? 0) - (b.slot ?? 0),
  }[order] || ((a, b) => (a.slot ?? 0) - (b.slot ?? 0));
  const d = direction === -1 ? -1 : 1;
  return rows.slice().sort((a, b) => d * by(a, b) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// modelName: a router model as shown ("^2" is written as a superscript two).
function modelName(model) {
  return String(model || '').split('^2').join('²');
}

// flowRate: a rate in bits per second as the readouts write it.
function flowRate(bits) {
  return display('rx', (Number(bits) || 0) / 1e6, true).join(' ');
}

// ---- Globe geometry ----

function globePixelRatio(dpr, width, height) {
  return Math.min(dpr || 1, 1.65, Math.sqrt(3300000 / Math.max(1, width * height)));
}

function globeRadius(width, height) {
  return Math.min(0.115 * width, 0.275 * height);
}

// rimPoint: where a row at height y meets the globe on its side (-1 left, 1 right).
function rimPoint(y, height, cx, cy, r, side) {
  const f = Math.min(0.75, Math.max(-0.75, (y / height - 0.5) * 1.6));
  return [cx + side * r * Math.sqrt(1 - f * f), cy + r * f];
}

// seededRandom: a small fixed-seed generator so the globe and the stars look the same every time.
function seededRandom(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
}

// globeShell: 720 unit vectors on a golden-angle spiral with a little seeded jitter, and the edges
// between near neighbours (dot product above 0.983, each point against the 69 before it).
function globeShell() {
  const count = 720;
  const random = seededRandom(720);
  const points = new Float32Array(3 * count);
  for (let i = 0; i < count; i++) {
    const y = 1 - (2 * (i + 0.5)) / count;
    const r = Math.sqrt(1 - y * y);
    const a = i * 2.39996323 + (random() - 0.5) * 0.05;
    points[3 * i] = Math.cos(a) * r;
    points[3 * i + 1] = y;
    points[3 * i + 2] = Math.sin(a) * r;
  }
  const edges = [];
  for (let i = 0; i < count; i++) {
    for (let j = Math.max(0, i - 69); j < i; j++) {
      const dot = points[3 * i] * points[3 * j] + points[3 * i + 1] * points[3 * j + 1] + points[3 * i + 2] * points[3 * j + 2];
      if (dot > 0.983) edges.push(j, i);
    }
  }
  return { points, edges: Uint16Array.from(edges) };
}

// cubicAt: point t of a cubic curve.
function cubicAt(p, t) {
  const u = 1 - t;
  const a = u * u * u;
  const b = 3 * u * u * t;
  const c = 3 * u * t * t;
  const d = t * t * t;
  return [a * p[0] + b * p[2] + c * p[4] + d * p[6], a * p[1] + b * p[3] + c * p[5] + d * p[7]];
}

// strandCurve: from a row's anchor to its rim point; control points at 0.51 and 0.42 of the way across.
function strandCurve(x0, y0, x1, y1) {
  const dx = x1 - x0;
  return [x0, y0, x0 + 0.51 * dx, y0, x1 - 0.42 * dx, y1, x1, y1];
}

// ---- The view ----

const streams = (() => {
  const $ = (id) => document.getElementById(id);
  const tonesByPalette = [
    ['#53e9ff', '#ba93ff', '#54edb7', '#ffc879', '#ff8dcd', '#8fb6ff'],
    ['#51f7b3', '#57ccff', '#c6abff', '#e1ef8e', '#7ff0e0', '#ffb38a'],
    ['#ffcb76', '#ff7381', '#ff9ac9', '#87d5ff', '#ffe08a', '#c9a0ff'],
  ];
  const paletteNames = ['ION', 'AURORA', 'EMBER'];
  const orders = [
    ['stable', 'Как на карте'], ['name', 'По имени'], ['n', 'По числу соединений'], ['score', 'По сумме'],
    ['down', 'По приёму'], ['up', 'По передаче'],
  ];
  const timeFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

  const startDirect = window.startDirect === true;
  const s = {
    open: false,
    home: window.startHome === true,
    homeSource: typeof window.homeSource === 'string' ? window.homeSource : '',
    host: typeof window.homeSource === 'string' && window.homeSource !== 'router' ? window.homeSource : '',
    sphere: window.startFlowSphere === true,
    epoch: 0,
    waiting: null,
    pendingSince: 0,
    shown: null,
    record: null,
    links: [],
    total: 0,
    error: '',
    router: startDirect ? {} : null,
    network: null,
    hosts: {},
    confirmation: null,
    confirmNote: '',
    selected: null,
    pinnedPeer: null,
    order: 'stable',
    direction: 1,
    sampled: '',
    message: '',
    pages: { From: 0, To: 0 },
    palette: 0,
  };
  const lanes = { From: createPeerLane(), To: createPeerLane() };
  const clock = createViewClock();
  let els = null;
  let wizard = null;
  let timer = 0;
  let inflight = null;
  let shell = null;
  let layout = null;
  let dirty = true;
  let backDirty = true;
  let pcRates = null;

  // ---- Markup ----

  function build() {
    const view = $('flowView');
    const details = $('flowDetails');
    const html = `
      <div class="flowBar">
        <div class="flowSwitch" role="group" aria-label="Источник">
          <button type="button" id="thisPC" aria-pressed="true">ПК</button>
          <button type="button" id="house" aria-pressed="false">Дом</button>
        </div>
        <div class="flowCounter"><b id="flowCount">0</b><span id="flowCountLabel">TCP</span><span id="flowSite">Windows</span></div>
        <div id="flowFigures" class="flowFigures"></div>
        <span id="flowAP" class="flowAP" hidden></span>
        <span class="grow"></span>
        <button type="button" id="flowIdle" class="flowChip" aria-pressed="false" hidden>С трафиком</button>
        <button type="button" id="flowSort" class="flowChip">По числу TCP</button>
        <button type="button" id="flowFocus" class="flowChip" aria-pressed="false">Все связи</button>
        <button type="button" id="forgetHome" class="flowChip" hidden>Отключить и забыть</button>
        <button type="button" id="flowConfig" class="flowChip">Подключить роутер</button>
      </div>
      <div id="flowPicture" class="flowPicture">
        <canvas id="flowStars" class="flowCanvas"></canvas>
        <canvas id="flowGlobe" class="flowGlobe"></canvas>
        <canvas id="flowLines" class="flowCanvas"></canvas>
        <div id="flowLeft" class="flowColumn left"><div class="flowHead"><span class="title">Программы</span><button type="button" class="flowPage" hidden></button></div><div class="flowList"></div></div>
        <div id="flowRight" class="flowColumn right"><div class="flowHead"><span class="title">Назначения</span><button type="button" class="flowPage" hidden></button></div><div class="flowList"></div></div>
        <div id="flowNet" class="flowNet" hidden></div>
        <div id="flowRouter" class="flowRouter" hidden></div>
        <div id="flowMessage" class="flowMessage" role="status"></div>
        <div id="flowConfirm" class="flowConfirm" hidden>
          <b>Сохранённое подключение</b>
          <p id="flowConfirmText"></p>
          <p id="flowConfirmNote" class="error" hidden></p>
          <div class="actions">
            <button type="button" id="flowTrust" class="primary">Доверяю сети · подключить</button>
            <button type="button" id="flowChange">Изменить подключение</button>
          </div>
        </div>
      </div>
      <div class="flowFoot">
        <span id="flowDown" class="flowRate down"></span>
        <div class="flowLayout" role="group" aria-label="Вид карты" hidden>
          <button type="button" id="mapSphere" aria-pressed="false">Сфера</button>
          <button type="button" id="mapNetwork" aria-pressed="false">Классика</button>
        </div>
        <button type="button" id="flowPalette" class="flowChip"><span class="label">Палитра</span> <span class="value">ION</span></button>
        <span id="flowUp" class="flowRate up"></span>
      </div>`;
    view.insertAdjacentHTML('afterbegin', html);
    details.querySelector('.head').innerHTML = '<span class="title">Узел</span><button type="button" class="close" aria-label="Закрыть">×</button>';
    details.insertAdjacentHTML('beforeend', '<div class="body"></div>');
    els = {
      view, details, bar: view.querySelector('.flowBar'), picture: $('flowPicture'), stars: $('flowStars'), lines: $('flowLines'), globe: $('flowGlobe'),
      columns: { From: $('flowLeft'), To: $('flowRight') }, net: $('flowNet'), router: $('flowRouter'), message: $('flowMessage'),
      confirm: $('flowConfirm'), count: $('flowCount'), countLabel: $('flowCountLabel'), site: $('flowSite'),
      figures: $('flowFigures'), ap: $('flowAP'), down: $('flowDown'), up: $('flowUp'), layout: view.querySelector('.flowLayout'),
    };
    els.rows = { From: new Map(), To: new Map() };
  }

  function wire() {
    $('thisPC').addEventListener('click', choosePC);
    $('house').addEventListener('click', chooseHome);
    $('forgetHome').addEventListener('click', forget);
    $('flowConfig').addEventListener('click', () => configure('router'));
    $('mapSphere').addEventListener('click', () => setSphere(true));
    $('mapNetwork').addEventListener('click', () => setSphere(false));
    $('flowPalette').addEventListener('click', nextPalette);
    $('flowIdle').addEventListener('click', toggleIdle);
    $('flowSort').addEventListener('click', resort);
    $('flowFocus').addEventListener('click', clearHighlight);
    $('flowTrust').addEventListener('click', trust);
    $('flowChange').addEventListener('click', () => configure('router'));
    els.details.querySelector('.close').addEventListener('click', unpin);
    for (const side of ['From', 'To']) {
      const col = els.columns[side];
      col.querySelector('.flowPage').addEventListener('click', () => {
        s.pages[side] += 1;
        render();
      });
      const list = col.querySelector('.flowList');
      list.addEventListener('click', (e) => {
        const b = e.target.closest('.flowRow');
        if (b && e.detail < 2) highlight(side, b.dataset.name);
      });
      list.addEventListener('dblclick', (e) => {
        const b = e.target.closest('.flowRow');
        if (b) pin(side, b.dataset.name);
      });
      list.addEventListener('keydown', (e) => {
        const b = e.target.closest('.flowRow');
        if (!b) return;
        if (e.key === 'Enter') pin(side, b.dataset.name);
        else if (e.key === ' ') highlight(side, b.dataset.name);
        else return;
        e.preventDefault();
        e.stopPropagation();
      });
    }
    // Nodes of the diagram and the card's peers answer the keys as the rows do.
    els.view.addEventListener('keydown', (e) => {
      const node = e.target.closest && e.target.closest('[data-flow-node]');
      if (!node || !node.dataset.side) return;
      if (e.key === 'Enter') pin(node.dataset.side, node.dataset.name);
      else if (e.key === ' ') highlight(node.dataset.side, node.dataset.name);
      else return;
      e.preventDefault();
      e.stopPropagation();
    });
    // The shell's menu asks after the event; the strand under the pointer is noted first.
    for (const layer of [els.lines, els.stars]) {
      layer.addEventListener('contextmenu', (e) => {
        strandMenu = strandAt(e);
      });
      layer.addEventListener('dblclick', (e) => {
        const hit = strandAt(e);
        if (hit) pin(hit.side, hit.name);
      });
      layer.addEventListener('click', (e) => {
        const hit = strandAt(e);
        if (hit && e.detail < 2) highlight(hit.side, hit.name);
      });
    }
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && s.pinnedPeer && s.open && !document.querySelector('dialog[open]')) {
        unpin();
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    }, true);
    window.addEventListener('resize', () => {
      if (!s.open) return;
      layout = null;
      render();
    });
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden && s.open) clock.restart();
    });
  }

  // ---- Opening, polling, sources ----

  function wantedOpen() {
    return typeof director !== 'undefined' && director.active === 2 && document.body.dataset.mode !== 'instruments';
  }

  function sync() {
    if (!els) return;
    const want = wantedOpen();
    if (want === s.open) return;
    s.open = want;
    document.body.classList.toggle('flowOpen', want);
    putHidden(els.view, !want);
    s.epoch += 1;
    clearTimeout(timer);
    if (inflight) inflight.abort();
    if (want) {
      s.selected = null;
      s.message = flowTexts.reading;
      layout = null;
      controls();
      render();
      if (typeof room !== 'undefined' && room.startFrames) room.startFrames();
      poll(s.epoch);
    } else {
      flowNetwork.stop();
      s.links = [];
      s.record = null;
      geo = null;
      paths = [];
      clearCanvas(els.lines);
      clearCanvas(els.globe);
      if (starsShown) starsShown.transferFromImageBitmap(null);
      else if (backImage === els.stars) clearCanvas(els.stars);
    }
  }

  function clearCanvas(c) {
    const ctx = c.getContext('2d');
    if (ctx) ctx.clearRect(0, 0, c.width, c.height);
  }

  function plan(epoch, ms) {
    clearTimeout(timer);
    timer = setTimeout(() => poll(epoch), ms);
  }

  async function poll(epoch) {
    if (epoch !== s.epoch || !s.open) return;
    clearTimeout(timer);
    if (document.hidden) {
      plan(epoch, 2000);
      return;
    }
    const abort = new AbortController();
    inflight = abort;
    const limit = setTimeout(() => abort.abort(), 13500);
    let record = null;
    try {
      const answer = await fetch('flows', { cache: 'no-store', signal: abort.signal });
      if (!answer.ok) throw new Error(String(answer.status));
      record = await answer.json();
      if (!record || typeof record !== 'object') throw new Error('no record');
    } catch (e) {
      record = flowFallback(s.router !== null, s.home, s.host);
    } finally {
      clearTimeout(limit);
      if (inflight === abort) inflight = null;
    }
    if (epoch !== s.epoch || !s.open) return;
    if (flowHold(s.waiting, s.pendingSince, performance.now(), record)) {
      plan(epoch, 350);
      return;
    }
    s.waiting = null;
    take(record);
    render();
    plan(epoch, 2000);
  }

  function resetLanes() {
    lanes.From.reset();
    lanes.To.reset();
    flowNetwork.relane();
    s.pages = { From: 0, To: 0 };
    if (s.pinnedPeer) s.pinnedPeer.lane.reset();
  }

  function take(d) {
    const source = typeof d.Source === 'string' ? d.Source : '';
    const error = typeof d.Error === 'string' ? d.Error : '';
    if (!error && source !== s.shown) {
      resetLanes();
      s.selected = null;
    }
    s.record = d;
    s.hosts = d.Names && typeof d.Names === 'object' ? d.Names : {};
    s.confirmation = d.ConfirmIP ? { IP: String(d.ConfirmIP), Port: String(d.ConfirmPort || '') } : null;
    s.home = source !== '';
    if (source) s.homeSource = source;
    if (source && source !== 'router') s.host = source;
    s.network = d.Network && typeof d.Network === 'object' ? d.Network : null;
    s.router = source === 'router'
      ? { ...(d.Router && typeof d.Router === 'object' ? d.Router : {}), Connections: s.network ? s.network.Connections : undefined }
      : null;
    s.error = error;
    s.shown = source;
    if (!error) s.sampled = timeFormat.format(new Date());
    const links = error || !Array.isArray(d.Links) ? [] : d.Links.filter((l) => l && typeof l === 'object');
    s.links = s.home ? links.filter((l) => Number(l.Up) > 0 || Number(l.Down) > 0) : links;
    s.total = Number(d.Total) || 0;
    s.message = '';
    if (s.home) flowNetwork.receive(d, context());
    else flowNetwork.reset();
    flowAliases.seen(d, s.links);
  }

  // change: switch the source; the host is told and the next record of the new source is awaited.
  function change(source, message) {
    if (!desktopHost) return;
    s.hosts = {};
    s.confirmation = null;
    resetLanes();
    flowNetwork.reset();
    s.home = source !== '';
    // A router part is kept only for a router: a failed poll then still stands for it.
    s.router = source === 'router' ? s.router || {} : null;
    s.waiting = source;
    s.pendingSince = performance.now();
    desktopHost.postMessage(message);
    s.epoch += 1;
    if (inflight) inflight.abort();
    s.message = flowTexts.reading;
    s.links = [];
    s.error = '';
    render();
    if (s.open) poll(s.epoch);
  }

  function chooseScene() {
    if (typeof director === 'undefined') return;
    if (director.active !== 2) {
      director.choose(2);
      if (preferences.v.Scene !== -1) preferences.choose(2);
    }
    sync();
  }

  function choosePC() {
    chooseScene();
    if (s.home) change('', 'flow:');
  }

  function chooseHome() {
    chooseScene();
    if ((s.home && !s.error) || s.confirmation || !s.open || s.waiting !== null) return;
    if (!s.home && s.homeSource) change(s.homeSource, 'source:home');
    else configure('');
  }

  function forget() {
    s.homeSource = '';
    s.host = '';
    change('', 'source:forget');
  }

  function configure(prefer) {
    if (wizard) wizard.open(prefer || '', s.host);
  }

  function openMap(source, ticket) {
    if (typeof room !== 'undefined' && room.mode === 'instruments') room.setMode('desk');
    chooseScene();
    const value = String(source || '');
    if (value === 'router') change('router', `router:${ticket || ''}`);
    else change(value, `flow:${value}`);
  }

  async function trust() {
    const c = s.confirmation;
    if (!c) return;
    const note = $('flowConfirmNote');
    const button = $('flowTrust');
    button.disabled = true;
    const abort = new AbortController();
    const limit = setTimeout(() => abort.abort(), 13500);
    let text = '';
    try {
      const answer = await fetch('router', {
        method: 'POST', cache: 'no-store', signal: abort.signal, headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ IP: c.IP, Port: c.Port, ResumeLocal: true, AllowUnencrypted: true }),
      });
      if (!answer.ok) throw new Error(String(answer.status));
      const reply = await answer.json();
      if (reply && reply.Ticket) {
        s.confirmNote = '';
        change('router', `router:${reply.Ticket}`);
        return;
      }
      text = `${reply && reply.Error ? reply.Error : 'Не удалось войти.'} Проверь профиль. API передаёт пароль без шифрования.`;
    } catch (e) {
      text = 'Профиль недоступен. Проверь подключение. API передаёт пароль без шифрования.';
    } finally {
      clearTimeout(limit);
      button.disabled = false;
    }
    s.confirmNote = text;
    note.textContent = text;
    note.hidden = false;
  }

  function setSphere(on) {
    if (s.sphere === on) return;
    s.sphere = on;
    if (desktopHost) desktopHost.postMessage(on ? 'map:sphere' : 'map:network');
    layout = null;
    controls();
    render();
  }

  function toggleIdle() {
    preferences.v.ShowIdle = !preferences.v.ShowIdle;
    preferences.save();
    resetLanes();
    controls();
    render();
  }

  function resort() {
    resetLanes();
    render();
  }

  function nextPalette() {
    const v = preferences.v;
    v.Palettes[2] = ((v.Palettes[2] || 0) + 1) % tonesByPalette.length;
    preferences.save();
    backDirty = true;
    controls();
    render();
  }

  // ---- Highlight and details card ----

  function highlight(side, name) {
    s.selected = s.selected && s.selected.key === side && s.selected.name === name ? null : { key: side, name };
    backDirty = true;
    render();
  }

  function clearHighlight() {
    s.selected = null;
    backDirty = true;
    render();
  }

  function highlightChannel(key, name) {
    s.selected = { key, name };
    backDirty = true;
    render();
  }

  function pin(side, name) {
    s.selected = { key: side, name };
    const tone = tonesByPalette[s.palette][side === 'Port' || side === 'Via' ? 0 : nameTone(name)];
    s.pinnedPeer = { key: side, name, colour: tone, source: s.home ? 'Дом' : 'ПК', lane: createPeerLane(), last: null };
    backDirty = true;
    render();
  }

  function unpin() {
    s.pinnedPeer = null;
    putHidden(els.details, true);
  }

  function displayName(side, name) {
    if (side === 'To' && s.hosts[name]) return s.hosts[name];
    return name;
  }

  const sideKinds = (side) => (side === 'From' ? (s.home ? 'УСТРОЙСТВО' : 'ПРОГРАММА') : 'НАЗНАЧЕНИЕ');

  // peerModel: the card of one device, program or destination: its figures and its peers.
  function peerModel(key, name) {
    const other = key === 'From' ? 'To' : 'From';
    const links = s.links.filter((l) => l[key] === name);
    const peers = flowRows(links, other, s.home, pathOf);
    const sum = (f) => links.reduce((a, l) => a + (Number(l[f]) || 0), 0);
    const lines = [['Соединений', String(sum('N'))]];
    if (s.home) lines.push(['Приём', flowRate(sum('Down'))], ['Передача', flowRate(sum('Up'))]);
    const paths = [...new Set(links.map((l) => pathOf(l.Via || '')).filter(Boolean))];
    if (paths.length) lines.push(['Каналы', paths.join(', ')]);
    return {
      tag: sideKinds(key), title: displayName(key, name), subtitle: displayName(key, name) !== name ? name : '', grid: null, lines,
      note: '', tint: tonesByPalette[s.palette][nameTone(name)], peers, other, active: links.length > 0,
    };
  }

  // channelModel: the card of a channel, a connection mark or a path group.
  function channelModel(key, name) {
    const ch = flowNetwork.channels.find((c) => c.Key === name);
    const reported = Boolean(ch && !ch.estimated && key === 'Port');
    const router = s.shown === 'router';
    const mark = !reported && router && flowAliases.marksKnown();
    const tag = reported ? 'КАНАЛ' : mark ? 'МЕТКА' : 'ГРУППА СВЯЗЕЙ';
    const links = s.links.filter((l) => (l.Via || '') === name);
    const sum = (f) => links.reduce((a, l) => a + (Number(l[f]) || 0), 0);
    const warming = Boolean(s.router && s.router.Warming);
    const lines = [];
    if (reported) {
      lines.push(['Интерфейс', ch.Interface || ch.Key]);
      if (ch.VPN) lines.push(['Тип', 'VPN']);
      lines.push(['Состояние', ch.Offline ? 'Отключён' : 'Активен']);
    } else lines.push(['Метка соединения', name || 'Без метки']);
    lines.push(['Приём', warming ? 'Нет данных' : flowRate(reported ? ch.Down : sum('Down'))]);
    lines.push(['Передача', warming ? 'Нет данных' : flowRate(reported ? ch.Up : sum('Up'))]);
    if (ch && typeof ch.PPS === 'number') lines.push(['Пакетов в секунду', String(Math.round(ch.PPS))]);
    if (!reported || !router) {
      lines.push(['Устройства', String(new Set(links.map((l) => l.From)).size)], ['Назначения', String(new Set(links.map((l) => l.To)).size)],
        ['Соединения', String(sum('N'))]);
    }
    const title = reported ? flowAliases.label(ch.Key) || ch.Name || ch.Key : pathOf(name) || name || 'Без метки';
    return {
      tag, title, subtitle: '', grid: null, lines, note: mark ? 'Метка объединяет соединения. Фактический маршрут может отличаться.' : '',
      tint: tonesByPalette[s.palette][0], peers: flowRows(links, 'From', true, pathOf), other: 'From', active: reported || links.length > 0,
    };
  }

  // detail: the card of a device, program, destination, channel or group, as the hint card draws
  // it; `full` adds what the pinned card lists below it (the peers, their side, whether active).
  function detail(key, name, full) {
    const m = key === 'Port' || key === 'Via' ? channelModel(key, name) : peerModel(key, name);
    const card = { tag: m.tag, title: m.title, subtitle: m.subtitle, grid: null, lines: m.lines, note: m.note, tint: m.tint };
    return full ? { ...card, peers: m.peers, other: m.other, active: m.active } : card;
  }

  function drawCard() {
    const p = s.pinnedPeer;
    if (!p) return putHidden(els.details, true);
    let m = detail(p.key, p.name, true);
    let state = 'Закреплено';
    let at = s.sampled;
    if (m.active) p.last = { model: m, at: s.sampled };
    else if (p.last) {
      m = p.last.model;
      state = 'Последние данные';
      at = p.last.at;
    }
    const placed = p.lane.place(m.peers, `${p.key}:${p.name}`).placed.map((x) => ({ ...x.item, slot: x.slot }));
    const allowed = s.home ? ['stable', 'name', 'n', 'score', 'down', 'up'] : ['stable', 'name', 'n'];
    if (!allowed.includes(s.order)) s.order = 'stable';
    const list = peerSort(placed, s.order, s.direction);
    const body = els.details.querySelector('.body');
    body.replaceChildren();
    els.details.style.setProperty('--tint', m.tint);
    els.details.querySelector('.head .title').textContent = m.title;
    const add = (tag, cls, text) => {
      const el = document.createElement(tag);
      if (cls) el.className = cls;
      if (text !== undefined) el.textContent = text;
      body.appendChild(el);
      return el;
    };
    add('span', 'tag', m.tag);
    add('div', 'status', `${p.source} · ${state}${at ? ` · ${at}` : ''}`);
    if (m.subtitle) add('div', 'subtitle', m.subtitle);
    for (const [label, value] of m.lines) {
      const line = add('div', 'line');
      line.append(Object.assign(document.createElement('span'), { textContent: label }),
        Object.assign(document.createElement('b'), { textContent: value }));
    }
    if (m.note) add('div', 'note', m.note);
    const head = add('div', 'listHead');
    head.append(Object.assign(document.createElement('span'), { textContent: 'Связи' }));
    const sort = document.createElement('select');
    sort.setAttribute('aria-label', 'Порядок');
    for (const [value, label] of orders.filter(([v]) => allowed.includes(v))) {
      sort.appendChild(Object.assign(document.createElement('option'), { value, textContent: label }));
    }
    sort.value = s.order;
    sort.addEventListener('change', () => {
      s.order = sort.value;
      drawCard();
    });
    const dir = document.createElement('button');
    dir.type = 'button';
    dir.className = 'direction';
    dir.textContent = s.direction === 1 ? '↑' : '↓';
    dir.setAttribute('aria-label', s.direction === 1 ? 'По возрастанию' : 'По убыванию');
    dir.addEventListener('click', () => {
      s.direction = -s.direction;
      drawCard();
    });
    head.append(sort, dir);
    const rows = add('div', 'peers');
    for (const r of list.slice(0, 64)) {
      const row = document.createElement('div');
      row.className = 'peer';
      const figures = s.home ? `↓ ${flowRate(r.down)} · ↑ ${flowRate(r.up)}` : `${r.n} TCP`;
      row.append(Object.assign(document.createElement('span'), { textContent: displayName(m.other, r.name) }),
        Object.assign(document.createElement('b'), { textContent: figures }));
      rows.appendChild(row);
    }
    if (list.length > 64) add('div', 'more', `Показаны первые 64 строки из ${list.length}`);
    putHidden(els.details, false);
  }

  // ---- Context ----

  function context() {
    return {
      router: s.shown === 'router' && (!s.router || s.router.Platform !== 'OpenWrt'),
      marks: flowAliases.marksKnown(),
      markLabel: (via) => flowAliases.markLabel(via),
      channelLabel: (key) => flowAliases.label(key),
      channels: s.network && Array.isArray(s.network.Channels) ? s.network.Channels : [],
    };
  }

  function pathOf(via) {
    if (!s.home) return '';
    return flowPathName(via, context());
  }

  // ---- Drawing ----

  function controls() {
    if (!els) return;
    const on = (id, pressed) => $(id).setAttribute('aria-pressed', pressed ? 'true' : 'false');
    on('thisPC', !s.home);
    on('house', s.home);
    on('mapSphere', s.sphere);
    on('mapNetwork', !s.sphere);
    putHidden(els.layout, !s.home);
    putHidden($('flowIdle'), !s.home);
    putHidden($('forgetHome'), !desktopHost || !(s.home || s.homeSource));
    putHidden($('flowConfig'), !desktopHost);
    const idle = Boolean(preferences.v.ShowIdle);
    $('flowIdle').textContent = idle ? 'Все устройства' : 'С трафиком';
    on('flowIdle', !idle);
    $('flowSort').textContent = s.home ? 'По трафику' : 'По числу TCP';
    s.palette = (preferences.v.Palettes[2] || 0) % tonesByPalette.length;
    $('flowPalette').querySelector('.value').textContent = paletteNames[s.palette];
  }

  function pictureMessage() {
    if (s.message) return s.message;
    if (s.error) return s.error;
    if (s.router && s.router.Warming) return flowTexts.warming;
    if (!s.links.length) {
      if (s.router) return routerNotice(s.router);
      return s.home ? flowTexts.quietHome : flowTexts.quietPC;
    }
    return '';
  }

  // render: everything that changes with a record, a highlight or a resize (not per frame).
  function render() {
    if (!els || !s.open) return;
    controls();
    const text = pictureMessage();
    const replaced = Boolean(s.message || s.error || (s.router && s.router.Warming));
    els.message.textContent = text;
    els.message.classList.toggle('error', Boolean(s.error) && !s.message);
    putHidden(els.message, !text);
    const c = s.confirmation;
    putHidden(els.confirm, !c);
    if (c) {
      $('flowConfirmText').textContent = confirmText(c.IP, c.Port);
      $('flowConfirmNote').textContent = s.confirmNote;
      putHidden($('flowConfirmNote'), !s.confirmNote);
    }
    els.count.textContent = String(flowCount(s.home, s.links, s.total, s.selected));
    els.countLabel.textContent = s.home ? 'СВЯЗИ' : 'TCP';
    els.site.textContent = s.router ? s.router.Platform || 'MikroTik' : s.home ? 'Домашняя сеть' : 'Windows';
    $('flowFocus').setAttribute('aria-pressed', s.selected ? 'false' : 'true');
    footRates();
    const globe = !s.home || s.sphere;
    els.picture.classList.toggle('replaced', replaced);
    els.picture.classList.toggle('globe', globe);
    putHidden(els.net, globe || replaced);
    for (const side of ['From', 'To']) putHidden(els.columns[side], !globe || replaced);
    putHidden(els.stars, !globe);
    if (!globe || replaced) {
      putHidden(els.lines, true);
      putHidden(els.globe, true);
    }
    putHidden(els.router, !(globe && s.router && !replaced));
    if (globe) {
      columns();
      routerBar();
    } else if (!replaced) {
      flowNetwork.draw(els.net, state());
    }
    if (!globe) flowNetwork.figures(els.figures, state());
    else els.figures.replaceChildren();
    putHidden(els.ap, !(s.router && s.router.WiFiNote));
    if (s.router && s.router.WiFiNote) els.ap.textContent = s.router.WiFiNote;
    drawCard();
    backDirty = true;
    dirty = true;
    if (typeof room !== 'undefined' && room.startFrames) room.startFrames();
  }

  function state() {
    return { ...s, pathOf, displayName, tones: tonesByPalette[s.palette], highlightChannel, pin, highlight };
  }

  function footRates() {
    if (!s.home) {
      els.down.textContent = pcRates ? `↓ ${display('rx', pcRates.rx, true).join(' ')}` : '';
      els.up.textContent = pcRates ? `↑ ${display('tx', pcRates.tx, true).join(' ')}` : '';
      return;
    }
    const sum = (f) => s.links.reduce((a, l) => a + (Number(l[f]) || 0), 0);
    els.down.textContent = `↓ ${flowRate(sum('Down'))}`;
    els.up.textContent = `↑ ${flowRate(sum('Up'))}`;
  }

  function pcSpeed(d) {
    if (!d) return;
    const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
    pcRates = { rx: num(d.RX), tx: num(d.TX) };
    if (s.open && !s.home && els) footRates();
  }

  function routerBar() {
    const r = s.router;
    if (!r) return;
    const cells = [];
    const cell = (label, value, key) => {
      const el = document.createElement('span');
      el.className = 'cell';
      if (key !== undefined) el.dataset.channel = key;
      el.append(Object.assign(document.createElement('small'), { textContent: label }),
        Object.assign(document.createElement('b'), { textContent: value }));
      cells.push(el);
    };
    cell('Модель', modelName(r.Model) || (r.Platform === 'OpenWrt' ? 'OpenWrt' : 'MikroTik'));
    cell('CPU', typeof r.CPU === 'number' ? `${r.CPU}%` : '···');
    cell('RAM', typeof r.Memory === 'number' ? `${r.Memory}%` : '···');
    for (const ch of Array.isArray(r.Channels) ? r.Channels : []) {
      if (!ch || flowAliases.hidden(ch.Key)) continue;
      cell(flowAliases.label(ch.Key) || ch.Name || ch.Key, `↓ ${flowRate(ch.Down)} · ↑ ${flowRate(ch.Up)}`, ch.Key);
    }
    els.router.replaceChildren(...cells);
  }

  function columnRows(side) {
    let rows = flowRows(s.links, side, s.home, pathOf);
    if (side === 'From' && s.home && s.network) {
      rows = withDevices(rows, s.network.Devices, Boolean(preferences.v.ShowIdle), countersMissing(s.router));
    }
    return withSelected(rows, s.selected, side, s.home);
  }

  // columns: both row columns in their stable slots, and the geometry the strands are drawn from.
  function columns() {
    const font = parseFloat(getComputedStyle(els.view).fontSize) || 14;
    const width = els.picture.clientWidth;
    const height = els.picture.clientHeight;
    const limits = laneLimits(window.innerWidth, height, font);
    const geometry = { width, height, font, rows: { From: [], To: [] }, top: 0 };
    for (const side of ['From', 'To']) {
      const rows = columnRows(side);
      const col = els.columns[side];
      const list = col.querySelector('.flowList');
      const first = lanes[side].initial || rows.length;
      const { capacity, dense } = laneCapacity(limits, first);
      const placed = peerRows(lanes[side], rows, capacity);
      if (s.pages[side] >= placed.pages) s.pages[side] = 0;
      const page = s.pages[side];
      const pager = col.querySelector('.flowPage');
      putHidden(pager, placed.pages < 2);
      if (placed.pages > 1) pager.textContent = `${page + 1}/${placed.pages} ›`;
      col.querySelector('.title').textContent = side === 'From' ? (s.home ? 'Устройства' : 'Программы') : 'Назначения';
      col.classList.toggle('dense', dense);
      const listTop = list.offsetTop;
      const listHeight = Math.max(1, list.clientHeight);
      const rowHeight = listHeight / capacity;
      const keep = new Set();
      const top = rows.length ? rows[0].score || 1 : 1;
      for (const p of placed.rows) {
        if (p.page !== page) continue;
        const r = p.item;
        keep.add(r.id);
        let b = els.rows[side].get(r.id);
        if (!b) {
          b = document.createElement('button');
          b.type = 'button';
          b.className = 'flowRow';
          b.dataset.kind = 'flow';
          b.dataset.side = side;
          b.dataset.name = r.name;
          b.innerHTML = '<span class="name"></span><span class="sub"></span>';
          els.rows[side].set(r.id, b);
          list.appendChild(b);
        }
        const tone = tonesByPalette[s.palette][nameTone(r.name)];
        b.style.setProperty('--tone', tone);
        b.style.top = `${(p.row * 100) / capacity}%`;
        b.style.height = `${100 / capacity}%`;
        putText(b.firstChild, displayName(side, r.name));
        putText(b.lastChild, rowSub(r));
        const related = relatedRow(side, r);
        b.classList.toggle('dim', related === false);
        b.classList.toggle('on', Boolean(s.selected && s.selected.key === side && s.selected.name === r.name));
        geometry.rows[side].push({ row: r, y: listTop + (p.row + 0.5) * rowHeight, tone, share: Math.sqrt(Math.max(0, r.score) / top),
          dim: related === false });
      }
      for (const [id, b] of els.rows[side]) {
        if (!keep.has(id)) {
          b.remove();
          els.rows[side].delete(id);
        }
      }
      geometry[side] = side === 'From' ? col.offsetLeft + col.offsetWidth : col.offsetLeft;
    }
    layout = geometry;
  }

  function rowSub(r) {
    if (r.status) return r.status;
    const paths = r.paths.length ? ` · ${r.paths.slice(0, 2).join(', ')}` : '';
    if (s.home) return `↓ ${flowRate(r.down)} · ↑ ${flowRate(r.up)}${paths}`;
    return `${r.n} TCP${paths}`;
  }

  // relatedRow: under a highlight, whether a row belongs to it (undefined without one).
  function relatedRow(side, r) {
    const sel = s.selected;
    if (!sel) return undefined;
    if (sel.key === side) return sel.name === r.name;
    if (sel.key === 'From' || sel.key === 'To') return r.links.some((l) => l[sel.key] === sel.name);
    if (sel.key === 'Via' || sel.key === 'Port') return r.links.some((l) => (l.Via || '') === sel.name);
    return undefined;
  }

  function linkDim(l) {
    const sel = s.selected;
    if (!sel) return false;
    if (sel.key === 'From' || sel.key === 'To') return l[sel.key] !== sel.name;
    if (sel.key === 'Via' || sel.key === 'Port') return (l.Via || '') !== sel.name;
    return false;
  }

  // placeCanvas: a canvas over a box of the picture whose backing store is shown at exactly its
  // own size. A canvas stretched by even a fraction of a pixel (a fractional grid height, a
  // percentage width) is resampled on every composite instead of copied.
  const placed = new WeakMap();
  function placeCanvas(c, ratio, left, top, width, height) {
    const w = Math.max(1, Math.round(width * ratio));
    const h = Math.max(1, Math.round(height * ratio));
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    const box = `${left}/${top}/${w / ratio}/${h / ratio}`;
    if (placed.get(c) === box) return;
    placed.set(c, box);
    Object.assign(c.style, { left: `${left}px`, top: `${top}px`, width: `${w / ratio}px`, height: `${h / ratio}px` });
  }

  // geometryOf: where things are drawn: the globe, and for each shown row and link its curves.
  function geometryOf() {
    const g = layout;
    const w = g.width;
    const h = g.height;
    const cx = w / 2;
    const cy = h / 2;
    const r = globeRadius(w, h);
    const strands = [];
    const rim = { From: new Map(), To: new Map() };
    for (const side of ['From', 'To']) {
      const dir = side === 'From' ? -1 : 1;
      for (const e of g.rows[side]) {
        const [rx, ry] = rimPoint(e.y, h, cx, cy, r, dir);
        const curve = strandCurve(g[side], e.y, rx, ry);
        strands.push({ side, e, curve });
        rim[side].set(e.row.name, { x: rx, y: ry, curve, e });
      }
    }
    const links = [];
    for (const l of s.links) {
      const a = rim.From.get(String(l.From));
      const b = rim.To.get(String(l.To));
      if (!a || !b) continue;
      links.push({ l, a, b, ctrl: [cx, (a.y + b.y) / 2 + (cy - (a.y + b.y) / 2) * 0.35], dim: linkDim(l) });
    }
    return { cx, cy, r, strands, links };
  }

  // The background is drawn on a surface of its own and shown through a bitmap renderer: a 2D
  // canvas in the page is handed to the compositor again on every frame of the layers above it,
  // even when nothing was drawn on it. Each frame copies from an image bitmap of it. The surface
  // is made anew for each drawing, as a live one is finalized on every frame too. Without
  // offscreen canvases the shown canvas is drawn on and copied from instead.
  let backImage = null;
  let starsShown = null;
  function backSurface(shown) {
    if (typeof OffscreenCanvas !== 'function' || typeof ImageBitmapRenderingContext !== 'function') return shown;
    if (!starsShown) starsShown = shown.getContext('bitmaprenderer');
    if (!starsShown) return shown;
    return new OffscreenCanvas(shown.width, shown.height);
  }

  function showBack(surface, ctx, shown) {
    if (backImage && backImage.close) backImage.close();
    backImage = surface;
    if (surface === shown) return;
    // Taking a bitmap empties the surface: it is drawn once more for the shown canvas's own.
    backImage = surface.transferToImageBitmap();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(backImage, 0, 0);
    starsShown.transferFromImageBitmap(surface.transferToImageBitmap());
  }

  // drawBack: stars, strands and links; once per record, highlight, palette or resize.
  function drawBack(ratio) {
    const shown = els.stars;
    placeCanvas(shown, ratio, 0, 0, layout.width, layout.height);
    const c = backSurface(shown);
    // Opaque, with the view's own background painted in: the layers above it then cover it
    // instead of being blended over everything beneath.
    const ctx = c.getContext('2d', { alpha: false });
    if (!ctx) return null;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const g = layout;
    ctx.fillStyle = '#040a13';
    ctx.fillRect(0, 0, g.width, g.height);
    const sky = ctx.createRadialGradient(g.width / 2, g.height / 2, 0, g.width / 2, g.height / 2, Math.max(g.width, g.height) * 0.6);
    sky.addColorStop(0, 'rgba(30, 70, 130, 0.22)');
    sky.addColorStop(1, 'rgba(30, 70, 130, 0)');
    ctx.fillStyle = sky;
    ctx.fillRect(0, 0, g.width, g.height);
    const random = seededRandom(9173);
    for (let i = 0; i < 260; i++) {
      const x = random() * g.width;
      const y = random() * g.height;
      const size = 0.4 + random() * 1.3;
      ctx.globalAlpha = 0.15 + random() * 0.5;
      ctx.fillStyle = random() < 0.2 ? '#ffd9a8' : '#bfe6ff';
      ctx.fillRect(x, y, size, size);
    }
    ctx.globalAlpha = 1;
    const geo = geometryOf();
    const glow = ctx.createRadialGradient(geo.cx, geo.cy, geo.r * 0.2, geo.cx, geo.cy, geo.r * 1.25);
    glow.addColorStop(0, 'rgba(83, 233, 255, 0.10)');
    glow.addColorStop(1, 'rgba(83, 233, 255, 0)');
    ctx.fillStyle = glow;
    ctx.fillRect(geo.cx - geo.r * 1.3, geo.cy - geo.r * 1.3, geo.r * 2.6, geo.r * 2.6);
    ctx.lineCap = 'round';
    for (const k of geo.links) {
      ctx.strokeStyle = tonesByPalette[s.palette][nameTone(k.l.From)];
      ctx.globalAlpha = k.dim ? 0.06 : 0.42;
      ctx.lineWidth = 1.2;
      ctx.beginPath();
      ctx.moveTo(k.a.x, k.a.y);
      ctx.quadraticCurveTo(k.ctrl[0], k.ctrl[1], k.b.x, k.b.y);
      ctx.stroke();
    }
    for (const st of geo.strands) {
      const p = st.curve;
      ctx.strokeStyle = st.e.tone;
      ctx.globalAlpha = st.e.dim ? 0.12 : 0.7;
      ctx.lineWidth = 0.8 + 3.2 * st.e.share;
      ctx.beginPath();
      ctx.moveTo(p[0], p[1]);
      ctx.bezierCurveTo(p[2], p[3], p[4], p[5], p[6], p[7]);
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
    showBack(c, ctx, shown);
    return geo;
  }

  // packetPaths: in home mode one path per link, from the device's row along its strand, across
  // the globe and along the destination's strand; the busiest links first.
  function packetPaths(g) {
    const rate = (l) => (Number(l.Down) || 0) + (Number(l.Up) || 0);
    const links = g.links.filter((k) => !k.dim).sort((x, y) => rate(y.l) - rate(x.l));
    return links.map((k) => {
      const { a, b, ctrl } = k;
      const at = (t) => {
        if (t < 0.3) return cubicAt(a.curve, t / 0.3);
        if (t > 0.7) return cubicAt(b.curve, (1 - t) / 0.3);
        const v = (t - 0.3) / 0.4;
        const u = 1 - v;
        return [u * u * a.x + 2 * u * v * ctrl[0] + v * v * b.x, u * u * a.y + 2 * u * v * ctrl[1] + v * v * b.y];
      };
      return { key: `${k.l.From}>${k.l.To}>${k.l.Via || ''}`, down: Number(k.l.Down) || 0, up: Number(k.l.Up) || 0, at };
    });
  }

  let geo = null;
  let paths = [];
  let ratioNow = 1;

  // frame: the globe turns and packets move; drawn only while the globe picture is shown. Answers
  // when it wants its next frame (page clock ms): Infinity while the picture stands still (motion
  // off, an error or notice in its place, a diagram without packets) until a record, a highlight,
  // a resize or a switch changes it.
  function frame(ms) {
    if (!s.open || !els) return Infinity;
    const globe = !s.home || s.sphere;
    const night = document.body.dataset.mode === 'night';
    const moving = !preferences.v.Paused && !document.hidden;
    const changed = dirty || backDirty;
    if (!moving && !changed) return Infinity;
    if (!clock.tick(ms, changed, night, moving)) return clock.due(night);
    if (!globe) {
      flowNetwork.frame(clock.seconds);
      dirty = false;
      return moving && flowNetwork.moving ? clock.due(night) : Infinity;
    }
    if (!layout) columns();
    ratioNow = globePixelRatio(window.devicePixelRatio, layout.width, layout.height);
    if (backDirty) {
      geo = drawBack(ratioNow);
      paths = s.home && geo ? packetPaths(geo) : [];
      backDirty = false;
    }
    dirty = false;
    if (!geo || els.picture.classList.contains('replaced')) return Infinity;
    const packets = s.home && paths.length > 0 && !pictureMessage();
    // With packets, the room between the columns is one opaque layer: a copy of the background,
    // the globe and the packets. Without, only the globe's own square turns. Either way nothing
    // transparent is blended over the picture each frame.
    putHidden(els.lines, !packets);
    putHidden(els.globe, packets);
    if (packets) {
      const c = els.lines;
      const offset = layout.From;
      placeCanvas(c, ratioNow, offset, 0, layout.To - offset, layout.height);
      const ctx = c.getContext('2d', { alpha: false });
      if (!ctx) return Infinity;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(backImage, Math.round(offset * ratioNow), 0, c.width, c.height, 0, 0, c.width, c.height);
      ctx.setTransform(ratioNow, 0, 0, ratioNow, -offset * ratioNow, 0);
      drawGlobe(ctx, geo, clock.seconds);
      flowPackets.draw(ctx, paths, clock.seconds, Math.max(1.2, geo.r / 60));
      return moving ? clock.due(night) : Infinity;
    }
    const ball = els.globe;
    const side = Math.ceil(2.3 * geo.r);
    const left = Math.round(geo.cx - side / 2);
    const top = Math.round(geo.cy - side / 2);
    placeCanvas(ball, ratioNow, left, top, side, side);
    const g = ball.getContext('2d', { alpha: false });
    if (!g) return Infinity;
    // The globe's square starts as a copy of the background beneath it, so it can be opaque.
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(backImage, Math.round(left * ratioNow), Math.round(top * ratioNow), ball.width, ball.height, 0, 0, ball.width, ball.height);
    g.setTransform(ratioNow, 0, 0, ratioNow, -left * ratioNow, -top * ratioNow);
    drawGlobe(g, geo, clock.seconds);
    return moving ? clock.due(night) : Infinity;
  }

  // drawGlobe: the turning shell; edges sorted into six depth bands, the far ones faint.
  function drawGlobe(ctx, g, seconds) {
    if (!shell) shell = globeShell();
    const { points, edges } = shell;
    const a = seconds * 0.16;
    const cos = Math.cos(a);
    const sin = Math.sin(a);
    const tilt = 0.36;
    const ct = Math.cos(tilt);
    const st = Math.sin(tilt);
    const n = points.length / 3;
    if (!g.xs || g.xs.length !== n) {
      g.xs = new Float32Array(n);
      g.ys = new Float32Array(n);
      g.zs = new Float32Array(n);
    }
    for (let i = 0; i < n; i++) {
      const x = points[3 * i] * cos + points[3 * i + 2] * sin;
      const z0 = -points[3 * i] * sin + points[3 * i + 2] * cos;
      const y = points[3 * i + 1] * ct - z0 * st;
      const z = points[3 * i + 1] * st + z0 * ct;
      g.xs[i] = g.cx + x * g.r;
      g.ys[i] = g.cy + y * g.r;
      g.zs[i] = z;
    }
    const tones = tonesByPalette[s.palette];
    ctx.strokeStyle = tones[0];
    ctx.lineWidth = 0.8;
    for (let band = 0; band < 6; band++) {
      const lo = -1 + band / 3;
      const hi = lo + 1 / 3;
      ctx.globalAlpha = 0.05 + 0.11 * band;
      ctx.beginPath();
      for (let k = 0; k < edges.length; k += 2) {
        const i = edges[k];
        const j = edges[k + 1];
        const z = (g.zs[i] + g.zs[j]) / 2;
        if (z < lo || z >= hi) continue;
        ctx.moveTo(g.xs[i], g.ys[i]);
        ctx.lineTo(g.xs[j], g.ys[j]);
      }
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }

  // strandAt: the row whose strand passes near a point of the picture.
  function strandAt(e) {
    if (!geo) return null;
    const rect = els.picture.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    let best = null;
    for (const st of geo.strands) {
      for (let t = 0; t <= 1; t += 0.05) {
        const [px, py] = cubicAt(st.curve, t);
        const d = Math.hypot(px - x, py - y);
        if (d < 8 && (!best || d < best.d)) best = { d, side: st.side, name: st.e.row.name };
      }
    }
    return best;
  }

  // ---- Context menu ----

  let strandMenu = null;

  function menu(target, add) {
    const row = target.closest('.flowRow, [data-flow-node]');
    const strand = target === els.lines || target === els.stars ? strandMenu : null;
    strandMenu = null;
    if (strand) {
      add('Свойства', () => pin(strand.side, strand.name));
      add('Выделить связи', () => highlight(strand.side, strand.name));
    }
    const channel = target.closest('[data-channel]');
    const mark = target.closest('[data-mark]');
    if (row && row.dataset.side) {
      const side = row.dataset.side;
      const name = row.dataset.name;
      add('Свойства', () => pin(side, name));
      add('Выделить связи', () => highlight(side, name));
    }
    if (mark) add('Переименовать метку', () => flowAliases.open(s, mark.dataset.mark, true));
    if (channel) {
      add('Переименовать канал', () => flowAliases.open(s, channel.dataset.channel, false));
      add('Скрыть канал', () => {
        flowAliases.hide(s, channel.dataset.channel);
        render();
      });
    }
    if (target.closest('#flowDetails') && s.pinnedPeer) {
      const allowed = s.home ? orders : orders.filter(([v]) => ['stable', 'name', 'n'].includes(v));
      for (const [value, label] of allowed) {
        add(label, () => {
          s.order = value;
          drawCard();
        }, s.order === value);
      }
      add(s.direction === 1 ? 'По убыванию' : 'По возрастанию', () => {
        s.direction = -s.direction;
        drawCard();
      });
    }
    if (s.selected) add('Снять выделение', clearHighlight);
    if (s.pinnedPeer) add('Закрыть карточку', unpin);
    if (s.home) {
      add('Только с трафиком', toggleIdle, !preferences.v.ShowIdle);
      add('Каналы и метки', () => flowAliases.open(s));
      add(s.sphere ? 'Классика' : 'Сфера', () => setSphere(!s.sphere));
    }
    add(s.home ? 'Сортировать по трафику' : 'Сортировать по числу TCP', resort);
    add('Сменить палитру', nextPalette);
    if (desktopHost) add(s.home ? 'Этот ПК' : 'Дом', s.home ? choosePC : chooseHome);
  }

  function setup() {
    if (!$('flowView') || els) return;
    if (Array.isArray(window.startInterfaceLabels)) flowAliases.load(window.startInterfaceLabels);
    build();
    wire();
    flowAliases.setup(() => {
      backDirty = true;
      render();
    });
    // Strands have no element of their own: the hint card asks the map what lies under the pointer.
    if (typeof hints !== 'undefined') hints.flow((e) => (s.open && (e.target === els.lines || e.target === els.stars) ? strandAt(e) : null));
    wizard = typeof createNetworkWizard === 'function' ? createNetworkWizard(openMap) : null;
    if (wizard) wizard.setup();
    controls();
  }

  return {
    setup,
    sync,
    frame,
    configure,
    openMap,
    detail,
    menu,
    pcSpeed,
    get shown() {
      return s.open;
    },
    get state() {
      return s;
    },
  };
})();
