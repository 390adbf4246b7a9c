// Page cost in the desk view at 1920 × 1080 with live samples from a real `monitor no-open`, in
// headless chromium with software compositing. Measures the whole browser process tree from /proc
// (every process and thread, utime + stime) beside the renderer main thread as the page sees it
// (CDP Performance metrics), layout and style counts, and DOM changes per sample. Prints figures;
// asserts nothing.
//   MONITOR_EXE=build/monitor node bench/page_harness.mjs [seconds] [--reduced-motion] [--blank] [--trace] [--no-mesh]
//     [--floor=poll|steps] [--view=cluster|classic]
// --view starts the page in instruments mode with the cockpit cluster or the classic board instead
// of the desk.
// The first minute is measured 10 to 70 s after load; a run of 360 s or more also prints the sixth
// minute (its last 60 s), when the traces hold their full six minutes. With --trace, a Chromium
// trace of 5 s after the last window tells frames per second, the screen area each frame redraws
// and the events with the most self time (tracing itself slows the browser, so only after).
// --no-mesh refuses brain.bin, so the centre keeps its placeholder and no scene frame loop runs.
// --floor replaces the dashboard by what any page doing its work needs at least, measured the same
// way: "poll" asks for `sample` as the dashboard does (every 250 ms, parsed) and shows nothing;
// "steps" also changes one short text at each side of the window 24 times a second, as the readouts
// do while they move.
import { cpus, loadavg } from 'node:os';
import { launch, startMonitor } from '../tests/page/support.mjs';
import { chromiumChild, treeMeter, usage } from './proc_tree.mjs';
import { frames, record, selfTimes } from './trace_split.mjs';

const args = process.argv.slice(2);
const seconds = Number(args.find((a) => /^\d+$/.test(a)) || 60);
const reduced = args.includes('--reduced-motion');
const blank = args.includes('--blank');
const tracing = args.includes('--trace');
const noMesh = args.includes('--no-mesh');
const floor = (args.find((a) => a.startsWith('--floor=')) || '').slice(8);
if (floor && !['poll', 'steps'].includes(floor)) throw new Error(`unknown floor "${floor}"`);
const view = (args.find((a) => a.startsWith('--view=')) || '').slice(7);
if (view && !['cluster', 'classic'].includes(view)) throw new Error(`unknown view "${view}"`);
const warmMs = 10000;

const server = blank ? null : await startMonitor();
const floorPage = `<!doctype html><body style="margin:0;background:#050b14;color:#e4eefb;font:30px sans-serif">
<b style="position:absolute;left:28px;top:232px;width:90px;height:32px;contain:strict"></b>
<b style="position:absolute;right:28px;top:749px;width:90px;height:32px;contain:strict"></b>
<script>
  const boxes = [...document.querySelectorAll('b')];
  const poll = async () => {
    try { window.latest = await (await fetch('sample', { cache: 'no-store' })).json(); } catch (e) {}
    setTimeout(poll, 250);
  };
  let step = 0;
  if (${floor === 'steps'}) setInterval(() => { step++; for (const b of boxes) b.textContent = (step % 1000 / 10).toFixed(1); }, 1000 / 24);
  poll();
</script>`;
const browser = await launch();
const pid = chromiumChild();
if (!pid) throw new Error('browser process not found among this process\'s children');
const meter = treeMeter(pid);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// A window of the run: where it starts and ends, in seconds after load.
const windows = [{ name: 'minute 1', from: 0, to: Math.min(60, seconds) }];
if (seconds >= 360) windows.push({ name: 'minute 6', from: seconds - 60, to: seconds });

