'use strict';
// Labels of the flow map's channels and connection marks: the stored list the program keeps in
// window.json, the label editor dialog, and hiding a channel from the charts and sums.

const aliasLimit = 256;

// aliasSource: the key a record's labels are stored under; empty for this PC (nothing to label).
function aliasSource(record) {
  if (!record || !record.Source) return '';
  if (record.Source === 'router') {
    const address = record.Router && typeof record.Router.Address === 'string' ? record.Router.Address : '';
    return `router:${address || 'local'}`;
  }
  return `service:${record.Source}`;
}

// aliasMerge: the list to store after the editor of one source is saved: the other sources'
// entries kept, one entry per field with a label or a hidden mark; null when too many.
function aliasMerge(entries, source, fields) {
  const kept = entries.filter((e) => e.Source !== source);
  for (const f of fields) {
    const label = String(f.Label || '').trim();
    const hidden = !f.Mark && Boolean(f.Hidden);
    if (!label && !hidden) continue;
    const entry = { Source: source, Key: String(f.Key || ''), Label: label };
    if (f.Mark) entry.Mark = true;
    if (hidden) entry.Hidden = true;
    kept.push(entry);
  }
  return kept.length > aliasLimit ? null : kept;
}

// aliasMarks: the marks the editor offers for a RouterOS router: the empty mark, the marks of the
// links (at most 256) and those with stored labels.
function aliasMarks(links, entries, source) {
  const marks = [''];
  for (const l of links) {
    const via = typeof l.Via === 'string' ? l.Via : '';
    if (!marks.includes(via) && marks.length <= aliasLimit) marks.push(via);
  }
  for (const e of entries) if (e.Source === source && e.Mark && !marks.includes(e.Key)) marks.push(e.Key);
  return marks;
}

// validAlias: an entry as the program accepts it.
function validAlias(e) {
  return e && typeof e === 'object' && typeof e.Source === 'string' && typeof e.Key === 'string' &&
    typeof e.Label === 'string' && !(e.Mark && e.Hidden);
}

const flowAliases = (() => {
  let entries = [];
  let source = '';
  let routerOS = false;
  let marks = [];
  let channels = [];
  let changed = () => {};
  const $ = (id) => document.getElementById(id);

  const find = (key, mark) => entries.find((e) => e.Source === source && e.Key === key && Boolean(e.Mark) === mark);

  function load(list) {
    entries = Array.isArray(list) ? list.filter(validAlias).map((e) => ({ ...e })) : [];
  }

  // seen: a record arrived; its source, channels and marks become what labels apply to.
  function seen(record, links) {
    source = aliasSource(record);
    const router = record && record.Source === 'router' && !(record.Router && record.Router.Platform === 'OpenWrt');
    routerOS = Boolean(router);
    const net = (record && (record.Network || record.Router)) || null;
    channels = net && Array.isArray(net.Channels) ? net.Channels.filter((c) => c && typeof c.Key === 'string') : [];
    marks = routerOS ? aliasMarks(links || [], entries, source) : [];
  }

  function store(list) {
    entries = list;
    if (desktopHost) desktopHost.postMessage(`labels:${JSON.stringify(list)}`);
    changed();
  }

  function hide(_, key) {
    if (!source) return;
    const fields = entries.filter((e) => e.Source === source).map((e) => ({ ...e }));
    const own = fields.find((f) => !f.Mark && f.Key === key);
    if (own) own.Hidden = true;
    else fields.push({ Key: key, Label: '', Hidden: true });
    const list = aliasMerge(entries, source, fields);
    if (list) store(list);
  }

  // ---- Dialog ----

  function row(list, name, key, mark) {
    const entry = find(key, mark);
    const line = document.createElement('div');
    line.className = 'aliasRow';
    const title = document.createElement('span');
    title.className = 'aliasName';
    title.textContent = name;
    const input = document.createElement('input');
    input.type = 'text';
    input.maxLength = 32;
    input.value = entry ? entry.Label : '';
    input.placeholder = name;
    input.dataset.key = key;
    input.dataset.mark = mark ? '1' : '';
    input.setAttribute('aria-label', `Название ${name}`);
    line.append(title, input);
    if (!mark) {
      const label = document.createElement('label');
      label.className = 'check';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = !(entry && entry.Hidden);
      box.className = 'aliasShow';
      label.append(box, Object.assign(document.createElement('span'), { textContent: 'Показать' }));
      line.appendChild(label);
    }
    list.appendChild(line);
    return input;
  }

  function open(_, focusKey, focusMark) {
    const dialog = $('aliasDialog');
    if (!dialog || !source) return;
    const list = $('aliasList');
    list.replaceChildren();
    $('aliasError').hidden = true;
    let focus = null;
    if (channels.length) list.appendChild(Object.assign(document.createElement('h3'), { textContent: 'Каналы' }));
    for (const c of channels) {
      const input = row(list, c.Name || c.Key, c.Key, false);
      if (focusKey === c.Key && !focusMark) focus = input;
    }
    if (marks.length) list.appendChild(Object.assign(document.createElement('h3'), { textContent: 'Метки соединений' }));
    for (const m of marks) {
      const input = row(list, m || 'Без метки', m, true);
      if (focusKey === m && focusMark) focus = input;
    }
    if (!channels.length && !marks.length) {
      list.appendChild(Object.assign(document.createElement('p'), { className: 'note', textContent: 'Каналов и меток пока нет.' }));
    }
    if (!dialog.open) dialog.showModal();
    if (focus) focus.focus();
  }

  function save() {
    const fields = [...$('aliasList').querySelectorAll('.aliasRow')].map((line) => {
      const input = line.querySelector('input[type=text]');
      const box = line.querySelector('.aliasShow');
      const mark = input.dataset.mark === '1';
      return { Key: input.dataset.key, Label: input.value, Mark: mark, Hidden: !mark && box && !box.checked };
    });
    const list = aliasMerge(entries, source, fields);
    if (!list) {
      const error = $('aliasError');
      error.textContent = 'Сохранено слишком много названий. Очисти ненужные поля.';
      error.hidden = false;
      return;
    }
    store(list);
    $('aliasDialog').close();
  }

  function setup(onChange) {
    changed = onChange || changed;
    const dialog = $('aliasDialog');
    if (!dialog || $('aliasList')) return;
    dialog.querySelector('h2').textContent = 'Каналы и метки';
    const list = document.createElement('div');
    list.id = 'aliasList';
    list.className = 'aliasList';
    const error = document.createElement('p');
    error.id = 'aliasError';
    error.className = 'error';
    error.hidden = true;
    const actions = dialog.querySelector('.actions');
    dialog.insertBefore(list, actions);
    dialog.insertBefore(error, actions);
    const done = document.createElement('button');
    done.type = 'button';
    done.id = 'aliasDone';
    done.className = 'primary';
    done.textContent = 'Сохранить';
    actions.appendChild(done);
    done.addEventListener('click', save);
    $('aliasBack').addEventListener('click', () => dialog.close());
  }

  return {
    setup,
    load,
    seen,
    open,
    hide,
    label(key) {
      const e = find(key, false);
      return e && e.Label ? e.Label : '';
    },
    hidden(key) {
      const e = find(key, false);
      return Boolean(e && e.Hidden);
    },
    markLabel(mark) {
      const e = find(mark, true);
      return e && e.Label ? e.Label : '';
    },
    marksKnown() {
      return routerOS && marks.some((m) => m !== '');
    },
    get entries() {
      return entries;
    },
    get source() {
      return source;
    },
  };
})();
