'use strict';
// Packet motion along the links of the flow map.

const flowPackets = (() => ({
  reset() {},
  frame() {},
}))();
