#pragma once
// The scripts the web view runs at document start, before the page's own scripts: the message
// bridge first, then the saved start values (or the self-test's fixed values).
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace monitor {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view messageHandlerName = "monitor";

// Defines window.chrome.webview.postMessage(text) on top of the web view's script message
// handler of that name.
std::string bridgeScript(std::string_view handler = messageHandlerName);

// The start values as scripts, in their fixed order, each only when its condition holds.
std::vector<std::string> startValueScripts(const desktop& d, std::string_view homeSource,
                                           bool flowPC);

// The one script of the window check or the panel check.
std::string checkScript(bool panelCheck);

// Everything to register, in order: the bridge, then the start values (normal mode) or the
// check script (check mode).
std::vector<std::string> startScripts(const desktop& d, std::string_view homeSource, bool flowPC);

}  // namespace monitor
