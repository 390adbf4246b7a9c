'use strict';
// Drive module: drive value formats, a short rate history per watched volume with its graphs, the
// "Диски и SMART" dialog that chooses the watched volumes, and the floating card of one volume.

const driveUnits = ['Б/с', 'кБ/с', 'МБ/с', 'ГБ/с', 'ТБ/с'];
const driveHistoryMs = 30000;
const driveHistoryPoints = 140;
const driveGapMs = 2500;

const driveFinite = (x) => typeof x === 'number' && Number.isFinite(x);

// driveSpeed: bytes per second → [number text, unit] with a decimal comma.
function driveSpeed(n) {
  if (!driveFinite(n)) return ['···', ''];
  if (n <= 0) return ['0', 'Б/с'];
  let value = n;
  let unit = 0;
  while (unit < 4 && Math.round(value) >= 1000) {
    value /= 1000;
    unit++;
  }
  const text = unit > 0 && value < 100 ? value.toFixed(1) : String(Math.round(value));
  return [text.replace('.', ','), driveUnits[unit]];
}

// driveSize: a size in GiB as shown for volumes ("931 ГиБ", "1,82 ТиБ"); `digits` decimals below 1 TiB.
function driveSize(gib, digits = 0) {
  if (!driveFinite(gib)) return '···';
  if (gib >= 1024) return `${(gib / 1024).toFixed(2).replace('.', ',')} ТиБ`;
  return `${(digits ? gib.toFixed(digits) : String(Math.round(gib))).replace('.', ',')} ГиБ`;
}

// driveAlert: the disk reports a problem worth a look.
function driveAlert(v) {
  if (!v) return false;
  const over = (x) => driveFinite(x) && x > 0;
  return v.Warning === true || over(v.MediaErrors) || over(v.Pending) || over(v.OfflineErrors) ||
    over(v.Reallocated) || (driveFinite(v.Wear) && v.Wear >= 100);
}

// driveInfo: one line of what is known about the disk behind a volume.
function driveInfo(v) {
  if (!v) return '';
  const parts = [v.Source || 'SMART недоступен'];
  if (driveFinite(v.Temp)) parts.push(`${v.Temp} °C`);
  if (driveFinite(v.Wear)) parts.push(`Износ ${v.Wear}%`);
  if (driveFinite(v.Hours)) parts.push(`${v.Hours} ч`);
  if (driveAlert(v)) parts.push('Проверить');
  return parts.filter(Boolean).join(' · ');
}

// driveLetters: the letters of a text, upper case, each once, sorted: the form the host accepts.
function driveLetters(text) {
  const set = new Set(String(text || '').toUpperCase().replace(/[^A-Z]/g, ''));
  return [...set].sort().join('');
}

// driveKeys: the letters the dialog offers: known fixed drives, measured volumes and the mask.
function driveKeys(d, mask) {
  let text = mask || '';
  if (d) {
    if (typeof d.Drives === 'string') text += d.Drives;
    if (Array.isArray(d.Disks)) for (const v of d.Disks) if (v && typeof v.Drive === 'string') text += v.Drive.charAt(0);
  }
  return driveLetters(text);
}

// driveChosen: whether a volume name ("C:") is among the watched ones ("" watches all).
function driveChosen(mask, drive) {
  return !mask || mask.includes(String(drive || '').charAt(0).toUpperCase());
}

// driveIdentity: what makes a rate history belong to one volume on one disk.
function driveIdentity(v) {
  return [v.Number ?? '', v.Total ?? '', v.Model ?? ''].join('|');
}

// rateStep: the history `h` (or none) after a sample at time t; a new history when the volume
// changed, after a gap of more than 2.5 s or when time went back. A missing rate stays a gap.
function rateStep(h, identity, t, read, write) {
  const value = (x) => (driveFinite(x) ? x : null);
  if (h && h.identity === identity && t === h.last) return h;
  if (!h || h.identity !== identity || t - h.last > driveGapMs || t < h.last) {
    h = { identity, last: t, points: [], readPeak: null, writePeak: null };
  }
  h.points.push({ t, read: value(read), write: value(write) });
  h.last = t;
  let drop = 0;
  while (drop < h.points.length && (h.points.length - drop > driveHistoryPoints || t - h.points[drop].t > driveHistoryMs)) drop++;
  if (drop) h.points.splice(0, drop);
  const peak = (key) => h.points.reduce((m, p) => (p[key] !== null && (m === null || p[key] > m) ? p[key] : m), null);
  h.readPeak = peak('read');
  h.writePeak = peak('write');
  return h;
}

