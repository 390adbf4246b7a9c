'use strict';
// Stable row placement of the flow map's columns and lists, and the network diagram of the home
// network (devices, router hub, path groups, destinations, channels, figures and the event log).

// peerIdentity: what a row is known by across polls.
function peerIdentity(item) {
  return String(item.id ?? item.name ?? item.Name ?? '');
}

// createPeerLane: remembers which slot each identity occupies, so rows keep their places while
// ranks change. One full view and at most one filtered view (a new filter name starts afresh).
function createPeerLane() {
  const fresh = (name) => ({ name, slots: new Map(), initial: 0 });
  let full = fresh('');
  let filtered = null;

  // place: the items (in rank order) with their slots; known items keep theirs, new ones take the
  // free slots from the top, vanished ones free theirs.
  function place(items, filter) {
    let view = full;
    if (filter) {
      if (!filtered || filtered.name !== filter) filtered = fresh(filter);
      view = filtered;
    }
    if (!view.initial && items.length) view.initial = items.length;
    const ids = items.map(peerIdentity);
    const present = new Set(ids);
    for (const id of [...view.slots.keys()]) if (!present.has(id)) view.slots.delete(id);
    const taken = new Set(view.slots.values());
    let next = 0;
    const out = [];
    items.forEach((item, i) => {
      let slot = view.slots.get(ids[i]);
      if (slot === undefined) {
        while (taken.has(next)) next++;
        slot = next;
        taken.add(slot);
        view.slots.set(ids[i], slot);
      }
      out.push({ item, slot });
    });
    return { placed: out, initial: view.initial };
  }

  return {
    place,
    reset() {
      full = fresh('');
      filtered = null;
    },
    get initial() {
      return full.initial;
    },
  };
}

// laneRow: the grid row of a slot on its page. The first min(capacity, initial) slots spread over
// the whole height so the first sample fills the column; the others take the rows left, in order.
function laneRow(slot, capacity, initial) {
  const page = Math.floor(slot / capacity);
  const i = slot - page * capacity;
  const count = Math.min(capacity, Math.max(0, initial));
  if (page > 0 || count === 0) return { page, row: i };
  const spread = (k) => Math.floor(((k + 0.5) * capacity) / count);
  if (i < count) return { page, row: spread(i) };
  const used = new Set();
  for (let k = 0; k < count; k++) used.add(spread(k));
  let free = -1;
  for (let row = 0; row < capacity; row++) {
    if (used.has(row)) continue;
    free++;
    if (free === i - count) return { page, row };
  }
  return { page, row: i };
}

// peerRows: the placed items with their page and row for a column of the given capacity.
function peerRows(lane, items, capacity, filter) {
  const { placed, initial } = lane.place(items, filter);
  const pages = Math.max(1, ...placed.map((p) => Math.floor(p.slot / capacity) + 1));
  return { rows: placed.map((p) => ({ ...p, ...laneRow(p.slot, capacity, initial) })), pages, initial };
}

// laneLimits: how many rows a globe column holds (normal) and in the dense layout.
function laneLimits(width, height, font) {
  const clamp = (x, a, b) => Math.min(b, Math.max(a, x));
  const rowHeight = (width <= 780 ? 3.7 : 3.18) * font;
  const normal = clamp(Math.floor((height - 2.55 * font) / rowHeight), 2, 24);
  const dense = width < 900 ? normal : clamp(Math.floor((height / font - 2.55) / 1.52), 2, 40);
  return { normal, dense };
}

// laneCapacity: the dense layout is used when the first list did not fit and dense holds more.
function laneCapacity(limits, initial) {
  const dense = initial > limits.normal && limits.dense > limits.normal;
  return { capacity: dense ? limits.dense : limits.normal, dense };
}

// ---- Network summary rules ----

const eventKinds = { on: 'в сети', new: 'новое', off: 'ушло', heavy: 'качает', crit: 'авария', warn: 'внимание' };

// eventKind: the word an event kind is shown with.
function eventKind(kind) {
  return eventKinds[kind] || 'сеть';
}

// signalColour: green from -60 dBm, light green from -70, amber from -78, red below.
function signalColour(dbm) {
  if (typeof dbm !== 'number' || !Number.isFinite(dbm)) return '';
  if (dbm >= -60) return '#4be38a';
  if (dbm >= -70) return '#a6e86b';
  if (dbm >= -78) return '#ffb151';
  return '#ff6f86';
}

