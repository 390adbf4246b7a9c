#pragma once
// The command line and the five modes of the executable.
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "desktop/window_module.h"

namespace monitor {

struct options {
  bool check = false;
  bool noOpen = false;
  bool windowCheck = false;
  bool panelCheck = false;
  bool checkFlows = false;
  std::vector<std::string> arguments;  // non-option arguments, in order
};

struct parsedOptions {
  options chosen;
  int exitNow = -1;  // 0 after -h, 2 after an unknown option; -1 to go on
};

// Parses the switches with the platform's ordinary parser; prints the option list when asked.
parsedOptions parseOptions(int argc, char** argv);

// Runs the chosen mode and returns the process exit status.
int runMonitor(int argc, char** argv, windowHost host = {});

}  // namespace monitor
