// Shared helpers of the page tests: Debian's chromium through playwright-core, the real
// `monitor no-open` server, and a small stand-in window for loading page scripts in `vm`.
import { spawn, execFileSync } from 'node:child_process';
import { before, after } from 'node:test';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const uiDir = join(root, 'ui');

export function monitorExe() {
  const exe = process.env.MONITOR_EXE || join(root, 'build', 'monitor');
  if (!existsSync(exe)) throw new Error(`monitor not built at ${exe}; set MONITOR_EXE`);
  return exe;
}

// Screenshots are kept beside the program that served the page.
export function artefactDir() {
  const dir = join(dirname(monitorExe()), 'page-screenshots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function launch() {
  const { chromium } = await import('playwright-core');
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // Playwright's default --enable-unsafe-swiftshader is dropped: the page runs as it will for users,
  // with software compositing and no forced software WebGL.
  return chromium.launch({ executablePath, args, headless: true, ignoreDefaultArgs: ['--enable-unsafe-swiftshader'] });
}

// startMonitor: runs `monitor no-open` (optionally on a given port) and resolves with its address.
export function startMonitor(extraArgs = []) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(monitorExe(), ['-no-open', ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`no address from monitor: ${out}`));
    }, 10000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/Local dashboard: (http:\/\/127\.0\.0\.1:\d+\/[^\s]*\/)/);
      if (m) {
        clearTimeout(timer);
        resolvePromise({
          url: m[1],
          child,
          stop: () => new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', () => done());
            child.kill('SIGTERM');
            setTimeout(() => child.kill('SIGKILL'), 3000).unref();
          }),
        });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`monitor exited with ${code}: ${out}`));
    });
  });
}

// liveSession: the real server and a browser shared by the tests of one file, started before the
// first and stopped after the last.
export function liveSession() {
  const live = { server: null, browser: null };
  before(async () => {
    live.server = await startMonitor();
    live.browser = await launch();
  });
  after(async () => {
    await live.browser?.close();
    await live.server?.stop();
  });
  return live;
}

// A sample record with every key present, as the server writes it; fields overridable.
export function sample(time, fields = {}) {
  return {
    Self: null, AI: null, ComputerName: 'testbox', Logical: [10, 20, 30, 40], Drives: 'C', Selection: '',
    Processor: 'Test CPU', Threads: 4, MHz: 3000, Temp: null, Watts: null, RPM: null, FPS: null, Uptime: 3723,
    Disks: null, DiskRates: null, Time: time, Game: false, CPU: 25, Used: 8, Total: 16, RX: 12.5, TX: 1.25,
    GPU: null, ...fields,
  };
}

// routeSamples: answers the page's `sample` requests from a list the test changes as it goes.
export async function routeSamples(page, state) {
  await page.route(/\/sample$/, (route) => {
    if (state.silent) return route.abort('connectionrefused');
    const body = typeof state.next === 'function' ? state.next() : state.next;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
}

// hostStub: an init script that gives the page a message port like the program's window.
export function hostStub(start = '') {
  return `${start}
    window.__posted = [];
    window.__postedAt = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage: (m) => window.__posted.push(m) && window.__postedAt.push(performance.now()), addEventListener() {} };`;
}

// loadScripts: runs page scripts unchanged in a vm context with a small window stand-in; `globals`
// replaces context globals such as the timers or `performance`.
export function loadScripts(names, extra = {}, globals = {}) {
  const listeners = {};
  const element = () => ({ hidden: false, style: { setProperty() {} }, dataset: {}, classList: { toggle() {}, add() {}, remove() {} },
    addEventListener() {}, querySelector: () => element(), querySelectorAll: () => [], textContent: '' });
  const document = {
    readyState: 'loading', hidden: false, body: { dataset: { mode: 'desk' }, classList: { contains: () => false } },
    addEventListener: (t, fn) => ((listeners[t] = listeners[t] || []).push(fn)),
    getElementById: () => null, querySelector: () => null, querySelectorAll: () => [], createElement: element,
    documentElement: { addEventListener() {} },
  };
  const window = { matchMedia: () => ({ matches: false, addEventListener() {} }), addEventListener() {}, ...extra };
  const context = vm.createContext({ window, document, performance, setTimeout, clearTimeout, setInterval,
    clearInterval, Intl, console, fetch: () => Promise.reject(new Error('offline')), requestAnimationFrame: () => 0, ...globals });
  window.window = window;
  for (const name of names) vm.runInContext(readFileSync(join(uiDir, name), 'utf8'), context, { filename: name });
  return { context, run: (code) => vm.runInContext(code, context), listeners };
}

// litArc: where the lit pieces of a dial's arc begin and end, in degrees clockwise from twelve
// o'clock about the dial's centre, and the largest gap between one piece's end and the next start.
export async function litArc(page, selector, centre) {
  return page.locator(selector).evaluateAll((pieces, [cx, cy]) => {
    const deg = (p) => (Math.atan2(p.x - cx, cy - p.y) * 180) / Math.PI;
    const lit = pieces.filter((p) => p.getAttribute('visibility') !== 'hidden').map((p) => {
      const share = Number(p.getAttribute('stroke-dasharray').split(' ')[0]) / Number(p.getAttribute('pathLength'));
      return [deg(p.getPointAtLength(0)), deg(p.getPointAtLength(share * p.getTotalLength()))];
    }).filter(([a, b]) => b > a);
    let gap = 0;
    for (let i = 1; i < lit.length; i++) gap = Math.max(gap, lit[i][0] - lit[i - 1][1]);
    return { from: lit.length ? lit[0][0] : null, to: lit.length ? lit[lit.length - 1][1] : null, gap };
  }, centre);
}
