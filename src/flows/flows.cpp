/*
 * Decides where the flow view is read from and keeps the current and the recent private source. A
 * text passes validSource before it is stored, and each one is an immutable string behind an
 * atomic pointer, so a thread can read it while another replaces it. readFlows goes through the
 * sources in a fixed order and ends with this PC when no other applies.
 */
#include "flows/flows.h"

#include "core/text.h"

#include <charconv>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "flows/pc.h"
#include "flows/pulse.h"

namespace monitor {

namespace {

void store(std::atomic<std::shared_ptr<const std::string>>& slot, std::string_view text) {
  slot.store(std::make_shared<const std::string>(text));
}

// A dotted IPv4 address without leading zeros, as four bytes.
bool parseDotted(std::string_view s, unsigned char (&out)[4]) {
  for (int part = 0; part < 4; ++part) {
    // The last part takes the whole rest, so a fifth part fails: "1.2.3.4.5" leaves "4.5", where
    // the number stops at the dot.
    size_t end = part < 3 ? s.find('.') : s.size();
    if (end == std::string_view::npos || end == 0 || end > 3) return false;
    std::string_view digits = s.substr(0, end);
    if (digits.size() > 1 && digits[0] == '0') return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc{} || p != digits.data() + digits.size() || v > 255) return false;
    out[part] = static_cast<unsigned char>(v);
    s = part < 3 ? s.substr(end + 1) : std::string_view{};
  }
  return true;
}

bool privateV4(const unsigned char (&a)[4]) {
  // The mask keeps the high four bits: 16 to 31 give 16, while 32 gives 32.
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::string flowState::currentSource() const {
  // The pointer returned by load lives until the string is copied, so a store at the same moment
  // can't free it.
  return *current_.load();
}
std::string flowState::recentSource() const {
  return *recent_.load();
}

void flowState::setRecentSource(std::string_view text) {
  if (!text.empty() && validSource(text)) store(recent_, text);
}

bool validSource(std::string_view text) {
  if (text.empty()) return true;
  std::string_view host = text;
  size_t colon = text.find(':');
  // Splits at the first colon; a second one ends up in the port text and fails there.
  if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc{} || p != port.data() + port.size() || v < 1 || v > 65535) return false;
  }
  unsigned char a[4];
  return parseDotted(host, a) && privateV4(a);
}

void flowState::setNetworkSource(std::string_view text) {
  if (!validSource(text)) return;
  // An empty text clears just the current source, so the recent one can be offered again.
  if (!text.empty()) store(recent_, text);
  store(current_, text);
}

void flowState::forgetHome() {
  // Set first, so a readFlows call that starts from here on goes to this PC while the rest is
  // still being dropped.
  FlowPC.store(true);
  if (auto& close = router.closeRouter) close();
  setNetworkSource("");
  // Needs its own store, because setNetworkSource keeps the recent source when given an empty
  // text.
  store(recent_, "");
}

std::string flowState::homeSource() const {
  if (auto& stored = router.storedLogin; stored && !stored().empty()) return "router";
  std::string source = currentSource();
  if (!source.empty() && validSource(source)) return source;
  return {};
}

std::string shortLabel(std::string_view text) {
  constexpr size_t maxPoints = 72;
  std::string out;
  out.reserve(std::min(text.size(), maxPoints * 4));
  size_t points = 0;
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size() && points < maxPoints;) {
    auto [cp, n] = nextCodePoint(text, i);
    if (isUnicodeSpace(cp)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs vanish.
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) {
        out += ' ';
        pendingSpace = false;
        // The space counts as a code point too. After 71 letters it is the 72nd and ends the
        // label.
        if (++points == maxPoints) break;
      }
      appendUtf8(out, cp);  // a broken byte becomes U+FFFD
      ++points;
    }
    i += n;
  }
  return out;
}

boost::asio::awaitable<edgeView> readFlows(flowState& flows, contextPtr ctx) {
  auto& hooks = flows.router;
  auto pc = [&]() -> boost::asio::awaitable<edgeView> {
    if (auto& read = flows.pc) co_return co_await read();
    co_return pcFlows(flows.pcSockets);
  };
  if (flows.FlowPC.load()) co_return co_await pc();
  if (hooks.directView) {
    // A record ends the search even if it carries an error; nullopt passes on to the private
    // source.
    if (auto direct = co_await hooks.directView(ctx)) co_return std::move(*direct);
  }
  // One copy for the whole read, so the view names the source it came from even if the setting
  // changes during the wait.
  std::string source = flows.currentSource();
  if (!source.empty()) {
    edgeView v = co_await readPulse(flows.pulse, ctx, source);
    v.Source = source;
    co_return v;
  }
  co_return co_await pc();
}

}  // namespace monitor
