'use strict';
// Shader worlds of the scenes "Горизонт", "Орбита", "Болид" and "Полёт": one WebGL 2 context on
// the canvas `world`, one full-screen triangle and one fragment shader per world, and the cockpit
// drawing of the race on its own 2D canvas.

// worldSeed: the 256 × 256 seed texture, the top byte of each step of a linear congruential
// generator, so every page draws the same clouds and stars.
function worldSeed() {
  const bytes = new Uint8Array(256 * 256);
  let state = 15684;
  for (let i = 0; i < bytes.length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

// worldInputs: the targets the worlds ease towards, in percent, from a sample and the derived
// values of the page; null where the sample has no reading (that layer is then disabled).
function worldInputs(d, derived) {
  const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
  const clamp = (x) => Math.min(100, Math.max(0, x));
  const rate = (x) => clamp((100 * Math.log(1 + Math.max(0, num(x) || 0))) / Math.log(1001));
  const g = d && d.GPU && typeof d.GPU === 'object' ? d.GPU : null;
  const total = num(d && d.Total);
  const k = derived || {};
  const temp = g && num(g.Temp) !== null ? clamp((g.Temp - 30) * 1.8) : null;
  return {
    cpu: clamp(num(d && d.CPU) || 0),
    mem: total > 0 ? clamp((100 * (num(d.Used) || 0)) / total) : 0,
    gpu: g && num(g.Load) !== null ? clamp(g.Load) : null,
    rx: rate(d && d.RX),
    tx: rate(d && d.TX),
    read: num(k.read) !== null ? clamp(100 * (k.readLevel || 0)) : null,
    write: num(k.write) !== null ? clamp(100 * (k.writeLevel || 0)) : null,
    ai: clamp(100 * (k.ai || 0)),
    vram: num(k.vram) !== null ? clamp(100 * k.vram) : null,
    fill: num(k.used) !== null ? clamp(100 * k.used) : null,
    temp,
  };
}

// worldStress: 0 … 1 as the highest visible load among processor, memory, GPU and video memory
// goes from 90 % to 100 %.
function worldStress(values, hidden) {
  const pairs = [['cpu', 0], ['mem', 1], ['gpu', 4], ['vram', 5]];
  let top = 0;
  for (const [key, bit] of pairs) if (!(hidden & (1 << bit)) && values[key] !== null) top = Math.max(top, values[key]);
  return Math.min(1, Math.max(0, (top - 90) / 10));
}

// cockpitReadout: what the race cockpit shows for a road speed in metres per second.
function cockpitReadout(metres, mem, gpu) {
  const kmh = Math.round(metres * 3.6);
  return {
    speed: kmh,
    gear: Math.min(8, Math.max(1, Math.floor((kmh - 32) / 37) + 1)),
    bar: 0.64 * mem,
    lit: Math.round(0.15 * (gpu || 0)),
  };
}

// roadCurve: the road's curvature at a distance in metres.
function roadCurve(distance) {
  return (3 * Math.sin(0.009 * distance + 0.95) + Math.sin(0.017 * distance)) / 4;
}

// worldWarp: the warp of the flight over one voyage cycle (0 … 1): up over the first 22 %, held,
// and down again after 48 %.
function worldWarp(cycle) {
  const s = (a, b, x) => {
    const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
    return t * t * (3 - 2 * t);
  };
  return s(0, 0.22, cycle) * (1 - s(0.48, 0.7, cycle));
}

// slowFrameMs: a world frame that takes longer than this is slow.
const slowFrameMs = 68;

// worldBudget: the pixel limit of the world canvas. A slow frame (over 68 ms) adds a count, a
// fast one takes half a count back; at 24 the limit shrinks by 30 %, never below 550,000.
function worldBudget() {
  let limit = 2300000;
  let slow = 0;
  return {
    frame(ms) {
      slow = ms > slowFrameMs ? slow + 1 : Math.max(0, slow - 0.5);
      if (slow >= 24) {
        slow = 0;
        limit = Math.max(550000, Math.round(limit * 0.7));
        return true;
      }
      return false;
    },
    get limit() {
      return limit;
    },
  };
}

const worlds = (() => {
  const keys = ['cpu', 'mem', 'rx', 'tx', 'gpu', 'vram', 'fill', 'ai', 'read', 'write', 'temp'];
  const $ = (id) => document.getElementById(id);
  let canvas = null;
  let gl = null;
  let lost = false;
  let world = -1;
  let programs = [];
  let streaks = null;
  let texture = null;
  let vao = null;
  let budget = worldBudget();
  const target = Object.fromEntries(keys.map((k) => [k, 0]));
  const value = Object.fromEntries(keys.map((k) => [k, 0]));
  const missing = new Set(keys);
  const clocks = { spin: 0, flow: 0, orbit: [0, 0.25, 0.5, 0.75], road: 0, voyage: 0, time: 0 };
  const view = { x: 0, y: 0, zoom: 1 };
  let focusLayer = -1;
  let last = 0;
  let lastRaf = 0;
  let drewLast = false;
  let dirty = true;
  let cockpit = null;

  // touch: the world looks different now; the page's frames are woken for it.
  function touch() {
    dirty = true;
    if (typeof room !== 'undefined' && room.startFrames) room.startFrames();
  }

  function context() {
    if (gl || lost) return gl;
    canvas = $('world');
    if (!canvas || !canvas.getContext) return null;
    gl = canvas.getContext('webgl2', { alpha: false, antialias: false, powerPreference: 'low-power', depth: false, stencil: false });
    if (!gl) return null;
    canvas.addEventListener('webglcontextlost', (e) => {
      e.preventDefault();
      lost = true;
      programs = [];
      streaks = null;
      texture = null;
      vao = null;
      document.dispatchEvent(new Event('scene-unavailable'));
    });
    canvas.addEventListener('webglcontextrestored', () => {
      lost = false;
      const w = world;
      world = -1;
      if (w >= 0) build(w);
      world = w;
      touch();
      document.dispatchEvent(new Event('scene-restored'));
    });
    return gl;
  }

  function available() {
    return Boolean(context()) && !lost && !gl.isContextLost();
  }

  // software: whether the worlds are drawn by the processor, where each costs several cores.
  let drawnBySoftware = null;
  function software() {
    if (drawnBySoftware === null && context()) drawnBySoftware = softwareGL(gl);
    return Boolean(drawnBySoftware);
  }

  function compile(type, source) {
    const s = gl.createShader(type);
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
      console.warn(gl.getShaderInfoLog(s));
      gl.deleteShader(s);
      return null;
    }
    return s;
  }

  function link(vertex, fragment) {
    const v = compile(gl.VERTEX_SHADER, vertex);
    const f = compile(gl.FRAGMENT_SHADER, fragment);
    if (!v || !f) return null;
    const p = gl.createProgram();
    gl.attachShader(p, v);
    gl.attachShader(p, f);
    gl.linkProgram(p);
    gl.deleteShader(v);
    gl.deleteShader(f);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) {
      console.warn(gl.getProgramInfoLog(p));
      return null;
    }
    const u = {};
    const count = gl.getProgramParameter(p, gl.ACTIVE_UNIFORMS);
    for (let i = 0; i < count; i++) {
      const name = gl.getActiveUniform(p, i).name.replace(/\[0\]$/, '');
      u[name] = gl.getUniformLocation(p, name);
    }
    return { p, u };
  }

  function build(w) {
    if (!available()) return false;
    if (!texture) {
      texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8, 256, 256, 0, gl.RED, gl.UNSIGNED_BYTE, worldSeed());
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.REPEAT);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.REPEAT);
      vao = gl.createVertexArray();
    }
    if (!programs[w]) programs[w] = link(worldVertex, worldPrelude + worldShaders[w]);
    if (w === 4 && !streaks) streaks = link(streakVertex, streakFragment);
    return Boolean(programs[w]) && (w !== 4 || Boolean(streaks));
  }

  // show: world = scene − 1 for the horizon, orbit, race and flight; −1 for none.
  function show(w) {
    if (w < 0 || !Number.isInteger(w) || !worldShaders[w]) {
      world = -1;
      paintCockpit();
      return false;
    }
    if (!build(w)) {
      world = -1;
      return false;
    }
    world = w;
    touch();
    resize();
    paintCockpit();
    return true;
  }

  function update(d) {
    const derived = typeof telemetry !== 'undefined' ? telemetry.data : null;
    const next = worldInputs(d, derived);
    // A sample that changes no input leaves a still world as it is, and none is drawn unshown.
    let changed = false;
    for (const k of keys) {
      const gone = next[k] === null;
      const want = gone ? 0 : next[k];
      if (gone !== missing.has(k) || want !== target[k]) changed = true;
      if (gone) missing.add(k);
      else missing.delete(k);
      target[k] = want;
    }
    if (changed && world >= 0) touch();
  }

  function resize() {
    if (!canvas || world < 0) return;
    const ratio = Math.min(1.8, window.devicePixelRatio || 1);
    let w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    let h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    const scale = Math.min(1, Math.sqrt(budget.limit / (w * h)));
    w = Math.max(1, Math.round(w * scale));
    h = Math.max(1, Math.round(h * scale));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    if (cockpit) {
      const cw = Math.max(1, Math.round(cockpit.clientWidth * ratio));
      const ch = Math.max(1, Math.round(cockpit.clientHeight * ratio));
      if (cockpit.width !== cw) cockpit.width = cw;
      if (cockpit.height !== ch) cockpit.height = ch;
    }
    touch();
  }

  // hiddenMask: layers the user hid, and those the sample has no value for.
  function hiddenMask() {
    let mask = typeof room !== 'undefined' && room.hiddenMask ? room.hiddenMask() : 0;
    const bits = { gpu: 4, vram: 5, fill: 6, read: 8, write: 9 };
    for (const [k, bit] of Object.entries(bits)) if (missing.has(k)) mask |= 1 << bit;
    return mask;
  }

  // frame: called on the page's animation frames; draws at most every 32 ms (99 ms at night) and
  // only while the world moves or its values still change, and answers when it wants its next
  // frame (page clock ms, Infinity while it stands still). A world that does not move eases its
  // values at the night's pace, and under reduced motion takes them at once. The time from a
  // drawn frame to the next one tells how slow drawing is: when the next drawing is further off
  // than a slow frame takes, or none is due, the very next frame is asked for to see it.
  function frame(ms, night, cinema, moving) {
    const gap = lastRaf ? ms - lastRaf : 0;
    lastRaf = ms;
    if (drewLast && gap > 0 && budget.frame(gap)) resize();
    drewLast = false;
    if (world < 0 || !gl || lost || document.hidden) {
      lastRaf = 0;
      return Infinity;
    }
    // A drag, the wheel or a new value is drawn as soon as a moving world would be.
    const cap = night || !(moving || dirty) ? 99 : 32;
    const still = () => !moving && !dirty && keys.every((k) => Math.abs(target[k] - value[k]) <= 0.05);
    if (ms - last < cap) return still() ? Infinity : last + cap;
    let changing = dirty;
    const step = Math.min(0.13, Math.max(0.001, last ? (ms - last) / 1000 : 0.016));
    const calm = !moving && typeof motion !== 'undefined' && motion.paused();
    const ease = calm ? 1 : 1 - Math.exp(-3.1 * step);
    for (const k of keys) {
      const delta = target[k] - value[k];
      if (Math.abs(delta) > 0.05) changing = true;
      value[k] += delta * ease;
    }
    if (!moving && !changing) {
      lastRaf = 0;
      return Infinity;
    }
    last = ms;
    dirty = false;
    if (moving) advance(step);
    draw(night, cinema);
    drewLast = true;
    return still() || cap > slowFrameMs ? ms : ms + cap;
  }

  function advance(step) {
    const v = value;
    clocks.time += step;
    clocks.spin += (0.13 + 0.023 * v.cpu) * step;
    clocks.flow += (0.13 + 0.011 * (v.rx + v.tx)) * step;
    [v.rx, v.tx, v.read, v.write].forEach((x, i) => {
      clocks.orbit[i] += (0.032 + 0.00145 * x) * step;
    });
    clocks.road += (14 + 0.79 * v.cpu) * step;
    clocks.voyage += (0.041 + 0.00036 * v.cpu) * step;
  }

  function draw(night, cinema) {
    const prog = programs[world];
    if (!prog) return;
    const mask = hiddenMask();
    const v = value;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.disable(gl.BLEND);
    gl.useProgram(prog.p);
    gl.bindVertexArray(vao);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    const u = prog.u;
    gl.uniform1i(u.uSeed, 0);
    gl.uniform2f(u.uRes, canvas.width, canvas.height);
    gl.uniform1f(u.uTime, clocks.time);
    gl.uniform4f(u.uClock, clocks.spin, clocks.flow, clocks.road, clocks.voyage);
    gl.uniform4fv(u.uOrbit, clocks.orbit);
    const on = (bit) => ((mask & (1 << bit)) ? 0 : 1);
    gl.uniform4f(u.uLoad, (v.cpu / 100) * on(0), (v.mem / 100) * on(1), (v.rx / 100) * on(2), (v.tx / 100) * on(3));
    gl.uniform4f(u.uGpu, (v.gpu / 100) * on(4), (v.vram / 100) * on(5), (v.fill / 100) * on(6), (v.ai / 100) * on(7));
    gl.uniform4f(u.uDisk, (v.read / 100) * on(8), (v.write / 100) * on(9), missing.has('temp') ? 0 : v.temp / 100, worldStress(v, mask));
    gl.uniform1f(u.uWarp, worldWarp(clocks.voyage % 1));
    gl.uniform1f(u.uCurve, roadCurve(clocks.road + 60));
    gl.uniform3f(u.uView, view.x, view.y, view.zoom);
    gl.uniform1f(u.uFocus, focusLayer);
    gl.uniform1f(u.uNight, night ? 1 : 0);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    if (world === 4 && streaks) {
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE);
      gl.useProgram(streaks.p);
      gl.uniform2f(streaks.u.uRes, canvas.width, canvas.height);
      gl.uniform1f(streaks.u.uVoyage, clocks.voyage);
      gl.uniform1f(streaks.u.uWarp, worldWarp(clocks.voyage % 1));
      gl.uniform3f(streaks.u.uView, view.x, view.y, view.zoom);
      gl.drawArraysInstanced(gl.TRIANGLES, 0, 6, 1480);
    }
    if (world === 3) paintCockpit();
  }

  // ---- The race cockpit ----

  function paintCockpit() {
    if (!cockpit) cockpit = $('cockpit');
    if (!cockpit) return;
    const shown = world === 3;
    if (cockpit.hidden === shown) cockpit.hidden = !shown;
    if (!shown) return;
    if (!cockpit.width || cockpit.width < 2) resize();
    const c = cockpit.getContext('2d');
    const w = cockpit.width;
    const h = cockpit.height;
    const s = Math.min(w / 1600, h / 900);
    const r = cockpitReadout(14 + 0.79 * value.cpu, value.mem, missing.has('gpu') ? 0 : value.gpu);
    const bend = roadCurve(clocks.road + 40);
    c.clearRect(0, 0, w, h);
    c.save();
    c.translate(w / 2, h);
    // Dashboard: a dark band across the bottom with the speed, gear and memory bar.
    c.fillStyle = 'rgba(4, 6, 12, 0.92)';
    c.beginPath();
    c.moveTo(-w / 2, 0);
    c.lineTo(-w / 2, -190 * s);
    c.quadraticCurveTo(0, -290 * s, w / 2, -190 * s);
    c.lineTo(w / 2, 0);
    c.fill();
    c.rotate(-bend * 0.3);
    c.lineWidth = 34 * s;
    c.strokeStyle = '#151a24';
    c.beginPath();
    c.arc(0, -150 * s, 250 * s, Math.PI * 1.08, Math.PI * 1.92);
    c.stroke();
    c.lineWidth = 4 * s;
    c.strokeStyle = 'rgba(83, 233, 255, 0.55)';
    c.beginPath();
    c.arc(0, -150 * s, 268 * s, Math.PI * 1.12, Math.PI * 1.88);
    c.stroke();
    c.fillStyle = '#0d1119';
    c.fillRect(-130 * s, -300 * s, 260 * s, 130 * s);
    c.strokeStyle = 'rgba(120, 190, 240, 0.35)';
    c.lineWidth = 2 * s;
    c.strokeRect(-130 * s, -300 * s, 260 * s, 130 * s);
    c.textAlign = 'center';
    c.fillStyle = '#e4eefb';
    c.font = `${Math.round(58 * s)}px 'Russo One', sans-serif`;
    c.fillText(String(r.speed), -40 * s, -218 * s);
    c.font = `${Math.round(16 * s)}px 'Russo One', sans-serif`;
    c.fillStyle = '#8aa0b8';
    c.fillText('КМ/Ч', -40 * s, -190 * s);
    c.fillStyle = '#ffc879';
    c.font = `${Math.round(64 * s)}px 'Russo One', sans-serif`;
    c.fillText(String(r.gear), 78 * s, -212 * s);
    // Memory bar: 65 units, lit up to 0.64 · memory percent.
    const units = 65;
    for (let i = 0; i < units; i++) {
      const lit = i < Math.round(r.bar);
      c.fillStyle = lit ? (i > 52 ? '#ff7381' : '#ba93ff') : 'rgba(186, 147, 255, 0.14)';
      c.fillRect((-120 + i * (240 / units)) * s, -172 * s, (240 / units - 1) * s, 8 * s);
    }
    // Fifteen lights above the wheel: five green, five red, five cyan.
    const colours = ['#54edb7', '#ff5f6d', '#53e9ff'];
    for (let i = 0; i < 15; i++) {
      const lit = i < r.lit;
      c.fillStyle = lit ? colours[Math.floor(i / 5)] : 'rgba(120, 140, 160, 0.18)';
      c.beginPath();
      c.arc((i - 7) * 17 * s, -318 * s, 6 * s, 0, Math.PI * 2);
      c.fill();
    }
    c.restore();
  }

  function reset() {
    view.x = 0;
    view.y = 0;
    view.zoom = 1;
    touch();
  }

  function focus(layer) {
    focusLayer = Number.isInteger(layer) ? layer : -1;
    touch();
  }

  function move(dx, dy) {
    view.x += dx;
    view.y = Math.min(0.9, Math.max(-0.9, view.y + dy));
    touch();
  }

  function wheel(delta) {
    view.zoom = Math.min(1.9, Math.max(0.65, view.zoom * Math.exp(-delta * 0.001)));
    touch();
  }

  return {
    available,
    show,
    update,
    frame,
    resize,
    reset,
    focus,
    software,
    move,
    wheel,
    get world() {
      return world;
    },
    get limit() {
      return budget.limit;
    },
  };
})();

