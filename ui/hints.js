'use strict';
// Movable panels (positions kept in ten-thousandths of the viewport) and the hover hint card with
// its 30-second history, statistics grid and the guide texts of every control.

const guideTexts = {
  desk: 'Монитор: показатели и сцена в центре · P',
  instruments: 'Приборы: панель показателей без 3D-сцен · P',
  cinema: 'Кино: сцена на весь экран, панели гаснут без движения мыши · H',
  night: 'Ночь: приглушённые цвета для тёмной комнаты',
  newDial: 'Кокпит: круглые приборы, карта потоков процессора и полоса трафика · K',
  originalDial: 'Классика: пять плиток с графиками нагрузки',
  driveButton: 'Выбрать диски и посмотреть их состояние SMART · S',
  settings: 'Настройки MONITOR: окно, статистика, локальный ИИ',
  info: 'Справка по экранам, настройкам и клавишам · F1',
  thisPC: 'Показать соединения этого ПК по программам',
  house: 'Показать устройства домашней сети через роутер',
  quickPC: 'Быстро вернуться к соединениям этого ПК',
  quickHome: 'Быстро открыть карту домашней сети',
  forgetHome: 'Забыть подключение к домашней сети',
  profileFolder: 'Открыть папку настроек с файлом window.json',
  statsFolder: 'Открыть папку с дневными файлами статистики CSV',
  prefsWindow: 'Экран, полноэкранный режим, автозапуск и трей',
  dataPrefs: 'Запись статистики ПК, срок хранения и имена узлов',
  flowPalette: 'Сменить палитру карты потоков · C',
  mapSphere: 'Показать потоки на сфере',
  mapNetwork: 'Показать потоки схемой сети',
  flowConfig: 'Подключить роутер или сервис статистики',
  flowFocus: 'Выделить выбранный узел и его связи',
  flowCore: 'Центр карты: этот ПК или роутер',
  selectSecure: 'Защищённое подключение API-SSL с проверкой сертификата',
  chooseRouter: 'Подключиться к роутеру MikroTik или OpenWrt',
  chooseService: 'Подключить свой сервис статистики в локальной сети',
  routerPass: 'Пароль пользователя роутера; хранится только в защищённом виде',
  routerPin: 'Отпечаток сертификата или ключа роутера для проверки',
  testRouter: 'Проверить доступ к роутеру без пароля',
  flowHost: 'Адрес роутера или сервиса в локальной сети',
  flowRestore: 'Вернуть карту потоков к исходному виду',
  flowPC: 'Показать только соединения этого ПК',
  aiHelp: 'Как MONITOR находит локальные серверы моделей',
  aiEnabled: 'Искать локальные серверы моделей на этом ПК',
  aiDefaults: 'Вернуть автоматический выбор портов',
  watchAll: 'Следить за всеми дисками',
  driveDone: 'Применить выбор дисков',
  driveBack: 'Вернуться без изменений',
  aiDone: 'Сохранить настройки локального ИИ',
  aiBack: 'Закрыть без изменений',
  interfaceNames: 'Переименовать каналы и интерфейсы роутера',
  aliasDone: 'Сохранить имена каналов',
  aliasBack: 'Закрыть без изменений',
  simulation: 'Пример данных, пока нет настоящих замеров',
  clock: 'Местное время этого ПК',
  details: 'Время последнего замера и период опроса',
  panelTime: 'Время и дата на панели приборов',
  panelTip: 'Подсказка панели приборов',
  motion: 'Включить или остановить движение сцены · Пробел',
  dots: 'Облако точек мозга · D',
  palette: 'Сменить палитру сцены · C',
  restoreLayers: 'Показать все скрытые слои сцены · R',
  reset: 'Начальный ракурс и все слои сцены · R',
  full: 'Переключить полноэкранный режим · F',
  panelFull: 'Панель приборов на весь экран · F',
  'Авто': 'Автоматический выбор сцены по нагрузке · A',
  'Мозг': 'Сцена «Мозг»: нагрузка на 3D-модели мозга · 1',
  'Горизонт': 'Сцена «Горизонт»: чёрная дыра и аккреционный диск · 2',
  'Орбита': 'Сцена «Орбита»: планета с огнями городов · 3',
  'Болид': 'Сцена «Болид»: ночная гонка из кокпита · 4',
  'Потоки': 'Сцена «Потоки»: карта сетевых соединений · 5',
  'Полёт': 'Сцена «Полёт»: полёт сквозь галактики в режиме «Кино» · 6',
};

