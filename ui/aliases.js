'use strict';
// Channel and interface names of the flow map (the label editor dialog).

const flowAliases = (() => ({
  setup() {},
  open() {},
  label(name) {
    return name;
  },
}))();