const worldVertex = `#version 300 es
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}`;

// Shared by the worlds: inputs, the seed texture as noise, and small drawing helpers.
const worldPrelude = `#version 300 es
precision highp float;
uniform sampler2D uSeed;
uniform vec2 uRes;
uniform float uTime, uWarp, uCurve, uFocus, uNight;
uniform vec4 uClock, uOrbit, uLoad, uGpu, uDisk;
uniform vec3 uView;
out vec4 outColor;
// smoothstep with its edges in either order: the built-in leaves falling edges undefined.
float ease(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
#define smoothstep ease
#define CPU uLoad.x
#define MEM uLoad.y
#define RX uLoad.z
#define TX uLoad.w
#define GPU uGpu.x
#define VRAM uGpu.y
#define FILL uGpu.z
#define AI uGpu.w
#define READ uDisk.x
#define WRITE uDisk.y
#define HEAT uDisk.z
#define STRESS uDisk.w
const vec3 cCpu = vec3(0.33, 0.91, 1.0);
const vec3 cMem = vec3(0.73, 0.58, 1.0);
const vec3 cRx = vec3(0.33, 0.93, 0.72);
const vec3 cTx = vec3(0.72, 0.45, 1.0);
const vec3 cGold = vec3(1.0, 0.78, 0.42);
const vec3 cRead = vec3(0.34, 0.86, 1.0);
const vec3 cWrite = vec3(1.0, 0.62, 0.3);
float seed(vec2 p) { return texture(uSeed, p / 256.0).r; }
float noise(vec2 p) { return texture(uSeed, p / 64.0).r; }
float fbm(vec2 p) {
  float a = 0.5, s = 0.0;
  for (int i = 0; i < 4; i++) { s += a * noise(p); p = p * 2.03 + 17.1; a *= 0.5; }
  return s;
}
vec2 screen() {
  vec2 p = (gl_FragCoord.xy - 0.5 * uRes) / min(uRes.x, uRes.y);
  return p / uView.z - vec2(uView.x, uView.y);
}
float stars(vec2 p, float density) {
  vec2 cell = floor(p * density);
  float s = seed(cell);
  vec2 at = fract(p * density) - vec2(seed(cell + 7.0), seed(cell + 13.0));
  return smoothstep(0.985, 1.0, s) * smoothstep(0.08, 0.0, length(at));
}
float ring(float r, float radius, float width) { return smoothstep(width, 0.0, abs(r - radius)); }
float arcFill(vec2 p, float radius, float start, float share, float width) {
  float a = mod(atan(p.y, p.x) - start + 6.2832, 6.2832) / 6.2832;
  return ring(length(p), radius, width) * step(a, share);
}
float emph(float layer) { return uFocus < 0.0 || abs(uFocus - layer) < 0.5 ? 1.0 : 0.35; }
`;