const panelOrder = ['flowDetails', 'diskCard', 'hintCard', 'preferences', 'windowDialog', 'dataDialog',
  'driveDialog', 'flowDialog', 'aiDialog', 'aliasDialog', 'help'];

// panelPosition: a panel's top-left corner as stored (0,0 is reserved for the default place).
function panelPosition(left, top, width, height) {
  return [1 + Math.round((left * 10000) / width), 1 + Math.round((top * 10000) / height)];
}

// panelCorner: the stored position back in pixels for the current viewport, or null for the default.
function panelCorner(pos, width, height) {
  if (!Array.isArray(pos) || (pos[0] === 0 && pos[1] === 0)) return null;
  return [((pos[0] - 1) * width) / 10000, ((pos[1] - 1) * height) / 10000];
}

// panelOffset: the translation that puts a panel whose untranslated box is `base` (left, top,
// width, height) at `want` (the whole offset from its default place), kept `margin` px inside the
// viewport. A panel larger than the viewport keeps its top-left corner inside.
function panelOffset(base, want, vw, vh, margin = 4) {
  const [left, top, width, height] = base;
  const x = Math.max(margin, Math.min(left + want[0], vw - margin - width));
  const y = Math.max(margin, Math.min(top + want[1], vh - margin - height));
  return [x - left, y - top];
}

// badgeTexts: the own-usage badge; a missing reading shows its placeholder alone, without a unit.
function badgeTexts(self) {
  const num = (x) => typeof x === 'number' && Number.isFinite(x);
  const part = (x, digits, unit) => (num(x) ? `${x.toFixed(digits).replace('.', ',')}${unit}` : '···');
  return {
    tag: self && self.Partial ? 'Оценка' : 'Расход',
    cpu: `CPU ${part(self && self.CPU, 1, '%')}`,
    gpu: `GPU ${part(self && self.GPU, 1, '%')}`,
    ram: part(self && self.Memory, 0, ' МиБ'),
  };
}

// controlName: what a control is called on screen: its aria-label, the label of a form field, its
// visible text (first line), or its title; empty when it has none.
function controlName(el) {
  const clean = (t) => String(t || '').replace(/\s+/g, ' ').trim();
  const aria = clean(el.getAttribute('aria-label'));
  if (aria) return aria;
  if (el.labels && el.labels.length) {
    const label = clean(el.labels[0].innerText ?? el.labels[0].textContent);
    if (label) return label;
  }
  if (el.tagName !== 'SELECT' && el.tagName !== 'INPUT') {
    // innerText has a line per block only while the control is shown; a hidden one is named by
    // its first part, as it would read on screen.
    const shown = el.getClientRects && el.getClientRects().length > 0;
    const source = shown || !el.firstElementChild ? el.innerText ?? el.textContent : el.firstElementChild.textContent;
    const visible = String(source ?? '').split('\n').map(clean).find(Boolean);
    if (visible) return visible;
  }
  return clean(el.getAttribute('title'));
}

// hintPlace: where the card of size w×h goes for pointer (x, y) over an element rect.
function hintPlace(x, y, w, h, vw, vh, rect) {
  const m = 9;
  let left = x + 19;
  let top = y + 19;
  if (left + w > vw - m) left = x - 19 - w;
  if (top + h > vh - m) top = y - 19 - h;
  if (rect && rect.width < 0.45 * vw) {
    left = rect.left - 19 - w >= m ? rect.left - 19 - w : rect.right + 19;
  }
  left = Math.max(m, Math.min(left, vw - m - w));
  top = Math.max(m, Math.min(top, vh - m - h));
  return [Math.round(left), Math.round(top)];
}

