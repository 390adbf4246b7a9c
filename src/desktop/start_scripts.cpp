/*
 * Builds the JavaScript texts given to the page: a bridge object that passes text to the host,
 * then either assignments of start values to window properties or one fixed check script.
 * startScripts joins them with the bridge at index 0, so the later scripts run with it in place.
 * The functions keep no state; the result depends on the arguments alone.
 */
#include "desktop/start_scripts.h"

#include "core/json.h"

namespace monitor {

namespace {

const char* truth(bool v) {
  return v ? "true" : "false";
}

std::string jsonString(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

}  // namespace

// Without a handler of that name the script returns before it touches window.chrome.
// defineProperty leaves writable and configurable at false, which is what fixes the property in
// place.
std::string bridgeScript(std::string_view handler) {
  // Only text messages pass, as the page's host accepts nothing else; the object cannot be
  // replaced by later scripts of the page.
  return "(() => {\n"
         "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  const handler = handlers && handlers[" +
         jsonString(handler) +
         "];\n"
         "  if (!handler) return;\n"
         "  const webview = Object.freeze({\n"
         "    postMessage(message) {\n"
         "      if (typeof message === \"string\") handler.postMessage(message);\n"
         "    },\n"
         "    addEventListener() {},\n"
         "    removeEventListener() {},\n"
         "  });\n"
         "  if (!window.chrome) window.chrome = {};\n"
         "  Object.defineProperty(window.chrome, \"webview\", {value: webview, enumerable: "
         "true});\n"
         "})();";
}

std::vector<std::string> startValueScripts(const desktop& d, std::string_view homeSource,
                                           bool flowPC) {
  std::vector<std::string> out;
  if (d.options.valid()) {
    json::writer w;
    encode(w, d.options);
    out.push_back("window.startOptions=" + w.str() + ";");
  }
  // The labels go in verbatim, so they must already be valid JSON text.
  if (!d.interfaceLabels.empty())
    out.push_back("window.startInterfaceLabels=" + d.interfaceLabels + ";");
  if (d.flowSphere) out.push_back("window.startFlowSphere=true;");
  // "router" with flowPC false sets both flags to true; flowPC true turns both to false. The match
  // is exact, so "Router" never gives startDirect.
  if (!homeSource.empty()) {
    out.push_back("window.homeSource=" + jsonString(homeSource) +
                  ";window.startHome=" + truth(!flowPC) +
                  ";window.startDirect=" + truth(!flowPC && homeSource == "router") + ";");
  }
  if (d.hiddenLayers != 0)
    out.push_back("window.startHiddenLayers=" + std::to_string(d.hiddenLayers) + ";");
  // One differing value sends all three: clusterColor 2 alone gives false, false and 2.
  if (d.classic || d.instruments || d.clusterColor != 0) {
    out.push_back(std::string("window.startInstruments=") + truth(d.instruments) +
                  ";window.startClassic=" + truth(d.classic) +
                  ";window.clusterColor=" + std::to_string(d.clusterColor) + ";");
  }
  return out;
}

std::string checkScript(bool panelCheck) {
  return panelCheck ? "window.startInstruments=true;window.monitorPanelCheck=true;"
                    : "window.startHiddenLayers=520;window.monitorWindowCheck=true;";
}

std::vector<std::string> startScripts(const desktop& d, std::string_view homeSource, bool flowPC) {
  std::vector<std::string> out{bridgeScript()};
  if (d.check) {
    out.push_back(checkScript(d.panelCheck));
  } else {
    auto values = startValueScripts(d, homeSource, flowPC);
    out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

}  // namespace monitor