const worldShaders = [
  // 0: the horizon — a black hole with its accretion disk.
  `void main() {
    vec2 p = screen();
    float r = length(p);
    float shadow = 0.075 + 0.055 * MEM;
    vec3 col = vec3(0.006, 0.01, 0.02) + vec3(0.7, 0.85, 1.0) * stars(p + 3.0, 60.0);
    // Lensed disk: an ellipse seen from above its plane, bright bands turning with load.
    vec2 q = vec2(p.x, p.y * 3.2);
    float dr = length(q);
    float ang = atan(q.y, q.x);
    float band = fbm(vec2(dr * 9.0, ang * 2.0 - uClock.x * 1.5));
    float disk = smoothstep(shadow * 1.02, shadow * 1.25, dr) * smoothstep(0.42 + 0.08 * GPU, shadow * 1.4, dr);
    // The far side of the disk bends over the shadow.
    float lens = smoothstep(0.04, 0.0, abs(r - shadow * 1.45 - 0.02 * sin(ang * 3.0 + uClock.x))) * step(0.0, p.y);
    vec3 hot = mix(vec3(1.0, 0.55, 0.22), vec3(1.0, 0.93, 0.82), 0.4 + 0.6 * HEAT);
    col += disk * (0.25 + 0.5 * GPU) * mix(cCpu * 0.6, hot, 0.5 + 0.5 * GPU) * (0.5 + band) * emph(4.0);
    float halo = smoothstep(0.05, 0.0, abs(r - shadow * 1.12)) * (0.6 + 0.8 * GPU) + lens * (0.3 + 0.5 * GPU);
    col += halo * hot * 0.8;
    // Receive pulses come in from the left, send pulses leave to the right.
    float lane = smoothstep(0.03, 0.0, abs(p.y + 0.02 * sin(p.x * 8.0)));
    float inbound = smoothstep(0.8, 1.0, fract(p.x * 4.0 + uClock.y * 2.0)) * step(p.x, -shadow);
    float outbound = smoothstep(0.8, 1.0, fract(-p.x * 4.0 + uClock.y * 2.0)) * step(shadow, p.x);
    col += lane * (inbound * RX * cRx * emph(2.0) + outbound * TX * cTx * emph(3.0)) * 1.6;
    // Arcs around the hole: video memory in blue, disk fill in turquoise.
    col += arcFill(p, shadow + 0.2, 1.7, VRAM, 0.005) * vec3(0.45, 0.62, 1.0) * emph(5.0);
    col += arcFill(vec2(-p.x, -p.y), shadow + 0.23, 1.7, FILL, 0.005) * vec3(0.35, 0.92, 0.76) * emph(6.0);
    // Disk reads spiral in, writes leave as jets along the axis.
    float spiral = smoothstep(0.75, 1.0, sin(ang * 3.0 + dr * 30.0 - uOrbit.z * 40.0)) * smoothstep(0.7, shadow, dr) * step(shadow * 1.1, dr);
    col += spiral * READ * cRead * 0.7 * emph(8.0);
    float jet = smoothstep(0.025 + 0.02 * WRITE, 0.0, abs(p.x)) * smoothstep(shadow, shadow + 0.5, abs(p.y)) * (0.6 + 0.4 * sin(abs(p.y) * 40.0 - uOrbit.w * 60.0));
    col += jet * WRITE * cWrite * emph(9.0);
    // AI activity: a gold flash around the shadow; stress: a red tint.
    col += ring(r, shadow * 1.3, 0.03 + 0.05 * AI) * AI * cGold * (0.6 + 0.4 * sin(uTime * 6.0)) * emph(7.0);
    col = mix(col, col * vec3(1.3, 0.6, 0.55), STRESS * 0.6);
    col *= smoothstep(shadow * 0.92, shadow, r);
    outColor = vec4(1.0 - exp(-col * 1.3), 1.0);
  }`,
  // 1: scene 2 is the flow map, drawn elsewhere.
  '',
  // 2: the orbit — a planet with aurora, city lights and satellites.
  `float sat(vec2 p, float phase, float radius, float tilt) {
    float a = phase * 6.2832;
    vec2 at = vec2(cos(a) * radius, sin(a) * radius * tilt);
    return smoothstep(0.014, 0.0, length(p - at));
  }
  void main() {
    vec2 p = screen();
    float R = 0.3;
    float r = length(p);
    vec3 col = vec3(0.004, 0.008, 0.018) + vec3(0.8, 0.9, 1.0) * stars(p + 5.0, 70.0);
    vec3 sun = normalize(vec3(-0.6, 0.35, 0.7));
    if (r < R) {
      vec3 n = vec3(p / R, sqrt(1.0 - dot(p, p) / (R * R)));
      float lon = atan(n.x, n.z) + uClock.x * 0.6;
      float lat = asin(n.y);
      float land = smoothstep(0.5, 0.58, fbm(vec2(lon * 3.0, lat * 4.0)));
      float light = max(0.0, dot(n, sun)) * (0.35 + 0.75 * GPU * emph(4.0) + 0.15);
      vec3 ground = mix(vec3(0.03, 0.12, 0.3), vec3(0.12, 0.32, 0.22), land);
      col = ground * (0.08 + light);
      float night = smoothstep(0.15, -0.1, dot(n, sun));
      float cities = land * smoothstep(0.7, 0.9, seed(vec2(lon * 40.0, lat * 40.0)));
      col += night * cities * MEM * vec3(1.0, 0.75, 0.4) * 1.4 * emph(1.0);
      col += vec3(0.3, 0.6, 1.0) * pow(1.0 - n.z, 3.0) * 0.5;
    }
    // Aurora over the poles, brighter with processor load.
    float curtain = 0.6 + 0.4 * sin(atan(p.y, p.x) * 14.0 + uTime * 1.7);
    float aurora = exp(-abs(r - R * (1.02 + 0.03 * curtain)) * 70.0) * smoothstep(0.5 * R, 0.9 * R, abs(p.y));
    col += aurora * curtain * (0.15 + CPU) * cRx * 1.1 * emph(0.0);
    // Video memory and disk fill fill around opposite limbs.
    col += arcFill(p, R + 0.035, 2.2, VRAM * 0.5, 0.006) * vec3(1.0, 0.55, 0.8) * emph(5.0);
    col += arcFill(-p, R + 0.035, 2.2, FILL * 0.5, 0.006) * vec3(0.35, 0.92, 0.76) * emph(6.0);
    // Pulses: receive comes in from the upper left, send leaves to the lower right.
    vec2 d = normalize(vec2(1.0, -0.45));
    float along = dot(p, d);
    float across = abs(dot(p, vec2(-d.y, d.x)));
    float line = smoothstep(0.012, 0.0, across) * step(R, r);
    col += line * step(along, 0.0) * smoothstep(0.85, 1.0, fract(along * 5.0 - uOrbit.x * 30.0)) * RX * cRx * 1.5 * emph(2.0);
    col += line * step(0.0, along) * smoothstep(0.85, 1.0, fract(-along * 5.0 - uOrbit.y * 30.0)) * TX * cTx * 1.5 * emph(3.0);
    // Satellites: gold for AI, blue for reads, orange for writes.
    col += sat(p, uTime * 0.08, R + 0.12, 0.35) * AI * cGold * 2.0 * emph(7.0);
    for (int i = 0; i < 3; i++) {
      float k = float(i) / 3.0;
      col += sat(p, uOrbit.z + k, R + 0.2, 0.5) * (0.25 + READ) * cRead * step(0.01, READ) * emph(8.0);
      col += sat(p, -uOrbit.w + k, R + 0.27, -0.3) * (0.25 + WRITE) * cWrite * step(0.01, WRITE) * emph(9.0);
    }
    col += ring(r, R, 0.004) * vec3(0.4, 0.7, 1.0) * 0.6;
    outColor = vec4(col, 1.0);
  }`,
  // 3: the race — a night road seen from the cockpit, bending with the curvature model.
  `void main() {
    vec2 uv = gl_FragCoord.xy / uRes;
    vec2 p = screen();
    float horizon = 0.08 + uView.y * 0.2;
    vec3 col = mix(vec3(0.02, 0.03, 0.08), vec3(0.05, 0.02, 0.1), uv.y);
    col += vec3(0.8, 0.85, 1.0) * stars(p + 2.0, 80.0) * step(horizon, p.y);
    // City skyline on the horizon.
    float sky = horizon + 0.05 * seed(vec2(floor((p.x + uClock.z * 0.0004) * 40.0), 3.0));
    if (p.y > horizon && p.y < sky) col = vec3(0.02, 0.03, 0.05) + vec3(1.0, 0.8, 0.4) * step(0.93, seed(floor(p * 120.0))) * MEM;
    if (p.y < horizon) {
      // Ground plane seen from 1.1 m: distance in metres, lateral offset in metres.
      float z = 1.1 / max(0.002, horizon - p.y);
      float x = p.x * z - uCurve * z * z * 0.012;
      float s = z + uClock.z;
      float road = step(abs(x), 5.0);
      col = mix(vec3(0.008, 0.02, 0.014), vec3(0.045, 0.045, 0.06), road);
      float px = z * 1.5 / uRes.y;
      float stripe = step(abs(x), 0.08 + px) * step(0.5, fract(s * 0.08));
      float edge = smoothstep(0.25 + px, 0.0, abs(abs(x) - 4.8));
      col += stripe * vec3(0.85) + edge * mix(cCpu, vec3(1.0, 0.4, 0.4), STRESS) * (0.4 + CPU);
      float lamps = smoothstep(0.92, 1.0, fract(s * 0.025)) * smoothstep(0.9 + px, 0.0, abs(abs(x) - 7.0));
      col += lamps * vec3(1.0, 0.75, 0.4);
      col *= exp(-z * 0.012);
    }
    outColor = vec4(col, 1.0);
  }`,
  // 4: the flight — spiral galaxies drifting past, with warp jumps.
  `vec3 galaxy(vec2 p, float k) {
    float r = length(p);
    float a = atan(p.y, p.x);
    float arms = 0.5 + 0.5 * sin(2.0 * a - r * 14.0 + k * 6.0);
    float glow = exp(-r * 9.0) * (0.4 + 0.8 * arms * fbm(p * 20.0 + k));
    return glow * mix(vec3(0.6, 0.5, 1.0), vec3(1.0, 0.8, 0.6), fract(k * 3.7));
  }
  void main() {
    vec2 p = screen();
    vec3 col = vec3(0.004, 0.006, 0.016);
    for (int i = 0; i < 4; i++) {
      float fi = float(i);
      float z = fract(uClock.w * 0.5 + fi * 0.25);
      vec2 at = vec2(seed(vec2(fi, floor(uClock.w * 0.5 + fi * 0.25))) - 0.5, seed(vec2(fi + 9.0, floor(uClock.w * 0.5 + fi * 0.25))) - 0.5) * 1.2;
      float scale = mix(4.0, 0.4, z);
      col += galaxy((p - at * (1.0 - z)) * scale, fi) * smoothstep(0.0, 0.2, z) * smoothstep(1.0, 0.8, z);
    }
    col += vec3(0.7, 0.8, 1.0) * stars(p * (1.0 + uWarp * 0.5) + 11.0, 90.0);
    col += vec3(0.4, 0.6, 1.0) * uWarp * 0.25 * exp(-length(p) * 3.0);
    outColor = vec4(col, 1.0);
  }`,
];

