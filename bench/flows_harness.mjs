// Cost of the flow map at 1920 × 1080 in headless chromium with software compositing, against a
// real `monitor no-open` whose `flows` answers are a home record of 48 devices and 400 links:
//  1. the whole browser process tree from /proc while the map is open, live, for a number of seconds;
//  2. one globe frame (turning shell, strands, packets), timed in the page over 400 frames, with
//     and without forcing the canvas to raster at the end of each frame.
// Prints figures; asserts nothing.
// With --trace, a Chromium trace of 5 s after the open window tells the frames drawn per second, the
// screen area each one redraws and the events with the most self time. With --floor, the map is
// replaced by what any picture moving at the map's frame rate costs at least: a bare page whose one
// opaque canvas of the map's moving size copies a still background and moves one dot per frame.
//   MONITOR_EXE=build/monitor node bench/flows_harness.mjs [seconds] [--paused] [--trace] [--floor]
import { loadavg, cpus } from 'node:os';
import { launch, startMonitor, routeSamples, sample, hostStub } from '../tests/page/support.mjs';
import { chromiumChild, treeMeter, usage } from './proc_tree.mjs';
import { frames, record as traceRecord, selfTimes } from './trace_split.mjs';

const seconds = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) || 60);
const floor = process.argv.includes('--floor');
const floorPage = `<!doctype html><body style="margin:0;background:#040a13">
<canvas id="back" style="position:absolute;left:22px;top:122px;width:1876px;height:860px" width="1876" height="860"></canvas>
<canvas id="moving" style="position:absolute;left:435px;top:122px;width:1050px;height:860px" width="1050" height="860"></canvas>
<script>
  const back = new OffscreenCanvas(1876, 860);
  const b = back.getContext('2d', { alpha: false });
  b.fillStyle = '#07101d';
  b.fillRect(0, 0, 1876, 860);
  const still = back.transferToImageBitmap();
  document.getElementById('back').getContext('bitmaprenderer').transferFromImageBitmap(back.transferToImageBitmap());
  const c = document.getElementById('moving').getContext('2d', { alpha: false });
  let last = 0;
  const step = (ms) => {
    requestAnimationFrame(step);
    if (ms - last < 15.5) return;
    last = ms;
    c.drawImage(still, 413, 0, 1050, 860, 0, 0, 1050, 860);
    c.fillStyle = '#60eaff';
    c.fillRect((ms / 4) % 1050, 430, 4, 4);
  };
  requestAnimationFrame(step);
</script>`;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function busyHome() {
  const devices = Array.from({ length: 48 }, (_, i) => ({ Name: `device-${i}`, IP: `192.168.88.${i + 10}`, Band: i % 3 ? '5GHz' : '',
    Wifi: i % 3 > 0, Signal: -45 - i, Down: 1e5 * (48 - i) ** 2, Up: 3e4 * (48 - i) }));
  const links = Array.from({ length: 400 }, (_, k) => ({ From: `device-${k % 48}`, To: `${(k * 7) % 223 + 1}.${k % 250}.${(k * 13) % 250}.9`,
    Via: k % 5 ? '' : 'vpn', N: 1 + (k % 4), Down: 2e4 * ((k * 37) % 97 + 1), Up: 5e3 * ((k * 11) % 53 + 1) }));
  return { ConfirmIP: '', ConfirmPort: '', Source: 'router', Error: '', Links: links, Total: links.length,
    Network: { Model: 'hAP ax^2', Version: '7.16', Uptime: '1д', CPU: 9, Memory: 30, Temp: 45, Connections: 900, Ping: null, LocalPing: null,
      Channels: null, Devices: devices, Events: null },
    Router: { Platform: '', Note: '', WiFiNote: '', Address: '192.168.88.1', CPU: 9, Memory: 30, Model: 'hAP ax^2', Radios: null,
      Channels: null, Warming: false, Unavailable: false } };
}

