'use strict';
// Instrument cluster of the instruments mode: two round dials, thread map and traffic strip.

const cluster = (() => ({
  setup() {},
  render() {},
  clock() {},
}))();
