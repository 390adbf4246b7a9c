'use strict';
// The page shell: the five readout cards, the sample poll that keeps the page alive when the
// server stops answering, the views, full screen and the keyboard. Loaded last; starts everything.

// pollDelay: when to ask for the next sample so the request lands just after the server's next one.
function pollDelay(hidden, age) {
  if (hidden) return 2000;
  if (age > 850) return 250;
  return Math.min(250, Math.max(45, 250 - age + 30));
}

// decodeMesh: the brain model from the bytes of brain.bin (little-endian: the vertex count, then
// 10-byte vertex records, then 16-bit triangle indices), or null when the bytes are no model: a
// count outside 1000 … 65535, fewer bytes than the vertex records, or an index past the last
// vertex. Index bytes that make no whole triangle are left out.
function decodeMesh(buffer) {
  if (!buffer || typeof buffer.byteLength !== 'number' || buffer.byteLength < 4) return null;
  const view = new DataView(buffer);
  const count = view.getUint32(0, true);
  if (count < 1000 || count > 65535) return null;
  const indexStart = 4 + 10 * count;
  if (buffer.byteLength < indexStart) return null;
  const positions = new Float32Array(3 * count);
  const normals = new Float32Array(3 * count);
  const light = new Float32Array(count);
  const regions = new Uint8Array(count);
  for (let i = 0; i < count; i++) {
    const at = 4 + 10 * i;
    for (let k = 0; k < 3; k++) {
      positions[3 * i + k] = view.getInt16(at + 2 * k, true) / 30000;
      normals[3 * i + k] = view.getInt8(at + 6 + k) / 127;
    }
    light[i] = view.getUint8(at + 9) / 255;
    regions[i] = meshRegion(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
  }
  const indices = new Uint16Array(3 * Math.floor((buffer.byteLength - indexStart) / 6));
  for (let k = 0; k < indices.length; k++) {
    indices[k] = view.getUint16(indexStart + 2 * k, true);
    if (indices[k] >= count) return null;
  }
  return { count, positions, normals, light, regions, indices };
}

// meshRegion: the brain region a vertex belongs to, from its position bent by two waves so the
// borders are not straight: 6 the stem and base (disks), above the middle 0 left (processor) and
// 4 right (GPU), below it 1 left (memory) and 5 right (video memory).
function meshRegion(x, y, z) {
  const bx = x + 0.044 * Math.sin(9 * y + 5 * z);
  const by = y + 0.09 * Math.cos(6 * x - 2 * z);
  if (by + 0.11 * Math.abs(bx) < -0.29) return 6;
  if (by > 0.015) return bx < 0 ? 0 : 4;
  return bx < 0 ? 1 : 5;
}

// brainGlowPoints: the 470 vertices that carry glowing points, picked with a fixed seed among the
// well lit ones (ambient light above 0.48) so the same folds glow on every start.
function brainGlowPoints(mesh, wanted = 470) {
  const open = [];
  for (let i = 0; i < mesh.count; i++) if (mesh.light[i] > 0.48) open.push(i);
  const picked = [];
  let state = 470;
  for (let n = Math.min(wanted, open.length); picked.length < n;) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const at = state % open.length;
    if (open[at] >= 0) {
      picked.push(open[at]);
      open[at] = -1;
    }
  }
  return picked;
}

// brainEdges: every edge of the triangles once, as pairs of vertex indices.
function brainEdges(indices) {
  const seen = new Set();
  const out = [];
  for (let t = 0; t + 2 < indices.length; t += 3) {
    for (const [a, b] of [[indices[t], indices[t + 1]], [indices[t + 1], indices[t + 2]], [indices[t + 2], indices[t]]]) {
      const key = a < b ? a * 65536 + b : b * 65536 + a;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(a, b);
    }
  }
  return new Uint16Array(out);
}

// brainBlend: per vertex, how far it lies into the upper half, the right half and the stem, each
// 0 … 1 with a smooth step across the region borders (the same bent borders as meshRegion), so the
// region colours blend there instead of meeting in a hard line.
function brainBlend(mesh) {
  const ease = (a, b, x) => {
    const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
    return t * t * (3 - 2 * t);
  };
  const out = new Float32Array(3 * mesh.count);
  for (let i = 0; i < mesh.count; i++) {
    const x = mesh.positions[3 * i];
    const y = mesh.positions[3 * i + 1];
    const z = mesh.positions[3 * i + 2];
    const bx = x + 0.044 * Math.sin(9 * y + 5 * z);
    const by = y + 0.09 * Math.cos(6 * x - 2 * z);
    out[3 * i] = ease(-0.03, 0.06, by);
    out[3 * i + 1] = ease(-0.04, 0.04, bx);
    out[3 * i + 2] = ease(-0.27, -0.31, by + 0.11 * Math.abs(bx));
  }
  return out;
}

// softwareRenderer: whether a WebGL renderer name is a CPU rasteriser. The mesh costs such a
// renderer a quarter of a second a frame, so the brain draws its point cloud there instead.
function softwareRenderer(name) {
  return /swiftshader|llvmpipe|softpipe|software|basic render/i.test(String(name || ''));
}

// softwareGL: whether a WebGL context is drawn by the processor. A host whose web view hides the
// renderer's name says so with window.monitorSoftwareGL.
function softwareGL(context) {
  if (window.monitorSoftwareGL) return true;
  const info = context && context.getExtension('WEBGL_debug_renderer_info');
  return Boolean(info) && softwareRenderer(context.getParameter(info.UNMASKED_RENDERER_WEBGL));
}

// brainFrameGap: the shortest time between brain frames: 10 a second at night, 18 for the point
// cloud, 30 with the WebGL mesh.
function brainFrameGap(night, points) {
  return 1000 / (night ? 10 : points ? 18 : 30);
}

// frameLeadMs: a frame waited for on a timer is asked of the display this long before it is due,
// so the display frame that follows the timer comes in time for it.
const frameLeadMs = 10;