// bandName: the group a Wi-Fi band is counted in.
function bandName(band) {
  const b = String(band || '');
  if (b.startsWith('5')) return '5 ГГц';
  if (b.startsWith('2')) return '2,4 ГГц';
  return b || 'Wi-Fi';
}

// radioSignal: the dBm number of a signal text such as "-52 дБм".
function radioSignal(text) {
  const m = /^\s*(-?\d+)/.exec(String(text || ''));
  return m ? Number(m[1]) : null;
}

// shortDevice: a device name without the " · address" it may end with.
function shortDevice(name, ip) {
  const n = String(name || '');
  return ip && n.endsWith(` · ${ip}`) ? n.slice(0, -(ip.length + 3)) : n;
}

// summaryDevices: the summary's devices, plus those seen only in links (with their signal).
function summaryDevices(summary, links, radios) {
  const list = (summary && Array.isArray(summary.Devices) ? summary.Devices : []).filter((d) => d && typeof d.Name === 'string');
  const out = list.map((d) => ({ ...d }));
  const known = new Set(out.map((d) => d.Name));
  for (const l of links) {
    const name = String(l.From || '');
    if (!name || known.has(name)) continue;
    known.add(name);
    const down = links.filter((k) => k.From === name).reduce((s, k) => s + (Number(k.Down) || 0), 0);
    const up = links.filter((k) => k.From === name).reduce((s, k) => s + (Number(k.Up) || 0), 0);
    const signal = radios && radios[name] ? radioSignal(radios[name]) : null;
    out.push({ Name: name, IP: '', Band: '', Wifi: signal !== null, Signal: signal, Down: down, Up: up });
  }
  return out;
}

// deviceEvents: what the local log notes between two device lists (null before the first).
function deviceEvents(before, after, rate) {
  const events = [];
  if (!before) return [{ K: 'info', X: 'Начался сбор статистики' }];
  const old = new Map(before.map((d) => [d.Name, d]));
  const now = new Set(after.map((d) => d.Name));
  for (const d of after) {
    const was = old.get(d.Name);
    if (!was) events.push({ K: 'new', X: d.Name });
    const down = Number(d.Down) || 0;
    if (down >= 5e7 && !(was && (Number(was.Down) || 0) >= 5e7)) events.push({ K: 'heavy', X: `${d.Name} · ${rate(down)}` });
  }
  for (const d of before) if (!now.has(d.Name)) events.push({ K: 'off', X: d.Name });
  return events;
}

// channelOrder: active first, then tunnels (or the key "nl"), then by name.
function channelOrder(list) {
  const tunnel = (c) => Boolean(c.VPN) || c.Key === 'nl';
  return list.slice().sort((a, b) => Number(Boolean(b.Active)) - Number(Boolean(a.Active)) ||
    Number(tunnel(b)) - Number(tunnel(a)) || (a.Name < b.Name ? -1 : a.Name > b.Name ? 1 : 0));
}

// estimatedChannels: up to six named path groups standing in for channels a source does not report.
function estimatedChannels(links, nameOf) {
  const groups = new Map();
  for (const l of links) {
    const via = String(l.Via || '');
    if (!via) continue;
    const g = groups.get(via) || { Key: via, Name: nameOf(via), Down: 0, Up: 0, PPS: null, Active: false, VPN: false, Offline: false, estimated: true };
    g.Down += Number(l.Down) || 0;
    g.Up += Number(l.Up) || 0;
    groups.set(via, g);
  }
  return [...groups.values()].sort((a, b) => b.Down + b.Up - (a.Down + a.Up)).slice(0, 6);
}

// historyAdd: one poll's point for a channel (with empty points for polls that were missed), at
// most 300 kept.
function historyAdd(h, down, up, missed) {
  const gap = Math.min(300, Math.max(0, missed));
  for (let i = 0; i < gap; i++) {
    h.down.push(null);
    h.up.push(null);
  }
  h.down.push(down);
  h.up.push(up);
  if (h.down.length > 300) h.down.splice(0, h.down.length - 300);
  if (h.up.length > 300) h.up.splice(0, h.up.length - 300);
  return h;
}

