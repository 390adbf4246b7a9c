#include "desktop/autostart.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace monitor {

namespace {

// One argument quoted for an Exec line: inside the quotes ", `, $ and \ take a backslash, and a
// literal % is doubled so it is no field code.
std::string quoteArgument(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      out += '\\';
    else if (c == '%')
      out += '%';
    out += c;
  }
  return out + "\"";
}

// The escapes of a desktop entry string value: the character and the letter after the backslash.
constexpr std::pair<char, char> valueEscapes[] = {
    {'\\', '\\'}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'}, {' ', 's'}};

std::string escapeValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A space needs the escape only at the start, where it would be trimmed.
    auto e = std::find_if(std::begin(valueEscapes), std::end(valueEscapes),
                          [&](auto p) { return p.first == c && (c != ' ' || out.empty()); });
    if (e == std::end(valueEscapes)) {
      out += c;
    } else {
      out += '\\';
      out += e->second;
    }
  }
  return out;
}

std::string unescapeValue(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char letter = s[++i];
    auto e = std::find_if(std::begin(valueEscapes), std::end(valueEscapes),
                          [&](auto p) { return p.second == letter; });
    out += e == std::end(valueEscapes) ? letter : e->first;
  }
  return out;
}

// The text inside one quoted argument filling the whole Exec value; nullopt when it is not that.
std::optional<std::string> singleQuoted(std::string_view exec) {
  if (exec.size() < 2 || exec.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == '"') {
      if (i + 1 != exec.size()) return std::nullopt;
      return out;
    }
    if (c == '\\' && i + 1 < exec.size()) {
      c = exec[++i];
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      ++i;
    }
    out += c;
  }
  return std::nullopt;  // no closing quote
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string autostartText(std::string_view command) {
  std::string_view path = command;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(autostartName) +
         "\n"
         "Exec=" +
         escapeValue(quoteArgument(path)) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string autostartValue(std::string_view fileText) {
  bool inEntry = false;
  std::optional<std::string> exec;
  bool hidden = false;
  while (!fileText.empty()) {
    auto end = fileText.find('\n');
    std::string_view line = trim(fileText.substr(0, end));
    fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    auto eq = line.find('=');
    if (!inEntry || eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "Exec" && !exec) exec = unescapeValue(value);
    if (key == "Hidden") hidden = value == "true";
  }
  // A hidden entry counts as deleted for the session's autostart.
  if (!exec || hidden) return "";
  if (auto path = singleQuoted(*exec)) return "\"" + *path + "\"";
  return *exec;
}

}  // namespace monitor