try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
  // Refused inside the page: a Playwright route would hold up every sample request as well.
  if (noMesh) {
    await page.addInitScript(() => {
      const fetchAll = window.fetch.bind(window);
      window.fetch = (url, options) => (String(url).includes('brain.bin') ? Promise.reject(new Error('refused')) : fetchAll(url, options));
    });
  }
  if (view) await page.addInitScript((classic) => { window.startInstruments = true; window.startClassic = classic; }, view === 'classic');
  // The processor's readout of the view shown tells when the first live value arrived.
  const firstValue = { cluster: '.cDial.port .cReading .value', classic: '#meter-cpu .dialReadout .value' }[view] || '#cpuCard .value';
  if (!blank && !floor) await page.addInitScript((selector) => {
    window.__bench = { first: 0, records: 0, nodes: 0 };
    const observe = () => {
      const value = document.querySelector(selector);
      if (!value) return requestAnimationFrame(observe);
      new MutationObserver(() => {
        if (!window.__bench.first && value.textContent !== '···') window.__bench.first = performance.now();
      }).observe(value, { childList: true, characterData: true, subtree: true });
      new MutationObserver((list) => {
        window.__bench.records += list.length;
        window.__bench.nodes += new Set(list.map((r) => r.target)).size;
      }).observe(document.body, { childList: true, characterData: true, attributes: true, subtree: true });
    };
    document.addEventListener('DOMContentLoaded', observe);
  }, firstValue);
  const loaded = Date.now();
  if (blank) await page.goto('about:blank');
  else if (floor) {
    // The page at the server's own address, so its requests are the dashboard's; the route is
    // dropped at once so it holds up none of them.
    await page.route(server.url, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: floorPage }));
    await page.goto(server.url);
    await page.unroute(server.url);
  } else {
    await page.goto(server.url);
    await page.waitForFunction(() => window.__bench.first > 0, null, { timeout: 10000 });
    console.log(`first live value after navigation: ${(await page.evaluate(() => window.__bench.first)).toFixed(0)} ms`);
  }
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const pageCounts = async () => (blank || floor ? { records: 0, nodes: 0, samples: 0, accepted: 0 } : page.evaluate(() => ({
    records: window.__bench.records, nodes: window.__bench.nodes, samples: room.state.sampleTimes.length,
    accepted: room.state.previous,
  })));

  // Marks at every window edge; the tree is read once a second in between so that threads that end
  // inside a window still count.
  const edges = [...new Set(windows.flatMap((w) => [w.from, w.to]))].sort((a, b) => a - b);
  const marks = new Map();
  for (const edge of edges) {
    const at = loaded + warmMs + edge * 1000;
    while (Date.now() < at - 1000) {
      await sleep(1000);
      meter.read();
    }
    await sleep(Math.max(0, at - Date.now()));
    marks.set(edge, { wall: Date.now(), tree: meter.mark(), cdp: await metrics(), page: await pageCounts() });
  }

  const fmt = (x) => `${x.toFixed(2)} %`;
  for (const w of windows) {
    const a = marks.get(w.from);
    const b = marks.get(w.to);
    const wall = (b.wall - a.wall) / 1000;
    const u = usage(a.tree, b.tree, wall);
    const kind = (name) => (u.kinds.find(([k]) => k === name) || [name, 0])[1];
    const others = u.kinds.filter(([k]) => !['renderer', 'gpu', 'browser'].includes(k));
    const d = (name) => b.cdp[name] - a.cdp[name];
    const share = (name) => (d(name) / wall) * 100;
    console.log(`\n== ${blank ? 'about:blank' : floor ? `floor: ${floor}` : view ? `instruments, ${view}` : 'desk view'}${reduced ? ', reduced motion' : ''}${noMesh ? ', no mesh' : ''}, ${w.name}: ` +
      `${(warmMs / 1000 + w.from).toFixed(0)}–${(warmMs / 1000 + w.to).toFixed(0)} s after load (${wall.toFixed(1)} s)`);
    console.log(`all browser processes: ${fmt(u.total)} of one core`);
    console.log(`  renderer ${fmt(kind('renderer'))} (main thread ${fmt(u.rendererMain)}), GPU process ${fmt(kind('gpu'))}, ` +
      `browser ${fmt(kind('browser'))}, others ${fmt(others.reduce((s, [, x]) => s + x, 0))}` +
      (others.length ? ` (${others.map(([k, x]) => `${k} ${x.toFixed(2)}`).join(', ')})` : ''));
    console.log(`  threads: ${u.threads.filter(([, x]) => x >= 0.05).map(([k, x]) => `${k} ${x.toFixed(2)}`).join(', ')}`);
    if (blank || floor) continue;
    const task = share('TaskDuration');
    const script = share('ScriptDuration');
    const layout = share('LayoutDuration');
    const style = share('RecalcStyleDuration');
    console.log(`renderer main thread as the page sees it (TaskDuration): ${fmt(task)}`);
    console.log(`  script ${fmt(script)}, layout ${fmt(layout)}, style ${fmt(style)}, other (paint, commit, loading) ${fmt(task - script - layout - style)}`);
    console.log(`  ${(d('LayoutCount') / wall).toFixed(1)} layouts/s, ${(d('RecalcStyleCount') / wall).toFixed(1)} style recalculations/s`);
    const samples = Math.max(1, Math.round((b.page.accepted - a.page.accepted) / 250));
    console.log(`  about ${samples} samples (${(samples / wall).toFixed(2)}/s); DOM changes per sample: ` +
      `${((b.page.records - a.page.records) / samples).toFixed(1)} mutation records, ${((b.page.nodes - a.page.nodes) / samples).toFixed(1)} nodes; ` +
      `${b.page.samples} sample times kept`);
  }
  if (tracing) {
    const ms = 5000;
    const events = await record(browser, ms);
    const f = frames(events);
    console.log(`\n== trace of ${ms / 1000} s after the last window`);
    console.log(`${(f.count / (ms / 1000)).toFixed(1)} frames/s drawn, ${(f.pixels / Math.max(1, f.count) / 1e6).toFixed(2)} Mpx redrawn per frame, ` +
      `${(f.drawMs / Math.max(1, f.count)).toFixed(2)} ms thread time per frame in the display compositor`);
    for (const [name, total] of selfTimes(events).slice(0, 16)) console.log(`  ${(total / (ms / 1000)).toFixed(1).padStart(6)} ms/s  ${name}`);
  }
  console.log(`\nload average at the end: ${loadavg().map((x) => x.toFixed(2)).join(' ')} (${cpus().length} cores)`);
} finally {
  await browser.close();
  if (server) await server.stop();
}
