'use strict';
// Built-in help: the dialog `help` with its articles, search, scene explorer and key table.

// Sections of the navigation, each with the topics it holds, and each topic's accent and icon.
const guideSections = [
  { name: 'Экраны', topics: ['scenes', 'instruments', 'flows'] },
  { name: 'Настройки', topics: ['router', 'history', 'disks', 'ai', 'window'] },
  { name: 'Справочник', topics: ['keys', 'about'] },
];
const guideAccents = ['#57e5ff', '#ffbf71', '#69ecca', '#7ebdff', '#66e4d7', '#72c6ff', '#d0a4ff', '#74c1ff', '#bbabff', '#83d9ff'];
const guideIcons = [
  'M12 3a6 6 0 0 0-6 6c0 2 .8 3.2 2 4.3V18h8v-4.7c1.2-1.1 2-2.3 2-4.3a6 6 0 0 0-6-6ZM9 21h6',
  'M4 15a8 8 0 1 1 16 0M12 15l4-5M7 19h10',
  'M5 6a2 2 0 1 0 0 .1M19 12a2 2 0 1 0 0 .1M5 18a2 2 0 1 0 0 .1M7 6l10 5M7 18l10-5',
  'M4 14h16v5H4zM8 14V9M16 14V9M7 17h.1M11 17h.1M9 9a4 4 0 0 1 6 0',
  'M4 19V5M4 19h16M8 15l3-4 3 2 5-6',
  'M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3v12c0 1.7-3.6 3-8 3s-8-1.3-8-3ZM4 6c0 1.7 3.6 3 8 3s8-1.3 8-3M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3',
  'M9 4h6v4h4v6h-4v6H9v-6H5V8h4ZM12 10v2',
  'M3 5h18v11H3zM8 20h8M12 16v4',
  'M3 7h18v10H3zM7 11h.1M11 11h.1M15 11h.1M8 14h8',
  'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18ZM12 11v5M12 8h.1',
];
const guideResources = ['CPU', 'GPU', 'RAM', 'VRAM', 'Диски', 'ИИ', 'Приём', 'Передача', 'Чтение', 'Запись'];

// The scenes of the explorer: scene number, name, and either ten rows of colour and effect in the
// order of guideResources, or one sentence.
const guideScenes = [
  { scene: 0, name: 'Мозг', rows: [
    ['Голубая зона', 'Верх слева светится ярче с загрузкой процессора'],
    ['Розовая зона', 'Верх справа разгорается с нагрузкой видеокарты'],
    ['Сиреневая зона', 'Низ слева наполняется светом с занятой памятью'],
    ['Синяя зона', 'Низ справа показывает занятую видеопамять'],
    ['Зелёная зона', 'Ствол у основания светится с заполнением дисков'],
    ['Золотые импульсы', 'Дуги с искрой бегут между зонами, пока работает модель'],
    ['Дуга справа вверху', 'Длина дуги следует за скоростью приёма'],
    ['Дуга справа внизу', 'Длина дуги следует за скоростью передачи'],
    ['Голубые спутники', 'Кометы на наклонной орбите быстрее при чтении'],
    ['Оранжевые спутники', 'Кометы второй орбиты быстрее при записи'],
  ] },
  { scene: 1, name: 'Горизонт', rows: [
    ['Вращение диска', 'Аккреционный диск крутится быстрее с загрузкой процессора'],
    ['Яркость диска', 'Видеокарта разогревает и осветляет диск'],
    ['Размер тени', 'Тень чёрной дыры растёт с занятой памятью'],
    ['Синяя дуга', 'Дуга заполняется с занятой видеопамятью'],
    ['Бирюзовая дуга', 'Дуга показывает заполнение дисков'],
    ['Золотая вспышка', 'Вспыхивает, пока работает локальная модель'],
    ['Зелёные импульсы', 'Идут слева к центру с приёмом'],
    ['Фиолетовые импульсы', 'Уходят вправо с передачей'],
    ['Синие спирали', 'Закручиваются при чтении с дисков'],
    ['Оранжевые струи', 'Бьют из центра при записи на диски'],
  ] },
  { scene: 3, name: 'Орбита', rows: [
    ['Вращение и сияние', 'Планета крутится быстрее и полярное сияние ярче с загрузкой процессора'],
    ['Солнечный свет', 'Видеокарта освещает дневную сторону'],
    ['Огни городов', 'Ночная сторона загорается с занятой памятью'],
    ['Розовая дуга', 'Дуга у одного края заполняется с видеопамятью'],
    ['Бирюзовая дуга', 'Дуга у другого края показывает заполнение дисков'],
    ['Золотой спутник', 'Кружит, пока работает локальная модель'],
    ['Зелёные импульсы', 'Летят к планете с приёмом'],
    ['Фиолетовые импульсы', 'Уходят от планеты с передачей'],
    ['Синие спутники', 'Быстрее при чтении с дисков'],
    ['Оранжевые спутники', 'Быстрее при записи на диски'],
  ] },
  { scene: 4, name: 'Болид', text: 'Ночная гонка из кабины: скорость растёт с загрузкой процессора, полоса внизу показывает память, из 15 огней горит столько, сколько нагружена видеокарта. В игре сцена включается сама.' },
  { scene: 5, name: 'Полёт', text: 'Полёт сквозь спиральные галактики с прыжками и световыми следами; скорость полёта следует за процессором. Сцена есть только в виде «Кино» и включается сама при низкой нагрузке.' },
];

