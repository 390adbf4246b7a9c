#pragma once
// A start-up failure the user must see.
#include <string_view>

namespace monitor {

// A message dialog captioned "MONITOR" when a display exists and not in a self-test; one line
// on standard error otherwise. Returns when the user has closed it.
void showStartupError(std::string_view text, bool check);

}  // namespace monitor
