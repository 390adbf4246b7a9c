'use strict';
// Stable row placement and the network diagram of the flow map.

const flowNetwork = (() => ({
  layout() {
    return [];
  },
}))();
