// Screenshots of the desk view and of every dialog at two window sizes, kept beside the program
// (build/page-screenshots) to be looked at; each also checks that nothing spills out of the window.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { liveSession, routeSamples, sample, hostStub, artefactDir } from './support.mjs';

const live = liveSession();
let dir;

before(() => {
  dir = artefactDir();
});

function busy(time, i) {
  const wave = (k, a, b) => a + (b - a) * (0.5 + 0.5 * Math.sin(i / k));
  return sample(time, {
    ComputerName: 'WORKSTATION',
    CPU: wave(9, 18, 74), Used: wave(30, 11, 13), Total: 31.9, RX: wave(5, 20, 480), TX: wave(7, 0.4, 36), FPS: 144,
    Logical: Array.from({ length: 16 }, (_, k) => wave(3 + k, 5, 95)), Threads: 16, Processor: 'Test 16-Core Processor',
    GPU: { Load: wave(6, 30, 88), Name: 'Test RTX 4070', Source: 'NVIDIA NVML', MHz: 2610, Fan: 42, Memory: 7.4, Total: 12,
      Temp: 63, Watts: 187 },
    Disks: [
      { Drive: 'C:', Total: 931.5, Free: 212.2, Number: 0 },
      { Drive: 'D:', Total: 1863, Free: 1510, Number: 1 },
      { Drive: 'E:', Total: 476.9, Free: 20.5, Number: 2 },
    ],
    DiskRates: { 'C:': { Read: wave(4, 1e5, 4e7), Write: wave(5, 2e5, 9e6) }, 'D:': { Read: 0, Write: 0 } },
    AI: { Config: { Off: false, Brenik: 0, Solvar: 0, Ollama: 0 }, Checked: time, Servers: [
      { Service: 'Ollama', Model: 'qwen2.5-coder', State: 'generating', Port: 11434, Rate: 38.4, VRAM: 5.1, Models: 1, Locked: false },
    ] },
    Self: { Time: time - (time % 2000), CPU: 0.8, GPU: 0.3, Memory: 182, HostCPU: 0.2, HostMemory: 24, Views: 3, Partial: false, Shared: false },
  });
}

async function open(viewport) {
  const page = await live.browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(hostStub());
  let i = 0;
  await routeSamples(page, { next: () => busy(Date.now(), i++) });
  await page.route(/\/history\?/, (route) => {
    const rows = [];
    let t = Date.UTC(2026, 11, 29, 6, 0, 0);
    for (let j = 0; j < 300; j++) {
      if (j === 120) t += 40 * 60000;
      const c = (a, b, k) => (a + (b - a) * (0.5 + 0.5 * Math.sin(j / k))).toFixed(3);
      rows.push([new Date(t).toISOString().replace('.000', ''), c(8, 70, 13), '12.000', c(10, 90, 21), '7.000', '', '', '', '',
        c(0.3, 2.5, 7), '180.000']);
      t += 60000;
    }
    return route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ Days: ['2026-12-29', '2026-12-28', '2026-12-27'], Rows: rows, Error: '' }) });
  });
  await page.goto(live.server.url);
  await page.waitForFunction(() => room.state.sampleTimes.length > 12, null, { timeout: 30000 });
  return { page, errors };
}

// fits: the element lies wholly inside the viewport.
async function fits(page, selector, viewport) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} shown`);
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width + 0.5 && box.y + box.height <= viewport.height + 0.5,
    `${selector} inside ${viewport.width}×${viewport.height}: ${JSON.stringify(box)}`);
}

for (const viewport of [{ width: 1920, height: 1080 }, { width: 1280, height: 720 }]) {
  const size = `${viewport.width}x${viewport.height}`;
  test(`desk view and dialogs at ${size}`, async () => {
    const { page, errors } = await open(viewport);
    const shot = (name) => page.screenshot({ path: join(dir, `${name}-${size}.png`) });
    for (const sel of ['#cpuCard', '#ramCard', '#gpuCard', '#memory', '#aiLayer', '#rxCard', '#txCard', '#capacity', '.dock']) {
      await fits(page, sel, viewport);
    }
    // Cards do not overlap one another.
    const boxes = await page.locator('aside > .card, #graphics > *, #capacity, .aiLine').evaluateAll((els) =>
      els.filter((e) => e.getClientRects().length).map((e) => e.getBoundingClientRect().toJSON()));
    for (let a = 0; a < boxes.length; a++) {
      for (let b = a + 1; b < boxes.length; b++) {
        const p = boxes[a];
        const q = boxes[b];
        const overlap = p.left < q.right - 1 && q.left < p.right - 1 && p.top < q.bottom - 1 && q.top < p.bottom - 1;
        assert.equal(overlap, false, `${JSON.stringify(p)} overlaps ${JSON.stringify(q)}`);
      }
    }
    await shot('desk');

    await page.hover('#cpuCard');
    await page.waitForSelector('#hintCard:not([hidden])', { timeout: 2000 });
    await fits(page, '#hintCard', viewport);
    await shot('hint-cpu');
    await page.mouse.move(5, viewport.height / 2);
    await page.click('#selfCost');
    await page.waitForSelector('#hintCard.pinned');
    await shot('hint-usage');
    await page.keyboard.press('Escape');

    await page.click('#settings');
    await fits(page, '#preferences', viewport);
    await shot('preferences');
    await page.click('#statsOpen');
    await page.waitForFunction(() => document.querySelector('#historyLine').textContent.startsWith('Пики'));
    await fits(page, '#dataDialog', viewport);
    await shot('data');
    await page.click('#dataBack');
    await page.keyboard.press('Escape');

    await page.evaluate(() => window.windowState({ Screens: ['Экран 1 · 2560 × 1440 · основной', 'Экран 2 · 1920 × 1080 · верхний'],
      Active: 0, Full: false, Startup: true, Tray: true, Locked: false, Error: '' }));
    await fits(page, '#windowDialog', viewport);
    await shot('window');
    await page.click('#winDone');

    await page.keyboard.press('i');
    await fits(page, '#aiDialog', viewport);
    await shot('ai');
    await page.keyboard.press('Escape');

    await page.click('#info');
    await shot('help');
    await page.keyboard.press('Escape');

    await page.mouse.click(viewport.width / 2, 160, { button: 'right' });
    await fits(page, '#contextMenu', viewport);
    await shot('menu');
    await page.keyboard.press('Escape');

    await page.click('nav [data-view=cinema]');
    await shot('cinema');
    await page.click('nav [data-view=night]');
    await shot('night');
    await page.keyboard.press('p');
    await shot('instruments');
    assert.deepEqual(errors, []);
    await page.close();
  });
}
