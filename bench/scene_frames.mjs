// Frame cost of the scenes at 1920 × 1080 in headless chromium (software WebGL 2) with live samples
// from a real `monitor no-open`: for each shader world and for the brain (its point cloud, and the
// mesh with the renderer named a graphics card), the median and 90th percentile time between
// animation frames, the frames each scene drew in a second, and the world's pixel limit after the
// adaptive resolution had its say. Prints figures; asserts nothing.
//   MONITOR_EXE=build/monitor node bench/scene_frames.mjs [seconds per scene]
import { launch, startMonitor } from '../tests/page/support.mjs';

const seconds = Number(process.argv[2] || 8);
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

try {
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
} finally {
  await browser.close();
  await server.stop();
}