function movablePanel(panel, handle) {
  const index = panelOrder.indexOf(panel.id);
  let drag = null;
  const blocked = (t) => t.closest('button, input, select, a, label, textarea');
  const offset = () => {
    const t = (panel.style.translate || '').split(' ').map(parseFloat);
    return [t[0] || 0, t[1] || 0];
  };
  const set = (dx, dy) => {
    panel.style.translate = dx || dy ? `${Math.round(dx)}px ${Math.round(dy)}px` : '';
  };
  const store = (pos) => {
    if (index < 0) return;
    const v = preferences.v;
    v.PanelPositions = panelPairs(v.PanelPositions);
    v.PanelPositions[index] = panelPair(pos);
    preferences.save();
  };
  // inside: the whole offset `want` from the default place, clamped so the panel stays in the window.
  const inside = (want) => {
    const [ox, oy] = offset();
    const r = panel.getBoundingClientRect();
    return panelOffset([r.left - ox, r.top - oy, r.width, r.height], want, window.innerWidth, window.innerHeight);
  };
  function apply() {
    if (drag || index < 0) return;
    if (panel.id === 'hintCard' && !panel.classList.contains('pinned')) return;
    const list = preferences.v.PanelPositions;
    const pos = Array.isArray(list) ? list[index] : null;
    const r = panel.getBoundingClientRect();
    if (!r.width && !r.height) return;
    const corner = panelCorner(pos, window.innerWidth, window.innerHeight);
    const [ox, oy] = offset();
    // Without a stored place the panel sits at its default place, which a smaller window may still
    // cut: the clamp pulls a dragged-off or too-low panel back in either way.
    const want = corner ? [corner[0] - (r.left - ox), corner[1] - (r.top - oy)] : [0, 0];
    set(...inside(want));
  }
  handle.classList.add('grab');
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || blocked(e.target)) return;
    const [ox, oy] = offset();
    drag = { x: e.clientX, y: e.clientY, ox, oy, moved: false };
    handle.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  handle.addEventListener('pointermove', (e) => {
    if (!drag) return;
    if (Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) > 2) drag.moved = true;
    set(...inside([drag.ox + e.clientX - drag.x, drag.oy + e.clientY - drag.y]));
  });
  const end = () => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    if (!moved) return;
    const r = panel.getBoundingClientRect();
    store(panelPosition(r.left, r.top, window.innerWidth, window.innerHeight));
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
  handle.addEventListener('dblclick', (e) => {
    if (blocked(e.target)) return;
    set(0, 0);
    store([0, 0]);
  });
  if (window.ResizeObserver) new ResizeObserver(apply).observe(panel);
  window.addEventListener('resize', apply);
  return { apply };
}

