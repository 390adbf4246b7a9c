// The page harness's reading of /proc: stat lines, the process tree and Chromium's process kinds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clockTicks, descendants, parseStat, processKind, threadGroup, usage } from '../../bench/proc_tree.mjs';

test('stat lines, also with a name that holds parentheses and spaces', () => {
  const rest = 'S 41 41 41 0 -1 4194560 900 0 0 0 1234 567 0 0 20 0 30 0 100 0 0';
  assert.deepEqual(parseStat(`42 (chromium) ${rest}`), { name: 'chromium', ppid: 41, ticks: 1801 });
  assert.deepEqual(parseStat(`43 (a) (b c) ${rest}`), { name: 'a) (b c', ppid: 41, ticks: 1801 });
});

test('the tree below a root, and nothing beside it', () => {
  const parents = new Map([[1, 0], [10, 1], [11, 10], [12, 10], [13, 12], [20, 1], [21, 20]]);
  assert.deepEqual(descendants(parents, 10).sort((a, b) => a - b), [10, 11, 12, 13]);
  assert.deepEqual(descendants(parents, 13), [13]);
});

test('process kinds and thread groups', () => {
  const cases = [
    [['/usr/lib/chromium/chromium', '--headless'], 'browser'],
    [['/usr/lib/chromium/chromium', '--type=renderer', '--lang=en-US'], 'renderer'],
    [['chromium', '--type=gpu-process'], 'gpu'],
    [['chromium', '--type=utility', '--utility-sub-type=network.mojom.NetworkService'], 'utility network'],
    [['chromium', '--type=zygote'], 'zygote'],
  ];
  for (const [args, kind] of cases) assert.equal(processKind(args), kind, args.join(' '));
  assert.equal(threadGroup('CompositorTileW 3'), 'CompositorTileW');
  assert.equal(threadGroup('ThreadPoolForeg'), 'ThreadPoolForeg');
});

test('usage between two marks counts threads that ended and threads that began', () => {
  const mark = (entries) => new Map(entries.map(([key, kind, main, ticks]) => [key, { kind, thread: 't', main, ticks }]));
  const start = mark([['1/1', 'renderer', true, 100], ['1/2', 'renderer', false, 50], ['2/2', 'gpu', true, 10]]);
  // 1/2 ended (its last reading is kept), 3/3 began inside the window.
  const end = mark([['1/1', 'renderer', true, 200], ['1/2', 'renderer', false, 60], ['2/2', 'gpu', true, 60], ['3/3', 'utility', true, 40]]);
  const u = usage(start, end, 2);
  const ticks = (percent) => Math.round((percent * 2 * clockTicks) / 100);
  assert.equal(ticks(u.total), 200);
  assert.equal(ticks(u.rendererMain), 100);
  assert.deepEqual(u.kinds.map(([k, x]) => [k, ticks(x)]), [['renderer', 110], ['gpu', 50], ['utility', 40]]);
});
