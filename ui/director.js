'use strict';
// Scene director: picks the scene shown in the middle of the page, automatically from the samples
// or by hand, and plays the switch between scenes.

const sceneNames = ['Мозг', 'Горизонт', 'Потоки', 'Орбита', 'Болид', 'Полёт'];
// The scene bar after "Авто", and the scene each number key picks (key 1 is the first button).
const sceneOrder = [0, 1, 3, 4, 2, 5];

// classifyScene: the scene the samples ask for and why. `active` is the scene now wanted: staying
// in it takes less than entering it, so a load near a threshold does not flip the scene back and
// forth.
function classifyScene(d, active, cinema) {
  const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
  const servers = d && d.AI && Array.isArray(d.AI.Servers) ? d.AI.Servers : [];
  if (servers.some((s) => s && (s.State === 'reading' || s.State === 'generating'))) return { scene: 0, reason: 'Локальный ИИ' };
  if (d && d.Game === true) return { scene: 4, reason: 'Игровое окно' };
  const cpu = num(d && d.CPU);
  const g = d && d.GPU && typeof d.GPU === 'object' ? d.GPU : null;
  const gpu = (g && num(g.Load)) || 0;
  const vram = g && num(g.Memory) !== null && num(g.Total) > 0 ? (100 * g.Memory) / g.Total : 0;
  const total = num(d && d.Total);
  const memory = total > 0 ? (100 * (num(d.Used) || 0)) / total : 0;
  const network = (num(d && d.RX) || 0) + (num(d && d.TX) || 0);
  const load = active === 1;
  if ((cpu || 0) >= (load ? 60 : 72) || gpu >= (load ? 68 : 80)) {
    return { scene: 1, reason: gpu > (cpu || 0) ? 'Нагрузка GPU' : 'Нагрузка CPU' };
  }
  if (vram >= (load ? 85 : 92)) return { scene: 1, reason: 'Видеопамять занята' };
  if (memory >= (load ? 78 : 85)) return { scene: 1, reason: 'Память занята' };
  if (network >= (active === 3 ? 8 : 15)) return { scene: 3, reason: 'Активная сеть' };
  const calm = active === 5;
  if (cpu !== null && cpu < (calm ? 22 : 14) && gpu < (calm ? 32 : 22) && network < (calm ? 4 : 2)) {
    return { scene: cinema ? 5 : 0, reason: 'Низкая нагрузка' };
  }
  return { scene: 0, reason: 'Обычная работа' };
}

// sceneTimer: when an automatic choice may take over. A new choice must come three samples in a
// row over at least 3.95 s of sample time, and 14 s must have passed since the last switch.
// `accept(time, choice, wanted, first)` answers whether to switch now; `switched(time)` records a
// switch made for any reason.
function sceneTimer() {
  let previous = 0;
  let candidate = -1;
  let count = 0;
  let since = 0;
  let last = null;
  return {
    accept(time, choice, wanted, first) {
      if (previous && (time - previous > 8000 || time <= previous)) candidate = -1;
      // A clock that went back would hold the next switch for as long as it went back.
      if (last !== null && time < last) last = time;
      previous = time;
      if (first || choice === wanted) {
        candidate = -1;
        return true;
      }
      if (choice !== candidate) {
        candidate = choice;
        count = 0;
        since = time;
      }
      count++;
      return count >= 3 && time - since >= 3950 && (last === null || time - last >= 14000);
    },
    switched(time) {
      last = time;
      candidate = -1;
    },
    forget() {
      candidate = -1;
    },
    get previous() {
      return previous;
    },
  };
}

