'use strict';
// The page's own context menu: items press toolbar controls of the current view.

function setupContextMenu() {
  const menu = document.createElement('div');
  menu.id = 'contextMenu';
  menu.className = 'contextMenu';
  menu.setAttribute('role', 'menu');
  menu.hidden = true;
  document.body.appendChild(menu);
  let returnFocus = null;
  const $ = (id) => document.getElementById(id);
  const visible = (el) => el && !el.hidden && el.getClientRects().length > 0;

  function press(id) {
    return () => {
      const el = $(id);
      if (el) el.click();
    };
  }

  // items: what the menu offers for a click on target, as {label, run, checked} and 'rule' entries.
  function items(target) {
    const list = [];
    const mode = document.body.dataset.mode;
    const scene = typeof director !== 'undefined' ? director.active : 0;
    if (mode === 'instruments') {
      const drive = target.closest('[data-drive]');
      if (drive && drive.dataset.drive) {
        list.push({ label: `Свойства диска ${drive.dataset.drive}`, run: () => drivePanel.open(drive.dataset.drive) });
      }
      const cockpit = instruments.cockpit;
      list.push({ label: 'Кокпит', run: press('newDial'), checked: cockpit });
      list.push({ label: 'Классика', run: press('originalDial'), checked: !cockpit });
      list.push({ label: 'Сменить палитру', run: press('dialColor') });
      list.push({ label: 'Диски и SMART', run: press('driveButton') });
      list.push({ label: 'Статистика и DNS', run: press('dataPrefs') });
    } else if (scene === 2) {
      streams.menu(target, (label, run, checked) => list.push({ label, run, checked }));
    } else {
      if (scene === 0 || scene === 1 || scene === 3) {
        const under = target.closest('[data-layer]');
        const layers = under ? [under] : [...document.querySelectorAll('[data-layer]')].filter(visible);
        for (const el of layers) {
          const bit = Number(el.dataset.layer);
          list.push({ label: el.dataset.name, run: () => room.toggleLayer(bit), checked: !room.layerHidden(bit) });
        }
        if (room.hiddenMask()) list.push({ label: 'Показать все слои', run: press('restoreLayers') });
        if (layers.length) list.push('rule');
      }
      if (scene === 0 && visible($('dots'))) list.push({ label: 'Облако точек', run: press('dots'), checked: room.points });
      list.push({ label: 'Движение', run: press('motion'), checked: room.rotating });
      list.push({ label: 'Сменить палитру', run: press('palette') });
      list.push({ label: 'Начальный ракурс', run: press('reset') });
      if (scene === 0) list.push({ label: 'Локальный ИИ и порты', run: () => telemetry.openAI() });
      if (target.closest('#diskHead, #readLayer, #writeLayer, [data-drive]')) {
        list.push({ label: 'Диски и SMART', run: press('driveButton') });
      }
    }
    if (list.length && list[list.length - 1] !== 'rule') list.push('rule');
    if (mode === 'instruments') list.push({ label: 'Монитор', run: () => room.setMode('desk') });
    else list.push({ label: 'Приборы', run: () => room.setMode('instruments') });
    list.push({ label: 'Полный экран', run: press('full') });
    list.push({ label: 'Настройки', run: press('settings') });
    list.push({ label: 'Справка', run: press('info') });
    return list;
  }

  function heading() {
    if (document.body.dataset.mode === 'instruments') return 'Приборы';
    const source = ($('source') && $('source').textContent) || '';
    return source.split(' · ')[0].trim() || 'Монитор';
  }

  function close(restore) {
    if (menu.hidden) return;
    menu.hidden = true;
    menu.replaceChildren();
    if (restore && returnFocus && returnFocus.focus) returnFocus.focus();
    returnFocus = null;
  }

  function open(event, target) {
    returnFocus = document.activeElement;
    const head = document.createElement('div');
    head.className = 'menuHead';
    head.textContent = heading();
    const nodes = [head];
    for (const item of items(target)) {
      if (item === 'rule') {
        const rule = document.createElement('div');
        rule.className = 'rule';
        rule.setAttribute('role', 'separator');
        nodes.push(rule);
        continue;
      }
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'menuItem';
      b.setAttribute('role', item.checked === undefined ? 'menuitem' : 'menuitemcheckbox');
      if (item.checked !== undefined) b.setAttribute('aria-checked', item.checked ? 'true' : 'false');
      const mark = document.createElement('span');
      mark.className = 'check';
      mark.textContent = item.checked ? '✓' : '';
      const label = document.createElement('span');
      label.textContent = item.label;
      b.append(mark, label);
      b.addEventListener('click', () => {
        close(false);
        item.run();
      });
      nodes.push(b);
    }
    menu.replaceChildren(...nodes);
    menu.hidden = false;
    let x = event.clientX;
    let y = event.clientY;
    // A menu opened from the keyboard reports no button (or no position) and opens below the control.
    const keyboard = event.button < 0 || (!x && !y);
    if (keyboard) {
      const r = target.getBoundingClientRect();
      x = r.left;
      y = r.bottom;
    }
    const { width: w, height: h } = menu.getBoundingClientRect();
    menu.style.left = `${Math.floor(Math.max(6, Math.min(x, window.innerWidth - 6 - w)))}px`;
    menu.style.top = `${Math.floor(Math.max(6, Math.min(y, window.innerHeight - 6 - h)))}px`;
    const first = menu.querySelector('.menuItem');
    if (first) first.focus();
  }

  document.addEventListener('contextmenu', (e) => {
    const target = e.target instanceof Element ? e.target : document.body;
    if (target.closest('#contextMenu')) {
      e.preventDefault();
      return;
    }
    if (target.closest('dialog, input, select, textarea, [contenteditable=""], [contenteditable="true"]')) return;
    e.preventDefault();
    close(false);
    open(e, target);
  });

  menu.addEventListener('keydown', (e) => {
    const buttons = [...menu.querySelectorAll('.menuItem')];
    const i = buttons.indexOf(document.activeElement);
    const go = (j) => buttons[(j + buttons.length) % buttons.length].focus();
    if (e.key === 'ArrowDown') go(i + 1);
    else if (e.key === 'ArrowUp') go(i < 0 ? -1 : i - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(-1);
    else if (e.key === 'Escape' || e.key === 'Tab') close(true);
    else return;
    e.preventDefault();
    e.stopPropagation();
  });
  document.addEventListener('pointerdown', (e) => {
    if (!menu.hidden && !menu.contains(e.target)) close(false);
  }, true);
  window.addEventListener('resize', () => close(false));
  window.addEventListener('blur', () => close(false));

  return { close, get open() {
    return !menu.hidden;
  } };
}