// groupName: the name of a path group node in the diagram.
function groupName(via, ctx, only) {
  if (ctx.router) {
    const label = ctx.markLabel ? ctx.markLabel(via) : '';
    if (label) return label;
    if (via) return `Метка · ${via}`;
    return only ? 'Все связи' : 'Без метки';
  }
  if (via === 'lan') return 'LAN';
  if (!via) return 'Без метки';
  return flowPathName(via, ctx);
}

// destinationSpacing: the gap between destination rows in font sizes, closer when they crowd.
function destinationSpacing(count, height, font) {
  if (count * 2.35 * font <= height) return 2.35 * font;
  return Math.max(14, 1.35 * font);
}

// groupLimit: how many path groups the diagram's height holds (1 … 5).
function groupLimit(height, font) {
  return Math.max(1, Math.min(5, Math.floor(height / (6 * font))));
}

// hubLine: the router's figures under its name.
function hubLine(summary) {
  const parts = [];
  if (typeof summary.CPU === 'number') parts.push(`CPU ${summary.CPU}%`);
  if (typeof summary.Temp === 'number') parts.push(`${summary.Temp} °C`);
  if (typeof summary.Tracked === 'number') parts.push(`${summary.Tracked} IPv4`);
  else if (typeof summary.Connections === 'number') parts.push(`${summary.Connections} соед.`);
  return parts.join(' · ');
}

// wanSums: download and upload over the visible reported channels that are not tunnels, or over
// all links when no such channel exists.
function wanSums(channels, links, hidden) {
  const wan = channels.filter((c) => !c.estimated && !c.VPN && !hidden(c.Key));
  const list = wan.length ? wan : links;
  return { down: list.reduce((s, x) => s + (Number(x.Down) || 0), 0), up: list.reduce((s, x) => s + (Number(x.Up) || 0), 0) };
}

// ---- The diagram ----

