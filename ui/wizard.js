'use strict';
// Connection wizard of the flow map (dialog `flowDialog`).

function createNetworkWizard(openMap) {
  return {
    setup() {},
    open() {},
    openMap,
  };
}