// The brain scene: the star sky, the lit mesh in three WebGL passes (or a point cloud without
// WebGL) and the 2D overlay with glowing points, AI arcs, level arcs and comet orbits.
const brain = (() => {
  const $ = (id) => document.getElementById(id);
  // Region colours: processor, memory, –, –, GPU, video memory, disks; layer bit of each region.
  const regionColours = { 0: [0.33, 0.91, 1.0], 1: [0.73, 0.58, 1.0], 4: [1.0, 0.55, 0.8], 5: [0.45, 0.62, 1.0], 6: [0.33, 0.93, 0.72] };
  const regionCss = { 0: '#53e9ff', 1: '#ba93ff', 4: '#ff8dcd', 5: '#8fb6ff', 6: '#54edb7' };
  let mesh = null;
  let gl = null;
  let lost = false;
  let passes = null;
  let glow = [];
  let arcs = [];
  let last = 0;
  const energy = new Float32Array(10);
  const view = { yaw: 0.5, pitch: 0.12, zoom: 1 };
  let dragging = null;
  let time = 0;

  function setup(model) {
    mesh = model;
    glow = brainGlowPoints(mesh);
    // AI arcs join glowing points of neighbouring regions.
    const neighbours = [[0, 4], [0, 1], [4, 5], [1, 5], [1, 6], [5, 6]];
    arcs = [];
    for (const [a, b] of neighbours) {
      const from = glow.filter((i) => mesh.regions[i] === a);
      const to = glow.filter((i) => mesh.regions[i] === b);
      for (let k = 0; k < 2 && k < from.length && k < to.length; k++) arcs.push([from[(k * 7) % from.length], to[(k * 11) % to.length]]);
    }
    const canvas = $('mesh');
    canvas.addEventListener('webglcontextlost', (e) => {
      e.preventDefault();
      lost = true;
      passes = null;
      redraw();
    });
    canvas.addEventListener('webglcontextrestored', () => {
      lost = false;
      build();
      redraw();
    });
    gl = canvas.getContext('webgl2', { alpha: true, antialias: false, premultipliedAlpha: true, powerPreference: 'low-power' });
    if (gl && softwareGL(gl)) gl = null;
    if (gl) build();
    drawSky();
  }

  const shaded = () => Boolean(passes) && !lost && !(typeof room !== 'undefined' && room.points);

  // redraw: the next frame draws whatever its cap, and the page's frames are woken for it.
  function redraw() {
    last = 0;
    if (typeof room !== 'undefined') room.startFrames();
  }

  function build() {
    if (!gl || gl.isContextLost()) return;
    const vs = `#version 300 es
      precision highp float;
      layout(location = 0) in vec3 aPos;
      layout(location = 1) in vec3 aNormal;
      layout(location = 2) in float aLight;
      layout(location = 3) in vec3 aBlend;
      uniform mat3 uTurn;
      uniform float uZoom, uAspect, uTime, uAI, uPass;
      uniform float uEnergy[7];
      uniform vec3 uTint[7];
      out vec3 vColour;
      out float vAlpha;
      vec3 region(out float e) {
        float top = aBlend.x;
        float right = aBlend.y;
        float stem = aBlend.z;
        vec3 up = mix(uTint[0], uTint[4], right);
        vec3 low = mix(uTint[1], uTint[5], right);
        float eUp = mix(uEnergy[0], uEnergy[4], right);
        float eLow = mix(uEnergy[1], uEnergy[5], right);
        e = mix(mix(eLow, eUp, top), uEnergy[6], stem);
        return mix(mix(low, up, top), uTint[6], stem);
      }
      void main() {
        vec3 p = uTurn * aPos;
        vec3 n = uTurn * aNormal;
        float e;
        vec3 tint = region(e);
        float lit = 0.25 + 0.75 * max(0.0, dot(n, normalize(vec3(-0.4, 0.6, 0.8))));
        float pulse = uAI * (0.5 + 0.5 * sin(uTime * 5.0 - aPos.y * 12.0 + aPos.x * 7.0));
        float glow = 0.25 + 0.9 * e + 0.5 * pulse;
        if (uPass < 0.5) { vColour = tint * lit * (0.3 + 0.7 * aLight) * glow * 0.55; vAlpha = 1.0; }
        else if (uPass < 1.5) { vColour = tint * (0.06 + 0.16 * e) * aLight; vAlpha = 1.0; }
        else { vColour = tint * (0.12 + 0.5 * e) * aLight * step(0.0, n.z); vAlpha = 1.0; }
        float depth = 3.2 - p.z;
        vec2 at = p.xy * uZoom * 2.3 / depth;
        gl_Position = vec4(at.x / uAspect, at.y, p.z * -0.2 + 0.5, 1.0);
        gl_PointSize = 1.6;
      }`;
    const fs = `#version 300 es
      precision highp float;
      in vec3 vColour;
      in float vAlpha;
      out vec4 outColor;
      void main() { outColor = vec4(vColour, vAlpha); }`;
    const shader = (type, src) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, src);
      gl.compileShader(s);
      return gl.getShaderParameter(s, gl.COMPILE_STATUS) ? s : null;
    };
    const v = shader(gl.VERTEX_SHADER, vs);
    const f = shader(gl.FRAGMENT_SHADER, fs);
    if (!v || !f) return;
    const p = gl.createProgram();
    gl.attachShader(p, v);
    gl.attachShader(p, f);
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) return;
    const vao = gl.createVertexArray();
    gl.bindVertexArray(vao);
    const attribute = (loc, data, size) => {
      const b = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, b);
      gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
      gl.enableVertexAttribArray(loc);
      gl.vertexAttribPointer(loc, size, gl.FLOAT, false, 0, 0);
    };
    const blend = brainBlend(mesh);
    attribute(0, mesh.positions, 3);
    attribute(1, mesh.normals, 3);
    attribute(2, mesh.light, 1);
    attribute(3, blend, 3);
    const triangles = gl.createBuffer();
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, triangles);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, mesh.indices, gl.STATIC_DRAW);
    gl.bindVertexArray(null);
    const edgeVao = gl.createVertexArray();
    gl.bindVertexArray(edgeVao);
    attribute(0, mesh.positions, 3);
    attribute(1, mesh.normals, 3);
    attribute(2, mesh.light, 1);
    attribute(3, blend, 3);
    const edges = brainEdges(mesh.indices);
    const edgeBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, edgeBuffer);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, edges, gl.STATIC_DRAW);
    gl.bindVertexArray(null);
    const u = (name) => gl.getUniformLocation(p, name);
    passes = { p, vao, edgeVao, edges: edges.length, u: { turn: u('uTurn'), zoom: u('uZoom'), aspect: u('uAspect'), time: u('uTime'),
      ai: u('uAI'), pass: u('uPass'), energy: u('uEnergy'), tint: u('uTint') } };
  }

  function turn() {
    const cy = Math.cos(view.yaw);
    const sy = Math.sin(view.yaw);
    const cp = Math.cos(view.pitch);
    const sp = Math.sin(view.pitch);
    // Yaw about the vertical axis, then pitch about the horizontal one (column-major).
    return [cy, sp * sy, -cp * sy, 0, cp, sp, sy, -sp * cy, cp * cy];
  }

  // present: whether each region's layer has a value in the sample; a missing one is grey-blue.
  function tints(present) {
    const out = new Float32Array(21);
    for (const r of [0, 1, 4, 5, 6]) {
      const c = present[r] ? regionColours[r] : [0.42, 0.5, 0.66];
      out.set(c, 3 * r);
    }
    return out;
  }

  function drawMesh(present) {
    const canvas = $('mesh');
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    const q = passes;
    gl.useProgram(q.p);
    gl.uniformMatrix3fv(q.u.turn, false, turn());
    gl.uniform1f(q.u.zoom, view.zoom * Math.min(1, canvas.height / canvas.width < 1 ? 1 : canvas.width / canvas.height));
    gl.uniform1f(q.u.aspect, canvas.width / canvas.height);
    gl.uniform1f(q.u.time, time);
    gl.uniform1f(q.u.ai, energy[7]);
    const regionEnergy = new Float32Array(7);
    regionEnergy[0] = energy[0];
    regionEnergy[1] = energy[1];
    regionEnergy[4] = energy[4];
    regionEnergy[5] = energy[5];
    regionEnergy[6] = energy[6];
    gl.uniform1fv(q.u.energy, regionEnergy);
    gl.uniform3fv(q.u.tint, tints(present));
    gl.enable(gl.DEPTH_TEST);
    gl.depthFunc(gl.LEQUAL);
    gl.disable(gl.BLEND);
    gl.uniform1f(q.u.pass, 0);
    gl.bindVertexArray(q.vao);
    gl.drawElements(gl.TRIANGLES, mesh.indices.length, gl.UNSIGNED_SHORT, 0);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE);
    gl.depthMask(false);
    gl.uniform1f(q.u.pass, 1);
    gl.bindVertexArray(q.edgeVao);
    gl.drawElements(gl.LINES, q.edges, gl.UNSIGNED_SHORT, 0);
    gl.uniform1f(q.u.pass, 2);
    gl.bindVertexArray(q.vao);
    gl.drawArrays(gl.POINTS, 0, mesh.count);
    gl.depthMask(true);
    gl.bindVertexArray(null);
  }

  // project: a model point on the overlay canvas, with its depth (positive towards the viewer).
  function projector(w, h) {
    const m = turn();
    const scale = view.zoom * 2.3 * (h / 2) * Math.min(1, w / h);
    // `out` lets a caller that projects every vertex reuse one array.
    return (i, out = [0, 0, 0]) => {
      const x = mesh.positions[3 * i];
      const y = mesh.positions[3 * i + 1];
      const z = mesh.positions[3 * i + 2];
      const pz = m[2] * x + m[5] * y + m[8] * z;
      const f = scale / (3.2 - pz);
      out[0] = w / 2 + (m[0] * x + m[3] * y + m[6] * z) * f;
      out[1] = h / 2 - (m[1] * x + m[4] * y + m[7] * z) * f;
      out[2] = pz;
      return out;
    };
  }

  // drawPoints: the point cloud, every second vertex facing the viewer as a 2 × 2 square in its
  // region's colour, its opacity adding up where squares overlap. The squares are written straight
  // into a pixel buffer: a software rasteriser filled the same squares as paths ten times slower.
  const packed = (css) => {
    const v = parseInt(css.slice(1), 16);
    return ((v & 0xff) << 16) | (v & 0xff00) | (v >> 16); // RGBA bytes in memory, little-endian
  };
  const dull = packed('#52607f');
  const regionPacked = Object.fromEntries(Object.entries(regionCss).map(([r, css]) => [r, packed(css)]));
  let cloud = null;
  function drawPoints(c, w, h, present, project) {
    if (!cloud || cloud.w !== w || cloud.h !== h || cloud.count !== mesh.count) {
      const image = new ImageData(w, h);
      cloud = { w, h, count: mesh.count, image, pixels: new Uint32Array(image.data.buffer), touched: new Int32Array(mesh.count * 2) };
    }
    const { image, pixels, touched } = cloud;
    const colours = new Int32Array(8);
    for (let r = 0; r < 8; r++) colours[r] = present[r] && regionPacked[r] !== undefined ? regionPacked[r] : dull;
    const m = turn();
    const { normals, light, regions } = mesh;
    const at = [0, 0, 0];
    let n = 0;
    let left = w;
    let top = h;
    let right = 0;
    let bottom = 0;
    for (let i = 0; i < mesh.count; i += 2) {
      const j = 3 * i;
      if (m[2] * normals[j] + m[5] * normals[j + 1] + m[8] * normals[j + 2] <= 0) continue;
      project(i, at);
      const x = Math.round(at[0]) - 1;
      const y = Math.round(at[1]) - 1;
      if (x < 0 || y < 0 || x > w - 2 || y > h - 2) continue;
      const r = regions[i];
      const colour = colours[r];
      const alpha = Math.round(255 * (0.25 + 0.55 * light[i] * (0.4 + 0.6 * energy[r])));
      for (let k = 0, q = y * w + x; k < 4; k++, q += k === 2 ? w - 1 : 1) {
        const was = pixels[q];
        if (was === 0) touched[n++] = q;
        pixels[q] = colour | (Math.min(255, (was >>> 24) + alpha) << 24);
      }
      if (x < left) left = x;
      if (y < top) top = y;
      if (x + 2 > right) right = x + 2;
      if (y + 2 > bottom) bottom = y + 2;
    }
    if (!n) return;
    c.putImageData(image, 0, 0, left, top, right - left, bottom - top);
    for (let t = 0; t < n; t++) pixels[touched[t]] = 0;
  }

  function drawOverlay(levels, present) {
    const canvas = $('signals');
    const c = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    c.clearRect(0, 0, w, h);
    const project = projector(w, h);
    c.globalCompositeOperation = 'lighter';
    if (!shaded()) drawPoints(c, w, h, present, project);
    const unit = Math.min(w, h);
    // Glowing points, coloured by region and pulsing with its energy: eight pulse phases, each
    // region's points of one phase filled as one path.
    const phases = new Map();
    for (const [k, i] of glow.entries()) {
      const [x, y, z] = project(i);
      if (z < -0.15) continue;
      const r = mesh.regions[i];
      const key = r * 8 + (k % 8);
      let path = phases.get(key);
      if (!path) phases.set(key, (path = new Path2D()));
      const size = unit * (0.002 + 0.004 * energy[r]);
      path.rect(x - size / 2, y - size / 2, size, size);
    }
    for (const [key, path] of phases) {
      const r = Math.floor(key / 8);
      const pulse = 0.5 + 0.5 * Math.sin(time * 2.4 + (key % 8) * 0.785);
      c.fillStyle = present[r] ? regionCss[r] : '#52607f';
      c.globalAlpha = Math.min(1, 0.15 + 0.7 * energy[r] * pulse);
      c.fill(path);
    }
    // AI: gold arcs between neighbouring regions with a spark running along each.
    if (energy[7] > 0.02) {
      c.strokeStyle = '#ffc66b';
      c.fillStyle = '#fff0c8';
      c.lineWidth = Math.max(1, unit * 0.0022);
      for (const [k, [a, b]] of arcs.entries()) {
        const p = project(a);
        const q = project(b);
        const mx = (p[0] + q[0]) / 2 + (h / 2 - (p[1] + q[1]) / 2) * 0.2;
        const my = (p[1] + q[1]) / 2 - unit * 0.08;
        c.globalAlpha = 0.5 * energy[7];
        c.beginPath();
        c.moveTo(p[0], p[1]);
        c.quadraticCurveTo(mx, my, q[0], q[1]);
        c.stroke();
        const t = (time * 0.7 + k * 0.37) % 1;
        const sx = (1 - t) * (1 - t) * p[0] + 2 * (1 - t) * t * mx + t * t * q[0];
        const sy = (1 - t) * (1 - t) * p[1] + 2 * (1 - t) * t * my + t * t * q[1];
        c.globalAlpha = energy[7];
        c.beginPath();
        c.arc(sx, sy, unit * 0.005, 0, Math.PI * 2);
        c.fill();
      }
    }
    // Four level arcs around the model: processor, memory, receive, send.
    const radius = unit * 0.43 * Math.min(1.3, view.zoom);
    const arcs4 = [[0, '#53e9ff', Math.PI * 0.62], [1, '#ba93ff', Math.PI * 1.12], [2, '#54edb7', -Math.PI * 0.38], [3, '#ffc879', Math.PI * 0.12]];
    c.lineCap = 'round';
    for (const [bit, colour, start] of arcs4) {
      c.globalAlpha = 0.16;
      c.strokeStyle = colour;
      c.lineWidth = Math.max(2, unit * 0.006);
      c.beginPath();
      c.arc(w / 2, h / 2, radius, start, start + Math.PI * 0.42);
      c.stroke();
      c.globalAlpha = 0.9;
      c.beginPath();
      c.arc(w / 2, h / 2, radius, start, start + Math.PI * 0.42 * Math.max(0.005, energy[bit]));
      c.stroke();
    }
    // Two tilted orbits with three comets each: disk reads in cyan, writes in amber.
    for (const [bit, colour, tilt] of [[8, '#57dbff', 0.42], [9, '#ffbf70', -0.5]]) {
      const rx = radius * 1.08;
      const ry = radius * 0.3;
      c.save();
      c.translate(w / 2, h / 2);
      c.rotate(tilt);
      c.globalAlpha = present[bit] ? 0.18 : 0.06;
      c.strokeStyle = colour;
      c.lineWidth = 1;
      c.beginPath();
      c.ellipse(0, 0, rx, ry, 0, 0, Math.PI * 2);
      c.stroke();
      if (present[bit]) {
        const phase = bit === 8 ? orbit.read : orbit.write;
        c.fillStyle = colour;
        for (let k = 0; k < 3; k++) {
          for (let tail = 0; tail < 6; tail++) {
            const a = phase + (k * Math.PI * 2) / 3 - tail * 0.05;
            c.globalAlpha = (0.3 + 0.7 * energy[bit]) * (1 - tail / 6);
            c.beginPath();
            c.arc(Math.cos(a) * rx, Math.sin(a) * ry, unit * (0.006 - tail * 0.0007), 0, Math.PI * 2);
            c.fill();
          }
        }
      }
      c.restore();
    }
    c.globalAlpha = 1;
    c.globalCompositeOperation = 'source-over';
  }
  const orbit = { read: 0, write: 1.3 };

  function drawSky() {
    const canvas = $('sky');
    const c = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    c.clearRect(0, 0, w, h);
    let s = 9001;
    const next = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296;
    for (let i = 0; i < 260; i++) {
      c.globalAlpha = 0.15 + 0.6 * next();
      c.fillStyle = next() > 0.8 ? '#ba93ff' : '#bfe8ff';
      const size = next() > 0.93 ? 2 : 1;
      c.fillRect(next() * w, next() * h, size, size);
    }
    c.globalAlpha = 1;
  }

  // frame: called on the page's animation frames while the brain is the scene; draws within its
  // cap and answers when it wants its next frame (page clock ms, Infinity for none). While motion
  // is off the brain's clock stands still: the picture changes only while a layer's energy is
  // still on its way, at most 10 times a second, and not at all once every energy has arrived,
  // until a new value, a drag, a resize or a switch wakes it. Under reduced motion an energy
  // takes its new value at once, as the readouts do.
  let drawnLook = '';
  let settled = false;
  function frame(ms, input) {
    if (!mesh || document.hidden) return Infinity;
    const points = !shaded();
    const still = !input.moving;
    const gap = (still ? Math.max(brainFrameGap(input.night, points), brainFrameGap(true, points)) : brainFrameGap(input.night, points)) - 2;
    const present = { 0: true, 1: true, 2: true, 3: true, 4: input.present[4], 5: input.present[5], 6: input.present[6], 7: true, 8: input.present[8], 9: input.present[9] };
    const look = `${points}:${present[4]}${present[5]}${present[6]}${present[8]}${present[9]}`;
    const wants = (bit) => (input.hidden & (1 << bit) ? 0 : input.values[bit] || 0);
    if (still && last && look === drawnLook && settled) {
      settled = energy.every((e, bit) => e === wants(bit));
      if (settled) return Infinity;
    }
    if (last && ms - last < gap) return last + gap;
    const step = Math.min(0.09, last ? (ms - last) / 1000 : 0.03);
    last = ms;
    const ease = input.calm ? 1 : 1 - Math.exp(-5 * step);
    settled = true;
    for (let bit = 0; bit < 10; bit++) {
      const want = wants(bit);
      energy[bit] += (want - energy[bit]) * ease;
      // Closer than a level of brightness is there.
      if (Math.abs(want - energy[bit]) < 1 / 512) energy[bit] = want;
      else settled = false;
    }
    if (!still) {
      time += step;
      if (input.online && !dragging) view.yaw += (input.night ? 0.025 : 0.052 + 0.115 * input.values[0]) * step;
      orbit.read += (0.3 + 2.5 * energy[8]) * step;
      orbit.write += (0.3 + 2.5 * energy[9]) * step;
    }
    drawnLook = look;
    const canvas = $('mesh');
    canvas.style.visibility = points ? 'hidden' : '';
    if (!points) drawMesh(present);
    drawOverlay(input.values, present);
    return still && settled ? Infinity : ms + gap;
  }

  function resize() {
    const ratio = Math.min(1.8, window.devicePixelRatio || 1);
    for (const id of ['sky', 'mesh', 'signals']) {
      const c = $(id);
      if (!c) continue;
      let w = Math.max(1, Math.round(c.clientWidth * ratio));
      let h = Math.max(1, Math.round(c.clientHeight * ratio));
      const scale = Math.min(1, Math.sqrt(4000000 / (w * h)));
      w = Math.round(w * scale);
      h = Math.round(h * scale);
      if (c.width !== w) c.width = w;
      if (c.height !== h) c.height = h;
    }
    if (mesh) drawSky();
    redraw();
  }

  function reset() {
    view.yaw = 0.5;
    view.pitch = 0.12;
    view.zoom = 1;
    redraw();
  }

  function drag(dx, dy) {
    view.yaw += dx * 0.006;
    view.pitch = Math.min(1.4, Math.max(-1.4, view.pitch + dy * 0.005));
    redraw();
  }

  function wheel(delta) {
    view.zoom = Math.min(2.4, Math.max(0.64, view.zoom * Math.exp(-delta * 0.001)));
    redraw();
  }

  return {
    setup,
    frame,
    resize,
    reset,
    drag,
    wheel,
    set dragging(on) {
      dragging = on;
    },
    get shaded() {
      return shaded();
    },
    get view() {
      return { ...view };
    },
  };
})();

