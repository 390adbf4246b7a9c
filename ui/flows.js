'use strict';
// Flow map view (`streams`): connections of this PC or of the home network.

const streams = (() => ({
  setup() {},
  sync() {},
  frame() {},
  configure() {},
  openMap() {},
  detail() {
    return null;
  },
  menu() {},
  pcSpeed() {},
  get shown() {
    return false;
  },
}))();