// openMap: the dashboard with the flow map open on the busy home record.
async function openMap(page) {
  const options = { Configured: true, Scene: 2, Mode: 'desk', Paused: process.argv.includes('--paused'), Points: false, Days: 7, Record: false, DNS: false,
    Masks: [0, 0, 0, 0, 0, 0], Palettes: [0, 0, 0, 0, 0, 0] };
  await page.addInitScript(hostStub(`window.startOptions = ${JSON.stringify(options)}; window.homeSource = 'router';
    window.startHome = true; window.startDirect = true; window.startFlowSphere = true;`));
  await routeSamples(page, { next: () => sample(Date.now()) });
  const record = JSON.stringify(busyHome());
  await page.route(/\/flows$/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: record }));
  await page.goto(server.url);
  await page.waitForFunction(() => streams.state.links.length === 400, null, { timeout: 10000 });
}

const server = await startMonitor();
const browser = await launch();
const pid = chromiumChild();
const meter = treeMeter(pid);
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  if (floor) await page.setContent(floorPage);
  else await openMap(page);
  await sleep(1500);
  const a = { wall: Date.now(), tree: meter.mark() };
  while (Date.now() - a.wall < seconds * 1000) {
    await sleep(1000);
    meter.read();
  }
  const b = { wall: Date.now(), tree: meter.mark() };
  const u = usage(a.tree, b.tree, (b.wall - a.wall) / 1000);
  console.log(`== ${floor ? 'floor page' : 'flow map'} open for ${((b.wall - a.wall) / 1000).toFixed(0)} s: all browser processes ${u.total.toFixed(2)} % of one core`);
  console.log(`  ${u.kinds.map(([k, x]) => `${k} ${x.toFixed(2)} %`).join(', ')}; renderer main thread ${u.rendererMain.toFixed(2)} %`);
  if (process.argv.includes('--trace')) {
    const ms = 5000;
    const events = await traceRecord(browser, ms);
    const f = frames(events);
    console.log(`== trace of ${ms / 1000} s after the open window`);
    console.log(`${(f.count / (ms / 1000)).toFixed(1)} frames/s drawn, ${(f.pixels / Math.max(1, f.count) / 1e6).toFixed(2)} Mpx redrawn per frame, ` +
      `${(f.drawMs / Math.max(1, f.count)).toFixed(2)} ms thread time per frame in the display compositor`);
    for (const [name, total] of selfTimes(events).slice(0, 20)) console.log(`  ${(total / (ms / 1000)).toFixed(1).padStart(6)} ms/s  ${name}`);
  }
  if (!floor) {
    // Timed last: the frames it draws run the view clock ahead of the page's own.
    const rows = await page.evaluate(() => document.querySelectorAll('#flowLeft .flowRow').length);
    const timing = await page.evaluate(() => {
      const c = document.querySelector('#flowLines').getContext('2d');
      // One page time for both runs: a frame earlier than the last drawn one would be skipped.
      let t = performance.now() + 1e6;
      const run = (flush) => {
        const times = [];
        for (let i = 0; i < 400; i++) {
          t += 16.7;
          const a = performance.now();
          streams.frame(t);
          if (flush) c.getImageData(0, 0, 1, 1);
          times.push(performance.now() - a);
        }
        times.sort((x, y) => x - y);
        return { median: times[200], p95: times[380], mean: times.reduce((s, x) => s + x, 0) / times.length };
      };
      return { recorded: run(false), rastered: run(true) };
    });
    const f = (x) => `${x.toFixed(2)} ms`;
    console.log(`== globe frame, ${rows} device rows shown, 400 links, packets on`);
    for (const [name, t] of Object.entries(timing)) console.log(`  ${name}: median ${f(t.median)}, p95 ${f(t.p95)}, mean ${f(t.mean)}`);
  }
  console.log(`load average at the end: ${loadavg().map((x) => x.toFixed(2)).join(' ')} (${cpus().length} cores)`);
} finally {
  await browser.close();
  await server.stop();
}
