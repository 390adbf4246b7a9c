// Frame cost of the scenes at 1920 × 1080 in headless chromium (software WebGL 2) with live samples
// from a real `monitor no-open`: for each shader world and for the brain (its point cloud, and the
// mesh with the renderer named a graphics card), the median and 90th percentile time between
// animation frames, the frames each scene drew in a second, and the world's pixel limit after the
// adaptive resolution had its say. With --desk, instead the processor time of the whole browser
// tree over 60 s of the desk view with the brain chosen (the mesh when --mesh is given too).
// Prints figures; asserts nothing.
//   MONITOR_EXE=build/monitor node bench/scene_frames.mjs [seconds per scene] [--desk [--mesh]]
import { loadavg } from 'node:os';
import { launch, startMonitor } from '../tests/page/support.mjs';
import { chromiumChild, treeMeter, usage } from './proc_tree.mjs';

const args = process.argv.slice(2);
const seconds = Number(args.find((a) => /^\d+$/.test(a)) || 8);
const server = await startMonitor();
const browser = await launch();

async function open(hardware) {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  if (hardware) {
    await page.addInitScript(() => {
      const get = WebGL2RenderingContext.prototype.getParameter;
      WebGL2RenderingContext.prototype.getParameter = function (p) {
        return p === 0x9246 ? 'Bench GPU' : get.call(this, p);
      };
    });
  }
  // Counts the frames each canvas really drew: every draw call of the world context and every
  // clear of the brain overlay.
  await page.addInitScript(() => {
    window.__drawn = 0;
    const count = (proto, name) => {
      const fn = proto[name];
      proto[name] = function (...a) {
        if (this.canvas && (this.canvas.id === 'world' || this.canvas.id === 'signals')) window.__drawn++;
        return fn.apply(this, a);
      };
    };
    count(WebGL2RenderingContext.prototype, 'drawArrays');
    count(CanvasRenderingContext2D.prototype, 'clearRect');
  });
  await page.goto(server.url);
  await page.waitForFunction(() => director.online && room.state.mesh);
  // The real load of this machine may pick any scene; the brain is chosen by hand.
  await page.keyboard.press('1');
  await page.waitForFunction(() => document.body.dataset.scene === '0');
  return page;
}

async function measure(page, label) {
  await page.waitForTimeout(1500);
  const result = await page.evaluate((ms) => new Promise((done) => {
    const gaps = [];
    let last = 0;
    const start = performance.now();
    const drawn = window.__drawn;
    const step = (now) => {
      if (last) gaps.push(now - last);
      last = now;
      if (now - start < ms) requestAnimationFrame(step);
      else {
        gaps.sort((a, b) => a - b);
        done({ median: gaps[gaps.length >> 1], p90: gaps[Math.floor(gaps.length * 0.9)], frames: gaps.length,
          drawn: (window.__drawn - drawn) / ((now - start) / 1000), limit: worlds.limit });
      }
    };
    requestAnimationFrame(step);
  }), seconds * 1000);
  console.log(`${label.padEnd(22)} frame gap median ${result.median.toFixed(1)} ms, p90 ${result.p90.toFixed(1)} ms, ` +
    `${(result.frames / seconds).toFixed(1)} animation frames/s, ${result.drawn.toFixed(1)} drawn/s, world limit ${result.limit} px`);
}

async function desk(hardware) {
  const meter = treeMeter(chromiumChild());
  const page = await open(hardware);
  await page.waitForTimeout(10000);
  const start = meter.mark();
  const began = Date.now();
  for (let i = 0; i < 60; i++) {
    await page.waitForTimeout(1000);
    meter.read();
  }
  const u = usage(start, meter.mark(), (Date.now() - began) / 1000);
  const shaded = await page.evaluate(() => brain.shaded);
  console.log(`desk view with the brain (${shaded ? 'WebGL mesh' : 'point cloud'}), 60 s: all browser processes ${u.total.toFixed(2)} % of one core`);
  console.log(`  ${u.kinds.map(([k, v]) => `${k} ${v.toFixed(2)} %`).join(', ')}; renderer main thread ${u.rendererMain.toFixed(2)} %`);
  console.log(`  load average at the end: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  await page.close();
}

async function scenes() {
  const page = await open(false);
  await measure(page, 'brain (point cloud)');
  for (const [key, name, scene] of [['2', 'horizon', 1], ['3', 'orbit', 3], ['4', 'race', 4]]) {
    await page.keyboard.press(key);
    await page.waitForFunction((s) => document.body.dataset.scene === String(s), scene);
    await measure(page, name);
  }
  await page.keyboard.press('h');
  await page.keyboard.press('6');
  await page.waitForFunction(() => document.body.dataset.scene === '5');
  await measure(page, 'flight (cinema)');
  await page.close();
  const mesh = await open(true);
  await measure(mesh, 'brain (WebGL mesh)');
  await mesh.close();
}

try {
  if (args.includes('--desk')) await desk(args.includes('--mesh'));
  else await scenes();
} finally {
  await browser.close();
  await server.stop();
}
