/*
 * Finds the private IPv4 default gateways of this machine and picks those whose hardware address
 * starts with a listed prefix. The parsers turn the kernel's route and ARP tables into rows and
 * skip lines they can't read, which drops the heading lines too. pickGateways reduces the routes
 * to address texts, and matchGateways looks those texts up among the neighbour rows, so both must
 * format addresses the same way.
 */
#include "flows/gateways.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace monitor {

namespace ip = boost::asio::ip;

namespace {

// The size must match the number of rows: a missing row would leave a prefix of zeros that matches
// 00:00:00. The search is linear, so the order is free.
constexpr std::array<std::array<std::uint8_t, 3>, 23> mikrotik{{
    {0x00, 0x0C, 0x42}, {0x04, 0xF4, 0x1C}, {0x08, 0x55, 0x31}, {0x18, 0xFD, 0x74},
    {0x24, 0xD9, 0x76}, {0x2C, 0xC8, 0x1B}, {0x38, 0x32, 0x7A}, {0x48, 0x8F, 0x5A},
    {0x48, 0xA9, 0x8A}, {0x4C, 0x5E, 0x0C}, {0x64, 0xD1, 0x54}, {0x6C, 0x3B, 0x6B},
    {0x74, 0x4D, 0x28}, {0x78, 0x9A, 0x18}, {0xB8, 0x69, 0xF4}, {0xC4, 0xAD, 0x34},
    {0xCC, 0x2D, 0xE0}, {0xD0, 0xEA, 0x11}, {0xD4, 0x01, 0xC3}, {0xD4, 0xCA, 0x6D},
    {0xDC, 0x2C, 0x6E}, {0xE4, 0x8D, 0x8C}, {0xF4, 0x1E, 0x57},
}};

constexpr unsigned rtfUp = 0x1, rtfGateway = 0x2;
constexpr unsigned atfComplete = 0x2, atfPermanent = 0x4;

std::vector<std::string_view> fields(std::string_view line) {
  // The views point into the caller's text and are valid only as long as it is. Runs of blanks
  // give no empty fields.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t start = line.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    i = end;
  }
  return out;
}

template <class F>
void eachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a newline nl is npos and substr takes the whole rest, so an unfinished last line is
    // still handled.
    f(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
}

bool hex32(std::string_view s, std::uint32_t& out) {
  // Eight hex digits fill 32 bits exactly, so the value can't overflow. A "0x" prefix is not
  // accepted; parseArp cuts it off first.
  if (s.empty() || s.size() > 8) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc{} && p == s.data() + s.size();
}

// The kernel prints addresses as the hexadecimal value of the word as it lies in memory.
ip::address_v4 wordAddress(std::uint32_t word) {
  ip::address_v4::bytes_type b;
  // Copies the bytes without swapping. On a little-endian machine 0101A8C0 lies in memory as C0 A8
  // 01 01, which is 192.168.1.1.
  std::memcpy(b.data(), &word, 4);
  return ip::address_v4(b);
}

}  // namespace

bool privateV4(const ip::address_v4& a) {
  auto b = a.to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

// The caller must pass at least three readable bytes.
bool mikrotikPrefix(const std::uint8_t* first3) {
  return std::any_of(mikrotik.begin(), mikrotik.end(),
                     [&](const auto& p) { return std::equal(p.begin(), p.end(), first3); });
}

std::vector<defaultRoute> parseDefaultRoutes(std::string_view text) {
  std::vector<defaultRoute> out;
  eachLine(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 8) return;
    std::uint32_t dest, gw, flags, mask;
    if (!hex32(f[1], dest) || !hex32(f[2], gw) || !hex32(f[3], flags) || !hex32(f[7], mask)) return;
    if (dest != 0 || mask != 0 || (flags & (rtfUp | rtfGateway)) != (rtfUp | rtfGateway)) return;
    out.push_back({std::string(f[0]), wordAddress(gw)});
  });
  return out;
}

std::vector<std::string> pickGateways(const std::vector<defaultRoute>& routes,
                                      const std::map<std::string, interfaceState>& interfaces) {
  // Points into routes, which the caller keeps alive for the whole call.
  std::vector<std::pair<int, const defaultRoute*>> usable;
  for (const auto& r : routes) {
    auto it = interfaces.find(r.interfaceName);
    if (it == interfaces.end() || !it->second.up || !it->second.ethernetOrWifi) continue;
    usable.emplace_back(it->second.index, &r);
  }
  // Orders by interface index; being stable, it keeps the table's order for routes on the same
  // interface.
  std::stable_sort(usable.begin(), usable.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [index, r] : usable) {
    if (!privateV4(r->gateway)) continue;
    std::string text = r->gateway.to_string();
    // A gateway reached through two interfaces is listed once, at its first place.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

std::vector<neighbourRow> parseArp(std::string_view text) {
  std::vector<neighbourRow> out;
  eachLine(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 4) return;
    boost::system::error_code ec;
    auto addr = ip::make_address_v4(std::string(f[0]), ec);
    std::uint32_t flags;
    if (ec || f[2].substr(0, 2) != "0x" || !hex32(f[2].substr(2), flags)) return;
    neighbourRow row;
    row.address = addr;
    // The permanent bit is tested first: flags 0x6 give 4, 0x2 gives 3 and 0x0 gives 2.
    // matchGateways accepts only 3 and 4.
    row.type = (flags & atfPermanent) ? 4 : (flags & atfComplete) ? 3 : 2;
    // The hardware address: colon-separated bytes, at most the row's 8.
    std::string_view hw = f[3];
    std::uint32_t n = 0;
    bool ok = !hw.empty();
    while (ok && !hw.empty()) {
      size_t colon = hw.find(':');
      std::string_view byte = hw.substr(0, colon);
      std::uint32_t v;
      // The count is checked before the write below, so a ninth byte can't land outside
      // row.physical.
      if (n >= 8 || byte.empty() || byte.size() > 2 || !hex32(byte, v)) {
        ok = false;
        break;
      }
      row.physical[n++] = static_cast<std::uint8_t>(v);
      hw = colon == std::string_view::npos ? std::string_view{} : hw.substr(colon + 1);
    }
    // A malformed hardware address keeps the row but gives it length 0, which matchGateways
    // refuses.
    row.physicalLength = ok ? n : 0;
    out.push_back(row);
  });
  return out;
}

std::vector<std::string> matchGateways(const std::vector<neighbourRow>& table,
                                       const std::vector<std::string>& gateways) {
  std::vector<std::string> out;
  for (const auto& row : table) {
    // Requiring six bytes also makes sure that the three compared with the prefixes were filled by
    // the parser.
    if ((row.type != 3 && row.type != 4) || row.physicalLength != 6) continue;
    std::string text = row.address.to_string();
    if (std::find(gateways.begin(), gateways.end(), text) == gateways.end()) continue;
    // Only accepted addresses are in out, so a row with another prefix doesn't block a later row
    // for the same address. Results follow the table's order, not that of gateways.
    if (std::find(out.begin(), out.end(), text) != out.end()) continue;
    if (!mikrotikPrefix(row.physical.data())) continue;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace monitor
