// Flow view records for the flow map's page tests, shaped as the server writes them.

export function pcRecord(programs = 9, perProgram = 4, fields = {}) {
  const names = ['firefox', 'chromium', 'code', 'steam', 'telegram-desktop', 'syncthing', 'dropbox', 'spotify', 'ssh', 'thunderbird',
    'discord', 'obs', 'git-remote-https', 'python3', 'node', 'java'];
  const links = [];
  for (let p = 0; p < programs; p++) {
    for (let k = 0; k < perProgram; k++) {
      const host = `${(p * 37 + k * 11) % 223 + 1}.${(k * 53) % 250}.${(p * 7) % 250}.${(p + k) % 250 + 1}`;
      links.push({ From: names[p % names.length] + (p >= names.length ? `-${p}` : ''), To: `${host}:${k % 2 ? 443 : 80}`, Via: '',
        N: 1 + ((p * 3 + k) % 5), Down: 0, Up: 0 });
    }
  }
  links.sort((a, b) => b.N - a.N);
  return { ConfirmIP: '', ConfirmPort: '', Source: '', Error: '', Links: links, Total: links.reduce((s, l) => s + l.N, 0) + 3, ...fields };
}

export function routerRecord(fields = {}, router = {}) {
  const devices = [
    { Name: 'Ноутбук · 192.168.88.10', IP: '192.168.88.10', Band: '5GHz', Wifi: true, Signal: -52, Down: 2.4e7, Up: 1.1e6 },
    { Name: 'Телевизор', IP: '192.168.88.11', Band: '', Wifi: false, Signal: null, Down: 8.2e6, Up: 2.1e5 },
    { Name: 'Телефон', IP: '192.168.88.12', Band: '2.4GHz', Wifi: true, Signal: -71, Down: 4.5e5, Up: 9e4 },
    { Name: 'NAS', IP: '192.168.88.13', Band: '', Wifi: false, Signal: null, Down: 3e3, Up: 5.2e6 },
    { Name: 'Принтер', IP: '192.168.88.14', Band: '2.4GHz', Wifi: true, Signal: -80, Down: 0, Up: 0 },
  ];
  const links = [
    { From: 'Ноутбук · 192.168.88.10', To: '151.101.1.69', Via: 'vpn-out', N: 6, Down: 1.8e7, Up: 7e5 },
    { From: 'Ноутбук · 192.168.88.10', To: '140.82.112.3', Via: '', N: 3, Down: 6e6, Up: 4e5 },
    { From: 'Телевизор', To: '34.107.243.93', Via: '', N: 2, Down: 8.2e6, Up: 2.1e5 },
    { From: 'Телефон', To: '149.154.167.91', Via: 'vpn-out', N: 4, Down: 4.5e5, Up: 9e4 },
    { From: 'NAS', To: '91.189.91.39', Via: '', N: 1, Down: 3e3, Up: 5.2e6 },
    { From: 'Телефон', To: '8.8.8.8', Via: '', N: 1, Down: 0, Up: 0 },
  ];
  const channels = [
    { Interface: '', Key: 'ether1', Active: false, Offline: false, VPN: false, HistoryDown: null, HistoryUp: null, PPS: 3100, Name: 'ether1', Down: 3.3e7, Up: 6.1e6 },
    { Interface: '', Key: 'wg0', Active: false, Offline: false, VPN: true, HistoryDown: null, HistoryUp: null, PPS: 900, Name: 'VPN · wg0', Down: 1.85e7, Up: 7.9e5 },
  ];
  return {
    ConfirmIP: '', ConfirmPort: '', Names: { '151.101.1.69': 'cdn.example.net', '140.82.112.3': 'git.example.com' },
    Network: { Model: 'hAP ax^2', Version: '7.16', Uptime: '4д 8ч', CPU: 7, Memory: 31, Temp: 44, Connections: 183, Ping: null,
      LocalPing: null, Channels: channels, Devices: devices, Events: null },
    Router: { Platform: '', Note: '', WiFiNote: '', Address: '192.168.88.1', CPU: 7, Memory: 31, Model: 'hAP ax^2',
      Radios: { 'Ноутбук · 192.168.88.10': '-52 дБм', 'Телефон': '-71 дБм' }, Channels: channels, Warming: false, Unavailable: false,
      ...router },
    Source: 'router', Error: '', Links: links, Total: links.length, ...fields,
  };
}

export function serviceRecord(source = '192.168.1.20:8080', fields = {}) {
  const r = routerRecord();
  const channels = [
    { Interface: 'eth0', Key: 'irbis', Active: true, Offline: false, VPN: false, PPS: 2400, Name: 'Ирбис', Down: 2.2e7, Up: 3e6,
      HistoryDown: Array.from({ length: 120 }, (_, i) => 1e7 + 8e6 * Math.sin(i / 9)), HistoryUp: Array.from({ length: 120 }, (_, i) => 2e6 + 1e6 * Math.cos(i / 7)) },
    { Interface: 'wg1', Key: 'nl', Active: false, Offline: false, VPN: false, PPS: 300, Name: 'NL', Down: 1.2e6, Up: 2e5, HistoryDown: null, HistoryUp: null },
    { Interface: 'ppp0', Key: 'beeline', Active: false, Offline: true, VPN: false, PPS: null, Name: 'Билайн', Down: 0, Up: 0, HistoryDown: null, HistoryUp: null },
  ];
  return {
    ConfirmIP: '', ConfirmPort: '', Names: r.Names,
    Network: { ...r.Network, Ping: 12.4, LocalPing: 0.8, Channels: channels,
      Events: [{ T: 1767096000, K: 'new', X: 'Новое устройство Телефон' }, { T: 1767095400, K: 'heavy', X: 'Ноутбук качает 180 Мбит/с' },
        { T: 1767094800, K: 'warn', X: 'Высокий пинг NL' }] },
    Source: source, Error: '', Links: r.Links.map((l) => ({ ...l, Via: l.Via === 'vpn-out' ? 'nl' : 'irbis' })),
    Total: r.Links.length, ...fields,
  };
}

// flowsRoute: answers the page's `flows` requests from the test's current record (or a failure).
export async function flowsRoute(page, state) {
  state.requests = 0;
  await page.route(/\/flows$/, async (route) => {
    state.requests += 1;
    // A hanging source never answers; the page has to give up on its own.
    if (state.hang) return;
    if (state.delay) await new Promise((r) => setTimeout(r, state.delay));
    if (state.fail) return route.fulfill({ status: 500, body: 'x' });
    const body = typeof state.record === 'function' ? state.record() : state.record;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
}
