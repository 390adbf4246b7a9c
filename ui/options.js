'use strict';
// The page's copy of the view options (sent whole to the program), the "Окно и запуск" dialog
// driven by the program's replies, and the "Статистика и DNS" dialog with the day plot.

const desktopHost = window.chrome && window.chrome.webview ? window.chrome.webview : null;

// panelPair: one stored panel position as the program accepts it: whole numbers 0 … 10001, both
// zero (the default place) or both non-zero. A pair from outside the window is pulled back to its
// edge; anything that is no position at all means the default place.
function panelPair(pos) {
  if (!Array.isArray(pos) || pos.length !== 2 || !pos.every((x) => typeof x === 'number' && Number.isFinite(x))) return [0, 0];
  if (pos[0] === 0 && pos[1] === 0) return [0, 0];
  return pos.map((x) => Math.min(10001, Math.max(1, Math.round(x))));
}

// panelPairs: the eleven stored positions of the movable panels, each made acceptable.
function panelPairs(list) {
  return Array.from({ length: 11 }, (_, i) => panelPair(Array.isArray(list) ? list[i] : null));
}

const preferences = (() => {
  const reduced = Boolean(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  const supplied = Boolean(window.startOptions && typeof window.startOptions === 'object');
  const modes = ['desk', 'cinema', 'night'];
  const six = (list, fill) => {
    const out = Array.isArray(list) ? list.slice(0, 6) : [];
    while (out.length < 6) out.push(fill);
    return out.map((x) => (Number.isInteger(x) && x >= 0 ? x : fill));
  };
  const v = supplied
    ? window.startOptions
    : {
        Configured: true,
        Scene: -1,
        Mode: 'desk',
        Paused: reduced,
        Points: false,
        Days: 7,
        Record: false,
        DNS: false,
        Masks: [Number.isInteger(window.startHiddenLayers) ? window.startHiddenLayers : 0, 0, 0, 0, 0, 0],
        Palettes: [0, 0, 0, 0, 0, 0],
      };
  // The start sequence enters its first view before restore runs, which rewrites v.Mode; the
  // stored view is remembered here so restore can return to it.
  const storedMode = v.Mode;
  v.Masks = six(v.Masks, 0);
  v.Palettes = six(v.Palettes, 0);
  // One unacceptable pair would make the program drop every later "view:", so stored positions
  // are mended before anything is sent.
  if (v.PanelPositions !== undefined) v.PanelPositions = panelPairs(v.PanelPositions);
  let restored = false;
  const listeners = { scene: [] };

  function save() {
    if (!restored || !desktopHost || window.monitorWindowCheck || window.monitorPanelCheck) return;
    desktopHost.postMessage(`view:${JSON.stringify(v)}`);
  }

  // scene: scene i became active; its own layers and palette take over.
  function scene(i) {
    for (const fn of listeners.scene) fn(i, v.Masks[i] || 0, v.Palettes[i] || 0);
  }

  function choose(i) {
    v.Scene = i;
    save();
  }

  function view(m) {
    if (m === 'instruments') return;
    v.Mode = m;
    save();
  }

  function restore() {
    if (supplied) {
      if (!window.startInstruments && modes.includes(storedMode) && typeof room !== 'undefined') room.setMode(storedMode);
      if (Number.isInteger(v.Scene) && v.Scene >= 0 && typeof director !== 'undefined') director.choose(v.Scene);
    }
    restored = true;
  }

  const $ = (id) => document.getElementById(id);

  function setup() {
    const dialog = $('preferences');
    $('settings').addEventListener('click', () => {
      if (!dialog.open) dialog.showModal();
    });
    $('prefsDone').addEventListener('click', () => dialog.close());
    $('profileFolder').hidden = !desktopHost;
    $('prefsWindow').hidden = !desktopHost;
    $('prefsWindowDialog').hidden = !desktopHost;
    $('profileFolder').addEventListener('click', () => {
      $('profileError').hidden = true;
      if (desktopHost) desktopHost.postMessage('window:open-profile');
    });
    $('prefsWindow').addEventListener('click', () => window.showWindowOptions());
    $('prefsWindowDialog').addEventListener('click', () => {
      dialog.close();
      window.showWindowOptions();
    });
    $('statsOpen').addEventListener('click', openData);
    setupWindowDialog();
    setupDataDialog();
  }

  return {
    v,
    setup,
    restore,
    save,
    scene,
    choose,
    view,
    onScene(fn) {
      listeners.scene.push(fn);
    },
    get restored() {
      return restored;
    },
  };

  // ---- Window dialog ----

  function setupWindowDialog() {
    $('winFull').addEventListener('change', () => desktopHost && desktopHost.postMessage('window:full'));
    $('winStartup').addEventListener('change', () => {
      if (desktopHost) desktopHost.postMessage(`window:startup-${$('winStartup').checked ? 'on' : 'off'}`);
    });
    $('winTray').addEventListener('click', () => {
      $('windowDialog').close();
      if (desktopHost) desktopHost.postMessage('window:tray');
    });
    $('winDone').addEventListener('click', () => $('windowDialog').close());
  }

  // ---- Data dialog ----

  function openData() {
    $('preferences').close();
    const off = !desktopHost;
    $('record').checked = Boolean(v.Record);
    $('days').value = String(Number.isInteger(v.Days) ? v.Days : 7);
    $('dns').checked = Boolean(v.DNS);
    for (const id of ['record', 'days', 'dns']) $(id).disabled = off;
    $('dataOK').disabled = false;
    $('statsFolder').hidden = off;
    const dialog = $('dataDialog');
    if (!dialog.open) dialog.showModal();
    loadHistory('');
  }

  function setupDataDialog() {
    $('dataForm').addEventListener('submit', (event) => {
      event.preventDefault();
      if (!$('days').checkValidity()) {
        $('days').reportValidity();
        return;
      }
      if (desktopHost) {
        v.Record = $('record').checked;
        v.Days = Number($('days').value);
        v.DNS = $('dns').checked;
        save();
      }
      $('dataDialog').close();
    });
    $('dataBack').addEventListener('click', () => {
      $('dataDialog').close();
      $('preferences').showModal();
    });
    $('statsFolder').addEventListener('click', () => desktopHost && desktopHost.postMessage('window:open-statistics'));
    $('historyDay').addEventListener('change', () => loadHistory($('historyDay').value));
  }
})();

// Host entry points (the program calls these by script).

window.saveStatus = (ok) => {
  document.getElementById('saveWarning').hidden = Boolean(ok);
};

window.showWindowOptions = () => {
  if (desktopHost) desktopHost.postMessage('window:status');
};

window.windowState = (info) => {
  if (!info || typeof info !== 'object') return;
  const $ = (id) => document.getElementById(id);
  const list = $('screenList');
  const screens = Array.isArray(info.Screens) ? info.Screens : [];
  list.replaceChildren(
    ...screens.map((label, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'screen';
      b.textContent = String(label);
      const active = i === info.Active;
      b.setAttribute('aria-pressed', active ? 'true' : 'false');
      if (!active) b.addEventListener('click', () => desktopHost && desktopHost.postMessage(`window:screen:${i}`));
      return b;
    })
  );
  $('winFull').checked = Boolean(info.Full);
  $('winStartup').checked = Boolean(info.Startup);
  $('winStartup').disabled = Boolean(info.Locked);
  $('winTray').hidden = !info.Tray;
  $('winNote').textContent = info.Error
    ? String(info.Error)
    : 'Изменения применяются сразу. MONITOR запоминает экран и положение окна.';
  $('winNote').classList.toggle('error', Boolean(info.Error));
  const dialog = $('windowDialog');
  if (!dialog.open) dialog.showModal();
};

window.folderError = () => {
  const data = document.getElementById('dataDialog');
  if (data.open) document.getElementById('historyLine').textContent = 'Не удалось открыть папку статистики.';
  else document.getElementById('profileError').hidden = false;
};

// ---- History of the data dialog ----

let historyGeneration = 0;

const historySeries = [
  { column: 1, name: 'CPU', color: '#5be6ff' },
  { column: 3, name: 'GPU', color: '#ff90c5' },
  { column: 9, name: 'MONITOR · CPU', color: '#fbc371' },
];

// historyPieces: for each series with a number, the line pieces as lists of [x, y]; a piece starts
// after a gap or after more than 90 s without a drawn point.
function historyPieces(rows) {
  const n = rows.length;
  const out = [];
  for (const s of historySeries) {
    const pieces = [];
    let piece = null;
    let lastTime = null;
    let max = null;
    rows.forEach((row, j) => {
      const cell = row[s.column];
      const value = cell === undefined || cell === '' ? NaN : Number(cell);
      if (!Number.isFinite(value)) {
        piece = null;
        return;
      }
      const t = Date.parse(row[0]);
      if (!piece || (Number.isFinite(t) && lastTime !== null && t - lastTime > 90000)) {
        piece = [];
        pieces.push(piece);
      }
      piece.push([5 + (890 * j) / Math.max(1, n - 1), 150 - 1.42 * value]);
      if (Number.isFinite(t)) lastTime = t;
      max = max === null ? value : Math.max(max, value);
    });
    if (pieces.length) out.push({ ...s, pieces, max });
  }
  return out;
}

function drawHistory(rows) {
  const canvas = document.getElementById('historyPlot');
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.strokeStyle = 'rgba(150, 190, 230, 0.12)';
  ctx.lineWidth = 1;
  for (const y of [8, 43.5, 79, 114.5, 150]) {
    ctx.beginPath();
    ctx.moveTo(5, y);
    ctx.lineTo(895, y);
    ctx.stroke();
  }
  const series = historyPieces(rows);
  const legend = document.getElementById('historyLegend');
  legend.replaceChildren();
  for (const s of series) {
    ctx.strokeStyle = s.color;
    ctx.fillStyle = s.color;
    ctx.lineWidth = 3;
    ctx.lineJoin = 'round';
    for (const piece of s.pieces) {
      ctx.beginPath();
      piece.forEach(([x, y], k) => (k ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.stroke();
      ctx.fillRect(piece[0][0] - 2, piece[0][1] - 2, 4, 4);
    }
    const item = document.createElement('span');
    item.className = 'legend';
    item.style.color = s.color;
    item.textContent = `${s.name} ${s.max.toFixed(1)}%`;
    legend.appendChild(item);
  }
  return series;
}

function showDays(days, selected) {
  const select = document.getElementById('historyDay');
  const list = Array.isArray(days) ? days.filter((d) => typeof d === 'string') : [];
  select.replaceChildren(
    ...list.map((d) => {
      const o = document.createElement('option');
      o.value = d;
      const [y, m, day] = d.split('-');
      o.textContent = `${day}.${m}.${y} UTC`;
      return o;
    })
  );
  select.hidden = !list.length;
  if (list.length) select.value = list.includes(selected) ? selected : list[0];
}

async function loadHistory(day) {
  const generation = ++historyGeneration;
  const line = document.getElementById('historyLine');
  const plot = document.getElementById('historyPlot');
  if (!desktopHost) {
    line.textContent = 'Запись и DNS доступны в приложении Windows.';
    plot.hidden = true;
    showDays([], '');
    document.getElementById('historyLegend').replaceChildren();
    return;
  }
  line.textContent = 'Читаю записи…';
  try {
    const answer = await fetch(`history?day=${encodeURIComponent(day || '')}`, { cache: 'no-store' });
    if (!answer.ok) throw new Error(String(answer.status));
    const h = await answer.json();
    if (generation !== historyGeneration) return;
    showDays(h.Days, day);
    const rows = Array.isArray(h.Rows) ? h.Rows.filter((r) => Array.isArray(r) && r.length >= 10) : [];
    const error = typeof h.Error === 'string' ? h.Error : '';
    if (!rows.length) {
      plot.hidden = true;
      document.getElementById('historyLegend').replaceChildren();
      line.textContent = error || 'Записей пока нет. Включи запись и нажми «ОК».';
      return;
    }
    plot.hidden = false;
    drawHistory(rows);
    const hm = (row) => String(row[0]).slice(11, 16);
    line.textContent =
      error || `Пики за выбранный день · замеров ${rows.length} · ${hm(rows[0])} - ${hm(rows[rows.length - 1])} UTC`;
  } catch (e) {
    if (generation === historyGeneration) line.textContent = 'Не удалось открыть историю.';
  }
}
