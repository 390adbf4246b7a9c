'use strict';
// Instruments mode: a flat panel of readings without 3D scenes (cockpit cluster or classic board).

const instruments = (() => {
  let last = null;
  return {
    setup() {},
    render() {},
    receive(d) {
      last = d;
    },
    stale() {
      last = null;
    },
    newDial() {},
    get cockpit() {
      return true;
    },
    get last() {
      return last;
    },
  };
})();