// rateGraph: the paths of one history in the 360 × 100 box: read up and write down from the middle
// on one scale; each run of valid points is a line with an area closed to the middle.
function rateGraph(h) {
  const out = { readLine: '', readArea: '', writeLine: '', writeArea: '' };
  if (!h || !h.points.length) return out;
  const max = Math.max(1, h.readPeak || 0, h.writePeak || 0);
  for (const [key, sign, line, area] of [['read', -1, 'readLine', 'readArea'], ['write', 1, 'writeLine', 'writeArea']]) {
    let run = [];
    const close = () => {
      if (!run.length) return;
      const body = run.map(([x, y]) => `${x} ${y}`).join('L');
      out[line] += `M${body}`;
      out[area] += `M${run[0][0]} 50L${body}L${run[run.length - 1][0]} 50Z`;
      run = [];
    };
    for (const p of h.points) {
      if (p[key] === null) {
        close();
        continue;
      }
      const x = (360 * (1 - (h.last - p.t) / driveHistoryMs)).toFixed(1);
      const y = (50 + sign * (1.6 + (45 * p[key]) / max)).toFixed(1);
      run.push([x, y]);
    }
    close();
  }
  return out;
}

// rateHint: the hint of a rate box.
function rateHint(drive, h) {
  const last = h && h.points.length ? h.points[h.points.length - 1] : null;
  const rate = (x) => (x === null || x === undefined ? 'недоступно' : driveSpeed(x).join(' '));
  return [drive, `Чтение ${rate(last && last.read)}`, `Запись ${rate(last && last.write)}`, 'за 30 с, общая шкала'].join(' · ');
}

// driveMissing: the one line of a volume row without data.
function driveMissing(letter, checked, request, d) {
  if (!checked) return 'Опрос отключён';
  if (request !== null && request !== undefined) return 'Обновляем показания';
  if (!d) return 'Нет свежих данных';
  if (typeof d.Drives === 'string' && d.Drives.toUpperCase().includes(letter)) return 'Данные недоступны';
  return 'Том отключён';
}

// driveUsed: the used share of a volume in percent, rounded, or null.
function driveUsed(v) {
  if (!v || !driveFinite(v.Total) || v.Total <= 0 || !driveFinite(v.Free)) return null;
  return Math.round(100 * (1 - v.Free / v.Total));
}

// driveValues: the health lines of a volume as [label, text, highlighted].
function driveValues(v) {
  const out = [];
  const count = (label, x) => {
    if (driveFinite(x)) out.push([label, String(x), x > 0]);
  };
  if (driveFinite(v.Temp)) out.push(['Температура', `${v.Temp} °C`, false]);
  if (driveFinite(v.Wear)) out.push(['Износ', `${v.Wear}%`, v.Wear >= 100]);
  if (driveFinite(v.Spare)) out.push(['Резерв', `${v.Spare}%`, false]);
  if (driveFinite(v.Hours)) out.push(['Наработка', `${new Intl.NumberFormat('ru-RU').format(v.Hours)} ч`, false]);
  count('Ошибки носителя', v.MediaErrors);
  count('Нестабильные секторы', v.Pending);
  count('Переназначенные секторы', v.Reallocated);
  count('Неисправимые ошибки', v.OfflineErrors);
  return out;
}

// driveNote: the source line under the health values.
function driveNote(v) {
  let text = v.Source ? `${v.Source} · ${v.Warning ? 'Есть предупреждение' : driveAlert(v) ? 'Проверь показатели' : 'Нет предупреждений'}`
    : 'SMART недоступен';
  if (driveFinite(v.Checked) && v.Checked > 0) {
    text += ` · ${new Date(v.Checked).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', hour12: false })}`;
  }
  return text;
}

