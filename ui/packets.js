'use strict';
// Packet motion along the strands and links of the flow map: one view clock for both pictures,
// density and size from the rate, a fixed speed, and a seed per path so paths do not pulse together.

// packetSeed: a path's phase offset in 0 … 1 from its key (31-multiplier hash modulo 997).
function packetSeed(key) {
  let h = 0;
  const text = String(key);
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) % 997;
  return h / 997;
}

// packetPower: 0 … 1, how busy a rate (bits per second) looks.
function packetPower(rate) {
  return Math.min(1, Math.log(1 + rate / 2500) / 10.5);
}

// packetLoad: how many packets a path carries in one direction and how large they are; none when
// nothing flows that way.
function packetLoad(rate, radius) {
  if (!(rate > 0)) return { count: 0, size: 0, power: 0 };
  const power = packetPower(rate);
  return { count: Math.round(1 + 7 * power), size: radius * (0.75 + 0.55 * power), power };
}

// packetPhase: where packet i of a path is along its curve (0 … 1); the speed depends on nothing
// but the clock (seconds).
function packetPhase(clock, seed, i, upload) {
  const p = clock * 1.24 + seed + i * 0.61803398875 + (upload ? 0.32 : 0);
  return p - Math.floor(p);
}

// createViewClock: the monotonic clock of the flow pictures. A frame adds the time since the last
// drawn frame (at most 80 ms); frames closer than the cap are skipped unless something changed;
// while motion is off the clock stands still.
function createViewClock() {
  let seconds = 0;
  let last = null;
  return {
    // tick: whether the frame at page time ms should be drawn.
    tick(ms, changed, night, moving) {
      if (last === null) {
        last = ms;
        return true;
      }
      const since = ms - last;
      if (!changed && since < (night ? 48 : 15.5)) return false;
      if (moving) seconds += Math.min(80, Math.max(0, since)) / 1000;
      last = ms;
      return true;
    },
    // due: when the next frame may be drawn if nothing changes (page time ms).
    due(night) {
      return last === null ? 0 : last + (night ? 48 : 15.5);
    },
    restart() {
      last = null;
    },
    get seconds() {
      return seconds;
    },
  };
}

const flowPackets = (() => {
  const downColour = '#60eaff';
  const upColour = '#ffb151';
  const sprites = new Map();

  // sprite: a glowing dot of one colour and size, drawn once and then stamped: one image per
  // packet costs far less than stroking and filling each.
  function sprite(colour, size) {
    const px = Math.max(1, Math.round(size * 4) / 4);
    const key = `${colour}:${px}`;
    let s = sprites.get(key);
    if (s) return s;
    const r = Math.ceil(px * 1.7);
    const offscreen = typeof OffscreenCanvas === 'function';
    const canvas = offscreen ? new OffscreenCanvas(2 * r, 2 * r) : document.createElement('canvas');
    canvas.width = canvas.height = 2 * r;
    const g = canvas.getContext('2d');
    if (g) {
      const glow = g.createRadialGradient(r, r, 0, r, r, r);
      glow.addColorStop(0, colour);
      glow.addColorStop(0.55, colour);
      glow.addColorStop(0.65, `${colour}66`);
      glow.addColorStop(1, `${colour}00`);
      g.fillStyle = glow;
      g.fillRect(0, 0, 2 * r, 2 * r);
    }
    // Stamped as an image bitmap: a canvas as the source is snapshotted again for every stamp.
    s = { canvas: offscreen && g ? canvas.transferToImageBitmap() : canvas, r };
    sprites.set(key, s);
    return s;
  }

  // draw: packets of the paths at the clock, the first paths first, at most `budget` packets in
  // all. A path gives its key, its rates and a point function `at(t)` from the local party (t = 0)
  // to the destination (t = 1); downloads run towards the local party, uploads away from it.
  function draw(ctx, paths, clock, radius, budget = 240) {
    let left = budget;
    for (const p of paths) {
      if (left <= 0) break;
      const seed = p.seed === undefined ? (p.seed = packetSeed(p.key)) : p.seed;
      for (const upload of [false, true]) {
        const load = packetLoad(upload ? p.up : p.down, radius);
        const count = Math.min(load.count, left);
        if (!count) continue;
        left -= count;
        const s = sprite(upload ? upColour : downColour, load.size);
        const alpha = 0.45 + 0.55 * load.power;
        for (let i = 0; i < count; i++) {
          const phase = packetPhase(clock, seed, i, upload);
          const t = upload ? phase : 1 - phase;
          const back = upload ? Math.max(0, t - 0.03) : Math.min(1, t + 0.03);
          const [bx, by] = p.at(back);
          ctx.globalAlpha = alpha * 0.3;
          ctx.drawImage(s.canvas, Math.round(bx - s.r), Math.round(by - s.r));
          const [x, y] = p.at(t);
          ctx.globalAlpha = alpha;
          ctx.drawImage(s.canvas, Math.round(x - s.r), Math.round(y - s.r));
        }
      }
    }
    ctx.globalAlpha = 1;
    return budget - left;
  }

  return { draw, downColour, upColour };
})();