// guideNormal: text as the search compares it: lower case, ё as е, trimmed, single spaces.
function guideNormal(text) {
  return String(text || '').toLowerCase().replace(/ё/g, 'е').replace(/\s+/g, ' ').trim();
}

// guideWords: the words of a search text.
function guideWords(query) {
  const q = guideNormal(query);
  return q ? q.split(' ') : [];
}

// guideSceneTexts: everything the explorer says about one scene, as one searchable text.
function guideSceneTexts(s) {
  const rows = s.rows ? s.rows.map((r, i) => `${guideResources[i]} ${r[0]} ${r[1]}`).join(' ') : s.text;
  return guideNormal(`${s.name} ${rows}`);
}

// guideSearch: which articles match a search and which one to show. Articles are
// [{ id, name, index }] with normalised indexes; every word must occur in an article. The shown
// article is the preferred one when it matches, else the first whose name holds the whole text,
// else the first match; null when nothing matches.
function guideSearch(articles, query, preferred) {
  const words = guideWords(query);
  const whole = guideNormal(query);
  const matches = articles.filter((a) => words.every((w) => a.index.includes(w)));
  let shown = matches.find((a) => a.id === preferred) || matches.find((a) => guideNormal(a.name).includes(whole)) || matches[0];
  return { matches: matches.map((a) => a.id), shown: shown ? shown.id : null };
}

// guideSceneFor: the explorer's scene a search points at (−1 none): the text inside a scene name,
// or every word inside one scene's explorer texts.
function guideSceneFor(query) {
  const whole = guideNormal(query);
  if (!whole) return -1;
  const byName = guideScenes.find((s) => guideNormal(s.name).includes(whole));
  if (byName) return byName.scene;
  const words = guideWords(query);
  const byText = guideScenes.find((s) => words.every((w) => guideSceneTexts(s).includes(w)));
  return byText ? byText.scene : -1;
}

// guideElement: a new element with its class and text.
function guideElement(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text) el.textContent = text;
  return el;
}