// numberBox: a reading that changes up to 24 times a second: a value and a unit inside a block of
// fixed size (class `boxClass`) that is no flex or grid item, so that each change lays out only
// that block. The outer span (class `className`) gives it its place and size.
function numberBox(className, boxClass = 'numBox') {
  const root = document.createElement('span');
  root.className = className;
  const box = document.createElement('span');
  box.className = boxClass;
  const value = document.createElement('span');
  value.className = 'value';
  value.textContent = '···';
  const unit = document.createElement('span');
  unit.className = 'unit';
  box.append(value, unit);
  root.append(box);
  return { root, value, unit };
}

const drivePanel = (() => {
  const $ = (id) => document.getElementById(id);
  let latest = null;
  let mask = '';
  let maskTaken = false;
  let request = null;
  const histories = new Map(); // drive name → rate history
  let shownKey = '';
  let card = { drive: '', opener: null, key: '' };

  function selected(volumes) {
    return Array.isArray(volumes) ? volumes.filter((v) => v && driveChosen(mask, v.Drive)) : [];
  }

  function volumeOf(drive) {
    const list = latest && Array.isArray(latest.Disks) ? latest.Disks : [];
    return list.find((v) => v && v.Drive === drive) || null;
  }

  function updateHistories(d) {
    for (const drive of [...histories.keys()]) if (!driveChosen(mask, drive)) histories.delete(drive);
    if (!d) return;
    const rates = d.DiskRates && typeof d.DiskRates === 'object' ? d.DiskRates : {};
    for (const v of selected(d.Disks)) {
      const r = rates[v.Drive] || null;
      histories.set(v.Drive, rateStep(histories.get(v.Drive), driveIdentity(v), d.Time, r && r.Read, r && r.Write));
    }
  }

  // ---- Rate boxes ----

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svgEl(tag, attrs) {
    const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    return node;
  }

  function rateCell(kind, label) {
    const cell = el('span', `rateCell ${kind}`);
    cell.append(el('span', 'label', label), numberBox('rateNumber').root);
    return cell;
  }

  // rates: the box of one volume's rates; `detail` adds the 30-second peaks.
  function rates(drive, detail) {
    const box = el('div', detail ? 'rateBox rateDetail' : 'rateBox');
    box.dataset.rates = drive;
    const cells = el('div', 'rateCells');
    cells.append(rateCell('read', 'Чтение'), rateCell('write', 'Запись'));
    const frame = el('div', 'rateFrame');
    const slide = el('div', 'rateSlide');
    slide.dataset.step = ((250 / driveHistoryMs) * 100).toFixed(3);
    const graph = svgEl('svg', { class: 'rateGraph', viewBox: '0 0 360 100', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
    graph.append(svgEl('line', { class: 'mid', x1: '-20', x2: '380', y1: '50', y2: '50' }));
    for (const c of ['readArea', 'readLine', 'writeArea', 'writeLine']) graph.append(svgEl('path', { class: c, d: '' }));
    slide.append(graph);
    // Cut square around the moving layer and rounded inside it, as the sparklines are (slideFrame).
    const clip = el('div', 'slideClip');
    clip.append(slide);
    frame.append(clip);
    box.append(cells, frame);
    if (detail) {
      const peaks = el('div', 'ratePeaks');
      peaks.append(el('span', 'peak read', 'Нет данных'), el('span', 'span', '30 с'), el('span', 'peak write', 'Нет данных'));
      box.append(peaks);
    }
    return box;
  }

  const putAttr = (node, name, value) => {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  };

  function paintBox(box) {
    const drive = box.dataset.rates;
    const h = histories.get(drive) || null;
    const last = h && h.points.length ? h.points[h.points.length - 1] : null;
    for (const kind of ['read', 'write']) {
      const cell = box.querySelector(`.rateCell.${kind}`);
      const value = cell.querySelector('.value');
      const unit = cell.querySelector('.unit');
      motion.track(value, last ? last[kind] : null, (x) => {
        const [t, u] = driveSpeed(x);
        putText(value, t);
        putText(unit, u);
      }, `disk-${kind}`);
    }
    const paths = rateGraph(h);
    const graph = box.querySelector('.rateGraph');
    for (const c of ['readArea', 'readLine', 'writeArea', 'writeLine']) putAttr(graph.querySelector(`.${c}`), 'd', paths[c]);
    const peak = (x) => (x === null || x === undefined ? 'Нет данных' : `Пик ${driveSpeed(x).join(' ')}`);
    const peaks = box.querySelector('.ratePeaks');
    if (peaks) {
      putText(peaks.querySelector('.peak.read'), peak(h && h.readPeak));
      putText(peaks.querySelector('.peak.write'), peak(h && h.writePeak));
    }
    const hint = rateHint(drive, h);
    if (box.dataset.hint !== hint) box.dataset.hint = hint;
  }

  function paint(container) {
    if (!container) return;
    for (const box of container.querySelectorAll('.rateBox')) paintBox(box);
  }

  // ---- Volume content (dialog rows and the card) ----

  function content(letter, checked) {
    const drive = `${letter}:`;
    const v = checked ? volumeOf(drive) : null;
    const box = el('div', 'volumeContent');
    const title = el('div', 'volumeTitle');
    title.append(el('b', 'name', drive));
    if (!v) {
      box.append(title, el('div', 'volumeMissing', driveMissing(letter, checked, request, latest)));
      return box;
    }
    title.append(el('span', 'model', v.Model || 'Локальный том'));
    if (v.Bus) title.append(el('span', 'bus', v.Bus));
    const used = driveUsed(v);
    const space = el('div', 'volumeSpace');
    space.append(el('span', 'free', `Свободно ${driveSize(v.Free)} из ${driveSize(v.Total)}`),
      el('span', 'used', `Занято ${used === null ? '···' : used}%`));
    const bar = el('div', 'volumeBar');
    const fill = el('i');
    fill.style.width = `${used === null ? 0 : Math.min(100, Math.max(0, used))}%`;
    bar.append(fill);
    if (used !== null && used >= 95) bar.classList.add('critical');
    box.append(title, space, bar, rates(drive, true));
    const values = driveValues(v);
    if (values.length) {
      const grid = el('dl', 'volumeValues');
      for (const [label, text, high] of values) {
        const row = el('div', high ? 'high' : '');
        row.append(el('dt', '', label), el('dd', '', text));
        grid.append(row);
      }
      box.append(grid);
    }
    box.append(el('div', driveAlert(v) ? 'volumeNote high' : 'volumeNote', driveNote(v)));
    return box;
  }

  // ---- Drive dialog ----

  function render() {
    const dialog = $('driveDialog');
    const list = $('driveList');
    if (!dialog || !list) return;
    const keys = driveKeys(latest, mask);
    const key = JSON.stringify([mask, keys, latest && latest.Drives, latest && latest.Disks, request, Boolean(latest)]);
    if (key === shownKey) {
      paint(list);
      return;
    }
    shownKey = key;
    const focused = document.activeElement && list.contains(document.activeElement) ? document.activeElement.dataset.letter : '';
    list.textContent = '';
    if (!keys) list.append(el('p', 'note', latest ? 'Нет локальных дисков' : 'Ждём замер'));
    for (const letter of keys) {
      const row = el('div', 'driveRow');
      row.dataset.drive = `${letter}:`;
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.letter = letter;
      box.checked = driveChosen(mask, letter);
      box.setAttribute('aria-label', `${letter}:`);
      box.addEventListener('change', rowChanged);
      row.append(box, content(letter, box.checked));
      list.append(row);
    }
    $('watchAll').checked = mask === '';
    putText($('driveHint'), mask ? `Выбрано томов · ${mask.length}` : 'Все локальные диски, включая новые');
    paint(list);
    if (focused) {
      const again = list.querySelector(`input[data-letter="${focused}"]`);
      if (again) again.focus();
    }
  }

  function rowChanged() {
    const boxes = [...$('driveList').querySelectorAll('input[data-letter]')];
    const letters = boxes.filter((b) => b.checked).map((b) => b.dataset.letter).join('');
    if (!letters) {
      $('driveRefuse').hidden = false;
      for (const b of boxes) b.checked = driveChosen(mask, b.dataset.letter);
      return;
    }
    save(letters);
  }

  function watchAllChanged() {
    save($('watchAll').checked ? '' : driveKeys(latest, mask));
  }

  // save: watch these letters ("" for all, also drives attached later) and tell the program.
  function save(letters) {
    mask = driveLetters(letters);
    $('driveRefuse').hidden = true;
    updateHistories(null);
    if (desktopHost) {
      request = mask;
      desktopHost.postMessage(`drives:${mask}`);
    }
    shownKey = '';
    if ($('driveDialog').open) render();
    if (typeof instruments !== 'undefined' && document.body.dataset.mode === 'instruments') instruments.render();
    updateCard();
  }

  function openDialog() {
    const dialog = $('driveDialog');
    if (!dialog || dialog.open) return;
    if ($('preferences') && $('preferences').open) $('preferences').close();
    $('driveRefuse').hidden = true;
    shownKey = '';
    dialog.showModal();
    render();
  }

  // ---- Volume card ----

  function attach(node, drive) {
    node.dataset.drive = drive;
    node.setAttribute('role', 'button');
    node.tabIndex = 0;
    node.setAttribute('aria-label', `Открыть карточку тома ${drive}`);
    if (node.dataset.cardAttached) return;
    node.dataset.cardAttached = '1';
    node.addEventListener('click', () => open(node.dataset.drive, node));
    node.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      open(node.dataset.drive, node);
    });
  }

  function open(drive, opener) {
    const node = $('diskCard');
    if (!node || !drive) return;
    card = { drive, opener: opener || document.activeElement, key: '' };
    putText(node.querySelector('.caption'), `Том ${drive} · Показатели`);
    node.hidden = false;
    updateCard();
  }

  function closeCard() {
    const node = $('diskCard');
    if (!node || node.hidden) return;
    node.hidden = true;
    const opener = card.opener;
    card = { drive: '', opener: null, key: '' };
    if (opener && opener.isConnected && opener.focus) opener.focus();
  }

  function updateCard() {
    const node = $('diskCard');
    if (!node || node.hidden || !card.drive || document.body.dataset.mode !== 'instruments') return;
    const body = node.querySelector('.body');
    const letter = card.drive.charAt(0);
    const watched = latest && selected(latest.Disks).some((v) => v.Drive === card.drive);
    const key = watched ? JSON.stringify([volumeOf(card.drive), request]) : 'gone';
    if (key !== card.key) {
      card.key = key;
      body.textContent = '';
      body.append(watched ? content(letter, true) : el('p', 'volumeMissing', 'Том недоступен или его опрос отключён.'));
    }
    paint(body);
  }

  // ---- Samples ----

  function receive(d) {
    if (!d || typeof d !== 'object') return;
    latest = d;
    if (!maskTaken && d.Time) {
      mask = driveLetters(d.Selection);
      maskTaken = true;
    }
    if (request !== null && d.Selection === request) request = null;
    updateHistories(d);
    if ($('driveDialog') && $('driveDialog').open) render();
    updateCard();
  }

  function stale() {
    latest = null;
    if ($('driveDialog') && $('driveDialog').open) render();
    updateCard();
  }

  function setup() {
    const dialog = $('driveDialog');
    if ($('driveButton')) $('driveButton').addEventListener('click', openDialog);
    if (dialog) {
      $('watchAll').addEventListener('change', watchAllChanged);
      $('driveDone').addEventListener('click', () => dialog.close());
      $('driveBack').addEventListener('click', () => {
        dialog.close();
        if ($('preferences') && !$('preferences').open) $('preferences').showModal();
      });
    }
    const node = $('diskCard');
    if (node) node.querySelector('.close').addEventListener('click', closeCard);
    // Capture, so that Escape closes the card before the shell takes it to leave the panel.
    document.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.altKey || e.metaKey || e.repeat || document.querySelector('dialog[open]')) return;
      if (e.key === 'Escape' && node && !node.hidden && document.body.dataset.mode === 'instruments') {
        e.preventDefault();
        e.stopPropagation();
        closeCard();
        return;
      }
      const focus = document.activeElement;
      if (focus && ['INPUT', 'SELECT', 'TEXTAREA'].includes(focus.tagName)) return;
      if (e.key === 's' || e.key === 'S' || e.key === 'ы' || e.key === 'Ы' || e.code === 'KeyS') {
        e.preventDefault();
        openDialog();
      }
    }, true);
  }

  return {
    speed: driveSpeed,
    size: driveSize,
    alert: driveAlert,
    info: driveInfo,
    selected,
    setup,
    receive,
    stale,
    rates,
    paint,
    attach,
    open,
    openDialog,
    updateCard,
    get latest() {
      return latest;
    },
    get mask() {
      return mask;
    },
    get request() {
      return request;
    },
    history: (drive) => histories.get(drive) || null,
  };
})();
