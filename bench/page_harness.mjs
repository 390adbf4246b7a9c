// Page cost in the desk view with live samples from a real `monitor no-open`, in headless chromium:
// processor time per second (CDP Performance metrics), DOM nodes changed per sample, and the time
// from navigation to the first live value. Prints figures; asserts nothing.
//   MONITOR_EXE=build/monitor node bench/page_harness.mjs [seconds]
import { launch, startMonitor } from '../tests/page/support.mjs';

const seconds = Number(process.argv[2] || 60);
const server = await startMonitor();
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await page.addInitScript(() => {
    window.__bench = { first: 0, records: 0, nodes: 0, samples: 0, counting: false };
    const observe = () => {
      const value = document.querySelector('#cpuCard .value');
      if (!value) return requestAnimationFrame(observe);
      new MutationObserver(() => {
        if (!window.__bench.first && value.textContent !== '···') window.__bench.first = performance.now();
      }).observe(value, { childList: true, characterData: true, subtree: true });
      new MutationObserver((list) => {
        if (!window.__bench.counting) return;
        window.__bench.records += list.length;
        window.__bench.nodes += new Set(list.map((r) => r.target)).size;
      }).observe(document.body, { childList: true, characterData: true, attributes: true, subtree: true });
    };
    document.addEventListener('DOMContentLoaded', observe);
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__bench.first > 0, null, { timeout: 10000 });
  const first = await page.evaluate(() => window.__bench.first);
  await page.waitForTimeout(2000);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await metrics();
  const startTimes = await page.evaluate(() => {
    window.__bench.counting = true;
    return room.state.sampleTimes.length;
  });
  const wallStart = Date.now();
  await page.waitForTimeout(seconds * 1000);
  const after = await metrics();
  const wall = (Date.now() - wallStart) / 1000;
  const counted = await page.evaluate(() => {
    window.__bench.counting = false;
    return { ...window.__bench, times: room.state.sampleTimes.length };
  });
  const samples = counted.times - startTimes;
  const task = ((after.TaskDuration - before.TaskDuration) / wall) * 100;
  const script = ((after.ScriptDuration - before.ScriptDuration) / wall) * 100;
  const layout = ((after.LayoutDuration - before.LayoutDuration) / wall) * 100;
  const style = ((after.RecalcStyleDuration - before.RecalcStyleDuration) / wall) * 100;
  const perSecond = (name) => ((after[name] - before[name]) / wall).toFixed(1);
  console.log(`desk view, ${wall.toFixed(1)} s, ${samples} samples accepted (${(samples / wall).toFixed(2)}/s)`);
  console.log(`first live value after navigation: ${first.toFixed(0)} ms`);
  console.log(`page CPU (TaskDuration): ${task.toFixed(2)} % of one core`);
  console.log(`  script ${script.toFixed(2)} %, layout ${layout.toFixed(2)} %, style ${style.toFixed(2)} %, ` +
    `other (paint, compositing, loading) ${(task - script - layout - style).toFixed(2)} %`);
  console.log(`  ${perSecond('LayoutCount')} layouts/s, ${perSecond('RecalcStyleCount')} style recalculations/s`);
  console.log(`DOM changes per sample (with interpolation steps): ${(counted.records / samples).toFixed(1)} mutation records, ` +
    `${(counted.nodes / samples).toFixed(1)} nodes`);
} finally {
  await browser.close();
  await server.stop();
}
