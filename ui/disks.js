'use strict';
// Drive module: formats drive rates and keeps the drive choice. The drive dialog, the rate
// graphs and the floating drive card are drawn here once the instruments panel grows them.

const drivePanel = (() => {
  const units = ['Б/с', 'кБ/с', 'МБ/с', 'ГБ/с', 'ТБ/с'];

  // speed: bytes per second → [number text, unit] with a decimal comma.
  function speed(n) {
    if (typeof n !== 'number' || !Number.isFinite(n)) return ['···', ''];
    if (n <= 0) return ['0', 'Б/с'];
    let value = n;
    let unit = 0;
    while (unit < 4 && Math.round(value) >= 1000) {
      value /= 1000;
      unit++;
    }
    const text = unit > 0 && value < 100 ? value.toFixed(1) : String(Math.round(value));
    return [text.replace('.', ','), units[unit]];
  }

  let latest = null;

  // selected: the volumes the user watches; the sample already carries only the chosen ones.
  function selected(volumes) {
    return Array.isArray(volumes) ? volumes : [];
  }

  function alert(v) {
    if (!v) return false;
    const over = (x) => typeof x === 'number' && x > 0;
    return v.Warning === true || over(v.MediaErrors) || over(v.Pending) || over(v.OfflineErrors) ||
      over(v.Reallocated) || (typeof v.Wear === 'number' && v.Wear >= 100);
  }

  return {
    speed,
    selected,
    alert,
    setup() {},
    receive(d) {
      latest = d;
    },
    stale() {
      latest = null;
    },
    info(volume) {
      return volume ? { drive: volume.Drive, total: volume.Total, free: volume.Free } : null;
    },
    rates() {
      return document.createElement('div');
    },
    paint() {},
    attach() {},
    updateCard() {},
    open() {},
    get latest() {
      return latest;
    },
  };
})();