const room = (() => {
  const $ = (id) => document.getElementById(id);
  const periodMs = 250;
  const historyMs = 360000;
  const cards = [
    { key: 'cpu', bit: 0, name: 'Процессор', short: 'CPU', place: 'left' },
    { key: 'ram', bit: 1, name: 'Память', short: 'RAM', place: 'left' },
    { key: 'rx', bit: 2, name: 'Приём', short: 'RX', place: 'right' },
    { key: 'tx', bit: 3, name: 'Передача', short: 'TX', place: 'right' },
    { key: 'gpu', bit: 4, name: 'Видеокарта', short: 'GPU', place: 'graphics' },
  ];
  const layerNames = ['Процессор', 'Память', 'Приём', 'Передача', 'Видеокарта', 'Видеопамять', 'Заполнение дисков', 'ИИ', 'Чтение', 'Запись'];
  const layerTints = ['', '', '', '', '#ff8dcd', '#8fb6ff', '#5debc2', '#ffc66b', '#57dbff', '#ffbf70'];
  const palettes = [
    { name: 'ION', colors: ['#53e9ff', '#ba93ff', '#54edb7', '#ffc879'], hue: 0 },
    { name: 'AURORA', colors: ['#51f7b3', '#57ccff', '#c6abff', '#e1ef8e'], hue: -47 },
    { name: 'EMBER', colors: ['#ffcb76', '#ff7381', '#ff9ac9', '#87d5ff'], hue: 168 },
  ];
  const clockFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

  const state = {
    mode: '',
    previous: 0,
    lastSeen: 0,
    lastSample: null,
    sampleTimes: [],
    series: { cpu: [], ram: [], rx: [], tx: [], gpu: [] },
    values: { cpu: null, ram: null, rx: null, tx: null, gpu: null },
    levels: { cpu: 0, ram: 0, rx: 0, tx: 0, gpu: 0 },
    periodMs,
    historyMs,
    stale: false,
    started: performance.now(),
    mesh: null,
    meshStarted: false,
  };
  const nodes = {};
  let mask = 0;
  let palette = 0;
  let frameHandle = 0;
  let frameTimer = 0;
  let brainLook = '';
  let quietTimer = 0;

  // ---- Cards ----

  function svg(tag, attrs) {
    const el = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    return el;
  }

  function buildCard(c) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `card ${c.key}`;
    b.id = `${c.key}Card`;
    b.dataset.kind = c.key;
    b.dataset.layer = String(c.bit);
    b.dataset.name = c.name;
    const head = document.createElement('span');
    head.className = 'cardHead';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = c.name;
    const short = document.createElement('span');
    short.className = 'short';
    short.textContent = c.short;
    head.append(name, short);
    // The readout changes up to 24 times a second; its box is sized on its own so those changes
    // lay out only the box, not the card and its trace.
    const { root: reading, value, unit } = numberBox('reading', 'readingBox');
    const trace = svg('svg', { class: 'trace', viewBox: '0 0 400 100', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
    for (const y of [25, 50, 75, 99]) trace.appendChild(svg('line', { class: 'grid', x1: '-40', x2: '440', y1: String(y), y2: String(y) }));
    const area = svg('path', { class: 'area', d: '' });
    const line = svg('path', { class: 'line', d: '' });
    trace.append(area, line);
    // The slide between samples moves an HTML wrapper: a transform on the drawing itself would lay
    // the whole drawing out again on every step.
    const slide = document.createElement('span');
    slide.className = 'traceSlide';
    slide.appendChild(trace);
    const frame = document.createElement('span');
    frame.className = 'traceFrame';
    frame.appendChild(slide);
    const group = slide;
    const detailRow = document.createElement('span');
    detailRow.className = 'detail';
    const detail = textBox(detailRow);
    detail.textContent = 'Нет данных';
    b.append(head, reading, frame, detailRow);
    b.addEventListener('click', () => toggleLayer(c.bit));
    nodes[c.key] = { card: b, value, unit, group, area, line, detail, path: '', frame, points: 0, ring: null };
    if (traceSizes) {
      // Engines that cannot count device pixels refuse the option; CSS pixels times the ratio serve.
      try {
        traceSizes.observe(frame, { box: 'device-pixel-content-box' });
      } catch (e) {
        traceSizes.observe(frame);
      }
    }
    return b;
  }

  // A trace has as many columns as its drawing has device pixels across; a new width gathers the
  // columns again and redraws.
  const traceSizes = window.ResizeObserver ? new ResizeObserver((entries) => {
    for (const e of entries) {
      const key = Object.keys(nodes).find((k) => nodes[k].frame === e.target);
      if (!key) continue;
      const box = e.devicePixelContentBoxSize && e.devicePixelContentBoxSize[0];
      const points = Math.round(box ? box.inlineSize : e.contentRect.width * (window.devicePixelRatio || 1));
      if (!points || points === nodes[key].points) continue;
      nodes[key].points = points;
      nodes[key].ring = null;
      if (state.lastSample && state.mode !== 'instruments') drawTrace(key, maximum(key, state.lastSample));
    }
  }) : null;

  function buildCards() {
    const left = $('left');
    const graphics = $('graphics');
    const right = $('right');
    for (const c of cards) {
      const card = buildCard(c);
      if (c.place === 'left') left.insertBefore(card, graphics);
      else if (c.place === 'right') right.insertBefore(card, $('capacity'));
      else graphics.insertBefore(card, $('memory'));
    }
    const extra = { memory: 5, diskHead: 6, aiToggle: 7, readLayer: 8, writeLayer: 9 };
    for (const [id, bit] of Object.entries(extra)) {
      const el = $(id);
      el.dataset.layer = String(bit);
      el.dataset.name = layerNames[bit];
      el.addEventListener('click', () => toggleLayer(bit));
    }
  }

  const setText = (node, text) => putText(node, text);

  function peak(list) {
    let max = null;
    for (const x of list) if (typeof x === 'number' && Number.isFinite(x) && (max === null || x > max)) max = x;
    return max;
  }

  function detailLine(key, d) {
    const v = state.values[key];
    if (v === null) return 'Нет данных';
    const top = `Пик ${display(key, peak(state.series[key])).join(' ').trim()}`;
    const present = (x) => typeof x === 'number' && Number.isFinite(x);
    if (key === 'cpu') return !d.GPU && present(d.FPS) ? `${Math.round(d.FPS)} FPS · ${top}` : top;
    if (key === 'ram') {
      const total = present(d.Total) ? d.Total.toFixed(1) : '···';
      return `из ${total} ГиБ · ${Math.round(state.levels.ram * 100)} %`;
    }
    if (key === 'gpu') {
      const g = d.GPU;
      const parts = [];
      if (present(g.Temp)) parts.push(`${Math.round(g.Temp)} °C`);
      if (present(g.Watts)) parts.push(`${Math.round(g.Watts)} Вт`);
      if (present(g.Memory) && !present(g.Total)) parts.push(`${g.Memory} ГиБ`);
      if (present(d.FPS)) parts.push(`${Math.round(d.FPS)} FPS`);
      return parts.length ? parts.join(' · ') : top;
    }
    return top;
  }

  function maximum(key, d) {
    if (key === 'cpu' || key === 'gpu') return 100;
    if (key === 'ram') return typeof d.Total === 'number' && d.Total > 0 ? d.Total : 1;
    return Math.max(0.01, peak(state.series[key]) || 0);
  }

  // ringOf: the columns of a card's trace, gathered again from the kept samples whenever the time
  // one column stands for changes (the span grows, or the drawing got another width).
  function ringOf(key) {
    const n = nodes[key];
    if (!n.points) {
      const width = Math.round(n.frame.getBoundingClientRect().width * (window.devicePixelRatio || 1));
      n.points = width || 400;
    }
    const width = traceColumnMs(traceSpan(state.sampleTimes), n.points, periodMs);
    if (!n.ring || n.ring.width !== width) {
      n.ring = traceRing(n.points + 1);
      n.ring.fill(state.sampleTimes, state.series[key], width);
    }
    return n.ring;
  }

  function drawTrace(key, max) {
    const n = nodes[key];
    const ring = ringOf(key);
    // The span in whole columns: the few milliseconds by which sample times wander would otherwise
    // rescale, and repaint, a full trace on every sample.
    const span = Math.min(360000, Math.ceil(traceSpan(state.sampleTimes) / ring.width) * ring.width);
    const columns = traceGrid(ring.columns(), ring.width);
    const newest = columns.length ? columns[columns.length - 1][0] : 0;
    const { line, area } = tracePath(columns, newest, span, max);
    if (line !== n.path) {
      n.path = line;
      n.line.setAttribute('d', line);
      n.area.setAttribute('d', area);
    }
    const step = ((periodMs / span) * 100).toFixed(3);
    if (n.group.dataset.step !== step) n.group.dataset.step = step;
  }

  function paintCard(key, d, max) {
    const n = nodes[key];
    motion.rate(n.value, n.unit, state.values[key], key);
    setText(n.detail, detailLine(key, d));
    drawTrace(key, max);
  }

  // ---- Samples ----

  function receive(d) {
    if (!d || typeof d !== 'object' || !d.Time || d.Time === state.previous) return;
    if (state.previous && (d.Time - state.previous > 8000 || d.Time < state.previous)) {
      motion.reset();
      state.sampleTimes = [];
      for (const k of Object.keys(state.series)) state.series[k] = [];
      for (const c of cards) nodes[c.key].ring = null;
    }
    const times = state.sampleTimes;
    times.push(d.Time);
    let drop = 0;
    while (drop < times.length && (d.Time - times[drop] > historyMs || times.length - drop > 1600)) drop++;
    if (drop) {
      times.splice(0, drop);
      for (const k of Object.keys(state.series)) state.series[k].splice(0, drop);
    }
    drivePanel.receive(d);
    telemetry.receive(d);
    hints.record(d);
    director.receive(d);
    state.previous = d.Time;
    state.lastSeen = performance.now();
    state.lastSample = d;
    const wasStale = state.stale;
    state.stale = false;

    const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
    const g = d.GPU && typeof d.GPU === 'object' ? d.GPU : null;
    state.values = { cpu: num(d.CPU), ram: num(d.Used), rx: num(d.RX), tx: num(d.TX), gpu: g ? num(g.Load) : null };
    putHidden($('graphics'), !g);
    putHidden(nodes.gpu.card, !g);
    const source = $('gpuSource');
    putHidden(source, false);
    setText(source, g ? `Источник GPU · ${[g.Source, g.Name].filter(Boolean).join(' · ')}` : 'Нет данных о видеокарте');
    const name = typeof d.ComputerName === 'string' ? d.ComputerName.trim() : '';
    setText($('state'), name || 'Этот ПК');
    if (!$('state').classList.contains('ok')) $('state').classList.add('ok');
    const flowShown = state.mode !== 'instruments' && director.active === 2;
    setText(textBox($('details')), flowShown ? 'Опрос карты · 2 с' : `Замер в ${clockFormat.format(new Date(d.Time))} · ${periodMs} мс`);

    const painting = state.mode !== 'instruments';
    for (const c of cards) {
      const key = c.key;
      state.series[key].push(state.values[key]);
      const ring = nodes[key].ring;
      if (ring) {
        ring.add(d.Time, state.values[key]);
        if (drop) ring.trim(times, state.series[key]);
      }
      const max = maximum(key, d);
      const v = state.values[key];
      state.levels[key] = v === null ? 0 : Math.min(1, Math.max(0, v / max));
      if (painting) paintCard(key, d, max);
    }
    if (wasStale) document.body.classList.remove('stale');
    instruments.receive(d);
    streams.pcSpeed(d);
    motion.scroll();
    tickClock();
    selfTests(d);
    // The brain draws again only for a sample that changes what it shows.
    const look = JSON.stringify(brainInput(false));
    if (look !== brainLook && director.active === 0) {
      brainLook = look;
      startFrames();
    }
  }

  function stale() {
    if (state.stale) return;
    state.stale = true;
    motion.reset();
    state.lastSample = null;
    hints.clear();
    drivePanel.stale();
    telemetry.stale();
    director.stale();
    instruments.stale();
    $('gpuSource').hidden = true;
    setText($('state'), 'Нет связи');
    $('state').classList.remove('ok');
    setText(textBox($('details')), 'Проверь запуск MONITOR');
    document.body.classList.add('stale');
    for (const c of cards) {
      state.values[c.key] = null;
      state.levels[c.key] = 0;
      const n = nodes[c.key];
      setText(n.value, '···');
      setText(n.unit, '');
      setText(n.detail, 'Нет свежих данных');
    }
    startFrames();
  }

  async function poll() {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), 4200);
    try {
      const answer = await fetch('sample', { cache: 'no-store', signal: abort.signal });
      if (answer.status === 200) receive(await answer.json());
    } catch (e) {
      // Failures stay silent; only the stale state tells the user.
    } finally {
      clearTimeout(timer);
    }
    if (performance.now() - state.lastSeen > 8500) stale();
    const hidden = document.hidden && !window.monitorPanelCheck;
    setTimeout(poll, pollDelay(hidden, Date.now() - state.previous));
  }

  // ---- Self-tests run by the program's window ----

  function selfTests(d) {
    if (!desktopHost) return;
    const since = performance.now() - state.started;
    if (window.monitorPanelCheck) {
      const clusterShown = $('cluster') && $('cluster').getClientRects().length > 0;
      if (since >= 40000 && state.mode === 'instruments' && state.series.cpu.filter((x) => x !== null).length >= 120 &&
        motion.frames >= 600 && clusterShown && !state.meshStarted) {
        window.monitorPanelCheck = false;
        desktopHost.postMessage('verified');
      }
    }
    if (window.monitorWindowCheck) {
      const self = d.Self;
      const gpuOk = !d.GPU || nodes.gpu.card.getClientRects().length > 0;
      // The start script hides layers 3 and 9 (mask 520): their controls must show them off and
      // layer 2 on, so the mask reached the page as well as the variable.
      if (since > 8500 && self && typeof self.CPU === 'number' && self.Views > 0 && mask === 520 &&
        layerShownOff(3) && layerShownOff(9) && !layerShownOff(2) && $('state').textContent === (d.ComputerName || '').trim() &&
        typeof d.CPU === 'number' && d.Total > 0 && state.mesh && !$('settings').hidden &&
        $('settings').getClientRects().length > 0 && gpuOk) {
        window.monitorWindowCheck = false;
        desktopHost.postMessage('verified');
      }
    }
  }

  // ---- Layers and palettes ----

  const layeredScene = () => [0, 1, 3].includes(director.active);

  function layerHidden(bit) {
    return (mask & (1 << bit)) !== 0;
  }

  // Whether the controls of a layer show it hidden.
  function layerShownOff(bit) {
    const controls = [...document.querySelectorAll(`[data-layer="${bit}"]`)];
    return controls.length > 0 && controls.every((el) => el.classList.contains('off'));
  }

  function applyMask(m) {
    mask = m;
    for (const el of document.querySelectorAll('[data-layer]')) {
      el.classList.toggle('off', layerHidden(Number(el.dataset.layer)));
      el.setAttribute('aria-pressed', layerHidden(Number(el.dataset.layer)) ? 'false' : 'true');
    }
    $('restoreLayers').hidden = mask === 0;
    startFrames();
  }

  function toggleLayer(bit) {
    if (!layeredScene()) return;
    const scene = director.active;
    if (director.auto) director.choose(scene);
    const v = preferences.v;
    v.Masks[scene] = (v.Masks[scene] || 0) ^ (1 << bit);
    applyMask(v.Masks[scene]);
    preferences.save();
  }

  function restoreLayers() {
    const scene = director.active;
    preferences.v.Masks[scene] = 0;
    applyMask(0);
    preferences.save();
  }

  function colourLayers() {
    const p = palettes[palette] || palettes[0];
    for (const el of document.querySelectorAll('[data-layer]')) {
      const bit = Number(el.dataset.layer);
      el.style.setProperty('--tint', bit < 4 ? p.colors[bit] : layerTints[bit]);
    }
    setText($('palette').querySelector('.value'), p.name);
    for (const id of ['sky', 'mesh', 'signals', 'world', 'cockpit', 'crossing']) {
      const c = $(id);
      if (c) c.style.filter = p.hue ? `hue-rotate(${p.hue}deg)` : '';
    }
  }

  function nextPalette() {
    if (director.active === 2 && state.mode !== 'instruments') {
      if ($('flowPalette')) $('flowPalette').click();
      return;
    }
    const scene = director.active;
    palette = (palette + 1) % palettes.length;
    preferences.v.Palettes[scene] = palette;
    colourLayers();
    preferences.save();
  }

  function toggleMotion() {
    const v = preferences.v;
    v.Paused = !v.Paused;
    $('motion').setAttribute('aria-pressed', v.Paused ? 'false' : 'true');
    preferences.save();
    startFrames();
  }

  function togglePoints() {
    const v = preferences.v;
    v.Points = !v.Points;
    $('dots').setAttribute('aria-pressed', v.Points ? 'true' : 'false');
    preferences.save();
    startFrames();
  }

  function resetView() {
    if (mask) restoreLayers();
    worlds.reset();
    brain.reset();
  }

  // ---- Views ----

  function loadMesh() {
    if (state.meshStarted) return;
    state.meshStarted = true;
    $('waiting').hidden = false;
    fetch('brain.bin', { cache: 'no-store' })
      .then((a) => (a.ok ? a.arrayBuffer() : null))
      .then((bytes) => {
        state.mesh = decodeMesh(bytes);
        if (!state.mesh) return meshFailed();
        $('waiting').hidden = true;
        brain.setup(state.mesh);
        if (state.mode !== 'instruments') startFrames();
      })
      .catch(meshFailed);
  }

  // The mesh is fetched once; only a reload tries again.
  function meshFailed() {
    const note = $('waiting');
    setText(note, 'Модель недоступна. Обновить страницу');
    note.classList.add('failed');
    note.hidden = false;
    note.addEventListener('click', () => location.reload(), { once: true });
  }

  // frame: each drawing in the middle answers when it wants its next frame (page clock ms, or
  // Infinity while nothing it draws can change), and the next frame is asked for only then.
  function frame(ms) {
    frameHandle = 0;
    const cinema = state.mode === 'cinema';
    const night = state.mode === 'night';
    let due = worlds.frame(ms, night, cinema, !preferences.v.Paused);
    if (director.active === 0) due = Math.min(due, brain.frame(ms, brainInput(night)));
    due = Math.min(due, streams.frame(ms));
    planFrame(due);
  }

  // brainInput: the brain's levels (0 … 1) by layer bit, which layers have a value, and the view.
  function brainInput(night) {
    const k = telemetry.data;
    const d = state.lastSample;
    const num = (x) => typeof x === 'number' && Number.isFinite(x);
    const l = state.levels;
    return {
      night,
      moving: !preferences.v.Paused,
      calm: motion.paused(),
      online: director.online,
      hidden: mask,
      values: [l.cpu, l.ram, l.rx, l.tx, l.gpu, k.vram || 0, k.used || 0, k.ai || 0, k.readLevel || 0, k.writeLevel || 0],
      present: { 4: Boolean(d && d.GPU && num(d.GPU.Load)), 5: k.vram !== null, 6: k.used !== null, 8: k.read !== null, 9: k.write !== null },
    };
  }

  // Pointing at a layer's control, or moving the keyboard focus onto it, emphasises that layer in
  // the world drawn behind the panels.
  function setupLayerFocus() {
    let shown = -1;
    const follow = (e) => {
      const el = e.target instanceof Element ? e.target.closest('[data-layer]') : null;
      const layer = el ? Number(el.dataset.layer) : -1;
      if (layer === shown) return;
      shown = layer;
      worlds.focus(layer);
    };
    document.addEventListener('pointerover', follow);
    document.addEventListener('focusin', follow);
    document.addEventListener('pointerleave', () => follow({ target: null }));
  }

  // The middle of the page turns the brain or pans a world by dragging, and zooms by the wheel;
  // a double click puts the view and every layer of the scene back.
  function setupStagePointer() {
    const stage = $('stage');
    let at = null;
    stage.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.target.closest('button, #waiting')) return;
      at = { x: e.clientX, y: e.clientY, id: e.pointerId, moved: false };
    });
    stage.addEventListener('pointermove', (e) => {
      if (!at || e.pointerId !== at.id) return;
      const dx = e.clientX - at.x;
      const dy = e.clientY - at.y;
      // Captured only once it moves, so a plain click still reaches what lies under the pointer.
      if (!at.moved) {
        at.moved = true;
        stage.setPointerCapture(e.pointerId);
        brain.dragging = true;
      }
      at.x = e.clientX;
      at.y = e.clientY;
      if (director.active === 0) brain.drag(dx, dy);
      else {
        const size = Math.max(1, Math.min(stage.clientWidth, stage.clientHeight));
        worlds.move(dx / size, -dy / size);
      }
    });
    const end = () => {
      at = null;
      brain.dragging = false;
    };
    stage.addEventListener('pointerup', end);
    stage.addEventListener('pointercancel', end);
    stage.addEventListener('wheel', (e) => {
      e.preventDefault();
      if (director.active === 0) brain.wheel(e.deltaY);
      else worlds.wheel(e.deltaY);
    }, { passive: false });
    stage.addEventListener('dblclick', (e) => {
      if (!e.target.closest('button')) resetView();
    });
  }

  // planFrame: a frame due later than the next display frame or two waits on a timer instead, so
  // the display is not asked for frames that would draw nothing; a frame already asked for (woken
  // while drawing) stands.
  function planFrame(due) {
    if (frameHandle || frameTimer || !(due < Infinity) || document.hidden || state.mode === 'instruments') return;
    const wait = due - performance.now() - frameLeadMs;
    if (wait <= 0) {
      frameHandle = requestAnimationFrame(frame);
      return;
    }
    frameTimer = setTimeout(() => {
      frameTimer = 0;
      if (!frameHandle) frameHandle = requestAnimationFrame(frame);
    }, wait);
  }

  // startFrames: something in the middle may look different now (a sample, a drag or wheel, a
  // resize, a switch of mode, motion, layers or scene): its next display frame is asked for. Only
  // while something draws there: the brain mesh, a world or the flow map.
  function startFrames() {
    const drawing = state.mesh !== null || worlds.available() || streams.shown;
    if (!drawing || frameHandle || document.hidden || state.mode === 'instruments') return;
    clearTimeout(frameTimer);
    frameTimer = 0;
    frameHandle = requestAnimationFrame(frame);
  }

  function stopFrames() {
    if (frameHandle) cancelAnimationFrame(frameHandle);
    clearTimeout(frameTimer);
    frameHandle = 0;
    frameTimer = 0;
  }

  // The brain sizes its stage canvases, the worlds their own within their pixel budget.
  function resizeCanvases() {
    brain.resize();
    worlds.resize();
  }

  function quiet() {
    clearTimeout(quietTimer);
    document.body.classList.remove('quiet');
    if (state.mode === 'cinema') {
      quietTimer = setTimeout(() => {
        document.body.classList.add('quiet');
        hints.hide();
      }, 3200);
    }
  }

  function setMode(m) {
    if (!['desk', 'instruments', 'cinema', 'night'].includes(m)) return;
    const before = state.mode;
    motion.reset();
    state.mode = m;
    preferences.view(m);
    document.body.dataset.mode = m;
    for (const b of document.querySelectorAll('nav [data-view]')) b.setAttribute('aria-pressed', b.dataset.view === m ? 'true' : 'false');
    const panel = m === 'instruments';
    if (panel) {
      stopFrames();
      instruments.render();
      drivePanel.updateCard();
    } else {
      loadMesh();
    }
    const wasPanel = before === 'instruments';
    if (before && panel !== wasPanel) {
      if (desktopHost && !window.monitorWindowCheck) desktopHost.postMessage(panel ? 'instruments' : 'scenes');
      if (!panel) {
        if (state.lastSample) repaint(state.lastSample);
        director.resume();
        startFrames();
      }
    }
    director.view();
    streams.sync();
    resizeCanvases();
    startFrames();
    quiet();
  }

  function repaint(d) {
    for (const c of cards) paintCard(c.key, d, maximum(c.key, d));
    telemetry.paint();
  }

  // ---- Full screen and keys ----

  function full() {
    if (desktopHost) {
      desktopHost.postMessage('full');
      return;
    }
    const fail = () => {
      $('full').dataset.hint = 'Используй F11 в браузере';
    };
    try {
      const request = document.fullscreenElement ? document.exitFullscreen() : document.documentElement.requestFullscreen();
      Promise.resolve(request).catch(fail);
    } catch (e) {
      fail();
    }
  }

  function keydown(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
    if (document.querySelector('dialog[open]')) return;
    const focus = document.activeElement;
    if (focus && focus.tagName === 'SELECT') return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const code = e.code;
    const is = (letter, c) => key === letter || code === c;
    if (is('k', 'KeyK')) {
      setMode('instruments');
      instruments.newDial();
    } else if (is('p', 'KeyP')) {
      setMode(state.mode === 'instruments' ? 'desk' : 'instruments');
    } else if (key === 'Escape') {
      if (desktopHost) desktopHost.postMessage('escape');
      setMode('desk');
    } else if (key === 'F11') {
      if (!desktopHost) return;
      full();
    } else if (state.mode === 'instruments') {
      if (is('c', 'KeyC')) {
        if ($('dialColor')) $('dialColor').click();
      } else if (is('f', 'KeyF')) full();
      else return;
    } else if (is('f', 'KeyF')) full();
    else if (is('c', 'KeyC')) nextPalette();
    else if (is('d', 'KeyD')) togglePoints();
    else if (is('r', 'KeyR')) resetView();
    else if (key === ' ') {
      if (focus && focus.tagName === 'BUTTON') return;
      toggleMotion();
    } else if (is('i', 'KeyI')) telemetry.openAI();
    else return;
    e.preventDefault();
  }

  // tickClock: the clock turns when its second changed. Each accepted sample calls it, so while
  // samples come the clock turns in the frame the sample draws anyway; a timer a little after
  // each full second turns it when none came.
  let clockShown = '';
  function tickClock() {
    const text = clockFormat.format(new Date());
    if (text === clockShown) return;
    clockShown = text;
    setText(textBox($('clock')), text);
    if (state.mode === 'instruments') cluster.clock();
  }

  function startClock() {
    const late = () => {
      tickClock();
      setTimeout(late, 1300 - (Date.now() % 1000));
    };
    tickClock();
    setTimeout(late, 1300 - (Date.now() % 1000));
  }

  function start() {
    setupContextMenu();
    buildCards();
    setupLayerFocus();
    preferences.setup();
    hints.setup();
    streams.setup();
    telemetry.setup();
    instruments.setup();
    drivePanel.setup();
    director.setup();
    preferences.onScene((i, m, p) => {
      streams.sync();
      palette = p % palettes.length;
      applyMask(m);
      colourLayers();
    });
    palette = (preferences.v.Palettes[director.active] || 0) % palettes.length;
    applyMask(preferences.v.Masks[director.active] || 0);
    colourLayers();
    $('motion').setAttribute('aria-pressed', preferences.v.Paused ? 'false' : 'true');
    $('dots').setAttribute('aria-pressed', preferences.v.Points ? 'true' : 'false');
    for (const b of document.querySelectorAll('nav [data-view]')) b.addEventListener('click', () => setMode(b.dataset.view));
    $('restoreLayers').addEventListener('click', restoreLayers);
    $('full').addEventListener('click', full);
    $('panelFull') && $('panelFull').addEventListener('click', full);
    $('palette').addEventListener('click', nextPalette);
    $('motion').addEventListener('click', toggleMotion);
    $('dots').addEventListener('click', togglePoints);
    $('reset').addEventListener('click', resetView);
    $('dataPrefs') && $('dataPrefs').addEventListener('click', () => $('statsOpen').click());
    document.addEventListener('keydown', keydown);
    setupStagePointer();
    for (const ev of ['pointermove', 'pointerdown']) document.addEventListener(ev, quiet, { passive: true });
    window.addEventListener('resize', resizeCanvases);
    // A hidden page asks for no frames; shown again, it draws what changed meanwhile.
    document.addEventListener('visibilitychange', startFrames);
    setMode(window.startInstruments ? 'instruments' : 'desk');
    preferences.restore();
    streams.sync();
    startClock();
    setupGuide();
    state.lastSeen = performance.now();
    poll();
    if (state.mode !== 'instruments') startFrames();
  }

  return {
    start,
    receive,
    stale,
    setMode,
    startFrames,
    toggleLayer,
    layerHidden,
    state,
    hiddenMask: () => mask,
    get mode() {
      return state.mode;
    },
    get points() {
      return Boolean(preferences.v.Points);
    },
    get rotating() {
      return !preferences.v.Paused;
    },
  };
})();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', room.start);
else room.start();
