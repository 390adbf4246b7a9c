// The guide's search over the articles as the page ships them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadScripts, uiDir } from './support.mjs';

const page = loadScripts(['guide.js']);
const html = readFileSync(join(uiDir, 'index.html'), 'utf8');

// The articles of index.html with the index the page builds: name, tags and text; the first one
// also holds the scene explorer's texts.
const articles = [...html.matchAll(/<article data-guide="([^"]+)" data-name="([^"]+)" data-tags="([^"]*)"[^>]*>([\s\S]*?)<\/article>/g)]
  .map(([, id, name, tags, body], i) => {
    const text = body.replace(/<[^>]+>/g, ' ');
    const extra = i === 0 ? page.run('guideScenes.map(guideSceneTexts).join(" ")') : '';
    page.context.raw = `${name} ${tags} ${text} ${extra}`;
    return { id, name, index: page.run('guideNormal(raw)') };
  });
page.context.articles = articles;
const search = (query, preferred = 'scenes') => {
  page.context.query = query;
  page.context.preferred = preferred;
  return JSON.parse(page.run('JSON.stringify(guideSearch(articles, query, preferred))'));
};
const sceneFor = (query) => {
  page.context.query = query;
  return page.run('guideSceneFor(query)');
};

test('ten articles in their order and sections', () => {
  assert.deepEqual(articles.map((a) => a.id),
    ['scenes', 'instruments', 'flows', 'router', 'history', 'disks', 'ai', 'window', 'keys', 'about']);
  assert.deepEqual(articles.map((a) => a.name), ['Сцены и слои', 'Приборы', 'Потоки', 'Роутер и вход', 'Статистика и DNS',
    'Диски и SMART', 'Локальный ИИ', 'Окно и запуск', 'Горячие клавиши', 'О программе']);
  const sections = JSON.parse(page.run('JSON.stringify(guideSections)'));
  assert.deepEqual(sections.map((s) => [s.name, s.topics.length]), [['Экраны', 3], ['Настройки', 5], ['Справочник', 2]]);
  assert.deepEqual(sections.flatMap((s) => s.topics), articles.map((a) => a.id));
});

test('search: every word, ё as е, the preferred article first', () => {
  const cases = [
    // [query, preferred, shown, some matches that must be there, matches that must not]
    ['пароль', 'scenes', 'router', ['router'], ['scenes']],
    ['  ПАРОЛЬ  ', 'scenes', 'router', ['router'], []],
    ['полёт', 'scenes', 'scenes', ['scenes'], []],
    ['полет', 'scenes', 'scenes', ['scenes'], []],
    ['орбита', 'instruments', 'scenes', ['scenes'], ['instruments']],
    ['температура', 'scenes', 'instruments', ['instruments', 'disks'], ['scenes']],
    ['температура', 'disks', 'disks', ['instruments', 'disks'], []],
    ['температура ssd', 'instruments', 'disks', ['disks'], ['instruments']],
    ['ollama 11434', 'scenes', 'ai', ['ai'], []],
    ['потоки', 'scenes', 'scenes', ['flows', 'scenes'], []],
    ['потоки сфера', 'scenes', 'flows', ['flows'], ['scenes']],
    ['приборы', 'keys', 'keys', ['instruments', 'keys'], []],
    ['', 'about', 'about', ['scenes', 'about'], []],
  ];
  for (const [query, preferred, shown, want, not] of cases) {
    const r = search(query, preferred);
    assert.equal(r.shown, shown, `${query} shows`);
    for (const id of want) assert.ok(r.matches.includes(id), `${query} matches ${id}`);
    for (const id of not) assert.ok(!r.matches.includes(id), `${query} does not match ${id}`);
  }
  // A word with ё finds exactly what the same word with е finds.
  for (const [a, b] of [['зелёная', 'зеленая'], ['всё', 'все'], ['полёт', 'полет']]) assert.deepEqual(search(a), search(b), a);
  // The whole text inside a name wins over an earlier match when the preferred one does not match.
  assert.equal(search('статистика', 'keys').shown, 'history');
  assert.deepEqual(search('ксилофон'), { matches: [], shown: null });
  assert.deepEqual(search('пароль ксилофон'), { matches: [], shown: null }, 'every word must occur');
});

test('search selects a scene in the explorer', () => {
  const cases = [
    ['орбита', 3], ['ОРБ', 3], ['болид', 4], ['полёт', 5], ['Мозг', 0], ['горизонт', 1],
    ['оранжевые струи', 1], ['огни городов', 3], ['15 огней', 4], ['пароль', -1], ['', -1],
  ];
  for (const [query, scene] of cases) assert.equal(sceneFor(query), scene, query);
});

test('the key table and the explorer rows', () => {
  const keys = [...html.matchAll(/<tr><td><kbd>([^<]+)<\/kbd><\/td><td>([^<]+)<\/td><\/tr>/g)].map(([, k, t]) => [k, t]);
  assert.equal(keys.length, 20);
  assert.deepEqual(keys[5], ['6', 'Полёт в «Кино»']);
  assert.deepEqual(keys.at(-1), ['/', 'Поиск в справке']);
  const scenes = JSON.parse(page.run('JSON.stringify(guideScenes)'));
  assert.deepEqual(scenes.map((s) => [s.scene, s.name]), [[0, 'Мозг'], [1, 'Горизонт'], [3, 'Орбита'], [4, 'Болид'], [5, 'Полёт']]);
  for (const s of scenes.slice(0, 3)) assert.equal(s.rows.length, 10, s.name);
  assert.deepEqual(scenes[0].rows.map((r) => r[0]), ['Голубая зона', 'Розовая зона', 'Сиреневая зона', 'Синяя зона', 'Зелёная зона',
    'Золотые импульсы', 'Дуга справа вверху', 'Дуга справа внизу', 'Голубые спутники', 'Оранжевые спутники']);
  for (const s of scenes.slice(3)) assert.ok(!s.rows && s.text.endsWith('.'), s.name);
});