// Light streaks of the flight: 1480 instanced quads flying out from the centre.
const streakVertex = `#version 300 es
precision highp float;
uniform vec2 uRes;
uniform float uVoyage, uWarp;
uniform vec3 uView;
out float vFade;
float h(float n) { return fract(sin(n * 91.7) * 43758.5453); }
void main() {
  float id = float(gl_InstanceID);
  float a = h(id) * 6.2832;
  float z = fract(h(id + 3.1) + uVoyage * (0.6 + 2.4 * uWarp));
  float r0 = 0.05 + z * z * 1.6;
  float len = 0.01 + uWarp * 0.25 * z;
  int v = gl_VertexID;
  float along = (v == 1 || v == 2 || v == 4) ? 1.0 : 0.0;
  float side = (v == 2 || v == 4 || v == 5) ? 1.0 : -1.0;
  vec2 dir = vec2(cos(a), sin(a));
  vec2 pos = dir * (r0 + along * len) + vec2(-dir.y, dir.x) * side * 0.0018 * (1.0 + z);
  pos = pos * uView.z + uView.xy;
  float aspect = uRes.x / uRes.y;
  gl_Position = vec4(pos.x / max(1.0, aspect), pos.y * min(1.0, aspect), 0.0, 1.0) * vec4(2.0, 2.0, 1.0, 1.0);
  vFade = z * (0.2 + 0.8 * uWarp) * (1.0 - along * 0.7);
}`;

const streakFragment = `#version 300 es
precision highp float;
in float vFade;
out vec4 outColor;
void main() { outColor = vec4(vec3(0.6, 0.8, 1.0) * vFade, 1.0); }`;
