'use strict';
// Scene director: picks the scene shown in the middle of the page, automatically or by hand.

const director = (() => {
  let online = false;
  let chosen = -1;
  return {
    setup() {},
    receive() {
      online = true;
    },
    stale() {
      online = false;
    },
    choose(index) {
      chosen = index;
    },
    view() {},
    resume() {},
    classify() {
      return 0;
    },
    get active() {
      return chosen >= 0 ? chosen : 0;
    },
    get online() {
      return online;
    },
    get auto() {
      return chosen < 0;
    },
  };
})();
