'use strict';
// Built-in help: the dialog `help` with its articles, search and scene explorer.

function setupGuide() {
  const dialog = document.getElementById('help');
  const info = document.getElementById('info');
  if (!dialog || !info) return { open() {} };
  const open = () => {
    if (!dialog.open) dialog.showModal();
  };
  info.addEventListener('click', open);
  for (const b of dialog.querySelectorAll('[data-close]')) b.addEventListener('click', () => dialog.close());
  return { open };
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'F1' || e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
  const dialog = document.getElementById('help');
  if (!dialog || document.querySelector('dialog[open]')) return;
  e.preventDefault();
  dialog.showModal();
});
