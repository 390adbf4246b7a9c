'use strict';
// Shader worlds of the scenes "Горизонт", "Орбита", "Болид" and "Полёт".

const worlds = (() => ({
  available() {
    return false;
  },
  show() {
    return false;
  },
  update() {},
  frame() {},
  resize() {},
  reset() {},
  focus() {},
  move() {},
  wheel() {},
}))();
