// Screenshots of the flow map's three pictures at 1920 × 1080 (kept in build/page-screenshots to be
// looked at); each also checks that the picture's parts stay inside the window and do not overlap.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { liveSession, routeSamples, sample, hostStub, artefactDir } from './support.mjs';
import { pcRecord, routerRecord, serviceRecord, flowsRoute } from './flows_fixtures.mjs';

const live = liveSession();
let dir;
before(() => {
  dir = artefactDir();
});

const viewport = { width: 1920, height: 1080 };
const start = (home, sphere) => `window.startOptions = ${JSON.stringify({ Configured: true, Scene: 2, Mode: 'desk', Paused: false,
  Points: false, Days: 7, Record: false, DNS: false, Masks: [0, 0, 0, 0, 0, 0], Palettes: [0, 0, 0, 0, 0, 0] })};` +
  (home ? `window.homeSource = ${JSON.stringify(home)}; window.startHome = true; window.startDirect = ${home === 'router'};` : '') +
  (sphere ? 'window.startFlowSphere = true;' : '');

async function shoot(name, { home = '', sphere = false, record }, check) {
  const page = await live.browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(hostStub(start(home, sphere)));
  await routeSamples(page, { next: () => sample(Date.now(), { RX: 48.2, TX: 3.4 }) });
  await flowsRoute(page, { record });
  await page.goto(live.server.url);
  await page.waitForFunction(() => streams.state.record !== null && !document.querySelector('#flowView').hidden, null, { timeout: 10000 });
  // Two more polls: channel histories and the event log have something to show.
  await page.waitForTimeout(4500);
  await check(page);
  await page.screenshot({ path: join(dir, `flows-${name}-1920x1080.png`) });
  assert.deepEqual(errors, []);
  await page.close();
}

async function inside(page, selector) {
  const boxes = await page.locator(selector).evaluateAll((els) => els.filter((e) => e.getClientRects().length).map((e) => e.getBoundingClientRect().toJSON()));
  assert.ok(boxes.length, `${selector} shown`);
  for (const b of boxes) {
    assert.ok(b.left >= -0.5 && b.top >= -0.5 && b.right <= viewport.width + 0.5 && b.bottom <= viewport.height + 0.5,
      `${selector} inside the window: ${JSON.stringify(b)}`);
  }
  return boxes;
}

const apart = (a, b) => a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;

test('PC globe', async () => {
  await shoot('pc', { record: pcRecord(14, 5) }, async (page) => {
    const left = await inside(page, '#flowLeft .flowRow');
    const right = await inside(page, '#flowRight .flowRow');
    for (const list of [left, right]) for (let i = 1; i < list.length; i++) assert.ok(apart(list[i - 1], list[i]), 'rows do not overlap');
    assert.equal(await page.locator('#flowRight .flowPage').textContent(), '1/2 ›', 'destinations beyond the grid go to a second page');
    assert.match(await page.locator('#flowDown').textContent(), /↓ 48,2 Мбит\/с/);
  });
});

test('home sphere of a router', async () => {
  await shoot('home-sphere', { home: 'router', sphere: true, record: routerRecord() }, async (page) => {
    await inside(page, '#flowRouter .cell');
    await inside(page, '.flowFoot button');
    assert.equal(await page.locator('#flowRouter .cell b').first().textContent(), 'hAP ax²');
  });
});

test('home network diagram of a private source', async () => {
  await shoot('home-network', { home: '192.168.1.20:8080', record: serviceRecord() }, async (page) => {
    const cards = await inside(page, '.netBottom > .netCard');
    assert.equal(cards.length, 5);
    await inside(page, '.netNode');
    const nodes = await page.locator('.netNode').evaluateAll((els) => els.map((e) => [e.className, e.textContent]));
    assert.ok(nodes.some(([c, t]) => c.includes('hub') && t.startsWith('hAP ax²')), 'the hub names the router model');
    assert.ok(nodes.some(([c, t]) => c.includes('group') && t === 'NL'));
    assert.deepEqual(await page.locator('.netBottom h3').allTextContents(), ['События', 'Трафик', 'Куда идёт трафик', 'Роутер', 'Wi-Fi']);
    assert.equal(await page.locator('.netDevices h3').textContent(), 'Устройства');
    assert.deepEqual(await page.locator('.netEvent .kind').allTextContents(), ['новое', 'качает', 'внимание'], 'the source\'s own events');
  });
});

test('home network diagram of a router', async () => {
  await shoot('router-network', { home: 'router', record: routerRecord() }, async (page) => {
    await inside(page, '.netNode');
    const groups = await page.locator('.netNode.group').allTextContents();
    assert.deepEqual(groups.sort(), ['Без метки', 'Метка · vpn-out']);
    assert.deepEqual(await page.locator('.netEvent .kind').first().textContent(), 'сеть', 'the local log starts the collection');
  });
});
