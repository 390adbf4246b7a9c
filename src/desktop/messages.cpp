/*
 * Turns text sent by the page into changes of the host's stored state, calls through its links,
 * posted window messages and scripts run in the page. onPageMessage is the gate: it compares the
 * sender, lets normalRule try the message outside check mode, and hands whatever is left to
 * commonRule. Storing rules change h.d or call a link and then save, while "window:" goes to
 * windowAction, whose state replies are built only after the action has taken effect.
 */
#include "desktop/messages.h"

#include <charconv>

#include "core/json.h"
#include "core/json_read.h"
#include "desktop/window_actions.h"
#include "desktop/window_file.h"
#include "settings/aliases.h"
#include "settings/settings_path.h"

namespace monitor {

namespace {

constexpr std::size_t maxViewMessage = 1023;  // whole message, bytes
constexpr std::size_t maxAIArgument = 159;
constexpr std::size_t maxDrives = 26;

// The text after prefix, when message starts with it.
std::optional<std::string_view> after(std::string_view message, std::string_view prefix) {
  if (!message.starts_with(prefix)) return std::nullopt;
  return message.substr(prefix.size());
}

// Decodes into a new T each time, so keys absent from the text keep T's defaults instead of values
// from an earlier message.
template <class T>
std::optional<T> decodeFresh(std::string_view text) {
  auto doc = json::parse(text);
  T out{};
  if (!doc || !decode(*doc, out)) return std::nullopt;
  return out;
}

// Decimal digits only, no sign, no spaces, no empty text.
template <class T>
std::optional<T> parseDecimal(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first non-digit and still reports success, so "1x" is caught only by
  // comparing end; ec catches overflow.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

void viewMessage(hostScope& h, std::string_view text) {
  auto v = decodeFresh<viewOptions>(text);
  if (!v || !v->valid()) return;
  h.d.options = *v;
  // The first mask replaces the current layers too, so a view message overrides an earlier
  // "layers:".
  h.d.hiddenLayers = v->Masks[0];
  save(h);
  if (h.links.reverseNames) h.links.reverseNames(v->DNS);
  if (h.links.configureHistory) h.links.configureHistory(h.d.root, *v);
}

// Empty text passes because flowMessage gives it a meaning of its own; any other source is refused
// when no validSource link is set.
bool sourceAccepted(hostScope& h, const std::string& source) {
  if (source.empty()) return true;
  return h.links.validSource && h.links.validSource(source);
}

// Expects a source that sourceAccepted has passed; nothing is checked again here.
void flowMessage(hostScope& h, const std::string& source) {
  if (source.empty()) {
    if (h.links.setFlowPC) h.links.setFlowPC(true);
  } else {
    if (h.links.closeRouter) h.links.closeRouter();
    if (h.links.setFlowHost) h.links.setFlowHost(source);
    if (h.links.setFlowPC) h.links.setFlowPC(false);
  }
  save(h);
}

void aiMessage(hostScope& h, std::string_view text) {
  auto c = decodeFresh<aiConfig>(text);
  if (!c) return;
  h.d.ai = *c;
  save(h);
  if (h.links.handAI) h.links.handAI(*c);
}

void setAndSave(hostScope& h, auto& field, auto value) {
  field = value;
  save(h);
}

// The rules that apply only outside the checks. True when one took the message.
bool normalRule(hostScope& h, std::string_view message) {
  // The limit counts the prefix: of 1023 bytes, 5 are "view:" and 1018 remain for the JSON.
  if (auto rest = after(message, "view:"); rest && message.size() <= maxViewMessage) {
    viewMessage(h, *rest);
    return true;
  }
  if (auto rest = after(message, "window:")) {
    // The result is ignored, so an unknown window action is still consumed and never reaches
    // commonRule.
    windowAction(h, *rest);
    return true;
  }
  if (auto rest = after(message, "labels:")) {
    if (auto labels = cleanAliases(*rest); labels.ok)
      setAndSave(h, h.d.interfaceLabels, labels.text);
    return true;
  }
  if (message == "map:sphere" || message == "map:network") {
    setAndSave(h, h.d.flowSphere, message == "map:sphere");
    return true;
  }
  if (auto rest = after(message, "layers:")) {
    // A bad number is not consumed, but no later rule knows the prefix, so it is dropped all the
    // same.
    if (auto layers = parseLayers(*rest)) {
      setAndSave(h, h.d.hiddenLayers, *layers);
      return true;
    }
  }
  if (auto rest = after(message, "router:")) {
    // useRouter both tries the argument and reports success; on refusal nothing is saved, yet the
    // message counts as handled.
    if (h.links.useRouter && h.links.useRouter(std::string(*rest))) {
      if (h.links.setFlowPC) h.links.setFlowPC(false);
      save(h);
    }
    return true;
  }
  if (auto rest = after(message, "flow:")) {
    std::string source(*rest);
    if (sourceAccepted(h, source)) {
      flowMessage(h, source);
      return true;
    }
  }
  if (message == "source:home") {
    if (h.links.setFlowPC) h.links.setFlowPC(false);
    save(h);
    return true;
  }
  if (message == "source:forget") {
    if (h.links.forgetHome) h.links.forgetHome();
    save(h);
    return true;
  }
  // Unlike "view:", this limit counts the argument alone.
  if (auto rest = after(message, "ai:"); rest && rest->size() <= maxAIArgument) {
    aiMessage(h, *rest);
    return true;
  }
  if (auto rest = after(message, "drives:"); rest && validDrives(*rest)) {
    if (h.links.selectDrives) h.links.selectDrives(std::string(*rest));
    save(h);
    return true;
  }
  return false;
}

// The rules that apply in every mode, in their order.
void commonRule(hostScope& h, std::string_view message) {
  if (message == "full") {
    h.port.post(windowMessage::full, fullToggle);
  } else if (message == "menu") {
    h.port.post(windowMessage::menu);
  } else if (message == "color0" || message == "color1" || message == "color2") {
    // Whole texts are compared, so the last character can only be 0, 1 or 2 and the subtraction
    // stays in range.
    setAndSave(h, h.d.clusterColor, static_cast<std::uint8_t>(message.back() - '0'));
  } else if (message == "escape") {
    h.port.post(windowMessage::full, fullOff);
  } else if (message == "scenes") {
    setAndSave(h, h.d.instruments, false);
  } else if (message == "classic" || message == "cluster") {
    setAndSave(h, h.d.classic, message == "classic");
  } else if (message == "verified") {
    if (h.d.check) h.port.post(windowMessage::verify);
  } else if (message == "instruments") {
    setAndSave(h, h.d.instruments, true);
  }
}

void sendState(hostScope& h, std::string error) {
  pageScript(h, windowStateScript(currentWindowState(h, std::move(error))));
}

void openFolderAction(hostScope& h, const std::filesystem::path& folder) {
  // makePrivateDirs yields a true value on failure, which skips the opening. The script's ?.()
  // does nothing on a page that has no folderError.
  if (makePrivateDirs(folder) || !h.port.openFolder(folder))
    pageScript(h, "window.folderError?.()");
}

}  // namespace

void onPageMessage(hostScope& h, std::optional<std::string_view> source, std::string_view message) {
  // The comparison is byte for byte and comes before any rule, so an unknown sender cannot cause
  // even a partial change.
  if (!source || *source != h.pageUrl) return;
  if (!h.d.check && normalRule(h, message)) return;
  commonRule(h, message);
}

bool windowAction(hostScope& h, std::string_view action) {
  if (action == "full") {
    fullscreen(h, !h.d.full);
    sendState(h, "");
  } else if (action == "tray") {
    hide(h);
  } else if (action == "status") {
    sendState(h, "");
  } else if (action == "startup-on" || action == "startup-off") {
    auto e = setStartup(h.startup, h.command, action == "startup-on");
    // An error given here is kept by currentWindowState, which fills in startupLocked only when
    // Error is empty.
    sendState(h, e ? std::string(startupChangeFailed) : "");
  } else if (action == "open-profile") {
    openFolderAction(h, h.d.root);
  } else if (action == "open-statistics") {
    openFolderAction(h, h.d.root / "Statistics");
  } else {
    auto list = screens(h.port);
    // "screen:1" and a bare "1" both pick the second monitor. The same list bounds the index and
    // supplies the screen, so the two cannot disagree.
    auto index = parseScreenIndex(after(action, "screen:").value_or(action), list.size());
    if (!index) return false;
    toMonitor(h, list[*index]);
    sendState(h, "");
  }
  return true;
}

windowState currentWindowState(hostScope& h, std::string error) {
  windowState s;
  auto list = screens(h.port);
  for (std::size_t i = 0; i < list.size(); ++i) s.Screens.push_back(screenLabel(i, list[i]));
  // When the current device is not in the list, the first screen is reported as active.
  s.Active = static_cast<std::int64_t>(indexOfDevice(list, current(h).device).value_or(0));
  s.Full = h.d.full;
  s.Tray = h.d.tray;
  s.Error = std::move(error);
  auto entry = startupEntry(h.startup);
  s.Startup = startupIsOurs(entry, h.command);
  // An empty entry is free to take; one that cannot be read or holds any other command is locked.
  s.Locked = entry.error || (!entry.value.empty() && entry.value != h.command);
  if (s.Locked && s.Error.empty()) s.Error = startupLocked;
  return s;
}

std::string encodeWindowState(const windowState& s) {
  json::writer w;
  w.beginObject().key("Screens").beginArray();
  for (const auto& label : s.Screens) w.value(label);
  w.endArray();
  w.field("Active", s.Active).field("Full", s.Full).field("Startup", s.Startup);
  w.field("Tray", s.Tray).field("Locked", s.Locked).field("Error", s.Error);
  w.endObject();
  return w.take();
}

std::string windowStateScript(const windowState& s) {
  return "window.windowState(" + encodeWindowState(s) + ")";
}

bool validDrives(std::string_view letters) {
  if (letters.size() > maxDrives) return false;
  char last = 0;
  for (char c : letters) {
    // last starts at 0, below 'A', so any first capital passes. "CA" fails at its second letter
    // because 'A' is not above 'C', and a repeated letter fails the same way.
    if (c < 'A' || c > 'Z' || c <= last) return false;
    last = c;
  }
  return true;
}

std::optional<std::uint16_t> parseLayers(std::string_view text) {
  auto v = parseDecimal<std::uint16_t>(text);
  // 1024 still fits 16 bits, so the upper bound needs its own test; 65536 already fails in
  // parseDecimal.
  if (!v || *v > 1023) return std::nullopt;
  return v;
}

std::optional<std::size_t> parseScreenIndex(std::string_view text, std::size_t count) {
  auto v = parseDecimal<std::size_t>(text);
  if (!v || *v >= count) return std::nullopt;
  return v;
}

}  // namespace monitor