function setupGuide() {
  const $ = (id) => document.getElementById(id);
  const dialog = $('help');
  const info = $('info');
  if (!dialog || !info) return { open() {} };
  const search = $('guideSearch');
  const nav = $('guideNav');
  const picker = $('guidePicker');
  const pages = $('guideArticles');
  const empty = $('guideEmpty');
  const nodes = [...dialog.querySelectorAll('article[data-guide]')];
  const topics = nodes.map((el, i) => ({ id: el.dataset.guide, name: el.dataset.name, el, accent: guideAccents[i] || guideAccents[0], icon: guideIcons[i] }));
  let preferred = 'scenes';
  let shown = 'scenes';
  let explored = 0;
  let matches = topics.map((t) => t.id);

  const explorer = buildExplorer();
  for (const [i, t] of topics.entries()) {
    t.el.style.setProperty('--accent', t.accent);
    const head = guideElement('h3', '', t.name);
    t.el.prepend(head);
    if (t.el.hasAttribute('data-host-note') && !desktopHost) {
      const note = guideElement('p', 'hostNote', 'Для настройки нужен MONITOR для Windows.');
      head.after(note);
    }
    const extra = i === 0 ? guideScenes.map(guideSceneTexts).join(' ') : '';
    t.index = guideNormal(`${t.name} ${t.el.dataset.tags || ''} ${t.el.textContent} ${extra}`);
  }
  for (const a of dialog.querySelectorAll('[data-host]')) a.hidden = !desktopHost;
  buildNav();
  apply();

  function buildNav() {
    nav.textContent = '';
    for (const section of guideSections) {
      const group = guideElement('div', 'guideSection');
      group.appendChild(guideElement('h4', '', section.name));
      for (const id of section.topics) {
        const t = topics.find((x) => x.id === id);
        if (!t) continue;
        const b = document.createElement('button');
        b.type = 'button';
        b.dataset.topic = id;
        b.style.setProperty('--accent', t.accent);
        b.innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true"><path d="${t.icon}"/></svg>`;
        b.append(t.name);
        b.addEventListener('click', () => {
          preferred = id;
          show(id);
        });
        group.appendChild(b);
      }
      nav.appendChild(group);
    }
  }

  function buildExplorer() {
    const root = $('sceneExplorer');
    if (!root) return null;
    const bar = guideElement('div', 'explorerBar');
    const table = guideElement('table', 'explorerRows');
    const sentence = guideElement('p', 'explorerText');
    const note = guideElement('p', 'explorerNote', 'Слой скрывается нажатием на его карточку; двойной щелчок по сцене возвращает все слои.');
    const open = guideElement('button', 'primary explorerOpen');
    open.type = 'button';
    const buttons = guideScenes.map((s) => {
      const b = guideElement('button', 'chip');
      b.type = 'button';
      b.dataset.scene = s.name;
      b.dataset.index = String(s.scene);
      b.textContent = s.name;
      b.addEventListener('click', () => select(s.scene));
      bar.appendChild(b);
      return b;
    });
    open.addEventListener('click', () => {
      const s = guideScenes.find((x) => x.scene === explored);
      dialog.close();
      if (s.scene === 5 && typeof room !== 'undefined') room.setMode('cinema');
      else if (typeof room !== 'undefined' && room.mode === 'instruments') room.setMode('desk');
      if (typeof director !== 'undefined') director.choose(s.scene);
    });
    root.append(bar, table, sentence, note, open);

    function select(scene) {
      const s = guideScenes.find((x) => x.scene === scene) || guideScenes[0];
      explored = s.scene;
      for (const b of buttons) b.setAttribute('aria-pressed', b.dataset.index === String(s.scene) ? 'true' : 'false');
      table.textContent = '';
      if (s.rows) {
        s.rows.forEach(([colour, effect], i) => {
          const row = document.createElement('tr');
          for (const text of [guideResources[i], colour, effect]) row.appendChild(guideElement('td', '', text));
          table.appendChild(row);
        });
      }
      table.hidden = !s.rows;
      sentence.hidden = Boolean(s.rows);
      sentence.textContent = s.text || '';
      note.hidden = !s.rows;
      const gl = typeof worlds !== 'undefined' && worlds.available();
      const needs = s.scene !== 0;
      open.disabled = needs && !gl;
      open.textContent = open.disabled ? 'Для этой сцены нужен WebGL 2' : `Открыть сцену «${s.name}»`;
    }
    select(0);
    return { select };
  }

  function show(id) {
    shown = id;
    for (const t of topics) t.el.hidden = t.id !== id || !matches.includes(t.id);
    for (const b of nav.querySelectorAll('button[data-topic]')) b.setAttribute('aria-current', b.dataset.topic === id ? 'true' : 'false');
    if (picker.value !== id) picker.value = id;
  }

  // apply: the search text filters the navigation and picks the article and the explored scene.
  function apply() {
    const query = search.value;
    const result = guideSearch(topics, query, preferred);
    matches = result.matches;
    for (const b of nav.querySelectorAll('button[data-topic]')) b.hidden = !matches.includes(b.dataset.topic);
    for (const g of nav.querySelectorAll('.guideSection')) g.hidden = !g.querySelector('button[data-topic]:not([hidden])');
    picker.textContent = '';
    for (const id of matches) {
      const o = guideElement('option', '', topics.find((t) => t.id === id).name);
      o.value = id;
      picker.appendChild(o);
    }
    empty.hidden = result.shown !== null;
    for (const t of topics) t.el.hidden = true;
    if (result.shown) show(result.shown);
    const scene = guideSceneFor(query);
    if (scene >= 0 && explorer) explorer.select(scene);
  }

  function clearSearch() {
    search.value = '';
    apply();
  }

  function open() {
    if (dialog.open) return;
    if (document.querySelector('dialog[open]')) return;
    const mode = typeof room !== 'undefined' ? room.mode : document.body.dataset.mode;
    const scene = typeof director !== 'undefined' ? director.active : 0;
    const card = $('diskCard');
    if (mode === 'instruments') preferred = card && !card.hidden ? 'disks' : 'instruments';
    else preferred = scene === 2 ? 'flows' : 'scenes';
    search.value = '';
    apply();
    show(preferred);
    if (explorer) explorer.select(scene === 2 ? 0 : scene);
    dialog.showModal();
  }

  function place(where) {
    dialog.close();
    if (typeof room === 'undefined') return;
    if (where === 'instruments') room.setMode('instruments');
    else if (where === 'flows' || where === 'wizard') {
      if (room.mode === 'instruments') room.setMode('desk');
      if (typeof director !== 'undefined') director.choose(2);
      if (where === 'wizard' && $('flowDialog') && !$('flowDialog').open) $('flowDialog').showModal();
    } else if (where === 'window' && desktopHost) window.showWindowOptions();
    else if (where === 'data' && $('statsOpen')) $('statsOpen').click();
    else if (where === 'drives' && typeof drivePanel !== 'undefined') drivePanel.open();
  }

  info.addEventListener('click', open);
  for (const b of dialog.querySelectorAll('[data-close]')) b.addEventListener('click', () => dialog.close());
  search.addEventListener('input', apply);
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      const t = topics.find((x) => x.id === shown);
      if (t && !t.el.hidden) {
        t.el.tabIndex = -1;
        t.el.focus();
      }
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!matches.length) return;
      const at = matches.indexOf(shown);
      const next = (at + (e.key === 'ArrowDown' ? 1 : -1) + matches.length) % matches.length;
      preferred = matches[next];
      show(preferred);
    }
  });
  picker.addEventListener('change', () => {
    preferred = picker.value;
    show(preferred);
  });
  $('guideReset').addEventListener('click', () => {
    clearSearch();
    search.focus();
  });
  dialog.addEventListener('click', (e) => {
    const link = e.target.closest && e.target.closest('a[data-topic], a[data-place]');
    if (!link) return;
    e.preventDefault();
    if (link.dataset.topic) {
      preferred = link.dataset.topic;
      clearSearch();
      show(preferred);
    } else place(link.dataset.place);
  });

  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
    if (e.key === 'F1' || (e.key === '?' && !document.querySelector('dialog[open]'))) {
      e.preventDefault();
      open();
    } else if (e.key === '/' && document.activeElement !== search) {
      if (!dialog.open) {
        if (document.querySelector('dialog[open]')) return;
        open();
      }
      e.preventDefault();
      search.focus();
    }
  });

  return { open };
}