const flowNetwork = (() => {
  let source = null;
  let devices = null;
  let links = [];
  let summary = null;
  let channels = [];
  let log = [];
  let errorLogged = false;
  let history = new Map();
  let lastPoll = 0;
  let ctx = {};
  let els = null;
  let geometry = null;
  const listLane = createPeerLane();
  const deviceLane = createPeerLane();
  const destLane = createPeerLane();
  const rate = (bits) => flowRate(bits);

  function reset() {
    source = null;
    devices = null;
    links = [];
    summary = null;
    channels = [];
    log = [];
    errorLogged = false;
    history = new Map();
    lastPoll = 0;
    listLane.reset();
    deviceLane.reset();
    destLane.reset();
    geometry = null;
  }

  function note(kind, text) {
    log.unshift({ T: Math.floor(Date.now() / 1000), K: kind, X: text });
    if (log.length > 40) log.length = 40;
  }

  function receive(d, context) {
    ctx = context || {};
    const src = typeof d.Source === 'string' ? d.Source : '';
    if (src !== source) {
      reset();
      source = src;
    }
    if (d.Error) {
      links = [];
      summary = null;
      geometry = null;
      if (!errorLogged) note('off', 'Нет связи с источником');
      errorLogged = true;
      return;
    }
    errorLogged = false;
    if (src === 'router' && d.Router && d.Router.Warming) return;
    links = (Array.isArray(d.Links) ? d.Links : []).filter((l) => l && (Number(l.Up) > 0 || Number(l.Down) > 0));
    summary = d.Network || d.Router || {};
    const radios = d.Router && d.Router.Radios ? d.Router.Radios : null;
    const next = summaryDevices(summary, links, radios);
    for (const e of deviceEvents(devices, next, rate)) note(e.K, e.X);
    devices = next;
    const reported = Array.isArray(summary.Channels) ? summary.Channels.filter((c) => c && typeof c.Key === 'string') : [];
    channels = channelOrder(reported.length ? reported : estimatedChannels(links, (via) => flowPathName(via, ctx)));
    const now = Date.now();
    const missed = lastPoll ? Math.round((now - lastPoll) / 2000) - 1 : 0;
    lastPoll = now;
    for (const c of channels) {
      if (Array.isArray(c.HistoryDown) && Array.isArray(c.HistoryUp)) {
        history.set(c.Key, { down: c.HistoryDown.slice(-300), up: c.HistoryUp.slice(-300) });
        continue;
      }
      const h = history.get(c.Key) || { down: [], up: [] };
      history.set(c.Key, historyAdd(h, Number(c.Down) || 0, Number(c.Up) || 0, missed));
    }
  }

  function stop() {
    if (els) {
      const c = els.canvas;
      const g = c.getContext('2d');
      if (g) g.clearRect(0, 0, c.width, c.height);
    }
    geometry = null;
  }

  // ---- Markup ----

  function skeleton(root) {
    root.innerHTML = `
      <div class="netMain">
        <section class="netCard netDevices"><h3>Устройства</h3><div class="netList"></div></section>
        <div class="netDiagram"><canvas></canvas><div class="netNodes"></div></div>
        <section class="netChannels"><h3>Каналы <button type="button" id="interfaceNames" class="flowChip small">Каналы и метки</button></h3><div class="netStack"></div></section>
      </div>
      <div class="netBottom">
        <section class="netCard"><h3>События</h3><div class="netEvents"></div></section>
        <section class="netCard"><h3>Трафик</h3><svg class="netChart" viewBox="0 0 300 100" preserveAspectRatio="none"><path class="down"/><path class="up"/></svg><div class="netChartLegend"></div></section>
        <section class="netCard"><h3>Куда идёт трафик</h3><div class="netTop"></div></section>
        <section class="netCard"><h3>Роутер</h3><div class="netRouter"></div></section>
        <section class="netCard"><h3>Wi-Fi</h3><div class="netWifi"></div></section>
      </div>`;
    els = {
      root, canvas: root.querySelector('.netDiagram canvas'), diagram: root.querySelector('.netDiagram'), nodes: root.querySelector('.netNodes'),
      list: root.querySelector('.netList'), stack: root.querySelector('.netStack'), events: root.querySelector('.netEvents'),
      chart: root.querySelector('.netChart'), legend: root.querySelector('.netChartLegend'), top: root.querySelector('.netTop'),
      router: root.querySelector('.netRouter'), wifi: root.querySelector('.netWifi'),
    };
    root.querySelector('#interfaceNames').addEventListener('click', () => flowAliases.open());
  }

  const make = (tag, cls, text) => {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text !== undefined) el.textContent = text;
    return el;
  };

  function line(label, value, colour) {
    const row = make('div', 'netLine');
    const b = make('b', '', value);
    if (colour) b.style.color = colour;
    row.append(make('span', '', label), b);
    return row;
  }

  function visibleChannels() {
    return channels.filter((c) => !flowAliases.hidden(c.Key));
  }

  const channelName = (c) => flowAliases.label(c.Key) || (c.estimated ? c.Name : c.Name || c.Key);

  // draw: the cards and nodes of one record; lines and packets follow in frames.
  function draw(root, st) {
    if (!els || els.root !== root) skeleton(root);
    const font = parseFloat(getComputedStyle(root).fontSize) || 14;
    drawDevices(st);
    drawChannels(st);
    drawEvents();
    drawChart();
    drawTop(st);
    drawRouter();
    drawWifi();
    layoutDiagram(st, font);
  }

  function drawDevices(st) {
    const list = (devices || []).map((d) => ({ ...d, score: (Number(d.Down) || 0) + (Number(d.Up) || 0) }))
      .sort((a, b) => b.score - a.score || (a.Name < b.Name ? -1 : 1)).slice(0, 512);
    const placed = listLane.place(list).placed.sort((a, b) => a.slot - b.slot);
    const rows = placed.map(({ item: d }) => {
      const b = make('button', 'netDevice');
      b.type = 'button';
      b.dataset.flowNode = '1';
      b.dataset.side = 'From';
      b.dataset.name = d.Name;
      b.dataset.kind = 'flow';
      const dot = make('i', 'signal');
      const colour = signalColour(d.Signal);
      if (colour) dot.style.background = colour;
      else dot.classList.add('wired');
      const name = make('span', 'name', shortDevice(d.Name, d.IP));
      const figures = make('small', '', d.score > 0 ? `↓ ${rate(d.Down)} · ↑ ${rate(d.Up)}` : 'Нет трафика');
      b.append(dot, name, figures);
      if (st.selected && st.selected.key === 'From' && st.selected.name === d.Name) b.classList.add('on');
      return b;
    });
    els.list.replaceChildren(...rows);
  }

  function sparkPath(values, max, width, height) {
    let d = '';
    let pen = false;
    const n = values.length;
    values.forEach((v, i) => {
      if (v === null || !Number.isFinite(v)) {
        pen = false;
        return;
      }
      const x = n > 1 ? (i * width) / (n - 1) : 0;
      const y = height - (height * 0.92 * v) / max;
      d += `${pen ? 'L' : 'M'}${x.toFixed(1)} ${y.toFixed(1)}`;
      pen = true;
    });
    return d;
  }

  function drawChannels(st) {
    const cards = visibleChannels().map((c) => {
      const card = make('button', 'netChannel');
      card.type = 'button';
      // A router's estimated channels are its connection marks: they are renamed as marks.
      if (c.estimated && ctx.router) card.dataset.mark = c.Key;
      else card.dataset.channel = c.Key;
      const state = c.Offline ? 'Отключён' : c.Active ? 'Активен' : c.VPN ? 'VPN' : c.estimated ? 'Оценка' : '';
      const head = make('div', 'head');
      head.append(make('b', '', channelName(c)), make('small', '', state));
      const figures = make('div', 'figures');
      figures.append(make('span', 'down', `↓ ${rate(c.Down)}`), make('span', 'up', `↑ ${rate(c.Up)}`));
      const h = history.get(c.Key) || { down: [], up: [] };
      const max = Math.max(1, ...h.down.filter(Number.isFinite), ...h.up.filter(Number.isFinite));
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('viewBox', '0 0 300 40');
      svg.setAttribute('preserveAspectRatio', 'none');
      svg.setAttribute('class', 'channelSpark');
      for (const [cls, values] of [['down', h.down], ['up', h.up]]) {
        const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
        p.setAttribute('class', cls);
        p.setAttribute('d', sparkPath(values, max, 300, 40));
        svg.appendChild(p);
      }
      card.append(head, figures, svg);
      if (st.selected && (st.selected.key === 'Port' || st.selected.key === 'Via') && st.selected.name === c.Key) card.classList.add('on');
      card.addEventListener('click', (e) => {
        if (e.detail < 2) st.highlightChannel(c.estimated ? 'Via' : 'Port', c.Key);
      });
      card.addEventListener('dblclick', () => st.pin(c.estimated ? 'Via' : 'Port', c.Key));
      return card;
    });
    els.stack.replaceChildren(...cards);
  }

  function drawEvents() {
    const own = summary && Array.isArray(summary.Events) ? summary.Events.filter((e) => e && typeof e.X === 'string') : [];
    const list = own.length ? own.slice(0, 32) : log;
    const time = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', hour12: false });
    els.events.replaceChildren(...list.map((e) => {
      const row = make('div', `netEvent ${e.K || ''}`);
      row.append(make('time', '', Number.isFinite(e.T) ? time.format(new Date(e.T * 1000)) : ''),
        make('span', 'kind', e.K === 'info' ? 'сеть' : eventKind(e.K)), make('span', 'what', e.X));
      return row;
    }));
  }

  function drawChart() {
    const list = visibleChannels().filter((c) => !c.estimated && !c.VPN);
    const use = list.length ? list : visibleChannels();
    const sum = (k) => {
      const len = Math.max(0, ...use.map((c) => (history.get(c.Key) || { [k]: [] })[k].length));
      const out = [];
      for (let i = 0; i < len; i++) {
        let v = null;
        for (const c of use) {
          const arr = (history.get(c.Key) || { [k]: [] })[k];
          const x = arr[arr.length - len + i];
          if (Number.isFinite(x)) v = (v || 0) + x;
        }
        out.push(v);
      }
      return out;
    };
    const down = sum('down');
    const up = sum('up');
    const max = Math.max(1, ...down.filter(Number.isFinite), ...up.filter(Number.isFinite));
    els.chart.querySelector('.down').setAttribute('d', sparkPath(down, max, 300, 100));
    els.chart.querySelector('.up').setAttribute('d', sparkPath(up, max, 300, 100));
    const wan = wanSums(channels, links, (k) => flowAliases.hidden(k));
    els.legend.replaceChildren(make('span', 'down', `↓ ${rate(wan.down)}`), make('span', 'up', `↑ ${rate(wan.up)}`),
      make('small', '', `пик ${rate(max)}`));
  }

  function drawTop(st) {
    const rows = flowRows(links, 'To', true).slice(0, 8);
    const top = rows.length ? rows[0].score || 1 : 1;
    els.top.replaceChildren(...rows.map((r) => {
      const row = make('div', 'netBar');
      row.dataset.flowNode = '1';
      row.dataset.side = 'To';
      row.dataset.name = r.name;
      const fill = make('i');
      fill.style.width = `${Math.max(2, (100 * r.score) / top)}%`;
      row.append(fill, make('span', '', st.displayName('To', r.name)), make('b', '', rate(r.score)));
      return row;
    }));
  }

  function drawRouter() {
    const s = summary || {};
    const lines = [];
    if (s.Model) lines.push(line('Модель', modelName(s.Model)));
    if (s.Version) lines.push(line('Версия', s.Version));
    if (s.Uptime) lines.push(line('Работает', s.Uptime));
    const pct = (x) => (typeof x === 'number' ? `${x}%` : '···');
    lines.push(line('CPU', pct(s.CPU)), line('RAM', pct(s.Memory)));
    if (typeof s.Temp === 'number') lines.push(line('Температура', `${s.Temp} °C`));
    if (typeof s.LocalPing === 'number') lines.push(line('Пинг роутера', `${s.LocalPing.toFixed(1).replace('.', ',')} мс`));
    if (typeof s.Ping === 'number') lines.push(line('Пинг интернета', `${s.Ping.toFixed(1).replace('.', ',')} мс`));
    els.router.replaceChildren(...lines);
  }

  function drawWifi() {
    const wifi = (devices || []).filter((d) => d.Wifi);
    const bands = new Map();
    for (const d of wifi) {
      const b = bandName(d.Band);
      bands.set(b, (bands.get(b) || []).concat([d]));
    }
    const rows = [];
    for (const [band, list] of bands) {
      rows.push(line(band, String(list.length)));
      for (const d of list.slice(0, 6)) {
        rows.push(line(shortDevice(d.Name, d.IP), typeof d.Signal === 'number' ? `${d.Signal} дБм` : '···', signalColour(d.Signal)));
      }
    }
    if (!rows.length) rows.push(make('div', 'netNote', 'Нет клиентов Wi-Fi'));
    els.wifi.replaceChildren(...rows);
  }

  // figures: the network figures of the control row.
  function figures(el) {
    if (!summary || !devices) return el.replaceChildren();
    const s = summary;
    const cell = (label, value) => {
      const f = make('span', 'figure');
      f.append(make('small', '', label), make('b', '', value));
      return f;
    };
    const wan = wanSums(channels, links, (k) => flowAliases.hidden(k));
    const pps = channels.filter((c) => !c.estimated && typeof c.PPS === 'number' && !flowAliases.hidden(c.Key));
    const conns = typeof s.Tracked === 'number' ? s.Tracked : s.Connections;
    const out = [cell('Устройства', String(devices.length)), cell('Wi-Fi', String(devices.filter((d) => d.Wifi).length))];
    if (typeof conns === 'number') out.push(cell('Соединения', String(conns)));
    out.push(cell('Приём', rate(wan.down)), cell('Передача', rate(wan.up)));
    if (pps.length) out.push(cell('Пакетов/с', String(Math.round(pps.reduce((a, c) => a + c.PPS, 0)))));
    if (typeof s.Ping === 'number') out.push(cell('Пинг', `${Math.round(s.Ping)} мс`));
    el.replaceChildren(...out);
  }

  // ---- Diagram geometry ----

  function layoutDiagram(st, font) {
    const box = els.diagram;
    const w = box.clientWidth;
    const h = box.clientHeight;
    if (!w || !h) return;
    const hub = { x: 0.265 * w, y: h / 2 };
    // Device labels end before the hub's box begins.
    const devWidth = Math.max(70, Math.min(150, 0.265 * w - 100));
    const devRows = flowRows(links, 'From', true).slice(0, 40);
    const devPlaced = peerRows(deviceLane, devRows, Math.max(devRows.length, 1)).rows;
    const devGap = Math.min(2.35 * font, (h - font) / Math.max(1, devRows.length));
    const devTop = h / 2 - (devGap * (devRows.length - 1)) / 2;
    const nodes = [];
    const devAt = new Map();
    devPlaced.sort((a, b) => a.slot - b.slot).forEach((p, i) => {
      const y = devTop + i * devGap;
      devAt.set(p.item.name, { x: 8, y, row: p.item });
      const known = (devices || []).find((d) => d.Name === p.item.name);
      nodes.push({ cls: 'device', side: 'From', name: p.item.name, label: shortDevice(p.item.name, known ? known.IP : ''), x: 8, y, width: devWidth });
    });
    // Path groups, the busiest first; those past the limit join the last one shown.
    const groups = new Map();
    for (const l of links) {
      const via = String(l.Via || '');
      const g = groups.get(via) || { via, down: 0, up: 0 };
      g.down += Number(l.Down) || 0;
      g.up += Number(l.Up) || 0;
      groups.set(via, g);
    }
    let groupList = [...groups.values()].sort((a, b) => b.down + b.up - (a.down + a.up));
    if (!groupList.length) groupList = [{ via: '', down: 0, up: 0 }];
    const limit = groupLimit(h, font);
    const shown = groupList.slice(0, limit);
    const groupOf = new Map(groupList.map((g, i) => [g.via, shown[Math.min(i, shown.length - 1)]]));
    const only = groupList.length === 1;
    shown.forEach((g, i) => {
      g.x = 0.535 * w;
      g.y = (h * (i + 1)) / (shown.length + 1);
      g.name = groupName(g.via, ctx, only);
      nodes.push({ cls: 'group', via: g.via, name: g.name, x: g.x, y: g.y, mark: ctx.router });
    });
    const destRows = flowRows(links, 'To', true).slice(0, 40);
    const destPlaced = peerRows(destLane, destRows, Math.max(destRows.length, 1)).rows.sort((a, b) => a.slot - b.slot);
    const gap = destinationSpacing(destRows.length, h - font, font);
    const destTop = h / 2 - (gap * (destRows.length - 1)) / 2;
    const destAt = new Map();
    destPlaced.forEach((p, i) => {
      const y = destTop + i * gap;
      destAt.set(p.item.name, { x: 0.741 * w, y });
      nodes.push({ cls: 'dest', side: 'To', name: p.item.name, label: st.displayName('To', p.item.name), x: 0.741 * w, y,
        figures: rate(p.item.score) });
    });
    const s = summary || {};
    nodes.push({ cls: 'hub', name: modelName(s.Model) || 'Роутер', sub: hubLine(s), x: hub.x, y: hub.y });
    // Curves: device → hub, hub → group, group → destination.
    const paths = [];
    for (const [name, d] of devAt) {
      paths.push({ key: `d:${name}`, a: [d.x + devWidth, d.y], b: [hub.x, hub.y], down: d.row.down, up: d.row.up, tone: nameTone(name), dim: dimmed(st, 'From', name) });
    }
    for (const g of shown) {
      paths.push({ key: `g:${g.via}`, a: [hub.x, hub.y], b: [g.x, g.y], down: g.down, up: g.up, tone: 0, dim: false });
    }
    const pair = new Map();
    for (const l of links) {
      const g = groupOf.get(String(l.Via || ''));
      const t = destAt.get(String(l.To));
      if (!g || !t) continue;
      const key = `${g.via}>${l.To}`;
      const p = pair.get(key) || { key: `t:${key}`, a: [g.x, g.y], b: [t.x, t.y], down: 0, up: 0, tone: nameTone(String(l.To)), dim: dimmed(st, 'To', String(l.To)) };
      p.down += Number(l.Down) || 0;
      p.up += Number(l.Up) || 0;
      pair.set(key, p);
    }
    paths.push(...pair.values());
    for (const p of paths) {
      const dx = p.b[0] - p.a[0];
      const curve = [p.a[0], p.a[1], p.a[0] + 0.5 * dx, p.a[1], p.b[0] - 0.5 * dx, p.b[1], p.b[0], p.b[1]];
      p.curve = curve;
      p.at = (t) => cubicAt(curve, t);
    }
    // Busiest first: when the packet budget runs out, the quiet paths go without.
    paths.sort((x, y) => y.down + y.up - (x.down + x.up));
    geometry = { w, h, paths, tones: st.tones, font };
    placeNodes(nodes, st);
  }

  function dimmed(st, side, name) {
    const sel = st.selected;
    if (!sel || (sel.key !== 'From' && sel.key !== 'To')) return false;
    if (sel.key === side) return sel.name !== name;
    return !links.some((l) => l[sel.key] === sel.name && l[side] === name);
  }

  function placeNodes(nodes, st) {
    els.nodes.replaceChildren(...nodes.map((n) => {
      const b = make('button', `netNode ${n.cls}`);
      b.type = 'button';
      b.style.left = `${n.x}px`;
      b.style.top = `${n.y}px`;
      if (n.width) b.style.width = `${n.width}px`;
      if (n.side) {
        b.dataset.flowNode = '1';
        b.dataset.side = n.side;
        b.dataset.name = n.name;
        b.dataset.kind = 'flow';
        b.addEventListener('click', (e) => {
          if (e.detail < 2) st.highlight(n.side, n.name);
        });
        b.addEventListener('dblclick', () => st.pin(n.side, n.name));
      }
      if (n.cls === 'group') {
        if (n.mark) b.dataset.mark = n.via;
        else b.dataset.via = n.via;
        b.addEventListener('click', (e) => {
          if (e.detail < 2) st.highlightChannel('Via', n.via);
        });
        b.addEventListener('dblclick', () => st.pin('Via', n.via));
      }
      b.append(make('span', 'name', n.label || n.name));
      if (n.sub) b.append(make('small', '', n.sub));
      if (n.figures) b.append(make('small', '', n.figures));
      if (n.cls === 'device' || n.cls === 'dest') b.style.setProperty('--tone', st.tones[nameTone(n.name)]);
      return b;
    }));
  }

  // frame: the diagram's lines and packets at the view clock.
  function frame(seconds) {
    if (!els || !geometry) return;
    const c = els.canvas;
    const ratio = globePixelRatio(window.devicePixelRatio, geometry.w, geometry.h);
    const w = Math.max(1, Math.round(geometry.w * ratio));
    const h = Math.max(1, Math.round(geometry.h * ratio));
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    // Opaque: the diagram's background and lines are drawn once per layout into a still picture
    // that each frame starts from, so only the packets are new and nothing is blended beneath.
    const g = c.getContext('2d', { alpha: false });
    if (!g) return;
    if (!geometry.still || geometry.still.width !== w || geometry.still.height !== h) geometry.still = still(w, h, ratio);
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(geometry.still, 0, 0);
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    // Packets run from the device (t = 0) outwards; a curve's start is always its local end.
    flowPackets.draw(g, geometry.paths.filter((p) => !p.dim), seconds, Math.max(1.4, geometry.font / 8));
  }

  function still(w, h, ratio) {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    if (!g) return canvas;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#060c16';
    g.fillRect(0, 0, geometry.w, geometry.h);
    const glow = g.createRadialGradient(0.265 * geometry.w, geometry.h / 2, 0, 0.265 * geometry.w, geometry.h / 2, geometry.h * 0.6);
    glow.addColorStop(0, 'rgba(83, 233, 255, 0.08)');
    glow.addColorStop(1, 'rgba(83, 233, 255, 0)');
    g.fillStyle = glow;
    g.fillRect(0, 0, geometry.w, geometry.h);
    g.lineCap = 'round';
    for (const p of geometry.paths) {
      const k = p.curve;
      g.strokeStyle = geometry.tones[p.tone];
      g.globalAlpha = p.dim ? 0.08 : 0.5;
      g.lineWidth = 1 + 2.5 * packetPower(p.down + p.up);
      g.beginPath();
      g.moveTo(k[0], k[1]);
      g.bezierCurveTo(k[2], k[3], k[4], k[5], k[6], k[7]);
      g.stroke();
    }
    return canvas;
  }

  // relane: the lists pack again in rank order (after a sort or a change of what is listed).
  function relane() {
    listLane.reset();
    deviceLane.reset();
    destLane.reset();
  }

  return {
    reset,
    relane,
    receive,
    stop,
    draw,
    figures,
    frame,
    // moving: whether any packet runs in the diagram.
    get moving() {
      return Boolean(geometry) && geometry.paths.some((p) => !p.dim && (p.down > 0 || p.up > 0));
    },
    get channels() {
      return channels;
    },
    get events() {
      return log;
    },
    history: (key) => history.get(key),
  };
})();