const director = (() => {
  const $ = (id) => document.getElementById(id);
  const reduced = () => Boolean(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  const timer = sceneTimer();
  const started = performance.now();
  let active = 0;
  let auto = true;
  let online = false;
  let lastSample = null;
  let reason = 'Ждём замер';
  let gl = false;
  let showTimer = 0;
  let burstUntil = 0;
  let buttons = [];

  const mode = () => (typeof room !== 'undefined' && room.mode) || document.body.dataset.mode || 'desk';
  const glReady = () => typeof worlds !== 'undefined' && worlds.available();
  const needsGL = (scene) => scene === 1 || scene === 3 || scene === 4 || scene === 5;

  function setup() {
    gl = glReady();
    if (!gl) auto = false;
    buildBar();
    document.addEventListener('keydown', keydown);
    document.addEventListener('scene-unavailable', lost);
    document.addEventListener('scene-restored', restored);
    document.body.dataset.scene = String(active);
    status();
  }

  function buildBar() {
    const bar = $('sceneBar');
    if (!bar) return;
    bar.textContent = '';
    buttons = [-1, ...sceneOrder].map((scene) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'chip sceneButton';
      // The hint card finds its text by the scene's name.
      b.dataset.scene = scene < 0 ? 'Авто' : sceneNames[scene];
      b.dataset.index = String(scene);
      b.textContent = b.dataset.scene;
      b.addEventListener('click', () => choose(scene));
      bar.appendChild(b);
      return b;
    });
    paintBar();
  }

  function paintBar() {
    const cinema = mode() === 'cinema';
    for (const b of buttons) {
      const scene = Number(b.dataset.index);
      const pressed = scene < 0 ? auto : !auto && scene === active;
      b.setAttribute('aria-pressed', pressed ? 'true' : 'false');
      b.hidden = scene === 5 && !cinema;
      b.disabled = (scene < 0 || needsGL(scene)) && !gl;
    }
  }

  function status() {
    const name = $('sceneName');
    const hint = $('sceneHint');
    const text = !gl && active === 0 ? 'Мозг · нужен WebGL 2' : `${sceneNames[active]} · ${auto ? reason : 'вручную'}`;
    const line = auto ? 'Сцена меняется в зависимости от нагрузки.' : 'Сцена выбрана вручную. Данные обновляются автоматически.';
    if (name && name.textContent !== text) name.textContent = text;
    if (hint && hint.textContent !== line) hint.textContent = line;
    paintBar();
  }

  // switchTo: shows a scene. The canvases fade out, and between the brain, the horizon and the
  // orbit a star burst covers the change once the page has settled.
  function switchTo(scene, why) {
    if (scene !== 2 && needsGL(scene) && !gl) scene = 0;
    if (why) reason = why;
    // The scene shown, or one still fading in: only the reason changes.
    if (scene === active) {
      status();
      return;
    }
    const before = active;
    active = scene;
    const m = mode();
    if (scene === 2 && (m === 'night' || m === 'cinema') && typeof room !== 'undefined') room.setMode('desk');
    const quick = reduced();
    const moving = typeof preferences === 'undefined' || !preferences.v.Paused;
    const calm = (s) => s === 0 || s === 1 || s === 3;
    if (moving && !quick && calm(before) && calm(scene) && online && performance.now() - started > 1200) burst();
    document.body.classList.toggle('changing', !quick);
    clearTimeout(showTimer);
    const show = () => {
      showTimer = 0;
      document.body.classList.remove('changing');
      reveal(active);
    };
    if (quick) show();
    else showTimer = setTimeout(show, 320);
    status();
  }

  // reveal: the new scene takes the stage; a world whose shaders fail leaves the brain in charge.
  function reveal(scene) {
    // The world canvas takes its size from the layout, so the scene is set before it is shown.
    document.body.dataset.scene = String(scene);
    const shown = typeof worlds === 'undefined' ? false : worlds.show(needsGL(scene) ? scene - 1 : -1);
    if (needsGL(scene) && !shown) {
      auto = false;
      active = 0;
      scene = 0;
      document.body.dataset.scene = '0';
    }
    const flow = $('flowView');
    if (flow) flow.hidden = scene !== 2;
    if (typeof preferences !== 'undefined') preferences.scene(scene);
    if (typeof worlds !== 'undefined' && lastSample) worlds.update(lastSample);
    status();
  }

  function burst() {
    const c = $('crossing');
    if (!c || !c.getContext) return;
    const ctx = c.getContext('2d');
    if (!ctx) return;
    const w = (c.width = Math.max(1, Math.round(c.clientWidth * Math.min(1.8, window.devicePixelRatio || 1))));
    const h = (c.height = Math.max(1, Math.round(c.clientHeight * Math.min(1.8, window.devicePixelRatio || 1))));
    const begin = performance.now();
    const fresh = burstUntil < begin;
    burstUntil = begin + 650;
    document.body.classList.add('crossing');
    if (!fresh) return;
    const stars = Array.from({ length: 180 }, (_, i) => ({ a: (i * 2.39996) % (2 * Math.PI), r: 0.05 + ((i * 0.618034) % 1) * 0.95 }));
    const step = (now) => {
      const t = Math.min(1, (now - begin) / 650);
      ctx.clearRect(0, 0, w, h);
      const fade = t < 0.5 ? t * 2 : (1 - t) * 2;
      ctx.globalCompositeOperation = 'lighter';
      ctx.lineCap = 'round';
      const reach = Math.hypot(w, h) / 2;
      for (const s of stars) {
        const r0 = reach * s.r * t * t;
        const r1 = r0 + reach * 0.12 * fade * (0.4 + s.r);
        ctx.strokeStyle = `rgba(190, 235, 255, ${0.75 * fade * s.r})`;
        ctx.lineWidth = 1 + 2 * s.r;
        ctx.beginPath();
        ctx.moveTo(w / 2 + Math.cos(s.a) * r0, h / 2 + Math.sin(s.a) * r0);
        ctx.lineTo(w / 2 + Math.cos(s.a) * r1, h / 2 + Math.sin(s.a) * r1);
        ctx.stroke();
      }
      if (now < burstUntil) requestAnimationFrame(step);
      else {
        ctx.clearRect(0, 0, w, h);
        document.body.classList.remove('crossing');
      }
    };
    requestAnimationFrame(step);
  }

  function receive(d) {
    if (!d || typeof d !== 'object' || !d.Time) return;
    const first = !online;
    online = true;
    lastSample = d;
    if (typeof worlds !== 'undefined') worlds.update(d);
    const time = d.Time;
    // The window self-test checks the start mask of the scene it starts in; a busy machine must
    // not move it to another scene's layers before the check is done.
    if (mode() === 'instruments' || !auto || !gl || window.monitorWindowCheck) {
      timer.accept(time, active, active, false);
      if (first) status();
      return;
    }
    const wanted = active;
    const choice = automaticChoice(d, wanted);
    if (timer.accept(time, choice.scene, wanted, first)) {
      if (choice.scene !== wanted || first) timer.switched(time);
      switchTo(choice.scene, choice.reason);
    }
  }

  // automaticChoice: the samples' scene, kept to the brain where the worlds are drawn by the
  // processor: a busy machine would otherwise lose several more cores to the picture of its load.
  function automaticChoice(d, wanted) {
    const choice = classifyScene(d, wanted, mode() === 'cinema');
    if (needsGL(choice.scene) && glReady() && worlds.software()) return { scene: 0, reason: choice.reason };
    return choice;
  }

  function stale() {
    online = false;
    lastSample = null;
    timer.forget();
    if (auto) {
      reason = 'Ждём замер';
      status();
    }
  }

  // choose: the user's pick (−1 automatic). Worlds need WebGL 2 and the flight the cinema view.
  function choose(index) {
    if (!Number.isInteger(index) || index < -1 || index > 5) return;
    if (index === 5 && mode() !== 'cinema') return;
    if (needsGL(index) && !gl) return;
    if (index < 0 && !gl) return;
    if (typeof preferences !== 'undefined') preferences.choose(index);
    if (index < 0) {
      auto = true;
      if (lastSample) {
        const choice = automaticChoice(lastSample, active);
        timer.switched(lastSample.Time);
        switchTo(choice.scene, choice.reason);
      } else {
        reason = 'Ждём замер';
        status();
      }
      return;
    }
    auto = false;
    if (lastSample) timer.switched(lastSample.Time);
    switchTo(index, '');
  }

  // view: a new page view; the flight exists only in the cinema view.
  function view() {
    if (active === 5 && mode() !== 'cinema' && mode() !== 'instruments') {
      const was = auto;
      auto = gl;
      if (typeof preferences !== 'undefined' && !was) preferences.choose(-1);
      const choice = lastSample ? automaticChoice(lastSample, 0) : { scene: 0, reason: 'Ждём замер' };
      switchTo(choice.scene, choice.reason);
    }
    status();
  }

  // resume: back from the instruments view, the scene shown is drawn again.
  function resume() {
    reveal(active);
  }

  function lost() {
    gl = false;
    auto = false;
    if (needsGL(active)) switchTo(0, '');
    status();
  }

  function restored() {
    gl = glReady();
    if (!gl) return;
    const wanted = typeof preferences !== 'undefined' && Number.isInteger(preferences.v.Scene) ? preferences.v.Scene : -1;
    if (wanted < 0) choose(-1);
    else status();
  }

  const dialogOpen = () => Boolean(document.querySelector('dialog[open]'));

  function keydown(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.repeat || dialogOpen()) return;
    const focus = document.activeElement;
    if (focus && focus.tagName === 'SELECT') return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    let scene = null;
    if (key === 'a' || e.code === 'KeyA' || key === '0') scene = -1;
    else if (/^[1-6]$/.test(key)) scene = sceneOrder[Number(key) - 1];
    if (scene !== null) {
      if (mode() === 'instruments' && typeof room !== 'undefined') room.setMode('desk');
      choose(scene);
      e.preventDefault();
      return;
    }
    if ((key === 'h' || e.code === 'KeyH') && mode() !== 'instruments' && active !== 2 && typeof room !== 'undefined') {
      room.setMode(mode() === 'cinema' ? 'desk' : 'cinema');
      e.preventDefault();
    }
  }

  return {
    setup,
    receive,
    choose,
    stale,
    view,
    resume,
    classify: (d, wanted) => classifyScene(d, wanted, mode() === 'cinema'),
    get active() {
      return active;
    },
    get online() {
      return online;
    },
    get auto() {
      return auto;
    },
    get reason() {
      return reason;
    },
  };
})();
