// Where the browser's time goes: a Chromium trace of a few seconds, reduced to the self time of
// each event name per thread (wall time inside the event less that of the events nested in it).

export const categories = ['toplevel', 'viz', 'cc', 'gpu', 'blink', 'benchmark', 'disabled-by-default-devtools.timeline'];

// selfTimes: trace events → [thread, event name, milliseconds of self time], largest first.
export function selfTimes(events) {
  const threadNames = new Map();
  const processNames = new Map();
  for (const e of events) {
    if (e.ph !== 'M') continue;
    if (e.name === 'thread_name') threadNames.set(`${e.pid}/${e.tid}`, e.args.name);
    if (e.name === 'process_name') processNames.set(e.pid, e.args.name);
  }
  const perThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    const key = `${e.pid}/${e.tid}`;
    if (!perThread.has(key)) perThread.set(key, []);
    perThread.get(key).push(e);
  }
  const totals = new Map();
  for (const [key, list] of perThread) {
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const open = [];
    const thread = `${processNames.get(Number(key.split('/')[0])) || '?'} · ${threadNames.get(key) || key}`;
    for (const e of list) {
      while (open.length && open[open.length - 1].end <= e.ts) open.pop();
      const parent = open[open.length - 1];
      if (parent) parent.children += e.dur;
      const item = { e, end: e.ts + e.dur, children: 0 };
      open.push(item);
      e.__item = item;
    }
    for (const e of list) {
      const self = e.dur - e.__item.children;
      const name = `${thread} · ${e.name}`;
      totals.set(name, (totals.get(name) || 0) + self / 1000);
    }
  }
  return [...totals].sort((a, b) => b[1] - a[1]);
}

// frames: frames the display compositor drew, the pixels of their damage and its thread time.
export function frames(events) {
  let count = 0;
  let pixels = 0;
  let drawMs = 0;
  for (const e of events) {
    if (e.name === 'DirectRenderer::DrawFrame' && e.ph === 'X') {
      count++;
      drawMs += (e.tdur ?? e.dur) / 1000;
    }
    const rect = e.name === 'DirectRenderer::DrawFrame ProcessForOverlays' && e.args && e.args.root_damage_rect;
    const m = rect && /(\d+)x(\d+)/.exec(rect);
    if (m) pixels += Number(m[1]) * Number(m[2]);
  }
  return { count, pixels, drawMs };
}

// record: traces the whole browser for `ms` and returns the events.
export async function record(browser, ms, extra = []) {
  const cdp = await browser.newBrowserCDPSession();
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { transferMode: 'ReturnAsStream', traceConfig: { includedCategories: [...categories, ...extra] } });
  await new Promise((r) => setTimeout(r, ms));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString('utf8') : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  await cdp.detach();
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}
