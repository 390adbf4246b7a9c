// The guide dialog in the served page: opening, search, the scene explorer, links and the note
// shown outside the program's window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { liveSession, artefactDir, hostStub } from './support.mjs';

const live = liveSession();

async function open(init = '') {
  const page = await live.browser.newPage({ viewport: { width: 1400, height: 860 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (init) await page.addInitScript(init);
  await page.goto(live.server.url);
  await page.waitForFunction(() => director.online);
  return { page, errors };
}

// shown: the visible article's title, the navigation left and the explorer's selected scene.
const shown = (page) => page.evaluate(() => {
  const article = [...document.querySelectorAll('#help article')].find((a) => !a.hidden);
  const pressed = document.querySelector('#sceneExplorer .explorerBar [aria-pressed="true"]');
  return {
    article: article ? article.querySelector('h3').textContent : null,
    nav: [...document.querySelectorAll('#guideNav button[data-topic]')].filter((b) => !b.hidden).map((b) => b.dataset.topic),
    sections: [...document.querySelectorAll('#guideNav .guideSection')].filter((g) => !g.hidden).map((g) => g.querySelector('h4').textContent),
    scene: pressed ? pressed.textContent : null,
    empty: !document.getElementById('guideEmpty').hidden,
  };
});

test('search finds articles and scenes; nothing found offers a reset', async () => {
  const { page, errors } = await open();
  await page.keyboard.press('F1');
  assert.equal(await page.locator('#help').isVisible(), true);
  let s = await shown(page);
  assert.equal(s.article, 'Сцены и слои');
  assert.deepEqual(s.sections, ['Экраны', 'Настройки', 'Справочник']);
  assert.equal(s.nav.length, 10);
  await page.screenshot({ path: join(artefactDir(), 'guide-open.png') });

  await page.click('#guideArticles h3');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'guideSearch', '/ focuses the search');
  await page.keyboard.type('пароль');
  s = await shown(page);
  assert.equal(s.article, 'Роутер и вход');
  assert.ok(!s.nav.includes('scenes'));
  assert.equal(await page.locator('#help article[data-guide="router"] .hostNote').textContent(), 'Для настройки нужен MONITOR для Windows.');

  for (const [query, article] of [['зелёные импульсы', 'Сцены и слои'], ['зеленые импульсы', 'Сцены и слои']]) {
    await page.fill('#guideSearch', query);
    s = await shown(page);
    assert.equal(s.article, article, query);
  }
  await page.fill('#guideSearch', 'орбита');
  s = await shown(page);
  assert.equal(s.article, 'Сцены и слои');
  assert.equal(s.scene, 'Орбита');
  assert.equal(await page.locator('.explorerRows tr').count(), 10);
  assert.equal(await page.locator('.explorerOpen').textContent(), 'Открыть сцену «Орбита»');
  await page.screenshot({ path: join(artefactDir(), 'guide-orbit.png') });

  await page.fill('#guideSearch', 'нагрузка');
  const found = (await shown(page)).nav;
  assert.ok(found.length >= 2, found.join());
  const steps = [];
  for (const key of ['ArrowDown', 'ArrowUp', 'ArrowUp']) {
    await page.keyboard.press(key);
    steps.push(await page.evaluate(() => [...document.querySelectorAll('#help article')].find((a) => !a.hidden).dataset.guide));
  }
  assert.deepEqual(steps, [found[1], found[0], found.at(-1)], 'up and down step through the matches, wrapping');

  await page.fill('#guideSearch', 'ксилофон');
  s = await shown(page);
  assert.equal(s.empty, true);
  assert.equal(s.article, null);
  assert.deepEqual(s.sections, []);
  assert.equal(await page.locator('#guideEmpty p').textContent(), 'Ничего не найдено');
  await page.click('#guideReset');
  assert.equal((await shown(page)).nav.length, 10);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the guide opens on the current view; the explorer opens a scene', async () => {
  const { page, errors } = await open();
  await page.keyboard.press('p');
  await page.keyboard.press('F1');
  assert.equal((await shown(page)).article, 'Приборы');
  await page.keyboard.press('Escape');
  await page.keyboard.press('p');
  await page.keyboard.press('4');
  await page.waitForFunction(() => director.active === 4);
  await page.keyboard.press('?');
  let s = await shown(page);
  assert.equal(s.article, 'Сцены и слои');
  assert.equal(s.scene, 'Болид');
  assert.equal(await page.locator('.explorerRows').isVisible(), false, 'one sentence for the race');
  assert.equal(await page.locator('.explorerNote').isVisible(), false);
  await page.click('#sceneExplorer button:text-is("Полёт")');
  await page.click('.explorerOpen');
  await page.waitForFunction(() => document.body.dataset.mode === 'cinema' && director.active === 5);
  assert.equal(await page.locator('#help').isVisible(), false);
  // A link to a topic clears the search; a link to a place closes the guide.
  await page.keyboard.press('F1');
  await page.fill('#guideSearch', 'мозг');
  await page.click('#help article[data-guide="scenes"] a[data-topic="keys"]');
  s = await shown(page);
  assert.equal(s.article, 'Горячие клавиши');
  assert.equal(await page.inputValue('#guideSearch'), '');
  assert.equal(await page.locator('#guideKeys tr').count(), 20);
  await page.click('#guideNav button[data-topic="instruments"]');
  await page.click('#help article[data-guide="instruments"] a[data-place="instruments"]');
  await page.waitForFunction(() => document.body.dataset.mode === 'instruments');
  assert.equal(await page.locator('#help').isVisible(), false);
  // F1 does not open the guide over another dialog.
  await page.keyboard.press('p');
  await page.click('#settings');
  await page.keyboard.press('F1');
  assert.equal(await page.locator('#help').isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('inside the program window the host-only notes are gone and window links show', async () => {
  const { page, errors } = await open(hostStub());
  await page.click('#info');
  await page.click('#guideNav button[data-topic="window"]');
  assert.equal(await page.locator('#help .hostNote').count(), 0);
  assert.equal(await page.locator('#help a[data-place="window"]').isVisible(), true);
  assert.deepEqual(errors, []);
  await page.close();
  const plain = await open();
  assert.equal(await plain.page.locator('#help .hostNote').count(), 4);
  assert.equal(await plain.page.locator('#help a[data-place="window"]').isHidden(), true);
  await plain.page.close();
});
