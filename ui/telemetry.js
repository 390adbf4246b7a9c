'use strict';
// Values derived from each sample (disk sums, video memory share, scene intensities, the local AI
// server shown) and the page parts that show them: the AI line, the video memory button, the disk
// block and the AI dialog.

const telemetry = (() => {
  const stateLabels = {
    online: 'Сервер доступен',
    loaded: 'В памяти',
    loading: 'Загрузка',
    reading: 'Читает запрос',
    idle: 'Ожидание',
    asleep: 'Сон',
    generating: 'Генерация',
  };
  const active = (s) => s && (s.State === 'reading' || s.State === 'generating');
  const num = (x) => typeof x === 'number' && Number.isFinite(x);
  const comma = (x, digits) => x.toFixed(digits).replace('.', ',');

  function stateLabel(state) {
    return stateLabels[state] || '';
  }

  function primary(servers) {
    if (!Array.isArray(servers) || !servers.length) return null;
    return servers.find(active) || servers.find((s) => s && s.State === 'loaded') || servers[0];
  }

  function activity(server) {
    if (!server) return 0;
    if (server.State === 'reading') return 0.32;
    if (server.State === 'generating') {
      const r = num(server.Rate) ? Math.min(1, Math.max(0, server.Rate / 200)) : 0;
      return 0.5 + 0.5 * r;
    }
    return 0;
  }

  // describe: the server as one line; the compact form drops the model while the server works.
  function describe(server, compact) {
    const parts = [server.Service];
    if (server.Model && !(compact && active(server))) {
      parts.push(server.Models > 1 ? `${server.Model} +${server.Models - 1}` : server.Model);
    }
    const label = stateLabel(server.State);
    if (label) parts.push(label);
    if (server.State === 'generating' && num(server.Rate)) parts.push(`${comma(server.Rate, 1)} ток/с`);
    if (num(server.VRAM)) parts.push(`${comma(server.VRAM, 1)} ГиБ VRAM`);
    if (server.Locked) parts.push('Метрики закрыты');
    return parts.filter(Boolean).join(' · ');
  }

  const intensity = (rate) => (num(rate) && rate > 0 ? Math.min(1, Math.log(1 + rate / 1e5) / 10) : 0);

  // derive: everything the scenes and readouts take from one sample, without touching the page.
  function derive(d, volumes) {
    const out = { total: null, free: null, used: null, read: null, write: null, vram: null,
      readLevel: 0, writeLevel: 0, server: null, ai: 0, volumes };
    let total = null;
    let free = null;
    for (const v of volumes) {
      if (num(v.Total)) total = (total || 0) + v.Total;
      if (num(v.Free)) free = (free || 0) + v.Free;
    }
    out.total = total;
    out.free = free;
    if (num(total) && total > 0 && num(free)) out.used = Math.min(1, Math.max(0, (total - free) / total));
    const rates = d && d.DiskRates && typeof d.DiskRates === 'object' ? d.DiskRates : null;
    if (rates) {
      for (const v of volumes) {
        const r = rates[v.Drive];
        if (!r) continue;
        if (num(r.Read)) out.read = (out.read || 0) + r.Read;
        if (num(r.Write)) out.write = (out.write || 0) + r.Write;
      }
    }
    out.readLevel = intensity(out.read);
    out.writeLevel = intensity(out.write);
    const g = d && d.GPU;
    if (g && num(g.Memory) && num(g.Total) && g.Total > 0) out.vram = Math.min(1, Math.max(0, g.Memory / g.Total));
    const servers = d && d.AI && Array.isArray(d.AI.Servers) ? d.AI.Servers.filter(Boolean) : [];
    out.server = primary(servers);
    out.ai = activity(out.server);
    return out;
  }

  let data = derive(null, []);
  let latest = null;
  const $ = (id) => document.getElementById(id);

  function selectedVolumes(d) {
    const list = d && Array.isArray(d.Disks) ? d.Disks.filter(Boolean) : [];
    return typeof drivePanel !== 'undefined' && drivePanel.selected ? drivePanel.selected(list) : list;
  }

  function receive(d) {
    latest = d;
    data = derive(d, selectedVolumes(d));
    if (document.body.dataset.mode !== 'instruments') paint();
    if ($('aiDialog') && $('aiDialog').open) aiStatus();
  }

  function stale() {
    latest = null;
    data = derive(null, []);
    paint();
    if ($('aiDialog') && $('aiDialog').open) aiStatus();
  }

  function paint() {
    paintAI();
    paintMemory();
    paintDisks();
  }

  function paintAI() {
    const line = $('aiLayer');
    if (!line) return;
    const s = data.server;
    putHidden(line, !s);
    if (!s) return;
    setText($('aiSignal'), describe(s, true));
    const hint = `${describe(s, false)} · I`;
    if (line.dataset.hint !== hint) line.dataset.hint = hint;
    line.classList.toggle('live', active(s));
  }

  function paintMemory() {
    const button = $('memory');
    if (!button) return;
    const g = latest && latest.GPU;
    putHidden(button, data.vram === null);
    if (data.vram === null) return;
    setText(button.querySelector('.value'),
      `VRAM ${g.Memory.toFixed(1)} / ${g.Total.toFixed(1)} ГиБ · ${Math.round(data.vram * 100)} %`);
    if (button.style.getPropertyValue('--level') !== String(data.vram)) button.style.setProperty('--level', String(data.vram));
  }

  function paintDisks() {
    const block = $('capacity');
    if (!block) return;
    const vols = data.volumes;
    putHidden(block, !vols.length);
    if (!vols.length) return;
    setText($('volumeUse'), data.used === null ? '···' : `${Math.round(data.used * 100)} %`);
    const rows = $('volumeRows');
    const shown = vols.slice(0, 6);
    const want = shown.length + (vols.length > 6 ? 1 : 0);
    while (rows.children.length > want) rows.lastChild.remove();
    shown.forEach((v, i) => {
      let row = rows.children[i];
      if (!row || !row.classList.contains('volume')) {
        row = document.createElement('div');
        row.className = 'volume';
        row.innerHTML = '<span class="drive"></span><span class="bar"><i></i></span><span class="pct"></span>';
        if (rows.children[i]) rows.replaceChild(row, rows.children[i]);
        else rows.appendChild(row);
      }
      const share = num(v.Total) && v.Total > 0 && num(v.Free) ? Math.min(1, Math.max(0, (v.Total - v.Free) / v.Total)) : null;
      setText(row.children[0], v.Drive || '');
      if (row.dataset.drive !== (v.Drive || '')) row.dataset.drive = v.Drive || '';
      const width = share === null ? '0' : `${(share * 100).toFixed(1)}%`;
      if (row.children[1].firstChild.style.width !== width) row.children[1].firstChild.style.width = width;
      setText(row.children[2], share === null ? '···' : `${Math.round(share * 100)} %`);
      row.classList.toggle('full', share !== null && share >= 0.9);
    });
    if (vols.length > 6) {
      let more = rows.children[6];
      if (!more) {
        more = document.createElement('div');
        more.className = 'more';
        rows.appendChild(more);
      }
      setText(more, `+${vols.length - 6}`);
    }
    rateReadout($('readIO'), data.read, 'read');
    rateReadout($('writeIO'), data.write, 'write');
  }

  function setText(node, text) {
    putText(node, text);
  }

  function rateReadout(node, value, key) {
    if (!node) return;
    const speed = typeof drivePanel !== 'undefined' && drivePanel.speed ? drivePanel.speed : (n) => [String(n), ''];
    motion.track(node, value, (x) => {
      const [t, u] = speed(x);
      setText(node.querySelector('.value'), t);
      setText(node.querySelector('.unit'), u);
    }, key);
  }

  // AI dialog: search switch and ports; the form exists only inside the program's window.
  function config() {
    const c = latest && latest.AI && latest.AI.Config;
    return c && typeof c === 'object' ? c : { Off: false, Brenik: 0, Solvar: 0, Ollama: 0 };
  }

  function aiStatus() {
    const line = $('aiStatus');
    if (!line) return;
    const snap = latest && latest.AI;
    const servers = snap && Array.isArray(snap.Servers) ? snap.Servers.filter(Boolean) : [];
    let text;
    if (config().Off) text = 'Поиск выключен';
    else if (servers.length) text = servers.map((s) => `${describe(s, false)} · порт ${s.Port}`).join('\n');
    else if (snap && snap.Checked > 0) text = 'Локальные серверы не обнаружены';
    else text = 'Идёт проверка…';
    setText(line, text);
  }

  function openAI() {
    const dialog = $('aiDialog');
    if (!dialog || dialog.open) return;
    const c = config();
    const host = Boolean(window.chrome && window.chrome.webview);
    $('aiForm').hidden = !host;
    $('aiEnabled').checked = !c.Off;
    const port = (id, value) => {
      $(id).value = value > 0 ? String(value) : '';
    };
    port('portBrenik', c.Brenik);
    port('portOllama', c.Ollama);
    port('portSolvar', c.Solvar);
    aiStatus();
    dialog.showModal();
  }

  function submitAI(event) {
    event.preventDefault();
    const form = $('aiForm');
    if (!form.reportValidity()) return;
    const port = (id) => {
      const n = Number($(id).value);
      return $(id).value.trim() === '' || !Number.isInteger(n) ? 0 : n;
    };
    const message = { Off: !$('aiEnabled').checked, Brenik: port('portBrenik'), Solvar: port('portSolvar'),
      Ollama: port('portOllama') };
    if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage(`ai:${JSON.stringify(message)}`);
    $('aiDialog').close();
  }

  function setup() {
    const form = $('aiForm');
    if (form) form.addEventListener('submit', submitAI);
    const back = $('aiBack');
    if (back) back.addEventListener('click', () => $('aiDialog').close());
    const defaults = $('aiDefaults');
    if (defaults) {
      defaults.addEventListener('click', () => {
        $('aiEnabled').checked = true;
        for (const id of ['portBrenik', 'portOllama', 'portSolvar']) $(id).value = '';
      });
    }
    const options = $('aiOptions');
    if (options) options.addEventListener('click', openAI);
    const prefs = $('prefsAI');
    if (prefs) prefs.addEventListener('click', openAI);
    window.openAISettings = openAI;
    paint();
  }

  return {
    setup,
    receive,
    stale,
    paint,
    openAI,
    describe,
    primary,
    activity,
    stateLabel,
    derive,
    intensity,
    get data() {
      return data;
    },
  };
})();
