#include "core/http.h"

#include <algorithm>
#include <cctype>

namespace monitor {

namespace {
bool sameCaseless(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeComponent(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

std::string_view httpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameCaseless(k, name)) return v;
  return {};
}

std::string httpRequest::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    if (decodeComponent(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : decodeComponent(pair.substr(eq + 1));
  }
  return {};
}

httpAnswer httpAnswer::json(std::string encoded) {
  encoded += '\n';
  return {200, "application/json", std::move(encoded)};
}

httpAnswer httpAnswer::json(std::shared_ptr<const std::string> encoded) {
  httpAnswer a;
  a.shared = std::move(encoded);
  return a;
}

httpAnswer httpAnswer::text(unsigned status, std::string_view message) {
  std::string body(message);
  body += '\n';
  return {status, "text/plain; charset=utf-8", std::move(body)};
}

}  // namespace monitor