const hints = (() => {
  const tints = ['#58ddff', '#c29aff', '#58ebbb', '#ffbf70', '#ff8dcd', '#8fb6ff', '#5debc2', '#ffc66b', '#57dbff', '#ffbf70'];
  let history = [];
  let usage = [];
  let latest = null;
  let card = null;
  let target = null;
  let pointer = { x: 0, y: 0, keyboard: false };
  let showTimer = 0;
  let refresh = 0;
  let shownHTML = '';
  let pinned = false;
  let swallowClick = false;
  let touchStart = null;
  let strandAt = null;
  let strand = null;

  const num = (x) => typeof x === 'number' && Number.isFinite(x);
  const fmt = (x, digits = 1, unit = '') => (num(x) ? `${x.toFixed(digits).replace('.', ',')}${unit ? ` ${unit}` : ''}` : '···');

  function record(d) {
    latest = d;
    const sumRates = () => {
      let read = null;
      let write = null;
      if (d.DiskRates && typeof d.DiskRates === 'object') {
        for (const r of Object.values(d.DiskRates)) {
          if (r && num(r.Read)) read = (read || 0) + r.Read;
          if (r && num(r.Write)) write = (write || 0) + r.Write;
        }
      }
      return [read, write];
    };
    const [read, write] = sumRates();
    const entry = { time: d.Time, cpu: d.CPU, used: d.Used, logical: Array.isArray(d.Logical) ? d.Logical : null,
      gpu: d.GPU || null, temp: d.Temp, rx: d.RX, tx: d.TX, disks: d.Disks, rates: d.DiskRates, read, write,
      key: d.Selection || '' };
    const last = history[history.length - 1];
    if (last && (entry.time <= last.time || entry.time - last.time > 6000)) history = [];
    history.push(entry);
    while (history.length > 125 || history[0].time < entry.time - 30000) history.shift();
    const self = d.Self;
    if (!self) usage = [];
    else {
      const u = usage[usage.length - 1];
      if (!u || u.Time !== self.Time) {
        if (u && (self.Time <= u.Time || self.Time - u.Time > 6000)) usage = [];
        usage.push(self);
        while (usage.length > 125 || usage[0].Time < self.Time - 30000) usage.shift();
      }
    }
    badge();
  }

  function clear() {
    history = [];
    usage = [];
    latest = null;
    badge();
  }

  // stats: one row of the statistics grid over the values the pick function takes from entries.
  function stats(list, pick, format) {
    const values = list.map(pick).filter(num);
    const now = list.length ? pick(list[list.length - 1]) : null;
    if (!values.length) return [format(now), '···', '···', '···'];
    const mean = values.reduce((a, b) => a + b, 0) / values.length;
    return [format(now), format(Math.min(...values)), format(mean), format(Math.max(...values))];
  }

  function badge() {
    const b = document.getElementById('selfCost');
    if (!b) return;
    const self = latest && latest.Self;
    putHidden(b, !self && !desktopHost);
    const texts = badgeTexts(self);
    const tag = b.querySelector('.tag');
    if (tag) putText(tag, texts.tag);
    putText(document.getElementById('selfCPU'), texts.cpu);
    putText(document.getElementById('selfGPU'), texts.gpu);
    putText(document.getElementById('selfRAM'), texts.ram);
  }

  // ---- Card models ----

  // flowOf: the flow map's key and name behind a row, node, strand, channel or group, or null.
  function flowOf(el) {
    if (el.strand) return [el.strand.side, el.strand.name];
    // The diagram redraws its nodes with every record: a node shown a moment ago may be detached.
    if (!el.closest || (el.isConnected && !el.closest('#flowView'))) return null;
    const d = el.dataset;
    if ((d.side === 'From' || d.side === 'To') && d.name !== undefined) return [d.side, d.name];
    if (d.channel !== undefined) return ['Port', d.channel];
    if (d.mark !== undefined) return ['Via', d.mark];
    if (d.via !== undefined) return ['Via', d.via];
    return null;
  }

  function model(el) {
    const flow = flowOf(el);
    if (flow) return typeof streams !== 'undefined' ? streams.detail(flow[0], flow[1]) : null;
    const kind = el.dataset.kind || '';
    const d = latest;
    const base = (title, tint, extra) => ({ tag: '', title, subtitle: '', grid: null, lines: [], note: '', tint, ...extra });
    if (kind === 'cpu') {
      const m = base('Процессор', tints[0], { tag: 'CPU', subtitle: d && d.Processor ? d.Processor : '' });
      m.grid = [['Загрузка, %', ...stats(history, (e) => e.cpu, (x) => fmt(x))]];
      if (history.some((e) => num(e.temp))) m.grid.push(['Температура, °C', ...stats(history, (e) => e.temp, (x) => fmt(x, 0))]);
      if (d) {
        m.lines.push(['Потоков', String(d.Threads || '···')], ['Частота', fmt(d.MHz, 0, 'МГц')]);
        const logical = Array.isArray(d.Logical) ? d.Logical : [];
        const top = logical.map((x, i) => [i, x]).filter(([, x]) => num(x)).sort((a, b) => b[1] - a[1]).slice(0, 3);
        if (top.length) m.lines.push(['Топ сейчас', top.map(([i, x]) => `#${i + 1} ${fmt(x, 0)}%`).join(' · ')]);
        let peak = null;
        for (const e of history) for (const [i, x] of (e.logical || []).entries()) if (num(x) && (!peak || x > peak[1])) peak = [i, x];
        if (peak) m.lines.push(['Пик потока за 30 с', `#${peak[0] + 1} ${fmt(peak[1], 0)}%`]);
      }
      return m;
    }
    if (kind === 'ram') {
      const m = base('Память', tints[1], { tag: 'RAM' });
      m.grid = [['Занято, ГиБ', ...stats(history, (e) => e.used, (x) => fmt(x))]];
      if (d) m.lines.push(['Всего', fmt(d.Total, 1, 'ГиБ')], ['Свободно', fmt(num(d.Total) && num(d.Used) ? d.Total - d.Used : null, 1, 'ГиБ')]);
      return m;
    }
    if (kind === 'rx' || kind === 'tx') {
      const rx = kind === 'rx';
      const m = base(rx ? 'Приём' : 'Передача', tints[rx ? 2 : 3], { tag: rx ? 'RX' : 'TX' });
      const f = (x) => display(kind, x, true).join(' ').trim();
      m.grid = [['Скорость', ...stats(history, (e) => (rx ? e.rx : e.tx), f)]];
      m.note = 'Все учтённые сетевые адаптеры этого ПК';
      return m;
    }
    if (kind === 'gpu' || kind === 'vram') {
      const g = d && d.GPU;
      const same = history.filter((e) => e.gpu && g && e.gpu.Name === g.Name && e.gpu.Source === g.Source);
      if (kind === 'vram') {
        const m = base('Видеопамять', tints[5], { tag: 'VRAM', subtitle: g ? g.Name : '' });
        m.grid = [['Занято, ГиБ', ...stats(same, (e) => e.gpu.Memory, (x) => fmt(x))]];
        if (g) m.lines.push(['Всего', fmt(g.Total, 1, 'ГиБ')]);
        return m;
      }
      const m = base('Видеокарта', tints[4], { tag: 'GPU', subtitle: g ? [g.Source, g.Name].filter(Boolean).join(' · ') : 'Нет данных о видеокарте' });
      m.grid = [['Загрузка, %', ...stats(same, (e) => e.gpu.Load, (x) => fmt(x))]];
      if (same.some((e) => num(e.gpu.Temp))) m.grid.push(['Температура, °C', ...stats(same, (e) => e.gpu.Temp, (x) => fmt(x, 0))]);
      if (same.some((e) => num(e.gpu.Watts))) m.grid.push(['Мощность, Вт', ...stats(same, (e) => e.gpu.Watts, (x) => fmt(x, 0))]);
      if (g) m.lines.push(['Частота', fmt(g.MHz, 0, 'МГц')], ['Вентилятор', fmt(g.Fan, 0, '%')]);
      return m;
    }
    if (kind === 'disk' || kind === 'read' || kind === 'write') {
      const tint = tints[kind === 'read' ? 8 : kind === 'write' ? 9 : 6];
      const m = base('Диски', tint, { tag: 'DISK' });
      const f = (x) => drivePanel.speed(x).join(' ').trim();
      m.grid = [['Чтение', ...stats(history, (e) => e.read, f)], ['Запись', ...stats(history, (e) => e.write, f)]];
      const drive = el.dataset.drive;
      const vols = d && Array.isArray(d.Disks) ? d.Disks.filter((v) => v && (!drive || v.Drive === drive)) : [];
      for (const v of vols) {
        const used = num(v.Total) && num(v.Free) && v.Total > 0 ? ((v.Total - v.Free) / v.Total) * 100 : null;
        m.lines.push([v.Drive, `${fmt(v.Free, 0, 'ГиБ')} свободно из ${fmt(v.Total, 0, 'ГиБ')} · ${fmt(used, 0, '%')}`]);
        if (drivePanel.alert(v)) m.note = 'Диск сообщает о проблемах SMART';
      }
      if (drive) m.subtitle = drive;
      return m;
    }
    if (kind === 'ai') {
      const m = base('Локальный ИИ', tints[7], { tag: 'AI' });
      const servers = d && d.AI && Array.isArray(d.AI.Servers) ? d.AI.Servers.filter(Boolean) : [];
      for (const s of servers) m.lines.push([`порт ${s.Port}`, telemetry.describe(s, false)]);
      m.note = guideTexts.aiEnabled;
      return m;
    }
    if (kind === 'system') {
      const m = base('Система', tints[2], { tag: 'PC', subtitle: d ? d.ComputerName : '' });
      if (d) {
        const up = Number(d.Uptime) || 0;
        m.lines.push(['Время работы', `${Math.floor(up / 3600)} ч ${Math.floor((up % 3600) / 60)} мин`]);
        m.lines.push(['FPS', fmt(d.FPS, 0)]);
        if (d.GPU && d.GPU.Name) m.lines.push(['Графика', d.GPU.Name]);
      }
      return m;
    }
    if (kind === 'usage') {
      const m = base('Расход приложения', tints[2], { tag: 'MONITOR' });
      m.grid = [
        ['CPU, %', ...stats(usage, (u) => u.CPU, (x) => fmt(x))],
        ['GPU, %', ...stats(usage, (u) => u.GPU, (x) => fmt(x))],
        ['Память, МиБ', ...stats(usage, (u) => u.Memory, (x) => fmt(x, 0))],
      ];
      const u = usage[usage.length - 1];
      if (u) {
        m.lines.push(['Процесс MONITOR', `${fmt(u.HostCPU)}% · ${fmt(u.HostMemory, 0, 'МиБ')}`], ['Процессов веб-вида', String(u.Views)]);
        if (u.Partial) m.note = 'Оценка: не все процессы удалось учесть';
        else if (u.Shared) m.note = 'Память с общими страницами';
      } else m.note = 'Нет данных о расходе';
      return m;
    }
    const key = el.id && guideTexts[el.id] ? el.id : el.dataset.view || el.dataset.scene || el.id;
    const text = el.dataset.hint || guideTexts[key] || el.getAttribute('aria-label') || '';
    if (!text) return null;
    const name = controlName(el);
    return name ? base(name, tints[0], { note: text === name ? '' : text }) : base(text, tints[0]);
  }

  function escape(s) {
    return String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
  }

  function draw(m, node) {
    let html = '';
    if (m.tag) html += `<span class="tag">${escape(m.tag)}</span>`;
    html += `<div class="title">${escape(m.title)}</div>`;
    if (m.subtitle) html += `<div class="subtitle">${escape(m.subtitle)}</div>`;
    if (m.grid && m.grid.length) {
      html += '<div class="grid"><span class="h">30 с</span><span class="h">Сейчас</span><span class="h">Мин</span><span class="h">Сред</span><span class="h">Макс</span>';
      for (const row of m.grid) html += row.map((c, i) => `<span class="${i ? 'v' : 'l'}">${escape(c)}</span>`).join('');
      html += '</div>';
    }
    for (const [label, value] of m.lines) html += `<div class="line"><span>${escape(label)}</span><b>${escape(value)}</b></div>`;
    if (m.note) html += `<div class="note">${escape(m.note)}</div>`;
    if (html !== shownHTML || node.dataset.tint !== m.tint) {
      node.innerHTML = html;
      node.style.setProperty('--tint', m.tint);
      node.dataset.tint = m.tint;
      shownHTML = html;
    }
  }

  const described = '[data-kind], [data-hint], [data-view], [data-scene], button[id], input[id], select[id], #state, #clock, #details, ' +
    '#flowView [data-flow-node], #flowView [data-channel], #flowView [data-mark], #flowView [data-via]';

  function describedAt(el) {
    const found = el && el.closest ? el.closest(described) : null;
    if (!found || found.closest('#hintCard')) return null;
    return found;
  }

  // strandTarget: the strand under the pointer as a target that stays the same object while the
  // pointer moves along it (strands are drawn, not elements).
  function strandTarget(e) {
    const hit = strandAt ? strandAt(e) : null;
    if (!hit) return null;
    if (!strand || strand.strand.side !== hit.side || strand.strand.name !== hit.name) {
      strand = { strand: { side: hit.side, name: hit.name }, dataset: {}, getBoundingClientRect: () => null };
    }
    return strand;
  }

  function place() {
    if (!card || card.hidden) return;
    const r = target && target.isConnected !== false ? target.getBoundingClientRect() : null;
    let x = pointer.x;
    let y = pointer.y;
    if ((pointer.keyboard || pinned) && r) {
      x = r.left + r.width / 2;
      y = r.top + r.height / 2;
    }
    const [left, top] = hintPlace(x, y, card.offsetWidth, card.offsetHeight, window.innerWidth, window.innerHeight, pinned ? null : r);
    card.style.left = `${left}px`;
    card.style.top = `${top}px`;
  }

  function show(el) {
    if (document.body.classList.contains('quiet')) return;
    const m = model(el);
    if (!m) {
      if (!pinned) hide();
      return;
    }
    target = el;
    draw(m, card.querySelector('.body'));
    card.hidden = false;
    // The card lives in the top layer so it also shows above a modal dialog; showing it again
    // brings it above a dialog opened after it.
    if (card.showPopover) {
      if (card.matches(':popover-open')) card.hidePopover();
      card.showPopover();
    }
    card.classList.toggle('pinned', pinned);
    place();
    if (!refresh) refresh = setInterval(update, 500);
  }

  function update() {
    if (!target || card.hidden) return;
    const m = model(target);
    if (m) draw(m, card.querySelector('.body'));
  }

  function hide() {
    clearTimeout(showTimer);
    showTimer = 0;
    if (pinned) return;
    if (card) {
      card.hidden = true;
      if (card.hidePopover && card.matches(':popover-open')) card.hidePopover();
    }
    target = null;
    shownHTML = '';
    clearInterval(refresh);
    refresh = 0;
  }

  function unpin() {
    pinned = false;
    if (card) {
      card.classList.remove('pinned');
      card.style.translate = '';
    }
    hide();
  }

  function pinUsage() {
    if (pinned) {
      unpin();
      return;
    }
    pinned = true;
    show(document.getElementById('selfCost'));
  }

  function hover(e) {
    if (pinned) return;
    if (e.pointerType === 'touch') return;
    pointer = { x: e.clientX, y: e.clientY, keyboard: false };
    const el = strandTarget(e) || describedAt(e.target);
    if (!el) {
      hide();
      return;
    }
    if (card && !card.hidden) {
      if (el !== target) show(el);
      else place();
      return;
    }
    if (el !== target || !showTimer) {
      clearTimeout(showTimer);
      target = el;
      showTimer = setTimeout(() => {
        showTimer = 0;
        if (target === el) show(el);
      }, 650);
    }
  }

  function setup() {
    card = document.getElementById('hintCard');
    card.querySelector('.close').addEventListener('click', unpin);
    movablePanel(card, card.querySelector('.head'));
    for (const dialog of document.querySelectorAll('dialog')) {
      const handle = dialog.querySelector(':scope > form > h2, :scope > h2, :scope > header, .guideHead, .wizardHead');
      if (handle) movablePanel(dialog, handle);
    }
    for (const floating of document.querySelectorAll('.floating')) {
      const handle = floating.querySelector('.head');
      if (handle) movablePanel(floating, handle);
    }
    document.addEventListener('pointermove', hover, { passive: true });
    document.addEventListener('pointerdown', (e) => {
      if (e.pointerType === 'touch') {
        const el = strandTarget(e) || describedAt(e.target);
        touchStart = { x: e.clientX, y: e.clientY };
        if (el) {
          pointer = { x: e.clientX, y: e.clientY, keyboard: false };
          show(el);
          swallowClick = !card.hidden;
        }
        return;
      }
      if (!card.contains(e.target)) hide();
    }, true);
    document.addEventListener('pointermove', (e) => {
      if (e.pointerType === 'touch' && touchStart && Math.hypot(e.clientX - touchStart.x, e.clientY - touchStart.y) > 10) {
        swallowClick = false;
        hide();
      }
    }, { passive: true });
    document.addEventListener('click', (e) => {
      if (swallowClick) {
        swallowClick = false;
        e.preventDefault();
        e.stopPropagation();
      }
    }, true);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && pinned) unpin();
      else hide();
    }, true);
    document.addEventListener('focusin', (e) => {
      const el = describedAt(e.target);
      if (el && el.matches(':focus-visible')) {
        pointer.keyboard = true;
        show(el);
      }
    });
    for (const ev of ['scroll', 'resize', 'blur']) window.addEventListener(ev, hide, true);
    // A lifted finger also leaves the page; a touch card stays until the finger moves or presses again.
    document.documentElement.addEventListener('pointerleave', (e) => {
      if (e.pointerType !== 'touch') hide();
    });
    document.addEventListener('visibilitychange', () => document.hidden && hide());
    const self = document.getElementById('selfCost');
    self.addEventListener('click', pinUsage);
    badge();
  }

  return {
    setup,
    record,
    clear,
    draw,
    hide,
    model,
    // flow: the flow map's lookup of the strand under a pointer event ({ side, name } or null).
    flow(at) {
      strandAt = at;
    },
    get history() {
      return history;
    },
  };
})();
