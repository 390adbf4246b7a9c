// Processor time of a whole process tree, read from /proc: the root, every process below it and
// each of their threads, so a browser is measured with its renderer, GPU and utility processes.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

// parseStat: name, parent and utime + stime (in clock ticks) of one /proc stat line. The name is
// in parentheses and may itself contain ") ", so the fields are counted from the last ")".
export function parseStat(text) {
  const close = text.lastIndexOf(')');
  const name = text.slice(text.indexOf('(') + 1, close);
  const fields = text.slice(close + 2).split(' ');
  return { name, ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

// descendants: the root and every pid below it, from a map of pid → parent pid.
export function descendants(parents, root) {
  const children = new Map();
  for (const [pid, ppid] of parents) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    out.push(pid);
    for (const c of children.get(pid) || []) queue.push(c);
  }
  return out;
}

// processKind: what a Chromium process is, from its arguments ("browser" when it has no --type).
export function processKind(args) {
  const value = (name) => {
    const a = args.find((x) => x.startsWith(`--${name}=`));
    return a ? a.slice(name.length + 3) : '';
  };
  const type = value('type');
  if (!type) return 'browser';
  if (type === 'gpu-process') return 'gpu';
  if (type === 'utility') {
    const sub = value('utility-sub-type');
    return sub ? `utility ${sub.split('.')[0]}` : 'utility';
  }
  return type;
}

// threadGroup: thread names without the numbers Chromium appends to pool threads.
export function threadGroup(name) {
  return name.replace(/[\s\d/]+$/, '') || name;
}

const readText = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};

export const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// parentsNow: pid → parent pid of every process in /proc at this moment.
function parentsNow() {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readText(`/proc/${entry}/stat`);
    if (stat) parents.set(Number(entry), parseStat(stat).ppid);
  }
  return parents;
}

// chromiumChild: the browser process among this process's children (the one driven over a pipe).
export function chromiumChild(parent = process.pid) {
  for (const [pid, ppid] of parentsNow()) {
    if (ppid !== parent) continue;
    const args = readText(`/proc/${pid}/cmdline`).split('\0');
    let exe = '';
    try {
      exe = readlinkSync(`/proc/${pid}/exe`);
    } catch {
      // gone already
    }
    if (/chrom/i.test(exe) || args.some((a) => a === '--remote-debugging-pipe')) return pid;
  }
  return 0;
}

// treeMeter: remembers the last seen processor time of every thread of the tree, so threads that
// end between two readings still count with what they used.
export function treeMeter(root) {
  const seen = new Map(); // tid → { kind, thread, main, ticks }
  const kinds = new Map(); // pid → kind

  function read() {
    for (const pid of descendants(parentsNow(), root)) {
      // Chromium's child processes rewrite their arguments into one space-separated string.
      if (!kinds.has(pid)) kinds.set(pid, processKind(readText(`/proc/${pid}/cmdline`).split(/[\0 ]/)));
      let tasks = [];
      try {
        tasks = readdirSync(`/proc/${pid}/task`);
      } catch {
        continue;
      }
      for (const tid of tasks) {
        const stat = readText(`/proc/${pid}/task/${tid}/stat`);
        if (!stat) continue;
        const s = parseStat(stat);
        seen.set(`${pid}/${tid}`, { kind: kinds.get(pid), thread: threadGroup(s.name), main: tid === String(pid), ticks: s.ticks });
      }
    }
  }

  // mark: a copy of what every thread had used at this moment.
  function mark() {
    read();
    return new Map([...seen].map(([k, v]) => [k, { ...v }]));
  }

  return { read, mark };
}

// usage: percent of one core between two marks over `seconds`, whole tree, per process kind, per
// renderer main thread, and per thread group.
export function usage(start, end, seconds) {
  const pct = (ticks) => (ticks / clockTicks / seconds) * 100;
  const byKind = new Map();
  const byThread = new Map();
  let total = 0;
  let rendererMain = 0;
  for (const [key, e] of end) {
    const used = e.ticks - (start.get(key)?.ticks ?? 0);
    if (used <= 0) continue;
    total += used;
    byKind.set(e.kind, (byKind.get(e.kind) || 0) + used);
    const group = `${e.kind} · ${e.main ? 'main' : e.thread}`;
    byThread.set(group, (byThread.get(group) || 0) + used);
    if (e.kind === 'renderer' && e.main) rendererMain += used;
  }
  const sorted = (m) => [...m].sort((a, b) => b[1] - a[1]).map(([name, t]) => [name, pct(t)]);
  return { total: pct(total), rendererMain: pct(rendererMain), kinds: sorted(byKind), threads: sorted(byThread) };
}
